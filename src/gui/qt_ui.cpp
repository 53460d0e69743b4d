/*
 * Implements core::Ui over the main form. Status text, progress, the long-operation bracket and
 * the stop flag are passed straight to the form. Message, input, file and folder dialogs either
 * run as modal Qt dialogs or, in script mode, take answers from the public queues and record what
 * was asked. PumpEventsInLoop limits event processing with a timer that each PumpEvents call
 * restarts.
 */
#include "gui/qt_ui.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <cstdio>

#include "gui/main_form.h"

namespace talvo::gui {

namespace {

// Loops that pump "after every step" would spend their time repainting; a few milliseconds
// between the pumps of a loop looks the same to the person.
constexpr qint64 kPumpIntervalMs = 5;

// None, and any value not listed, map to NoIcon.
QMessageBox::Icon ToQtIcon(core::MsgIcon icon) {
  switch (icon) {
    case core::MsgIcon::Error: return QMessageBox::Critical;
    case core::MsgIcon::Warning: return QMessageBox::Warning;
    case core::MsgIcon::Information: return QMessageBox::Information;
    case core::MsgIcon::Question: return QMessageBox::Question;
    case core::MsgIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

// Yes/No and Yes/No/Cancel boxes default to No; Ok and OkCancel default to Ok.
core::MsgAnswer DefaultAnswer(core::MsgButtons buttons) {
  return buttons == core::MsgButtons::YesNo || buttons == core::MsgButtons::YesNoCancel
             ? core::MsgAnswer::No
             : core::MsgAnswer::Ok;
}

}  // namespace

QtUi::QtUi(TMainForm& form) : form_(form) {}

void QtUi::SetStatus(const std::string& text) { form_.SetStatusText(QString::fromStdString(text)); }

void QtUi::StartStatusClearTimer() { form_.StartStatusClearTimer(); }

core::MsgAnswer QtUi::MessageBox(const std::string& text, const std::string& caption,
                                 core::MsgIcon icon, core::MsgButtons buttons) {
  if (scripted_) {
    // Every box is recorded before it is answered, including boxes that fall back to their default
    // answer.
    shownMessages.push_back({text, caption, icon});
    if (echoToStderr) std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    if (messageAnswers.empty()) return DefaultAnswer(buttons);
    // A queued answer is returned as it is, whatever buttons the box would have offered.
    core::MsgAnswer answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
  }
  QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::NoButton, &form_);
  switch (buttons) {
    case core::MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case core::MsgButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case core::MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case core::MsgButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  // Any result other than Ok, Yes or No, such as closing the box with Escape, counts as Cancel.
  switch (box.exec()) {
    case QMessageBox::Ok: return core::MsgAnswer::Ok;
    case QMessageBox::Yes: return core::MsgAnswer::Yes;
    case QMessageBox::No: return core::MsgAnswer::No;
    default: return core::MsgAnswer::Cancel;
  }
}

bool QtUi::InputBox(const std::string& caption, const std::string& prompt, std::string& value) {
  return AskText(caption, prompt, value, QLineEdit::Normal);
}

bool QtUi::PasswordBox(const std::string& caption, const std::string& prompt, std::string& value) {
  return AskText(caption, prompt, value, QLineEdit::Password);
}

// Input and password boxes share this; `value` is the starting text and is replaced only when the
// person accepts.
bool QtUi::AskText(const std::string& caption, const std::string& prompt, std::string& value,
                   QLineEdit::EchoMode echo) {
  if (scripted_) {
    shownEchoModes.push_back(echo);
    shownPrompts.push_back({prompt, caption, core::MsgIcon::None});
    // Queued cancels are used up before any queued text: with inputCancels 1 and answers {"a"},
    // the first prompt returns false and the second gets "a".
    if (inputCancels > 0) {
      --inputCancels;
      return false;
    }
    if (inputAnswers.empty()) return false;
    value = inputAnswers.front();
    inputAnswers.pop_front();
    return true;
  }
  bool ok = false;
  QString answer =
      QInputDialog::getText(&form_, QString::fromStdString(caption), QString::fromStdString(prompt),
                            echo, QString::fromStdString(value), &ok);
  if (ok) value = answer.toStdString();
  return ok;
}

// The parts are taken in pairs, so "Bin|*.bin;*.dat" becomes "Bin (*.bin *.dat)"; a final
// description with no patterns is dropped.
QString QtFileFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    entries << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
  }
  return entries.join(QStringLiteral(";;"));
}

// A scripted dialog takes the next queued answer; none queued is a cancel.
static bool ScriptedChoice(std::deque<std::string>& answers, std::string& path) {
  // The path changes only when an answer is queued; on a cancel the caller's path stays as it was.
  if (answers.empty()) return false;
  path = answers.front();
  answers.pop_front();
  return true;
}

bool QtUi::OpenFileDialog(const std::string& filter, std::string& path) {
  if (scripted_) return ScriptedChoice(openFileAnswers, path);
  QString chosen = QFileDialog::getOpenFileName(&form_, QString(), QString::fromStdString(path),
                                                QtFileFilter(filter));
  // A cancelled dialog returns an empty name, and the path is left as it was.
  if (chosen.isEmpty()) return false;
  path = chosen.toStdString();
  return true;
}

bool QtUi::SaveFileDialog(const std::string& filter, std::string& path) {
  if (scripted_) {
    if (saveFileAnswers.empty()) return false;
    // Only answered save dialogs record the name they proposed, which is `path` on entry.
    proposedSaveNames.push_back(path);
    path = saveFileAnswers.front();
    saveFileAnswers.pop_front();
    return true;
  }
  QString chosen = QFileDialog::getSaveFileName(&form_, QString(), QString::fromStdString(path),
                                                QtFileFilter(filter));
  if (chosen.isEmpty()) return false;
  path = chosen.toStdString();
  return true;
}

bool QtUi::FolderDialog(std::string& path) { return BrowseFolder({}, path); }

bool QtUi::BrowseFolder(const std::string& title, std::string& path) {
  if (scripted_) return ScriptedChoice(folderAnswers, path);
  QString chosen = QFileDialog::getExistingDirectory(&form_, QString::fromStdString(title),
                                                     QString::fromStdString(path));
  if (chosen.isEmpty()) return false;
  path = chosen.toStdString();
  return true;
}

void QtUi::SetProgress(int percent) { form_.ProcessBar()->setValue(percent); }

void QtUi::PumpEvents() {
  QCoreApplication::processEvents();
  // Restarting the clock here lets PumpEventsInLoop measure time since the last pump of any kind.
  pumpClock_.start();
}

void QtUi::PumpEventsInLoop() {
  // The first call always pumps, because the clock isn't started yet; after that it pumps at most
  // once every 5 ms, so a loop calling every 1 ms pumps about one call in five.
  if (pumpClock_.isValid() && pumpClock_.elapsed() < kPumpIntervalMs) return;
  PumpEvents();
}

// Any nonzero value from the form counts as a stop request.
bool QtUi::StopRequested() { return form_.StopRequested() != 0; }

void QtUi::BeginLongOperation() { form_.BeginLongOperation(); }

void QtUi::EndLongOperation() { form_.EndLongOperation(); }

}  // namespace talvo::gui
