#include "core/serial/com_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {
constexpr size_t kReadMax = 131072;
}

std::shared_ptr<TCOMThread> TCOMThread::Create(std::unique_ptr<SerialPort> port) {
  return std::shared_ptr<TCOMThread>(new TCOMThread(std::move(port)));
}

TCOMThread::TCOMThread(std::unique_ptr<SerialPort> port)
    : port_(port ? std::move(port) : CreateLinuxSerialPort()),
      readBuffer_(kReadMax),
      chunkBuffer_(kComChunkMax + 1) {}

TCOMThread::~TCOMThread() {
  if (port_ && port_->IsOpen()) port_->Close();
}

void TCOMThread::Configure(const std::string& portName, uint32_t baudRate, int parity, int dataBits,
                           int stopBitSelector, int portNumber, DeliverFn target) {
  std::lock_guard<std::mutex> g(lock_);
  portName_ = portName;
  baudRate_ = baudRate;
  parity_ = parity;
  dataBits_ = dataBits;
  if (stopBitSelector == 1) stopBitsCode_ = 0;
  if (stopBitSelector == 2) stopBitsCode_ = 2;
  portNumber_ = portNumber;
  target_ = std::move(target);
}

void TCOMThread::SetCaptureDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> g(lock_);
  captureDir_ = dir.empty() ? "." : dir;
}

void TCOMThread::SetWaitTimeoutMs(int ms) {
  std::lock_guard<std::mutex> g(lock_);
  waitTimeoutMs_ = ms > 0 ? ms : 1;
}

int TCOMThread::OpenPort() {
  SerialLineSettings settings;
  std::string name;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (running_) return 0;  // one body per object
    name = portName_;
    settings.baudRate = baudRate_;
    settings.dataBits = dataBits_;
    settings.parity = parity_;
    settings.stopBitsCode = stopBitsCode_;
  }
  if (!port_->Open(name) || !port_->Configure(settings)) {
    port_->Close();
    std::lock_guard<std::mutex> g(lock_);
    state_ = 0;
    return 0;
  }
  port_->Purge();
  {
    std::lock_guard<std::mutex> g(lock_);
    state_ = 1;
    stop_ = false;
    running_ = true;
  }
  // Detached: the thread holds its own reference, so the page may forget the object at Stop
  // without waiting for it (waiting could deadlock against a delivery in progress).
  std::thread([self = shared_from_this()] {
    self->Execute();
    std::lock_guard<std::mutex> g(self->lock_);
    self->running_ = false;
    self->ended_.notify_all();
  }).detach();
  return 1;
}

void TCOMThread::GetPortState(int& state) {
  std::lock_guard<std::mutex> g(lock_);
  state = state_;
}

void TCOMThread::RequestStop(bool flag) {
  std::lock_guard<std::mutex> g(lock_);
  stop_ = flag;
  stopRequested_.notify_all();
}

bool TCOMThread::HungUp() {
  std::lock_guard<std::mutex> g(lock_);
  return hungUp_;
}

std::string TCOMThread::FileError() {
  std::lock_guard<std::mutex> g(lock_);
  return fileError_;
}

void TCOMThread::SetBusy(bool flag) {
  std::lock_guard<std::mutex> g(lock_);
  busy_ = flag;
}

void TCOMThread::ClosePort() {
  port_->Close();
  std::lock_guard<std::mutex> g(lock_);
  state_ = 0;
}

bool TCOMThread::WaitForEnd(int timeoutMs) {
  std::unique_lock<std::mutex> g(lock_);
  return ended_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return !running_; });
}

uint32_t TCOMThread::LastMessageParam() {
  std::lock_guard<std::mutex> g(lock_);
  return lastMessageParam_;
}

std::string TCOMThread::CaptureFilePath() {
  std::lock_guard<std::mutex> g(lock_);
  if (!capturePath_.empty()) return capturePath_;
  return captureDir_ + "/" + format("UartDataBuff_%s.bin", PortDisplayName(portName_).c_str());
}

bool TCOMThread::DeliverBacklog(int file, uint64_t size, uint64_t& delivered, bool all) {
  for (;;) {
    DeliverFn target;
    uint32_t param;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (delivered >= size && tail_.empty()) return true;
      if (busy_) return false;
      if (all && stop_) return true;
      uint32_t d;
      if (delivered < size) {
        d = static_cast<uint32_t>(std::min<uint64_t>(size - delivered, kComChunkMax));
        ssize_t got = ::pread(file, chunkBuffer_.data(), d, static_cast<off_t>(delivered));
        if (got <= 0) {
          // The file lost bytes it had: nothing sound is left in it to hand over.
          delivered = size;
          continue;
        }
        d = static_cast<uint32_t>(got);
        delivered += d;
      } else {
        // What the file could not take goes out from memory.
        d = static_cast<uint32_t>(std::min<size_t>(tail_.size(), kComChunkMax));
        std::copy_n(tail_.begin(), d, chunkBuffer_.begin());
        tail_.erase(tail_.begin(), tail_.begin() + d);
      }
      chunkBuffer_[d] = 0;
      param = MakeComDataParam(d, static_cast<uint32_t>(portNumber_));
      lastMessageParam_ = param;
      target = target_;
      if (target) busy_ = true;
    }
    if (target) target(chunkBuffer_.data(), param);
    if (!all) break;
  }
  return true;
}

