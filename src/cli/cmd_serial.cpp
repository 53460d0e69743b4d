// Serial log commands: `eventlog` decodes a saved capture with a pattern file, `capture` records
// a port (or the simulated UART) into the same folder and files the RS232 page writes.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/cli.h"
#include "cli/cli_values.h"
#include "core/serial/event_log_decoder.h"
#include "core/serial/rs232_capture.h"
#include "core/shell/ui.h"
#include "core/util/format.h"
#include "sim/sim_farm.h"
#include "sim/uart/sim_uart.h"

namespace talvo::cli {

namespace {

// Status texts and messages go to standard error, as the GUI's status line and message boxes.
class CliUi : public core::NullUi {
 public:
  explicit CliUi(const Context& ctx) : ctx_(ctx) {}
  void SetStatus(const std::string& text) override {
    std::lock_guard<std::mutex> g(m_);
    status = text;
    ctx_.Status(text);
  }
  core::MsgAnswer MessageBox(const std::string& text, const std::string& caption,
                             core::MsgIcon icon, core::MsgButtons buttons) override {
    {
      std::lock_guard<std::mutex> g(m_);
      ctx_.Status(caption + ": " + text);
    }
    return NullUi::MessageBox(text, caption, icon, buttons);
  }

 private:
  const Context& ctx_;
  std::mutex m_;
};

// Rows of the event log printed as the decoder gives them, through one large buffer: TAB lines,
// the JSON array --json has always printed (the same text, written a row at a time), or JSON
// Lines. Nothing is kept but the buffer, so a capture of any size prints in flat memory.
class StreamedRows : public core::EventLogSink {
 public:
  enum class Form { kTab, kJsonArray, kJsonLines };
  explicit StreamedRows(Form form) : form_(form) { out_.reserve(kFlushAt + 4096); }

  void AddLine(int, std::string_view colourName, std::string_view text) override {
    switch (form_) {
      case Form::kTab:
        out_.append(colourName).append(1, '\t').append(text).append(1, '\n');
        break;
      case Form::kJsonArray:
        out_.append(rows_ == 0 ? "[\n [\n  " : ",\n [\n  ");
        AppendJsonString(colourName);
        out_.append(",\n  ");
        AppendJsonString(text);
        out_.append("\n ]");
        break;
      case Form::kJsonLines:
        out_.append("[");
        AppendJsonString(colourName);
        out_.append(",");
        AppendJsonString(text);
        out_.append("]\n");
        break;
    }
    ++rows_;
    if (out_.size() >= kFlushAt) Flush();
  }

  // Ends the output; false when standard output could not take it (a full disk, a closed pipe).
  bool Finish() {
    if (form_ == Form::kJsonArray) out_.append(rows_ == 0 ? "[]\n" : "\n]\n");
    Flush();
    return ok_ && std::fflush(stdout) == 0;
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;

  void Flush() {
    if (ok_ && !out_.empty() && std::fwrite(out_.data(), 1, out_.size(), stdout) != out_.size()) {
      ok_ = false;
    }
    out_.clear();
  }

  // Texts are plain ASCII nearly always and are copied as they are; anything else is escaped by
  // the JSON library, as a whole-array dump would (bytes that are not UTF-8 become U+FFFD).
  void AppendJsonString(std::string_view s) {
    if (!core::IsPlainJsonText(s)) {
      out_.append(nlohmann::json(std::string(s))
                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      return;
    }
    out_.push_back('"');
    out_.append(s);
    out_.push_back('"');
  }

  Form form_;
  std::string out_;
  size_t rows_ = 0;
  bool ok_ = true;
};

// The event-log view of a capture. Lines are printed once they have gone to TotalLog.txt, so the
// output is that file's text with colours: lines shown while streaming and then cleared (at Stop
// the whole buffer is decoded again) are not printed twice.
class CaptureView : public core::Rs232View {
 public:
  explicit CaptureView(const Context& ctx) : ctx_(ctx) {}
  void AddLine(int, std::string_view colourName, std::string_view text) override {
    std::lock_guard<std::mutex> g(m_);
    shown_.push_back({std::string(colourName), std::string(text)});
  }
  void ClearEventLog() override {
    std::lock_guard<std::mutex> g(m_);
    shown_.clear();
  }
  void EventLogSaved() override {
    std::lock_guard<std::mutex> g(m_);
    if (ctx_.json) {
      saved_.insert(saved_.end(), shown_.begin(), shown_.end());
    } else {
      ctx_.PrintRows(shown_);
      std::cout.flush();
    }
    shown_.clear();
  }
  void Finish() {
    std::lock_guard<std::mutex> g(m_);
    if (ctx_.json) ctx_.PrintRows(saved_);
  }

 private:
  const Context& ctx_;
  std::mutex m_;
  std::vector<Row> shown_, saved_;
};

volatile std::sig_atomic_t gInterrupted = 0;

}  // namespace

void RegisterSerialCommands(Registry& r) {
  Context& ctx = r.ctx;
  int& exitCode = r.exitCode;

  // --- eventlog
  struct EventLogArgs {
    std::string patterns, capture;
    bool final = false, streaming = false, jsonLines = false;
  };
  auto ev = std::make_shared<EventLogArgs>();
  CLI::App* eventlog =
      r.app.add_subcommand("eventlog", "Decode a captured UART event log with a pattern file");
  eventlog->add_option("--patterns", ev->patterns, "Pattern file (LogSetting.dat)")->required();
  CLI::Option* fin =
      eventlog->add_flag("--final", ev->final, "Show an unrecognised tail (default)");
  eventlog->add_flag("--streaming", ev->streaming, "Leave an unrecognised tail pending, as live")
      ->excludes(fin);
  eventlog->add_flag("--json", ctx.json, "Print rows as JSON");
  eventlog->add_flag("--json-lines", ev->jsonLines, "Print rows as JSON Lines (one array a line)");
  eventlog->add_option("CAPTURE", ev->capture, "Captured bytes")->required();
  eventlog->callback([&ctx, &exitCode, ev] {
    CliUi ui(ctx);
    core::EventLogDecoder decoder;
    if (decoder.LoadLogPatterns(ev->patterns, &ui) != 0) {
      ctx.Status("Cannot open pattern file " + ev->patterns);
      exitCode = kExitUsage;
      return;
    }
    std::FILE* in = std::fopen(ev->capture.c_str(), "rb");
    if (!in) {
      ctx.Status("Cannot open capture file " + ev->capture);
      exitCode = kExitUsage;
      return;
    }
    // The capture is read and decoded a chunk at a time; rows go out as they are decided.
    StreamedRows out(ev->jsonLines ? StreamedRows::Form::kJsonLines
                     : ctx.json    ? StreamedRows::Form::kJsonArray
                                   : StreamedRows::Form::kTab);
    core::EventLogTextRows rows(decoder, out);
    core::EventLogStream stream(decoder, rows);
    std::vector<uint8_t> chunk(1 << 20);
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) stream.Feed(chunk.data(), n);
    const bool readOk = !std::ferror(in);
    std::fclose(in);
    if (!readOk) {
      ctx.Status("Read " + ev->capture + " fail......");
      out.Finish();
      exitCode = kExitFailure;
      return;
    }
    stream.Finish(ev->streaming ? core::kLogStreaming : core::kLogFinal);
    if (!out.Finish()) {
      ctx.Status("Write to standard output fail......");
      exitCode = kExitFailure;
      return;
    }
    exitCode = kExitOk;
  });

