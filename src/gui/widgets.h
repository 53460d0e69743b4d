// The few widget kinds every page builds the same way.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>

namespace talvo::gui {

// A read-only, unwrapped memo in the fixed-width font, so hex views line up column for column.
QPlainTextEdit* NewMemo(QWidget* parent, const char* name);

// A short field edit (block, page, option...); maxLength 0 leaves the length free.
QLineEdit* NewFieldEdit(QWidget* parent, const char* name, const char* text, int maxLength = 0,
                        bool readOnly = false);

// Field edits that take only what their conversion reads as they are typed: up to `digits` hex
// digits, or up to `digits` decimal digits. An empty field is not acceptable input, so a handler
// that checks hasAcceptableInput() (see FieldsAcceptable) never acts on a blank or partial value.
// The tooltip says what the field takes ("1 to 4 hex digits").
QLineEdit* NewHexEdit(QWidget* parent, const char* name, const char* text, int digits);
QLineEdit* NewDecimalEdit(QWidget* parent, const char* name, const char* text, int digits);

// True when every edit holds acceptable input. Otherwise the first offending edit gets the focus
// and `offending` (when given) receives its objectName, for the message that names the field.
bool FieldsAcceptable(std::initializer_list<QLineEdit*> edits, QString* offending = nullptr);

// Empty when every edit holds acceptable input; otherwise the first offending edit gets the focus
// and the text names it by its accessibleName and says what it takes ("Block: 1 to 4 hex digits").
QString FieldsProblem(std::initializer_list<QLineEdit*> edits);

// Drive bytes (model names, serial numbers, record texts) are shown one byte per character, as
// Latin-1, everywhere: a byte that is not UTF-8 never turns into U+FFFD, and a text read back
// from a widget gives the same bytes.
QString DriveText(std::string_view bytes);
std::string DriveBytes(const QString& text);

}  // namespace talvo::gui
