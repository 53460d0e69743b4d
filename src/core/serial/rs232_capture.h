// The RS232 page's logic without the page: one capture from Start to Stop. Raw bytes from the
// reader thread go into a 1 MiB capture buffer that is rolled over into numbered log files every
// 32 KiB, the decoded event log goes to the view and, at each rollover and at Stop, to
// "TotalLog.txt", all in a new folder per capture. A saved log can be opened and decoded again.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/serial/com_thread.h"
#include "core/serial/event_log_decoder.h"
#include "core/serial/event_log_store.h"

namespace talvo::core {

class Ui;

constexpr uint32_t kCaptureBufferSize = 1024 * 1024;
constexpr uint32_t kRolloverLimit = 0x8000;

// What the page shows. Lines arrive through EventLogSink::AddLine.
class Rs232View : public EventLogSink {
 public:
  virtual void ClearEventLog() = 0;
  // "%lu bytes" texts of the last chunk and of everything received since Start.
  virtual void SetRecByteText(const std::string& text) { (void)text; }
  virtual void SetTotalByteText(const std::string& text) { (void)text; }
  // The text shown since the last clear has just been appended to "TotalLog.txt".
  virtual void EventLogSaved() {}
  // The capture buffer has rolled over: the text since the last clear is done with. A view that
  // keeps the whole capture's history keeps it (ClearEventLog, in contrast, comes before the same
  // bytes are decoded again, at Start and Stop).
  virtual void EventLogRolledOver() { ClearEventLog(); }
};

// Data bits a serial port can carry (termios CS5 to CS8; there is no 9-bit character size).
constexpr int kMinDataBits = 5;
constexpr int kMaxDataBits = 8;

// The page's option lists: the port, the baud rate as a number, and the item indexes of the
// parity ("none (N)", "odd (O)", "even (E)") and stop-bit ("1", "1.5", "2") lists.
struct Rs232Options {
  std::string port;  // device path, e.g. /dev/ttyUSB0
  uint32_t baudRate = 115200;
  int parityIndex = 0;
  int dataBits = 8;
  int stopBitIndex = 0;
};

class Rs232Capture {
 public:
  // programFolder holds LogSetting.dat; workDir is where capture folders and the raw capture file
  // go (the current directory of the program).
  Rs232Capture(Ui& ui, Rs232View& view, std::string programFolder, std::string workDir = ".");
  ~Rs232Capture();
  Rs232Capture(const Rs232Capture&) = delete;
  Rs232Capture& operator=(const Rs232Capture&) = delete;

  // Local time for folder and file names (tests fix it).
  void SetClock(std::function<std::tm()> clock);
  // The port the reader opens (the Linux port unless set).
  void SetPortFactory(std::function<std::unique_ptr<SerialPort>()> factory);
  void SetReaderWaitMs(int ms);

  // How a chunk travels from the reader thread to OnComData. The GUI passes a route that runs
  // OnComData on its own thread and returns when it is done (a blocking queued call with the page
  // as context, so a delivery after the page is gone is dropped); without one, OnComData runs on
  // the reader thread (the command line).
  using Route = TCOMThread::DeliverFn;

  // Start: 0 when capturing, -1 with "Please check your options......" or
  // "Open Comport fail......" on the status line.
  int Start(const Rs232Options& options, Route route = {});
  // Stop: writes the "_Stop.bin" file, decodes the whole buffer in final mode and appends the
  // text to "TotalLog.txt". The reader is told to stop and forgotten, never waited for. Called
  // from inside OnComData (through event pumping), it happens when that chunk is done.
  void Stop();
  bool Capturing() const;

  // One chunk from the reader (the data message's parameters).
  void OnComData(const uint8_t* chunk, uint32_t lParam);

  // Timer tick: true when the views should be refreshed (new bytes since the last tick).
  bool RefreshCaptureView();

  // Opens a saved log to be decoded in final mode into store, a slice at a time (a log may be
  // far larger than the capture buffer): the pattern file is loaded again when it exists and the
  // store emptied. Null when the file cannot be opened or a capture is running.
  std::unique_ptr<EventLogFileReader> OpenCaptureFile(const std::string& path,
                                                      EventLogStore& store);

  // For the views: the capture buffer up to its fill level, and the decoded text since the view
  // was last cleared.
  const uint8_t* CaptureBuffer() const { return buffer_.data(); }
  uint32_t FillLevel() const { return fill_; }
  // Bytes received since Start, rolled over or not (the "Total:" of the page).
  uint64_t TotalReceived() const { return received_; }
  const std::string& EventLogText() const { return text_; }
  const std::string& CaptureFolder() const { return folder_; }  // relative to workDir
  uint32_t LogSequence() const;  // number of the next rolled-over log file
  EventLogDecoder& Decoder() { return decoder_; }

  // Reports on the status line, once each, a line that hung up and the first failed write of the
  // raw capture file (the capture goes on to the view either way). Called on every chunk, timer
  // tick and Stop; the command line calls it while it waits.
  void ReportReaderTrouble();
  // Whether the last capture met either (the command line exits with a failure then), and
  // whether its line hung up (nothing more will arrive).
  bool ReaderTrouble() const;
  bool LineHungUp() const;

  // Waits for the reader of the last capture to end (CLI and tests; never from the thread that
  // consumes the deliveries). True when it has ended.
  bool WaitForReaderEnd(int timeoutMs);

 private:
  class TextSink;
  std::tm Now() const;
  std::string InFolder(const std::string& name) const;
  void ClearView();
  void AppendTotalLog();
  void Rollover(uint32_t chunkLength);
  void HandleChunk(const uint8_t* chunk, uint32_t lParam);
  void StopLocked();
  void Decode(uint32_t from, uint32_t length, int mode);

  Ui& ui_;
  Rs232View& view_;
  std::string programFolder_, workDir_;
  std::function<std::tm()> clock_;
  std::function<std::unique_ptr<SerialPort>()> portFactory_;
  int readerWaitMs_ = 1500;

  // The CLI's reader thread calls OnComData while Stop may run. Recursive, because the decoder
  // lets window events run: a timer tick or a click may call back in on the same thread.
  mutable std::recursive_mutex mutex_;
  bool working_ = false;  // a chunk, a Stop or a file is being handled
  bool stopDeferred_ = false;
  struct Working {
    explicit Working(bool& flag) : flag_(flag) { flag_ = true; }
    ~Working() { flag_ = false; }
    bool& flag_;
  };
  std::vector<uint8_t> buffer_;
  uint32_t fill_ = 0;
  uint64_t received_ = 0;
  uint32_t logSequence_ = 0;
  uint32_t lastSeenFill_ = 0;
  std::string folder_;
  int activePort_ = 0;
  std::string portName_;
  std::string troubleText_;
  bool hangUpReported_ = false;
  bool fileErrorReported_ = false;
  std::shared_ptr<TCOMThread> reader_, lastReader_;
  EventLogDecoder decoder_;
  std::string text_;
  std::unique_ptr<TextSink> sink_;

  // Lets a direct-route delivery that outlives this object find it gone.
  struct Guard {
    std::mutex m;
    Rs232Capture* owner;
  };
  std::shared_ptr<Guard> guard_;
};

}  // namespace talvo::core
