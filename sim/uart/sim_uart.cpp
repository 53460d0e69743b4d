#include "sim/uart/sim_uart.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace talvo::sim {

namespace {

const char* const kBlue = "BLUE";
const char* const kDefault = "DEFAULT";
const char* const kGreen = "GREEN";
const char* const kTeal = "TEAL";
const char* const kRed = "RED";
const char* const kNavy = "NAVY";

}  // namespace

const std::vector<UartEventKind>& UartEventKinds() {
  static const std::vector<UartEventKind> kinds = {
      // Boot and power.
      {{0xA0, 0x01}, "Power on reset, ROM code version %04X", {2}, kBlue},
      {{0xA0, 0x02}, "Boot from ISP block %04X page %04X", {2, 2}, kBlue},
      {{0xA0, 0x03}, "Load ISP code done, checksum %08X", {4}, kBlue},
      {{0xA0, 0x04}, "Enter ISP mode", {}, kBlue},
      {{0xA0, 0x05}, "PMIC core voltage %d mV", {2}, kBlue},
      {{0xA0, 0x06}, "Warm reset, reason %02X", {1}, kBlue},
      {{0xA0, 0x07}, "Power on self test 100% pass", {}, kBlue},
      // Host interface.
      {{0xA1, 0x01}, "SATA link up, Gen%d", {1}, kDefault},
      {{0xA1, 0x02}, "SATA link down", {}, kDefault},
      {{0xA1, 0x03}, "COMRESET received", {}, kDefault},
      {{0xA1, 0x10}, "Read LBA %08X count %d", {4, 2}, kDefault},
      {{0xA1, 0x11}, "Write LBA %08X count %d", {4, 2}, kDefault},
      {{0xA1, 0x12}, "Flush cache", {}, kDefault},
      {{0xA1, 0x13}, "Trim LBA %08X count %d", {4, 2}, kDefault},
      {{0xA1, 0x20}, "Identify device", {}, kDefault},
      {{0xA1, 0x21}, "Set features %02X value %02X", {1, 1}, kDefault},
      {{0xA1, 0x30}, "Vendor command %02X sub %02X at LBA %08X", {1, 1, 4}, kDefault},
      {{0xA1, 0x40}, "Standby immediate", {}, kDefault},
      // Flash.
      {{0xA2, 0x01}, "Flash read CH%d CE%d block %04X page %04X", {1, 1, 2, 2}, kGreen},
      {{0xA2, 0x02}, "Flash program CH%d CE%d block %04X page %04X", {1, 1, 2, 2}, kGreen},
      {{0xA2, 0x03}, "Flash erase CH%d CE%d block %04X", {1, 1, 2}, kGreen},
      {{0xA2, 0x04}, "ECC corrected %d bits, block %04X page %04X", {1, 2, 2}, kGreen},
      {{0xA2, 0x05}, "Read retry level %d, block %04X", {1, 2}, kGreen},
      {{0xA2, 0x06}, "Flash status %02X", {1}, kGreen},
      // Flash translation layer.
      {{0xA3, 0x01}, "GC start, source block %04X valid pages %d", {2, 2}, kTeal},
      {{0xA3, 0x02}, "GC done, freed %d blocks", {2}, kTeal},
      {{0xA3, 0x03}, "Wear leveling block %04X to %04X", {2, 2}, kTeal},
      {{0xA3, 0x04}, "L2P table saved, %d entries", {4}, kTeal},
      {{0xA3, 0x05}, "Free block count %d", {2}, kTeal},
      {{0xA3, 0x06}, "Open host block %04X", {2}, kTeal},
      {{0xA3, 0x07}, "Write cache flushed, %d pages", {2}, kTeal},
      // Errors.
      {{0xA4, 0x01}, "UECC block %04X page %04X", {2, 2}, kRed},
      {{0xA4, 0x02}, "Program fail CH%d CE%d block %04X", {1, 1, 2}, kRed},
      {{0xA4, 0x03}, "Erase fail CH%d CE%d block %04X", {1, 1, 2}, kRed},
      {{0xA4, 0x04}, "Mark bad block %04X", {2}, kRed},
      {{0xA4, 0x05}, "Host data CRC error, LBA %08X", {4}, kRed},
      {{0xA4, 0x06}, "Firmware assert at %08X", {4}, kRed},
      // Health.
      {{0xA5, 0x01}, "Temperature %d C", {1}, kNavy},
      {{0xA5, 0x02}, "Thermal throttle level %d", {1}, kNavy},
      {{0xA5, 0x03}, "Power on hours %d", {4}, kNavy},
      {{0xA5, 0x04}, "SMART update, spare blocks %d", {2}, kNavy},
  };
  return kinds;
}

