#include "core/serial/rs232_capture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/shell/ui.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::core {

// Forwards decoded lines to the view and keeps their text, which is what goes to TotalLog.txt.
class Rs232Capture::TextSink : public EventLogSink {
 public:
  explicit TextSink(Rs232Capture& owner) : owner_(owner) {}
  void AddEventBytes(int record, const uint8_t* bytes, size_t length) override {
    owner_.view_.AddEventBytes(record, bytes, length);
  }
  void AddLine(int colour, std::string_view colourName, std::string_view text) override {
    owner_.text_.append(text);
    owner_.text_.append("\r\n");
    owner_.view_.AddLine(colour, colourName, text);
  }

 private:
  Rs232Capture& owner_;
};

namespace {

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the whole of data to path (appending, or as a new file that replaces a link at the name
// rather than writing through it); false on any failure. A new file cut short is renamed
// "<name>.partial": no partial file keeps the name of a whole one.
bool WriteFile(const std::string& path, OutputFile::Mode mode, const uint8_t* data, size_t size) {
  OutputFile file;
  bool ok = file.Open(path, mode);
  if (ok) ok = file.Write(data, size);
  ok = file.Close() && ok;
  if (!ok && mode == OutputFile::Mode::Create && file.Error().rfind("Cannot write", 0) == 0) {
    std::rename(path.c_str(), (path + ".partial").c_str());
  }
  return ok;
}

std::tm LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace

Rs232Capture::Rs232Capture(Ui& ui, Rs232View& view, std::string programFolder, std::string workDir)
    : ui_(ui),
      view_(view),
      programFolder_(std::move(programFolder)),
      workDir_(workDir.empty() ? "." : std::move(workDir)),
      clock_(LocalNow),
      buffer_(kCaptureBufferSize, 0xFF),
      sink_(std::make_unique<TextSink>(*this)),
      guard_(std::make_shared<Guard>()) {
  guard_->owner = this;
}

Rs232Capture::~Rs232Capture() {
  {
    std::lock_guard<std::mutex> g(guard_->m);
    guard_->owner = nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(mutex_);
  if (reader_) reader_->RequestStop(true);
}

void Rs232Capture::SetClock(std::function<std::tm()> clock) { clock_ = std::move(clock); }

void Rs232Capture::SetPortFactory(std::function<std::unique_ptr<SerialPort>()> factory) {
  portFactory_ = std::move(factory);
}

void Rs232Capture::SetReaderWaitMs(int ms) { readerWaitMs_ = ms; }

std::tm Rs232Capture::Now() const { return clock_(); }

std::string Rs232Capture::InFolder(const std::string& name) const {
  return workDir_ + "/" + folder_ + "/" + name;
}

uint32_t Rs232Capture::LogSequence() const {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  return logSequence_;
}

bool Rs232Capture::Capturing() const {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  return reader_ != nullptr;
}

void Rs232Capture::ClearView() {
  text_.clear();
  view_.ClearEventLog();
}

void Rs232Capture::AppendTotalLog() {
  std::string path = InFolder("TotalLog.txt");
  if (!WriteFile(path, OutputFile::Mode::Append, reinterpret_cast<const uint8_t*>(text_.data()),
                 text_.size())) {
    ui_.SetStatus(format("Write %s fail......", path.c_str()));
    ui_.StartStatusClearTimer();
    return;
  }
  view_.EventLogSaved();
}

void Rs232Capture::Decode(uint32_t from, uint32_t length, int mode) {
  decoder_.DecodeEventLog(buffer_.data() + from, length, mode, *sink_, &ui_);
}

int Rs232Capture::Start(const Rs232Options& o, Route route) {
  std::tm tm = Now();
  std::lock_guard<std::recursive_mutex> g(mutex_);
  if (reader_ || working_) return -1;  // already capturing, or called from inside a decode
  decoder_.LogRenderPos = 0;
  decoder_.LogPendingCount = 0;
  logSequence_ = 0;
  lastSeenFill_ = 0;
  fill_ = 0;
  received_ = 0;
  view_.SetRecByteText("0 bytes");
  view_.SetTotalByteText("0 bytes");
  buffer_.assign(kCaptureBufferSize, 0xFF);
  ClearView();

  if (o.port.empty() || o.baudRate == 0 || o.parityIndex < 0 || o.parityIndex > 2 ||
      o.dataBits < kMinDataBits || o.dataBits > kMaxDataBits || o.stopBitIndex < 0 ||
      o.stopBitIndex > 2) {
    ui_.SetStatus("Please check your options......");
    ui_.StartStatusClearTimer();
    return -1;
  }

  std::string patterns = LogSettingPath(programFolder_);
  if (FileExists(patterns)) decoder_.LoadLogPatterns(patterns, &ui_);

  activePort_ = std::max(PortNumberFromName(o.port), 0);
  portName_ = o.port;
  troubleText_.clear();
  hangUpReported_ = false;
  fileErrorReported_ = false;

  if (!route) {
    std::shared_ptr<Guard> guard = guard_;
    route = [guard](const uint8_t* chunk, uint32_t lParam) {
      std::lock_guard<std::mutex> gg(guard->m);
      if (guard->owner) guard->owner->OnComData(chunk, lParam);
    };
  }
  auto reader = TCOMThread::Create(portFactory_ ? portFactory_() : nullptr);
  reader->SetCaptureDirectory(workDir_);
  reader->SetWaitTimeoutMs(readerWaitMs_);
  reader->Configure(o.port, o.baudRate, o.parityIndex, o.dataBits, o.stopBitIndex, activePort_,
                    std::move(route));
  // The reader may deliver as soon as it runs; its first delivery waits on mutex_ (CLI) or on
  // the GUI thread, so reader_ is set before OnComData can look at it.
  reader->OpenPort();
  int state = 0;
  reader->GetPortState(state);
  if (state != 1) {
    lastReader_ = reader;
    ui_.SetStatus("Open Comport fail......");
    ui_.StartStatusClearTimer();
    return -1;
  }
  // The capture folder is made only for a port that opened: a failed Start leaves nothing behind.
  // The reader's first delivery waits for mutex_ (or for this thread), so the folder exists
  // before any file goes into it.
  std::string portName = PortDisplayName(o.port);
  for (int seq = 0; seq <= 999; ++seq) {
    folder_ =
        format("RS232Info_%s_%02d%02d_%04d", portName.c_str(), tm.tm_mon + 1, tm.tm_mday, seq);
    if (!DirectoryExists(workDir_ + "/" + folder_)) {
      ::mkdir((workDir_ + "/" + folder_).c_str(), 0755);
      break;
    }
  }
  reader_ = reader;
  lastReader_ = reader;
  ui_.SetStatus("Read Uart information......");
  ClearView();
  ui_.StartStatusClearTimer();
  return 0;
}

void Rs232Capture::Stop() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  if (working_) {
    // Called while a chunk is being handled (a click let run by the decoder's event pumping):
    // done as soon as that chunk is, rather than pulling the buffer from under it.
    stopDeferred_ = true;
    return;
  }
  StopLocked();
}

void Rs232Capture::StopLocked() {
  std::tm tm = Now();
  if (!reader_) return;
  Working w(working_);
  ReportReaderTrouble();
  reader_->RequestStop(true);
  reader_.reset();
  if (fill_ != 0) {
    std::string name =
        format("Log_%02d%02d%02d_%04u_Stop.bin", tm.tm_hour, tm.tm_min, tm.tm_sec, logSequence_);
    if (!WriteFile(InFolder(name), OutputFile::Mode::Create, buffer_.data(), fill_)) {
      ui_.SetStatus(format("Write %s fail......", InFolder(name).c_str()));
    }
    ClearView();
    decoder_.LogRenderPos = 0;
    Decode(0, fill_, kLogFinal);
  }
  AppendTotalLog();
  ui_.SetStatus("Stop......");
  ui_.StartStatusClearTimer();
  // The trouble stays on the status line after the stop: it is what the person must see.
  if (!troubleText_.empty()) ui_.SetStatus(troubleText_);
}

void Rs232Capture::ReportReaderTrouble() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  const std::shared_ptr<TCOMThread> reader = reader_ ? reader_ : lastReader_;
  if (!reader) return;
  if (!hangUpReported_ && reader->HungUp()) {
    hangUpReported_ = true;
    troubleText_ = format("%s hung up: nothing more arrives (the bytes captured so far are kept)",
                          portName_.c_str());
    ui_.SetStatus(troubleText_);
  }
  if (!fileErrorReported_) {
    const std::string error = reader->FileError();
    if (!error.empty()) {
      fileErrorReported_ = true;
      // The first failed write is the one that tells; later text only adds to it.
      troubleText_ = troubleText_.empty() ? error : troubleText_ + "; " + error;
      ui_.SetStatus(error);
    }
  }
}

bool Rs232Capture::LineHungUp() const {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  return hangUpReported_;
}

bool Rs232Capture::ReaderTrouble() const {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  return !troubleText_.empty();
}

void Rs232Capture::Rollover(uint32_t chunkLength) {
  const uint32_t pending = decoder_.LogPendingCount;
  const uint32_t shown = decoder_.LogRenderPos;
  // Normally the decoded prefix is cut. When the undecoded tail alone (with the new chunk) fills
  // a whole rollover, no event is being recognised: everything before the chunk goes, shown or
  // not, so the buffer stays bounded. The limit stays at 32 KiB: letting it follow the cut length
  // can shrink it to 0, and the rollover then never ends.
  uint32_t cut = pending + chunkLength >= kRolloverLimit ? fill_ - chunkLength : shown;
  cut = std::min(cut, fill_);
  if (cut == 0) return;

  std::tm tm = Now();
  std::string name =
      format("Log_%02d%02d%02d_%04u.bin", tm.tm_hour, tm.tm_min, tm.tm_sec, logSequence_);
  bool written = WriteFile(InFolder(name), OutputFile::Mode::Create, buffer_.data(), cut);
  if (!written) {
    // The capture goes on either way. While the buffer has room the bytes stay and the next
    // chunk tries a new file; once it is nearly full they leave the buffer without a log file
    // (the raw capture file still holds them).
    ui_.SetStatus(format("Create %s fail......", InFolder(name).c_str()));
    ui_.StartStatusClearTimer();
    if (fill_ + kComChunkMax <= kCaptureBufferSize) return;
    ui_.SetStatus(format("%u bytes left out of the log files (kept in %s)", cut,
                         reader_ ? reader_->CaptureFilePath().c_str() : "the raw capture file"));
  } else {
    ++logSequence_;
  }
  std::memmove(buffer_.data(), buffer_.data() + cut, fill_ - cut);
  std::fill(buffer_.begin() + (fill_ - cut), buffer_.begin() + fill_, 0xFF);
  fill_ -= cut;
  // Bytes cut beyond the decoded prefix were pending: they are not shown any more.
  decoder_.LogRenderPos = shown > cut ? shown - cut : 0;
  if (cut > shown) decoder_.LogPendingCount = pending > cut - shown ? pending - (cut - shown) : 0;
  AppendTotalLog();
  text_.clear();
  view_.EventLogRolledOver();
}

void Rs232Capture::OnComData(const uint8_t* chunk, uint32_t lParam) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  if (!reader_ || working_) return;
  {
    Working w(working_);
    HandleChunk(chunk, lParam);
  }
  if (stopDeferred_) {
    stopDeferred_ = false;
    StopLocked();
  }
}

