// What the fuzz targets share: splitting one input into parts and handing a part to an entry point
// that reads a file.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::fuzz {

// The input cut at the first "\n--\n" into a text part and a binary part (no cut: all text), so
// one input can carry an INI schema and the record it describes.
struct TwoParts {
  std::string_view text;
  std::span<const uint8_t> bytes;
};
inline TwoParts Split(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find("\n--\n");
  if (cut == std::string_view::npos) return {all, {}};
  return {all.substr(0, cut), std::span<const uint8_t>(data + cut + 4, size - cut - 4)};
}

// A path in memory-backed /dev/shm, one per process and role; whatever is there is removed when
// the fuzzer exits (a crash leaves it for the reproducer run).
inline std::string ScratchPath(const std::string& role) {
  static std::vector<std::string> made;
  const std::string path = "/dev/shm/talvo_fuzz_" + std::to_string(::getpid()) + "_" + role;
  if (std::find(made.begin(), made.end(), path) == made.end()) {
    if (made.empty()) {
      std::atexit([] {
        std::error_code ec;
        for (const std::string& p : made) std::filesystem::remove_all(p, ec);
      });
    }
    made.push_back(path);
  }
  return path;
}

// A file holding the bytes, for entry points that take a path; rewritten for every input.
inline std::string FileWith(const char* role, const void* data, size_t size) {
  const std::string path = ScratchPath(role);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

}  // namespace talvo::fuzz