std::string UartLogSetting() {
  std::string out =
      "; LogSetting.dat: event patterns of the QN5870RB UART log\r\n"
      "; pattern bytes (hex)   \"message template\"   parameter widths in bytes\r\n"
      "; %d prints decimal, %X hexadecimal; %02X, %04X and %08X pad with zeros.\r\n";
  const char* colour = nullptr;
  for (const auto& k : UartEventKinds()) {
    if (!colour || std::string(colour) != k.colour) {
      colour = k.colour;
      out += "\r\n";
      if (std::string(colour) == "DEFAULT") {
        out += "{ResetMsgColor}\r\n";
      } else {
        out += "{SetMsgColor = ";
        out += colour;
        out += "}\r\n";
      }
    }
    char code[16];
    std::snprintf(code, sizeof code, "%02X %02X", k.code[0], k.code[1]);
    out += code;
    out += "   \"";
    out += k.message;
    out += "\"";
    for (size_t i = 0; i < k.widths.size(); ++i) {
      out += i ? ", " : "   ";
      out += static_cast<char>('0' + k.widths[i]);
    }
    out += "\r\n";
  }
  return out;
}

UartEventStream::UartEventStream(uint32_t seed, bool unknownBytes)
    : rng_(seed), unknownBytes_(unknownBytes) {}

void UartEventStream::Next(std::vector<uint8_t>& out, UartRecord* record) {
  const auto& kinds = UartEventKinds();
  UartRecord rec;
  rec.offset = out.size();
  // Now and then a few bytes no pattern describes (line noise, a debug print), never two such
  // runs in a row, and never a byte that starts an event.
  if (unknownBytes_ && !lastUnknown_ && rng_() % 40 == 0) {
    size_t n = 1 + rng_() % 6;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(rng_() % 0x80));
    rec.kind = -1;
    lastUnknown_ = true;
  } else {
    lastUnknown_ = false;
    // Host reads and writes and flash reads dominate a busy drive's log.
    size_t k =
        rng_() % 3 == 0 ? std::vector<size_t>{10, 11, 18}[rng_() % 3] : rng_() % kinds.size();
    const UartEventKind& kind = kinds[k];
    rec.kind = static_cast<int>(k);
    out.push_back(kind.code[0]);
    out.push_back(kind.code[1]);
    for (int w : kind.widths) {
      uint32_t v = w == 1 ? rng_() % 64 : w == 2 ? rng_() % 4096 : rng_() % 500118192u;
      rec.values.push_back(v);
      for (int b = w - 1; b >= 0; --b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
  }
  rec.length = out.size() - rec.offset;
  if (record) *record = rec;
}

std::vector<uint8_t> GenerateUartStream(uint32_t seed, size_t minBytes,
                                        std::vector<UartRecord>* records, bool unknownBytes) {
  std::vector<uint8_t> out;
  out.reserve(minBytes + 64);
  UartEventStream stream(seed, unknownBytes);
  UartRecord rec;
  while (out.size() < minBytes) {
    stream.Next(out, &rec);
    if (records) records->push_back(rec);
  }
  return out;
}

SimUart::SimUart() : SimUart(Options{}) {}

SimUart::SimUart(const Options& options) : options_(options) {}

SimUart::~SimUart() { Stop(); }

bool SimUart::Start() {
  if (master_ >= 0) return true;
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return false;
  }
  // The stream is binary: no translation on the line. The slave stays open here so the master
  // keeps a peer while no capture has the port open (a UART talks whether listened to or not).
  struct termios tio;
  if (::tcgetattr(slave_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  slavePath_ = name;
  {
    std::lock_guard<std::mutex> g(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void SimUart::Stop() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
}

std::string SimUart::SlavePath() const { return slavePath_; }

void SimUart::Run() {
  UartEventStream stream(options_.seed, options_.unknownBytes);
  UartRecord last;
  std::vector<uint8_t> backlog;  // bytes the line could not take yet
  constexpr auto kTick = std::chrono::milliseconds(10);
  const size_t perTick = std::max<size_t>(1, options_.bytesPerSecond / 100);
  // A UART with nobody draining the other end loses what does not fit; 64 KiB of backlog is kept.
  constexpr size_t kBacklogMax = 65536;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> g(mutex_);
      if (wake_.wait_until(g, next, [this] { return stop_; })) return;
    }
    next += kTick;
    const uint64_t cut = options_.hangUpAfterBytes;
    int queued = 0;
    if (cut != 0 && written_ >= cut && ::ioctl(slave_, TIOCINQ, &queued) == 0 && queued == 0) {
      // The line hangs up once the capture has taken every byte sent (the kernel drops what the
      // slave side still holds at a hang-up). The slave this object holds goes too, or the line
      // would stay up.
      ::close(master_);
      ::close(slave_);
      master_ = slave_ = -1;
      return;
    }
    size_t target = backlog.size() + perTick;
    while (backlog.size() < target && backlog.size() < kBacklogMax) stream.Next(backlog, &last);
    size_t off = 0;
    // Past the hang-up point nothing more goes on the line.
    const size_t room =
        cut == 0 ? backlog.size()
                 : static_cast<size_t>(std::min<uint64_t>(backlog.size(), cut - written_));
    while (off < room) {
      ssize_t w = ::write(master_, backlog.data() + off, room - off);
      if (w <= 0) break;  // EAGAIN: the line is full for now
      off += static_cast<size_t>(w);
    }
    written_ += off;
    backlog.erase(backlog.begin(), backlog.begin() + static_cast<long>(off));
  }
}

}  // namespace talvo::sim
