// The few widget kinds every page builds the same way.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>

namespace talvo::gui {

// A read-only, unwrapped memo in the fixed-width font, so hex views line up column for column.
QPlainTextEdit* NewMemo(QWidget* parent, const char* name);

// A short field edit (block, page, option...); maxLength 0 leaves the length free.
QLineEdit* NewFieldEdit(QWidget* parent, const char* name, const char* text, int maxLength = 0,
                        bool readOnly = false);

}  // namespace talvo::gui
