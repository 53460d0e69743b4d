// The controller's UART log is a stream of binary event records. The pattern file "LogSetting.dat"
// describes each event (leading bytes, message template, parameter widths, colour); the decoder
// turns a byte buffer into coloured text lines, one per recognised event, and shows every run of
// unrecognised bytes as one red line of hex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::core {

class Ui;

constexpr int kMaxLogPatterns = 2048;
constexpr int kMaxPatternBytes = 8;
constexpr int kMaxLogVariables = 8;

// Colour indexes of the event log.
constexpr int kLogColourRed = 2;
constexpr int kLogColourDefault = 5;

// The colour index of a name of the pattern file ("NAVY" and "DEFAULT" are both 5); -1 when the
// name is not one of them. Names are compared exactly.
int LogColourIndex(std::string_view name);
// The canonical name of an index ("DEFAULT" for 5) and its RGB value (0xRRGGBB).
const char* LogColourName(int index);
uint32_t LogColourRgb(int index);

// Decode modes.
constexpr int kLogStreaming = 1;
constexpr int kLogFinal = 2;

// One event of the pattern file.
struct PatternStruct {
  uint32_t pattern[kMaxPatternBytes] = {};
  uint32_t patternLength = 0;
  std::string message;
  uint32_t widths[kMaxLogVariables] = {};
  uint32_t variableCount = 0;
  int colour = kLogColourDefault;
  uint32_t totalLength = 0;            // pattern length + sum of widths
  std::string colourName = "DEFAULT";  // as the file wrote it, for text output ("NAVY")
};

// Where decoded lines go (the coloured event-log view, a file, the command line).
class EventLogSink {
 public:
  virtual ~EventLogSink() = default;
  virtual void AddLine(int colour, std::string_view colourName, std::string_view text) = 0;
  // Called just before AddLine with what the line was decoded from: the event of record `record`
  // (bytes[0, length)), or with -1 a run of unrecognised bytes. A view that keeps rows as bytes
  // (EventLogStore) takes them here.
  virtual void AddEventBytes(int record, const uint8_t* bytes, size_t length) {
    (void)record, (void)bytes, (void)length;
  }
};

// "LogSetting.dat" in the program's folder.
std::string LogSettingPath(const std::string& programFolder);

class EventLogDecoder {
 public:
  struct RunEntry {
    uint8_t firstByte;
    int first;  // index of the first record of the run
    int last;   // index of the last record of the run
  };

  // Reloads the whole table from the pattern file; a file that cannot be opened leaves the table
  // as it was. 0 when loaded, -1 when the file could not be opened. Past 2048 records the person
  // is told through ui (when given) and the first 2048 stay in force.
  int LoadLogPatterns(const std::string& path, Ui* ui = nullptr);

  EventLogDecoder() { firstSlot_.fill(-1); }
  // The search tables point into the loaded records: a copy would point into the original.
  EventLogDecoder(const EventLogDecoder&) = delete;
  EventLogDecoder& operator=(const EventLogDecoder&) = delete;
  EventLogDecoder(EventLogDecoder&&) = default;
  EventLogDecoder& operator=(EventLogDecoder&&) = default;

  // Decodes buffer[0, length) and adds lines to sink. Streaming mode leaves unrecognised bytes at
  // the end (and an event the buffer cuts off) pending for the caller's next call from
  // LogRenderPos; final mode shows them as a red hex line. With ui given, window events are let
  // run every few milliseconds.
  void DecodeEventLog(const uint8_t* buffer, size_t length, int mode, EventLogSink& sink,
                      Ui* ui = nullptr);

  const std::vector<PatternStruct>& Patterns() const { return patterns_; }

  // What a row kept as bytes needs to be shown again: an event's length and colour (record is an
  // index into Patterns()), its line built from its bytes (at least RecordLength(record) of them),
  // and the red line of a run of unrecognised bytes.
  uint32_t RecordLength(int record) const { return compiled_[record].totalLength; }
  int RecordColour(int record) const { return compiled_[record].colour; }
  std::string_view RecordColourName(int record) const { return compiled_[record].colourName; }
  void EventText(int record, const uint8_t* bytes, std::string& out) const;
  // The same line built in buf (grown as needed, never shrunk): no copy, no clearing per line.
  std::string_view EventLine(int record, const uint8_t* bytes, std::vector<char>& buf) const;
  static void HexRunText(const uint8_t* bytes, size_t length, std::string& out);
  const std::vector<RunEntry>& RunIndex() const { return runs_; }

  // Progress in the capture buffer: bytes shown since the caller last reset it, and the bytes
  // at the end of the last call that were not yet shown.
  uint32_t LogRenderPos = 0;
  uint32_t LogPendingCount = 0;

