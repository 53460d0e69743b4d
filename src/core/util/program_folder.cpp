#include "core/util/program_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace talvo::core {
namespace fs = std::filesystem;

namespace {

// The file every program folder holds; it tells a data folder from any other.
constexpr const char* kMarkerFile = "String.ini";

std::string Normal(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsUnder(const fs::path& path, const fs::path& folder) {
  const std::string p = path.lexically_normal().string();
  const std::string f = folder.lexically_normal().string();
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

void Offer(const fs::path& shipped, const fs::path& user) {
  std::error_code ec;  // each step's own failure only skips that entry
  std::error_code walk;
  for (fs::directory_iterator it(shipped, walk), end; !walk && it != end; it.increment(walk)) {
    const fs::path mine = user / it->path().filename();
    const fs::file_status own = fs::symlink_status(mine, ec);
    if (it->is_directory(ec)) {
      if (!fs::exists(own)) fs::create_directory(mine, ec);
      if (fs::is_directory(fs::symlink_status(mine, ec))) Offer(it->path(), mine);
    } else if (!fs::exists(own)) {
      fs::create_symlink(it->path(), mine, ec);
    }
  }
  // A link to a file the package no longer ships would read as a missing file anyway; removing it
  // keeps the folder honest. The user's own files and links elsewhere are left alone.
  for (fs::directory_iterator it(user, walk), end; !walk && it != end; it.increment(walk)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (!ec && IsUnder(target, shipped) && !fs::exists(target, ec)) fs::remove(it->path(), ec);
  }
}

}  // namespace

std::string InstalledDataFolder(const std::string& executable) {
  std::error_code ec;
  const fs::path bin = fs::path(executable).parent_path();
  if (fs::exists(bin / kMarkerFile, ec)) return {};
  const fs::path data = bin.parent_path() / "share" / "talvo-tools";
  if (bin.filename() != "bin" || !fs::exists(data / kMarkerFile, ec)) return {};
  return Normal(data);
}

std::string UserProgramFolder(const std::string& xdgDataHome, const std::string& userHome) {
  // An XDG path must be absolute to count; a relative one is ignored as the XDG rules ask.
  if (!xdgDataHome.empty() && xdgDataHome.front() == '/') {
    return Normal(fs::path(xdgDataHome) / "talvo-tools");
  }
  if (!userHome.empty()) return Normal(fs::path(userHome) / ".local" / "share" / "talvo-tools");
  return {};
}

bool OfferShippedFiles(const std::string& shipped, const std::string& user) {
  std::error_code ec;
  fs::create_directories(user, ec);
  if (!fs::is_directory(user, ec)) return false;
  Offer(shipped, user);
  return true;
}

std::string ResolveProgramFolder(const ProgramFolderInputs& in) {
  if (!in.home.empty()) return Normal(in.home);
  if (!in.talvoHome.empty()) return Normal(in.talvoHome);
  if (in.executable.empty()) return Normal(".");
  const std::string shipped = InstalledDataFolder(in.executable);
  if (shipped.empty()) return Normal(fs::path(in.executable).parent_path());
  const std::string user = UserProgramFolder(in.xdgDataHome, in.userHome);
  // Without a folder of their own (no HOME, or one that cannot be written) the shipped files are
  // still read; only what the program writes there will fail, and say so.
  if (user.empty() || !OfferShippedFiles(shipped, user)) return shipped;
  return user;
}

std::string ResolveProgramFolder(const std::string& home) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ResolveProgramFolder(ProgramFolderInputs{home, Env("TALVO_HOME"), ec ? "" : exe.string(),
                                                  Env("XDG_DATA_HOME"), Env("HOME")});
}

}  // namespace talvo::core
