#include "core/util/program_folder.h"

#include <cstdlib>
#include <filesystem>

namespace talvo::core {

std::string ResolveProgramFolder(const std::string& home) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder;
  if (!home.empty()) {
    folder = home;
  } else if (const char* env = std::getenv("TALVO_HOME"); env && *env) {
    folder = env;
  } else {
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    folder = ec ? fs::path(".") : exe.parent_path();
  }
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace talvo::core
