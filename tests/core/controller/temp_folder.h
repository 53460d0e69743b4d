// A program folder of its own for each test, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace talvo::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvo_ctrl_XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  const std::string& Path() const { return root_; }

 private:
  std::string root_;
};

}  // namespace talvo::testing