  // --- capture
  struct CaptureArgs {
    std::string port;
    uint32_t baud = 115200;
    std::string parity = "none";
    int dataBits = 8;
    std::string stopBits = "1";
    double seconds = 0;
    uint32_t seed = 1;
    uint32_t simRate = 11520;
  };
  auto ca = std::make_shared<CaptureArgs>();
  CLI::App* capture = r.app.add_subcommand(
      "capture", "Capture a serial port's event log into an RS232Info folder (as the RS232 page)");
  capture->add_option("--port", ca->port,
                      "Serial device path (with --sim and none: the simulated UART)");
  capture->add_option("--baud", ca->baud, "Baud rate")->check(DecimalField(1, 4000000));
  capture->add_option("--parity", ca->parity, "none, odd or even")
      ->check(CLI::IsMember({"none", "odd", "even"}));
  capture->add_option("--databits", ca->dataBits, "5 to 8")
      ->check(DecimalField(core::kMinDataBits, core::kMaxDataBits));
  capture->add_option("--stopbits", ca->stopBits, "1, 1.5 or 2")
      ->check(CLI::IsMember({"1", "1.5", "2"}));
  capture->add_option("--seconds", ca->seconds, "How long to capture (up to a day)")
      ->required()
      ->check(CLI::Range(0.001, 86400.0));
  capture->add_option("--seed", ca->seed, "Seed of the simulated UART's stream")
      ->check(DecimalField(0, UINT32_MAX));
  capture->add_option("--sim-rate", ca->simRate, "Bytes per second of the simulated UART")
      ->check(DecimalField(1, 10000000));
  capture->add_flag("--sim", ctx.simulate, "Capture from the simulated UART");
  capture->add_flag("--json", ctx.json, "Print rows as JSON");
  capture->callback([&ctx, &exitCode, ca] {
    CliUi ui(ctx);
    std::unique_ptr<sim::SimUart> uart;
    core::Rs232Options o;
    o.port = ca->port;
    if (o.port.empty()) {
      if (!ctx.simulate) {
        ctx.Status("capture: --port PATH, or --sim for the simulated UART");
        exitCode = kExitUsage;
        return;
      }
      sim::SimUart::Options so;
      so.seed = ca->seed;
      so.bytesPerSecond = ca->simRate;
      so.hangUpAfterBytes = ctx.SimFarm().uartHangUpAfter;
      uart = std::make_unique<sim::SimUart>(so);
      if (!uart->Start()) {
        ctx.Status("The simulated UART could not get a pseudo-terminal");
        exitCode = kExitFailure;
        return;
      }
      o.port = uart->SlavePath();
    }
    o.baudRate = ca->baud;
    o.parityIndex = ca->parity == "odd" ? 1 : ca->parity == "even" ? 2 : 0;
    o.dataBits = ca->dataBits;
    o.stopBitIndex = ca->stopBits == "1.5" ? 1 : ca->stopBits == "2" ? 2 : 0;

    CaptureView view(ctx);
    core::Rs232Capture cap(ui, view, ctx.ProgramFolder(), ".");
    if (cap.Start(o) != 0) {
      exitCode = ui.status == "Please check your options......" ? kExitUsage : kExitFailure;
      return;
    }
    ctx.Status("Capture folder: " + cap.CaptureFolder());
    gInterrupted = 0;
    auto previous = std::signal(SIGINT, [](int) { gInterrupted = 1; });
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long>(ca->seconds * 1000));
    while (!gInterrupted && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cap.ReportReaderTrouble();
      if (cap.LineHungUp()) break;  // nothing more can arrive: no point waiting out the time
    }
    std::signal(SIGINT, previous);
    cap.Stop();
    cap.WaitForReaderEnd(10000);
    if (uart) uart->Stop();
    view.Finish();
    // A hang-up or a capture file that lost bytes is a failed capture, whatever was shown.
    exitCode = cap.ReaderTrouble() ? kExitFailure : kExitOk;
  });
}

}  // namespace talvo::cli