void TCOMThread::Keep(int file, const uint8_t* data, size_t n, uint64_t& captured) {
  size_t off = 0;
  bool failed;
  {
    std::lock_guard<std::mutex> g(lock_);
    failed = !fileError_.empty();
  }
  while (!failed && off < n) {
    ssize_t w = ::pwrite(file, data + off, n - off, static_cast<off_t>(captured));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A full disk: the file keeps what it took and is renamed so it never passes for a whole
      // capture; the rest of the bytes still reach the window.
      const std::string error = std::strerror(w < 0 ? errno : ENOSPC);
      std::lock_guard<std::mutex> g(lock_);
      const std::string partial = capturePath_ + ".partial";
      if (::rename(capturePath_.c_str(), partial.c_str()) == 0) capturePath_ = partial;
      fileError_ = format("Write %s fail: %s", capturePath_.c_str(), error.c_str());
      failed = true;
      break;
    }
    off += static_cast<size_t>(w);
    captured += static_cast<uint64_t>(w);
  }
  if (off < n) {
    std::lock_guard<std::mutex> g(lock_);
    tail_.insert(tail_.end(), data + off, data + n);
  }
}

void TCOMThread::Execute() {
  int waitMs;
  {
    std::lock_guard<std::mutex> g(lock_);
    busy_ = false;
    waitMs = waitTimeoutMs_;
    hungUp_ = false;
    fileError_.clear();
    tail_.clear();
    capturePath_.clear();
  }
  const std::string path = CaptureFilePath();
  {
    std::lock_guard<std::mutex> g(lock_);
    capturePath_ = path;
  }
  uint64_t delivered = 0;  // P: bytes of the capture file handed to the window
  uint64_t captured = 0;   // S: bytes in the capture file
  // The fixed name in a shared folder is never written through a link planted there.
  OutputFile output;
  if (!output.Open(path, OutputFile::Mode::CreateReadable)) {
    // Nothing is captured without the file; the owner reports why.
    std::lock_guard<std::mutex> g(lock_);
    fileError_ = output.Error();
  } else {
    const int file = output.Descriptor();
    for (;;) {
      bool hungUp;
      {
        std::lock_guard<std::mutex> g(lock_);
        hungUp = hungUp_;
      }
      if (hungUp) {
        // Nothing more can arrive: wait for the stop, one time-out at a time, without touching
        // the port.
        std::unique_lock<std::mutex> l(lock_);
        stopRequested_.wait_for(l, std::chrono::milliseconds(waitMs), [this] { return stop_; });
      } else {
        const int waited = port_->WaitForData(waitMs);
        if (waited == SerialPort::kWaitHungUp || waited < 0) {
          std::lock_guard<std::mutex> g(lock_);
          hungUp_ = true;
        } else if (waited == 1) {
          for (;;) {
            size_t queued = port_->QueuedBytes();
            // One chunk per pass, interleaved with the reads. A busy window only holds the
            // delivery: the bytes keep going into the file (leaving the loop here would leave
            // them in the port's queue and spin on the wait).
            DeliverBacklog(file, captured, delivered, false);
            if (queued == 0) break;
            {
              // A line that never falls quiet must not keep a stop waiting.
              std::lock_guard<std::mutex> g(lock_);
              if (stop_) break;
            }
            long n = port_->Read(readBuffer_.data(), std::min(queued, kReadMax));
            if (n <= 0) break;  // a failed read: back to the wait, which sees a hang-up
            Keep(file, readBuffer_.data(), static_cast<size_t>(n), captured);
          }
        }
      }
      // Whatever is still owed goes out now, also after a quiet wait: left for the next byte to
      // arrive, the tail of a burst would reach the window late or never.
      DeliverBacklog(file, captured, delivered, true);
      std::lock_guard<std::mutex> g(lock_);
      if (stop_) break;
    }
    if (!output.Close()) {
      std::lock_guard<std::mutex> g(lock_);
      if (fileError_.empty()) fileError_ = output.Error();
    }
  }
  ClosePort();
}

}  // namespace talvo::core
