// The controller's UART log is a stream of binary event records. The pattern file "LogSetting.dat"
// describes each event (leading bytes, message template, parameter widths, colour); the decoder
// turns a byte buffer into coloured text lines, one per recognised event, and shows every run of
// unrecognised bytes as one red line of hex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
  uint32_t values[kMaxLogVariables] = {};  // the variables of the last match
  int colour = kLogColourDefault;
  uint32_t totalLength = 0;  // pattern length + sum of widths
  std::string colourName = "DEFAULT";  // as the file wrote it, for text output ("NAVY")
};

// Where decoded lines go (the coloured event-log view, a file, the command line).
class EventLogSink {
 public:
  virtual ~EventLogSink() = default;
  virtual void AddLine(int colour, std::string_view colourName, std::string_view text) = 0;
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

  // Decodes buffer[0, length) and adds lines to sink. Streaming mode leaves unrecognised bytes at
  // the end (and an event the buffer cuts off) pending for the caller's next call from
  // LogRenderPos; final mode shows them as a red hex line. With ui given, window events are let
  // run every few milliseconds.
  void DecodeEventLog(const uint8_t* buffer, size_t length, int mode, EventLogSink& sink,
                      Ui* ui = nullptr);

  const std::vector<PatternStruct>& Patterns() const { return patterns_; }
  const std::vector<RunEntry>& RunIndex() const { return runs_; }

  // Progress in the capture buffer: bytes shown since the caller last reset it, and the bytes
  // at the end of the last call that were not yet shown.
  uint32_t LogRenderPos = 0;
  uint32_t LogPendingCount = 0;

 private:
  // A message template split once at load time into literal text and conversions.
  struct Piece {
    std::string literal;   // text before the conversion (or the whole tail)
    bool conversion = false;
    bool hex = false;
    int sizeCode = 1;
    std::string spelled;   // the conversion as written, printed when it has no variable
  };
  struct Compiled {
    std::vector<Piece> pieces;
    uint8_t pattern[kMaxPatternBytes] = {};
  };

  void Compile(size_t index);
  void AppendLine(const PatternStruct& rec, const Compiled& c, std::string& out) const;

  std::vector<PatternStruct> patterns_;
  std::vector<Compiled> compiled_;
  std::vector<RunEntry> runs_;
  // Records to try for a first byte, in file order (the run index flattened per byte).
  std::array<std::vector<int>, 256> byFirstByte_;
  std::string line_, hex_;
};

}  // namespace talvo::core
