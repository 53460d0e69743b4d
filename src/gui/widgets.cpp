/*
 * Builds the widgets that every page creates the same way. NewHexEdit and NewDecimalEdit both go
 * through NewPatternEdit, which adds a regular-expression validator and a matching tooltip on top
 * of NewFieldEdit. FieldsAcceptable and FieldsProblem walk the edits in the order given and stop
 * at the first one that fails. DriveText and DriveBytes are inverse Latin-1 conversions.
 */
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
  // Zero or a negative value keeps Qt's default maximum length.
  if (maxLength > 0) edit->setMaxLength(maxLength);
  edit->setReadOnly(readOnly);
  edit->setMaximumWidth(70);
  return edit;
}

namespace {

QLineEdit* NewPatternEdit(QWidget* parent, const char* name, const char* text, int digits,
                          const char* digitClass, const char* kind) {
  QLineEdit* edit = NewFieldEdit(parent, name, text, digits);
  // For example, digits 4 with the hex class gives "[0-9A-Fa-f]{1,4}". The validator matches the
  // whole text, so "12345" is refused while typing, and an empty field is only intermediate.
  const QString pattern = QString("[%1]{1,%2}").arg(digitClass).arg(digits);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
  // digits 1 gives "1 hex digit", and digits 4 gives "1 to 4 hex digits". FieldsProblem later
  // quotes this text.
  edit->setToolTip(digits == 1 ? QString("1 %1 digit").arg(kind)
                               : QString("1 to %1 %2 digits").arg(digits).arg(kind));
  return edit;
}

}  // namespace

QLineEdit* NewHexEdit(QWidget* parent, const char* name, const char* text, int digits) {
  return NewPatternEdit(parent, name, text, digits, "0-9A-Fa-f", "hex");
}

QLineEdit* NewDecimalEdit(QWidget* parent, const char* name, const char* text, int digits) {
  return NewPatternEdit(parent, name, text, digits, "0-9", "decimal");
}

bool FieldsAcceptable(std::initializer_list<QLineEdit*> edits, QString* offending) {
  for (QLineEdit* edit : edits) {
    // Null entries are skipped, so a caller can pass an optional edit that may be missing.
    if (edit && !edit->hasAcceptableInput()) {
      edit->setFocus();
      if (offending) *offending = edit->objectName();
      return false;
    }
  }
  return true;
}

QString FieldsProblem(std::initializer_list<QLineEdit*> edits) {
  for (QLineEdit* edit : edits) {
    if (edit && !edit->hasAcceptableInput()) {
      edit->setFocus();
      const QString name =
          edit->accessibleName().isEmpty() ? edit->objectName() : edit->accessibleName();
      return QString("%1: %2").arg(name, edit->toolTip());
    }
  }
  return {};
}

QString DriveText(std::string_view bytes) {
  // Each byte 0..255 becomes the code point of the same value.
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string DriveBytes(const QString& text) {
  // Only characters up to U+00FF come back as the byte they were read from.
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace talvo::gui
