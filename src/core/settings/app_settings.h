// Settings of the program that used to be built in. They live in TalvoTools.ini in the program's
// folder; every key is optional and falls back to the value the tool always had.
#pragma once

#include <string>

namespace talvo::core {

constexpr char kAppSettingsFile[] = "TalvoTools.ini";

struct AppSettings {
  // Unlocks the "Bypass TLC Read ECC Fail" box of the Mark Bad Info page.
  std::string advanceModePassword = "KWV";  // the value the tool always had
};

// Reads [Settings] AdvanceModePassword from <programFolder>/TalvoTools.ini. A missing file or key
// keeps the default; an empty value also keeps it, so the prompt can never be unlocked by an
// empty answer because of a blank line in the file.
AppSettings LoadAppSettings(const std::string& programFolder);

}  // namespace talvo::core