void Rs232Capture::HandleChunk(const uint8_t* chunk, uint32_t lParam) {
  uint32_t length = lParam >> 16;
  uint32_t port = lParam & 0xFFFF;
  if (port == (static_cast<uint32_t>(activePort_) & 0xFFFF) && length > 0) {
    // The buffer keeps room for one more chunk (see Rollover), so this always fits.
    length = std::min(length, kCaptureBufferSize - fill_);
    std::memcpy(buffer_.data() + fill_, chunk, length);
    fill_ += length;
    received_ += length;
    if (fill_ >= kRolloverLimit) Rollover(length);
    view_.SetRecByteText(format("%lu bytes", static_cast<unsigned long>(length)));
    // The whole capture, not what the buffer holds since the last rollover.
    view_.SetTotalByteText(format("%lu bytes", static_cast<unsigned long>(received_)));
    uint32_t from = std::min(decoder_.LogRenderPos, fill_);
    Decode(from, fill_ - from, kLogStreaming);
  }
  ReportReaderTrouble();
  reader_->SetBusy(false);
  ui_.PumpEventsInLoop();
}

bool Rs232Capture::RefreshCaptureView() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  if (reader_) ReportReaderTrouble();
  bool changed = fill_ != 0 && fill_ != lastSeenFill_;
  lastSeenFill_ = fill_;
  return changed;
}

std::unique_ptr<EventLogFileReader> Rs232Capture::OpenCaptureFile(const std::string& path,
                                                                  EventLogStore& store) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  if (working_ || reader_) return nullptr;  // not while capturing or decoding
  view_.SetRecByteText("0 bytes");
  view_.SetTotalByteText("0 bytes");
  auto reader = std::make_unique<EventLogFileReader>(decoder_, store);
  std::string patterns = LogSettingPath(programFolder_);
  // The rows refer to the loaded records: they go before the table is reloaded.
  store.Clear();
  if (FileExists(patterns)) decoder_.LoadLogPatterns(patterns, &ui_);
  if (reader->Open(path) != 0) return nullptr;
  return reader;
}

bool Rs232Capture::WaitForReaderEnd(int timeoutMs) {
  std::shared_ptr<TCOMThread> r;
  {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    r = lastReader_;
  }
  return !r || r->WaitForEnd(timeoutMs);
}

}  // namespace talvo::core
