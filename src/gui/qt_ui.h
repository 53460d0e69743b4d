// core::Ui for the desktop program: status label and clear timer, message boxes, input and file
// dialogs, progress on ProcessBar, the event pump and the Cancel flag, all through the main window.
//
// A script mode answers message boxes and input boxes from queued answers instead of showing
// them, and records what would have been shown; the offscreen tests drive the window that way.
#pragma once

#include <QElapsedTimer>
#include <QLineEdit>
#include <QString>
#include <deque>
#include <string>
#include <vector>

#include "core/shell/ui.h"

namespace talvo::gui {

class TMainForm;

// The tool's file filters are written "description|patterns|description|patterns"; Qt's dialogs
// take "description (patterns);;description (patterns)".
QString QtFileFilter(const std::string& filter);

class QtUi : public core::Ui {
 public:
  explicit QtUi(TMainForm& form);

  void SetStatus(const std::string& text) override;
  void StartStatusClearTimer() override;
  core::MsgAnswer MessageBox(const std::string& text, const std::string& caption,
                             core::MsgIcon icon, core::MsgButtons buttons) override;
  bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) override;
  bool PasswordBox(const std::string& caption, const std::string& prompt,
                   std::string& value) override;
  bool OpenFileDialog(const std::string& filter, std::string& path) override;
  bool SaveFileDialog(const std::string& filter, std::string& path) override;
  bool FolderDialog(std::string& path) override;
  bool BrowseFolder(const std::string& title, std::string& path) override;
  void SetProgress(int percent) override;
  void PumpEvents() override;
  void PumpEventsInLoop() override;
  bool StopRequested() override;
  void BeginLongOperation() override;
  void EndLongOperation() override;

  // --- script mode
  struct Shown {
    std::string text, caption;
    core::MsgIcon icon = core::MsgIcon::None;
  };
  void SetScripted(bool scripted) { scripted_ = scripted; }
  bool Scripted() const { return scripted_; }
  // Answers for the next message boxes; when none is queued a box answers with its default
  // (Ok, or No where Yes/No is asked).
  std::deque<core::MsgAnswer> messageAnswers;
  // Answers for the next input boxes; an empty optional-like marker is a cancel: use
  // inputCancels to cancel the next n prompts before the queued texts.
  std::deque<std::string> inputAnswers;
  int inputCancels = 0;
  std::vector<Shown> shownMessages;
  // In script mode, also print each message box's caption and text on standard error.
  bool echoToStderr = false;
  std::vector<Shown> shownPrompts;                  // caption and prompt of each input box
  std::vector<QLineEdit::EchoMode> shownEchoModes;  // how each input box shows what is typed
  // Answers for the next open-file dialogs (a path each); none queued is a cancel.
  std::deque<std::string> openFileAnswers;
  std::deque<std::string> folderAnswers;  // the same for folder dialogs
  // Answers for the next save dialogs (a path each; none queued is a cancel), and the names the
  // dialogs that were answered proposed.
  std::deque<std::string> saveFileAnswers;
  std::vector<std::string> proposedSaveNames;

 private:
  bool AskText(const std::string& caption, const std::string& prompt, std::string& value,
               QLineEdit::EchoMode echo);

  TMainForm& form_;
  bool scripted_ = false;
  QElapsedTimer pumpClock_;
};

}  // namespace talvo::gui
