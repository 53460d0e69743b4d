// A core::Ui for tests: records every call in order and answers prompts from a script. An empty
// script gives each prompt's default answer and counts it in `unscriptedPrompts`, so a test can
// assert that nothing asked the person more than it expected.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/shell/ui.h"

namespace talvo::testing {

// One UI call as the test sees it. Fields its kind does not use keep their defaults: empty texts,
// icon None, buttons Ok and value 0.
struct UiCall {
  enum Kind {
    Status,
    ClearTimer,
    Message,
    Input,
    OpenFile,
    SaveFile,
    Folder,
    Progress,
    Pump,
    StopPoll,
    BeginLong,
    EndLong
  };
  Kind kind;
  std::string text;     // status text, message text, input prompt, dialog filter
  std::string caption;  // message / input caption
  core::MsgIcon icon = core::MsgIcon::None;
  core::MsgButtons buttons = core::MsgButtons::Ok;
  int value = 0;  // progress percent
};

class ScriptedUi : public core::Ui {
 public:
  // --- the script
  std::deque<core::MsgAnswer> messageAnswers;
  std::deque<std::optional<std::string>> inputAnswers;  // nullopt = the person cancelled
  // Each dialog takes the front of its own queue, and nullopt again means the person cancelled.
  std::deque<std::optional<std::string>> openFileAnswers;
  std::deque<std::optional<std::string>> saveFileAnswers;
  // Shared by FolderDialog and BrowseFolder, which take answers from it in the order they are
  // called.
  std::deque<std::optional<std::string>> folderAnswers;
  // StopRequested answers true from this poll on (0-based); -1 = never.
  int stopAtPoll = -1;

  // --- what happened
  std::vector<UiCall> calls;
  // Counts prompts answered by default: an input or dialog whose queue was empty, or a message
  // without a scripted answer whose buttons are not Ok alone.
  int unscriptedPrompts = 0;

  void SetStatus(const std::string& text) override {
    calls.push_back({UiCall::Status, text, {}});
    status = text;
  }
  void StartStatusClearTimer() override { calls.push_back({UiCall::ClearTimer, {}, {}}); }

  // Scripted answers are used first whatever the buttons are, so a queued answer is also consumed
  // by an Ok-only message.
  core::MsgAnswer MessageBox(const std::string& text, const std::string& caption,
                             core::MsgIcon icon, core::MsgButtons buttons) override {
    calls.push_back({UiCall::Message, text, caption, icon, buttons});
    if (!messageAnswers.empty()) {
      core::MsgAnswer a = messageAnswers.front();
      messageAnswers.pop_front();
      return a;
    }
    // An Ok-only message asks nothing, so its default answer is not counted as unscripted.
    if (buttons != core::MsgButtons::Ok) ++unscriptedPrompts;
    // The defaults decline: Yes/No and Yes/No/Cancel answer No, and any other button set answers
    // Ok.
    return buttons == core::MsgButtons::YesNo || buttons == core::MsgButtons::YesNoCancel
               ? core::MsgAnswer::No
               : core::MsgAnswer::Ok;
  }

  bool InputBox(const std::string& caption, const std::string& prompt,
                std::string& value) override {
    calls.push_back({UiCall::Input, prompt, caption});
    // When this returns false, value is left untouched, so the caller keeps whatever it held
    // before the call.
    return Answer(inputAnswers, value);
  }
  bool OpenFileDialog(const std::string& filter, std::string& path) override {
    calls.push_back({UiCall::OpenFile, filter, {}});
    return Answer(openFileAnswers, path);
  }
  bool SaveFileDialog(const std::string& filter, std::string& path) override {
    calls.push_back({UiCall::SaveFile, filter, {}});
    return Answer(saveFileAnswers, path);
  }
  bool FolderDialog(std::string& path) override {
    calls.push_back({UiCall::Folder, {}, {}});
    return Answer(folderAnswers, path);
  }
  bool BrowseFolder(const std::string& title, std::string& path) override {
    // Recorded as a Folder call with the title in caption, so in Calls(Folder) only the caption
    // tells it apart from FolderDialog.
    calls.push_back({UiCall::Folder, {}, title});
    return Answer(folderAnswers, path);
  }

  void SetProgress(int percent) override {
    UiCall c{UiCall::Progress, {}, {}};
    c.value = percent;
    calls.push_back(c);
  }
  void PumpEvents() override { calls.push_back({UiCall::Pump, {}, {}}); }
  bool StopRequested() override {
    calls.push_back({UiCall::StopPoll, {}, {}});
    // Because of short-circuiting, polls_ only advances while a stop is scripted. With stopAtPoll
    // 2 the polls answer false, false, then true from then on.
    return stopAtPoll >= 0 && polls_++ >= stopAtPoll;
  }
  void BeginLongOperation() override { calls.push_back({UiCall::BeginLong, {}, {}}); }
  void EndLongOperation() override { calls.push_back({UiCall::EndLong, {}, {}}); }

  // --- queries
  std::vector<UiCall> Calls(UiCall::Kind kind) const {
    std::vector<UiCall> out;
    for (const auto& c : calls) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }
  std::vector<UiCall> Messages() const { return Calls(UiCall::Message); }
  std::vector<std::string> StatusTexts() const {
    std::vector<std::string> out;
    for (const auto& c : Calls(UiCall::Status)) out.push_back(c.text);
    return out;
  }
  // Set by every SetStatus call, and empty until the first one.
  std::string status;  // the last status text

 private:
  // An empty script is counted as unscripted and answers as a cancel. A scripted nullopt is also a
  // cancel but is not counted.
  bool Answer(std::deque<std::optional<std::string>>& script, std::string& value) {
    if (script.empty()) {
      ++unscriptedPrompts;
      return false;
    }
    std::optional<std::string> a = script.front();
    script.pop_front();
    if (!a) return false;
    value = *a;
    return true;
  }
  int polls_ = 0;
};

}  // namespace talvo::testing
