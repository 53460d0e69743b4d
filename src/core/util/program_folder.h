// "The program's folder", where configuration and data files are looked up.
#pragma once

#include <string>

namespace talvo::core {

// `home` (the --home option) wins, then the TALVO_HOME variable, then the executable's folder.
// The result is absolute and has no trailing separator.
//
// An installed program (executable in PREFIX/bin, its files in PREFIX/share/talvo-tools) cannot
// write beside itself and a user cannot edit its files without root, so its folder is the user's
// own (see UserProgramFolder): the shipped files are offered there as links, a real file of the
// same name (an edited String.ini, an added FA script) takes their place, and what the program
// writes stays with the user. Running from the build folder is unchanged.
std::string ResolveProgramFolder(const std::string& home);

// The same with the executable's path and the environment given, for tests.
struct ProgramFolderInputs {
  std::string home;         // --home
  std::string talvoHome;    // TALVO_HOME
  std::string executable;   // the running program's path
  std::string xdgDataHome;  // XDG_DATA_HOME
  std::string userHome;     // HOME
};
std::string ResolveProgramFolder(const ProgramFolderInputs& in);

// PREFIX/share/talvo-tools for an executable in PREFIX/bin when that folder holds the program's
// files and the executable's own folder does not; empty otherwise (a build folder).
std::string InstalledDataFolder(const std::string& executable);

// The user's folder of an installed program: XDG_DATA_HOME/talvo-tools, else
// HOME/.local/share/talvo-tools; empty when neither is known.
std::string UserProgramFolder(const std::string& xdgDataHome, const std::string& userHome);

// Offers every file of `shipped` in `user` (folders made, files linked) unless the user's folder
// has its own entry of that name; links left by files that are no longer shipped are removed.
// False when the user's folder cannot be made.
bool OfferShippedFiles(const std::string& shipped, const std::string& user);

}  // namespace talvo::core
