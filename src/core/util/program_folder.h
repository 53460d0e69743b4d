// "The program's folder", where configuration and data files are looked up.
#pragma once

#include <string>

namespace talvo::core {

// `home` (the --home option) wins, then the TALVO_HOME variable, then the executable's folder.
// The result is absolute and has no trailing separator.
std::string ResolveProgramFolder(const std::string& home);

}  // namespace talvo::core
