#include "core/serial/com_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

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
  return captureDir_ + "/" + format("UartDataBuff_COM%d.bin", portNumber_);
}

bool TCOMThread::DeliverBacklog(int file, uint64_t size, uint64_t& delivered, bool all) {
  while (delivered < size) {
    DeliverFn target;
    uint32_t param;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (busy_) return false;
      if (all && stop_) return true;
      uint32_t d = static_cast<uint32_t>(std::min<uint64_t>(size - delivered, kComChunkMax));
      ssize_t got = ::pread(file, chunkBuffer_.data(), d, static_cast<off_t>(delivered));
      if (got <= 0) return true;  // the file lost bytes it had: nothing sound left to hand over
      d = static_cast<uint32_t>(got);
      chunkBuffer_[d] = 0;
      param = MakeComDataParam(d, static_cast<uint32_t>(portNumber_));
      lastMessageParam_ = param;
      target = target_;
      if (target) busy_ = true;
      delivered += d;
    }
    if (target) target(chunkBuffer_.data(), param);
    if (!all) break;
  }
  return true;
}

void TCOMThread::Execute() {
  std::string path;
  int waitMs;
  {
    std::lock_guard<std::mutex> g(lock_);
    busy_ = false;
    waitMs = waitTimeoutMs_;
  }
  path = CaptureFilePath();
  uint64_t delivered = 0;  // P: bytes of the capture file handed to the window
  uint64_t captured = 0;   // S: bytes in the capture file
  int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file >= 0) {
    for (;;) {
      if (port_->WaitForData(waitMs) == 1) {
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
          if (n <= 0)
            break;  // a failed read is ignored: back to the wait, which sees the stop flag
          size_t off = 0;
          while (off < static_cast<size_t>(n)) {
            ssize_t w = ::pwrite(file, readBuffer_.data() + off, static_cast<size_t>(n) - off,
                                 static_cast<off_t>(captured));
            if (w <= 0) break;  // a full disk: the file holds what it could take
            off += static_cast<size_t>(w);
            captured += static_cast<uint64_t>(w);
          }
        }
      }
      // Whatever is still owed goes out now, also after a quiet wait: left for the next byte to
      // arrive, the tail of a burst would reach the window late or never.
      DeliverBacklog(file, captured, delivered, true);
      std::lock_guard<std::mutex> g(lock_);
      if (stop_) break;
    }
    ::close(file);
  }
  ClosePort();
}

}  // namespace talvo::core
