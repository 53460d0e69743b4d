// How core flows talk to the person. The GUI implements it with Qt; the CLI prints; tests use a
// scripted double that records every call and answers prompts from a script.
#pragma once

#include <string>

namespace talvo::core {

enum class MsgIcon { None, Error, Warning, Information, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No };

class Ui {
 public:
  virtual ~Ui() = default;

  // The status label; startClearTimer arms the 2000 ms clear timer.
  virtual void SetStatus(const std::string& text) = 0;
  virtual void StartStatusClearTimer() = 0;

  virtual MsgAnswer MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                               MsgButtons buttons = MsgButtons::Ok) = 0;
  // One-line input; false when the person cancelled.
  virtual bool InputBox(const std::string& caption, const std::string& prompt,
                        std::string& value) = 0;
  // File and folder choice; false when cancelled.
  virtual bool OpenFileDialog(const std::string& filter, std::string& path) = 0;
  virtual bool SaveFileDialog(const std::string& filter, std::string& path) = 0;
  virtual bool FolderDialog(std::string& path) = 0;
  // A folder dialog with a title of its own; a Ui without titles shows the plain one.
  virtual bool BrowseFolder(const std::string& title, std::string& path) {
    (void)title;
    return FolderDialog(path);
  }

  virtual void SetProgress(int percent) = 0;
  // Lets pending window work run (repaint, Cancel clicks). Always runs, so a waiting text set just
  // before a blocking call is painted before the call.
  virtual void PumpEvents() = 0;
  // The pump between the rows or steps of a loop: it may skip a pump that follows the previous
  // one within a few milliseconds (same look, no per-row cost).
  virtual void PumpEventsInLoop() { PumpEvents(); }
  // A one-line input whose text is not shown as it is typed (passwords); false when cancelled.
  virtual bool PasswordBox(const std::string& caption, const std::string& prompt,
                           std::string& value) {
    return InputBox(caption, prompt, value);
  }
  virtual bool StopRequested() = 0;
  virtual void BeginLongOperation() = 0;
  virtual void EndLongOperation() = 0;
};

// A Ui that hands every call to another one: the base of the wrappers that change a few calls
// for the length of a flow (a busy state over several steps, a watch on the status texts).
class ForwardingUi : public Ui {
 public:
  explicit ForwardingUi(Ui& outer) : outer_(outer) {}
  void SetStatus(const std::string& text) override { outer_.SetStatus(text); }
  void StartStatusClearTimer() override { outer_.StartStatusClearTimer(); }
  MsgAnswer MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                       MsgButtons buttons) override {
    return outer_.MessageBox(text, caption, icon, buttons);
  }
  bool InputBox(const std::string& caption, const std::string& prompt,
                std::string& value) override {
    return outer_.InputBox(caption, prompt, value);
  }
  bool OpenFileDialog(const std::string& filter, std::string& path) override {
    return outer_.OpenFileDialog(filter, path);
  }
  bool SaveFileDialog(const std::string& filter, std::string& path) override {
    return outer_.SaveFileDialog(filter, path);
  }
  bool FolderDialog(std::string& path) override { return outer_.FolderDialog(path); }
  bool BrowseFolder(const std::string& title, std::string& path) override {
    return outer_.BrowseFolder(title, path);
  }
  void SetProgress(int percent) override { outer_.SetProgress(percent); }
  void PumpEvents() override { outer_.PumpEvents(); }
  void PumpEventsInLoop() override { outer_.PumpEventsInLoop(); }
  bool PasswordBox(const std::string& caption, const std::string& prompt,
                   std::string& value) override {
    return outer_.PasswordBox(caption, prompt, value);
  }
  bool StopRequested() override { return outer_.StopRequested(); }
  void BeginLongOperation() override { outer_.BeginLongOperation(); }
  void EndLongOperation() override { outer_.EndLongOperation(); }

 protected:
  Ui& outer_;
};

// A Ui that shows nothing and answers every prompt with its default: for the CLI and for core
// code run where no person is present. Messages are kept so callers can print them.
class NullUi : public Ui {
 public:
  void SetStatus(const std::string& text) override { status = text; }
  void StartStatusClearTimer() override {}
  MsgAnswer MessageBox(const std::string& text, const std::string& caption, MsgIcon,
                       MsgButtons buttons) override {
    lastMessage = text;
    lastCaption = caption;
    return buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoCancel ? MsgAnswer::No
                                                                              : MsgAnswer::Ok;
  }
  bool InputBox(const std::string&, const std::string&, std::string&) override { return false; }
  bool OpenFileDialog(const std::string&, std::string&) override { return false; }
  bool SaveFileDialog(const std::string&, std::string&) override { return false; }
  bool FolderDialog(std::string&) override { return false; }
  void SetProgress(int) override {}
  void PumpEvents() override {}
  bool StopRequested() override { return false; }
  void BeginLongOperation() override {}
  void EndLongOperation() override {}

  std::string status, lastMessage, lastCaption;
};

}  // namespace talvo::core