 private:
  // One piece of a message template, split once at load time: literal text, then a conversion
  // (or none, for the tail). Text lives in Compiled::text.
  struct Piece {
    uint32_t literalBegin = 0, literalLength = 0;
    uint8_t conversion = 0;  // 0 none, 1 decimal, 2 hexadecimal
    uint8_t minDigits = 0;
    uint32_t spelledBegin = 0, spelledLength = 0;  // the conversion as written
  };
  // What the search and the line building need of a record, compact: the compare data first.
  struct Compiled {
    uint64_t patternWord = 0;  // the pattern bytes as they sit in memory, for one compare
    uint64_t patternMask = 0;
    uint32_t totalLength = 0;
    uint8_t patternLength = 0;
    uint8_t variableCount = 0;
    uint8_t widths[kMaxLogVariables] = {};
    uint8_t pattern[kMaxPatternBytes] = {};
    int colour = kLogColourDefault;
    std::string_view colourName;
    size_t maxLineLength = 0;  // room the longest possible line needs
    std::string text;
    std::vector<Piece> pieces;
  };

  friend class EventLogStream;

  void Compile(size_t index);
  // The search shared by every way of decoding: walks buffer[0, length), calls
  // handler.Unmatched(byte position) and handler.Event(record, position), and returns where it
  // stopped: length, or in streaming mode the start of an event the buffer cuts off.
  template <class Handler>
  size_t Scan(const uint8_t* buffer, size_t length, bool streaming, Handler& handler) const;
  static void ReadValues(const Compiled& c, const uint8_t* event, uint32_t* values);
  // Writes the line into out (at least maxLineLength bytes); returns its length.
  static size_t BuildLine(const Compiled& c, const uint32_t* values, char* out);

  std::vector<PatternStruct> patterns_;
  std::vector<Compiled> compiled_;
  std::vector<RunEntry> runs_;
  // Records to try at a position, in file order: the run index flattened per first byte and split
  // again by the second byte (one-byte patterns are in every list), so a position looks at the
  // one or two records that can match rather than at a whole run. Entry 256 of a first byte is
  // its whole list, for a position with no second byte.
  struct Span {
    uint32_t begin = 0, count = 0;
  };
  std::array<int16_t, 256> firstSlot_{};  // -1: no record starts with this byte
  std::vector<Span> spans_;               // slot * 257 + second byte
  std::vector<int> candidates_;
  std::vector<char> line_;
  std::string hex_;
};

// Decodes a log of any length that arrives in pieces (a file read in chunks, a pipe): rows come
// out as soon as they are decided, and only an event cut off by the end of a piece is kept back,
// so memory does not grow with the input. The rows are those DecodeEventLog gives on the whole
// input in one buffer, with one exception: a run of unrecognised bytes longer than kMaxHexRun is
// shown as several red lines of kMaxHexRun bytes (one line of gigabytes helps nobody).
class EventLogStream {
 public:
  static constexpr size_t kMaxHexRun = 64 * 1024;

  // Receives each row: an event of record `record` (its bytes are bytes[0, length)), or with
  // record -1 a run of unrecognised bytes.
  class Rows {
   public:
    virtual ~Rows() = default;
    virtual void AddRow(int record, const uint8_t* bytes, size_t length) = 0;
  };

  EventLogStream(const EventLogDecoder& decoder, Rows& rows);
  void Feed(const uint8_t* data, size_t length);
  // The end of the input. Final mode shows what is left (an unrecognised run, a cut-off event as
  // hex); streaming mode leaves it unshown, as a live capture would.
  void Finish(int mode = kLogFinal);
  // Bytes of input shown as rows so far.
  uint64_t Shown() const { return shown_; }

 private:
  struct Handler;
  void FlushRun();
  const EventLogDecoder& decoder_;
  Rows& rows_;
  std::vector<uint8_t> run_;    // the unrecognised bytes not yet shown
  std::vector<uint8_t> carry_;  // an event cut off by the end of the last piece, and after it
  std::vector<uint8_t> work_;
  uint64_t shown_ = 0;
};

// Rows of a stream as coloured text lines for an EventLogSink.
class EventLogTextRows : public EventLogStream::Rows {
 public:
  EventLogTextRows(const EventLogDecoder& decoder, EventLogSink& sink)
      : decoder_(decoder), sink_(sink) {}
  void AddRow(int record, const uint8_t* bytes, size_t length) override;

 private:
  const EventLogDecoder& decoder_;
  EventLogSink& sink_;
  std::string hex_;
  std::vector<char> line_;
};

}  // namespace talvo::core
