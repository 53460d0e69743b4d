#include "gui/widgets.h"

#include <QFontDatabase>

namespace talvo::gui {

QPlainTextEdit* NewMemo(QWidget* parent, const char* name) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(name);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(14);
  memo->setFont(font);
  return memo;
}

QLineEdit* NewFieldEdit(QWidget* parent, const char* name, const char* text, int maxLength,
                        bool readOnly) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(name);
  if (maxLength > 0) edit->setMaxLength(maxLength);
  edit->setReadOnly(readOnly);
  edit->setMaximumWidth(70);
  return edit;
}

}  // namespace talvo::gui
