#include "gui/widgets.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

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

namespace {

QLineEdit* NewPatternEdit(QWidget* parent, const char* name, const char* text, int digits,
                          const char* digitClass) {
  QLineEdit* edit = NewFieldEdit(parent, name, text, digits);
  const QString pattern = QString("[%1]{1,%2}").arg(digitClass).arg(digits);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
  return edit;
}

}  // namespace

QLineEdit* NewHexEdit(QWidget* parent, const char* name, const char* text, int digits) {
  return NewPatternEdit(parent, name, text, digits, "0-9A-Fa-f");
}

QLineEdit* NewDecimalEdit(QWidget* parent, const char* name, const char* text, int digits) {
  return NewPatternEdit(parent, name, text, digits, "0-9");
}

bool FieldsAcceptable(std::initializer_list<QLineEdit*> edits, QString* offending) {
  for (QLineEdit* edit : edits) {
    if (edit && !edit->hasAcceptableInput()) {
      edit->setFocus();
      if (offending) *offending = edit->objectName();
      return false;
    }
  }
  return true;
}

}  // namespace talvo::gui
