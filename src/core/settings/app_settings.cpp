/*
 * Reads the settings file in the program folder into AppSettings, returning the defaults untouched
 * when that file cannot be loaded.
 */
#include "core/settings/app_settings.h"

#include "core/util/ini_file.h"

namespace talvo::core {

AppSettings LoadAppSettings(const std::string& programFolder) {
  AppSettings settings;
  std::optional<IniFile> ini = IniFile::Load(programFolder + "/" + kAppSettingsFile);
  if (!ini) return settings;
  std::string password = ini->ReadString("Settings", "AdvanceModePassword");
  // An empty or absent entry keeps the default password instead of replacing it.
  if (!password.empty()) settings.advanceModePassword = password;
  return settings;
}

}  // namespace talvo::core
