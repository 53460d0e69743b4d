// Helpers shared by the serial tests: a scratch folder, a line sink that keeps what it is given,
// a pseudo-terminal pair, and polling with a deadline (never a sleep used as synchronisation).
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/serial/event_log_decoder.h"

namespace talvo::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/talvo_serial_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(File(name), std::ios::binary) << content;
    return File(name);
  }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

struct Line {
  int colour;
  std::string name;
  std::string text;
  bool operator==(const Line&) const = default;
};

class LineRecorder : public core::EventLogSink {
 public:
  void AddLine(int colour, std::string_view colourName, std::string_view text) override {
    lines.push_back({colour, std::string(colourName), std::string(text)});
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
  }
  std::vector<Line> lines;
};

// Polls cond until it holds or the deadline passes; true when it holds.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A pseudo-terminal pair in raw mode: the test writes to master, the port under test opens
// slavePath.
class PtyPair {
 public:
  PtyPair() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
      slavePath = name;
      struct termios tio;
      ::tcgetattr(slave, &tio);
      ::cfmakeraw(&tio);
      ::tcsetattr(slave, TCSANOW, &tio);
    }
  }
  ~PtyPair() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  bool WriteAll(const std::vector<uint8_t>& data, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, data.size());
    while (from < to) {
      ssize_t w = ::write(master, data.data() + from, to - from);
      if (w <= 0) return false;
      from += static_cast<size_t>(w);
    }
    return true;
  }
  int master = -1;
  int slave = -1;
  std::string slavePath;
};

}  // namespace talvo::testing
