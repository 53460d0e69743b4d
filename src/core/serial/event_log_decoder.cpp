#include "core/serial/event_log_decoder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/shell/ui.h"
#include "core/util/file_io.h"

namespace talvo::core {

namespace {

struct ColourDef {
  const char* name;
  int index;
  uint32_t rgb;
};

constexpr ColourDef kColours[] = {
    {"BLACK", 0, 0x000000},   {"BLUE", 1, 0x0000FF},    {"RED", 2, 0xFF0000},
    {"GREEN", 3, 0x008000},   {"PURPLE", 4, 0x800080},  {"DEFAULT", 5, 0x000080},
    {"NAVY", 5, 0x000080},    {"LIME", 6, 0x00FF00},    {"YELLOW", 7, 0xFFFF00},
    {"CYAN", 8, 0x00FFFF},    {"MAGENTA", 9, 0xFF00FF}, {"GRAY", 10, 0x808080},
    {"MAROON", 11, 0x800000}, {"OLIVE", 12, 0x808000},  {"TEAL", 13, 0x008080},
};

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n'; }

// Pattern digits are written upper-case; lower-case is taken too, since a person typing "a5"
// means A5 and nothing else could be meant by it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes value with at least minDigits digits; returns the characters written.
size_t WriteNumber(char* out, uint32_t value, int minDigits, bool hex) {
  char tmp[16];
  int n = 0;
  if (hex) {
    do {
      tmp[n++] = kHexDigits[value & 0xF];
      value >>= 4;
    } while (value);
  } else {
    do {
      tmp[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
  }
  size_t w = 0;
  for (int i = n; i < minDigits; ++i) out[w++] = '0';
  while (n) out[w++] = tmp[--n];
  return w;
}

class PumpClock {
 public:
  explicit PumpClock(Ui* ui) : ui_(ui), last_(std::chrono::steady_clock::now()) {}
  // Called at every position; looks at the clock only now and then, so the per-byte cost is a
  // counter, and lets window events run at most every few milliseconds.
  void Tick() {
    if (!ui_ || ++count_ < 4096) return;
    count_ = 0;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ >= std::chrono::milliseconds(5)) {
      ui_->PumpEvents();
      last_ = now;
    }
  }

 private:
  Ui* ui_;
  unsigned count_ = 0;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

int LogColourIndex(std::string_view name) {
  for (const auto& c : kColours) {
    if (name == c.name) return c.index;
  }
  return -1;
}

const char* LogColourName(int index) {
  for (const auto& c : kColours) {
    if (c.index == index) return c.name;
  }
  return "DEFAULT";
}

uint32_t LogColourRgb(int index) {
  for (const auto& c : kColours) {
    if (c.index == index) return c.rgb;
  }
  return 0x000080;
}

std::string LogSettingPath(const std::string& programFolder) {
  return (programFolder.empty() ? std::string(".") : programFolder) + "/LogSetting.dat";
}

int EventLogDecoder::LoadLogPatterns(const std::string& path, Ui* ui) {
  // Read whole, so bounded: a device or a huge file is refused instead of exhausting memory.
  std::string text;
  const std::string error = ReadWholeFile(path, kMaxConfigFileSize, text);
  if (!error.empty()) {
    if (ui) ui->SetStatus(error);
    return -1;
  }

  patterns_.clear();
  compiled_.clear();
  runs_.clear();
  firstSlot_.fill(-1);
  spans_.clear();
  candidates_.clear();

  // Records before the first colour directive take the default colour, the colour the view
  // shows when nothing was chosen.
  int colour = kLogColourDefault;
  std::string colourName = "DEFAULT";

  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // Lines are taken whole: a record longer than a fixed line buffer is still one record.
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;

    bool blank = true;
    for (char c : line) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        blank = false;
        break;
      }
    }
    if (blank) continue;
    if (StartsWith(line, "{SetMsgColor")) {
      // The name starts at the 16th character; the three before it are separators.
      std::string name = line.size() > 15 ? line.substr(15) : std::string();
      size_t close = name.find('}');
      if (close != std::string::npos) name.resize(close);
      while (!name.empty() && (name.back() == '\r' || name.back() == '\n')) name.pop_back();
      int index = name.size() <= 15 ? LogColourIndex(name) : -1;
      if (index >= 0) {
        colour = index;
        colourName = name;
      }
      continue;
    }
    if (StartsWith(line, "{ResetMsgColor")) {
      colour = kLogColourDefault;
      colourName = "DEFAULT";
      continue;
    }
    char first = line[0];
    if (first == ';' || first == '{' || first == '[' || first == '\r') continue;

    // A record line.
    PatternStruct rec;
    bool tooMany = false;
    bool inWidths = false;
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      if (IsSeparator(c)) {
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
      if (!inWidths) {
        if (c == '"') {
          size_t close = line.find('"', i + 1);
          if (close == std::string::npos) {
            // An unclosed message runs to the end of the line.
            rec.message = line.substr(i + 1);
            while (!rec.message.empty() &&
                   (rec.message.back() == '\r' || rec.message.back() == '\n')) {
              rec.message.pop_back();
            }
            i = line.size();
          } else {
            rec.message = line.substr(i + 1, close - i - 1);
            i = close + 1;
          }
          inWidths = true;
          continue;
        }
        int hi = HexValue(c);
        if (hi >= 0) {
          // The character after a digit is always the byte's second half.
          int lo = i + 1 < line.size() ? HexValue(line[i + 1]) : -1;
          uint32_t value = static_cast<uint32_t>(hi * 16 + (lo >= 0 ? lo : 0));
          if (rec.patternLength < kMaxPatternBytes) {
            rec.pattern[rec.patternLength++] = value;
          } else {
            tooMany = true;
          }
          i += 2;
          continue;
        }
        // Any other character in the pattern part is a typing slip and is passed over.
        ++i;
        continue;
      }
      if (c >= '0' && c <= '9') {
        if (rec.variableCount < kMaxLogVariables) {
          rec.widths[rec.variableCount++] = static_cast<uint32_t>(c - '0');
        } else {
          tooMany = true;
        }
      }
      ++i;  // other characters after the message are ignored
    }
    // More than 8 pattern bytes or 8 widths: the event's length cannot be known, and a guessed
    // one would shift every event after it; the line is left out, so its bytes show as hex.
    if (tooMany) continue;

    if (patterns_.size() >= static_cast<size_t>(kMaxLogPatterns)) {
      if (ui) {
        ui->MessageBox("Event Log: variable index out of range...",
                       "PatternStructData  Max:" + std::to_string(kMaxLogPatterns), MsgIcon::Error);
      }
      break;
    }
    rec.colour = colour;
    rec.colourName = colourName;
    rec.totalLength = rec.patternLength;
    for (uint32_t k = 0; k < rec.variableCount; ++k) rec.totalLength += rec.widths[k];
    patterns_.push_back(std::move(rec));
  }

  compiled_.assign(patterns_.size(), Compiled{});
  for (size_t k = 0; k < patterns_.size(); ++k) Compile(k);

  // The run index has no fixed room: every record of the file takes part in the search.
  for (size_t k = 0; k < patterns_.size(); ++k) {
    uint8_t b = static_cast<uint8_t>(patterns_[k].pattern[0]);
    if (runs_.empty() || runs_.back().firstByte != b) {
      runs_.push_back({b, static_cast<int>(k), static_cast<int>(k)});
    } else {
      runs_.back().last = static_cast<int>(k);
    }
  }
  // Per first byte, its records in run order (which is file order), then split by second byte.
  std::array<std::vector<int>, 256> byFirst;
  for (const auto& run : runs_) {
    for (int k = run.first; k <= run.last; ++k) {
      if (patterns_[k].patternLength > 0)
        byFirst[run.firstByte].push_back(k);  // else never matches
    }
  }
  for (int first = 0; first < 256; ++first) {
    if (byFirst[first].empty()) continue;
    firstSlot_[first] = static_cast<int16_t>(spans_.size() / 257);
    for (int second = 0; second <= 256; ++second) {
      Span span{static_cast<uint32_t>(candidates_.size()), 0};
      for (int k : byFirst[first]) {
        const PatternStruct& rec = patterns_[k];
        if (second == 256 || rec.patternLength == 1 ||
            rec.pattern[1] == static_cast<uint32_t>(second)) {
          candidates_.push_back(k);
          ++span.count;
        }
      }
      spans_.push_back(span);
    }
  }
  return 0;
}

void EventLogDecoder::Compile(size_t index) {
  const PatternStruct& rec = patterns_[index];
  Compiled& c = compiled_[index];
  c.patternLength = static_cast<uint8_t>(rec.patternLength);
  c.variableCount = static_cast<uint8_t>(rec.variableCount);
  c.totalLength = rec.totalLength;
  c.colour = rec.colour;
  c.colourName = rec.colourName;  // patterns_ no longer moves once loaded
  for (uint32_t k = 0; k < rec.patternLength; ++k) {
    c.pattern[k] = static_cast<uint8_t>(rec.pattern[k]);
  }
  for (uint32_t k = 0; k < rec.variableCount; ++k)
    c.widths[k] = static_cast<uint8_t>(rec.widths[k]);
  uint8_t mask[kMaxPatternBytes] = {};
  std::memset(mask, 0xFF, rec.patternLength);
  std::memcpy(&c.patternWord, c.pattern, sizeof c.patternWord);
  std::memcpy(&c.patternMask, mask, sizeof c.patternMask);

  const std::string& m = rec.message;
  c.maxLineLength = m.size() + kMaxLogVariables * 10;
  c.text = m;
  if (rec.variableCount == 0) {
    // No variables: the template is the line, "%" included.
    c.pieces.push_back({0, static_cast<uint32_t>(m.size()), 0, 0, 0, 0});
    return;
  }
  Piece piece;
  size_t i = 0;
  while (i < m.size()) {
    if (m[i] != '%') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < m.size() && m[end] != 'D' && m[end] != 'd' && m[end] != 'X' && m[end] != 'x') {
      ++end;
    }
    // A "%" with no conversion letter after it is printed as it stands, with the rest.
    if (end >= m.size()) break;
    // Two digits give first * 16 + second ("08" -> 8); one digit is taken as the size itself
    // ("%8X" prints like "%08X"); no digit gives 1. Sizes 2, 4 and 8 pad with zeros.
    int digits[2];
    int nDigits = 0;
    for (size_t k = i + 1; k < end && nDigits < 2; ++k) {
      if (m[k] >= '0' && m[k] <= '9') digits[nDigits++] = m[k] - '0';
    }
    int sizeCode = nDigits == 2 ? digits[0] * 16 + digits[1] : nDigits == 1 ? digits[0] : 1;
    piece.literalLength = static_cast<uint32_t>(i) - piece.literalBegin;
    piece.conversion = m[end] == 'X' || m[end] == 'x' ? 2 : 1;
    piece.minDigits =
        static_cast<uint8_t>(sizeCode == 2 || sizeCode == 4 || sizeCode == 8 ? sizeCode : 0);
    piece.spelledBegin = static_cast<uint32_t>(i);
    piece.spelledLength = static_cast<uint32_t>(end - i + 1);
    c.pieces.push_back(piece);
    piece = Piece{};
    piece.literalBegin = static_cast<uint32_t>(end + 1);
    i = end + 1;
  }
  piece.literalLength = static_cast<uint32_t>(m.size()) - piece.literalBegin;
  if (piece.literalLength) c.pieces.push_back(piece);
}

size_t EventLogDecoder::BuildLine(const Compiled& c, const uint32_t* values, char* out) {
  char* d = out;
  const char* text = c.text.data();
  uint32_t k = 0;
  for (const Piece& p : c.pieces) {
    std::memcpy(d, text + p.literalBegin, p.literalLength);
    d += p.literalLength;
    if (!p.conversion) continue;
    if (k >= c.variableCount) {
      // More conversions than variables: the conversion is shown as written, so the pattern
      // file's mistake is visible instead of a made-up number.
      std::memcpy(d, text + p.spelledBegin, p.spelledLength);
      d += p.spelledLength;
      continue;
    }
    d += WriteNumber(d, values[k], p.minDigits, p.conversion == 2);
    ++k;
  }
  return static_cast<size_t>(d - out);
}

template <class Handler>
size_t EventLogDecoder::Scan(const uint8_t* buffer, size_t length, bool streaming,
                             Handler& handler) const {
  size_t p = 0;
  while (p < length) {
    const size_t avail = length - p;
    int found = -1;
    bool cut = false;
    int slot = firstSlot_[buffer[p]];
    if (slot >= 0) {
      const Span span =
          spans_[static_cast<size_t>(slot) * 257 + (avail >= 2 ? buffer[p + 1] : 256)];
      // With eight bytes left, one load serves every candidate's compare.
      const bool wide = avail >= sizeof(uint64_t);
      uint64_t word = 0;
      if (wide) std::memcpy(&word, buffer + p, sizeof word);
      for (uint32_t i = 0; i < span.count; ++i) {
        int idx = candidates_[span.begin + i];
        const Compiled& c = compiled_[idx];
        size_t n = c.patternLength;
        if (wide) {
          if ((word & c.patternMask) != c.patternWord) continue;
        } else if (n > avail) {
          // The buffer ends inside the pattern. While more bytes are on their way this may
          // still be this event; otherwise bytes past the end never match.
          if (std::memcmp(c.pattern, buffer + p, avail) == 0 && streaming) {
            cut = true;
            break;
          }
          continue;
        } else if (std::memcmp(c.pattern, buffer + p, n) != 0) {
          continue;
        }
        // The first match decides: when its event does not fit, the position is unmatched.
        if (avail < c.totalLength) {
          cut = streaming;
        } else {
          found = idx;
        }
        break;
      }
    }
    // An event cut off by the end of a live buffer waits to be decoded whole once the rest has
    // come. Decoding on from the byte after it could take its parameters for events and show the
    // event itself as hex.
    if (cut) return p;
    if (found < 0) {
      handler.Unmatched(p);
      ++p;
    } else {
      handler.Event(found, p);
      p += compiled_[found].totalLength;
    }
  }
  return length;
}

void EventLogDecoder::ReadValues(const Compiled& c, const uint8_t* event, uint32_t* values) {
  const uint8_t* b = event + c.patternLength;
  for (uint32_t k = 0; k < c.variableCount; ++k) {
    uint32_t w = c.widths[k];
    uint32_t v = 0;
    if (w == 1) {
      v = b[0];
    } else if (w == 2) {
      v = (uint32_t{b[0]} << 8) | b[1];
    } else if (w == 4) {
      v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    }  // any other width: skipped, and the value is 0
    values[k] = v;
    b += w;
  }
}

std::string_view EventLogDecoder::EventLine(int record, const uint8_t* bytes,
                                            std::vector<char>& buf) const {
  const Compiled& c = compiled_[record];
  uint32_t values[kMaxLogVariables];
  ReadValues(c, bytes, values);
  if (buf.size() < c.maxLineLength) buf.resize(c.maxLineLength);
  return std::string_view(buf.data(), BuildLine(c, values, buf.data()));
}

void EventLogDecoder::EventText(int record, const uint8_t* bytes, std::string& out) const {
  thread_local std::vector<char> buf;
  out.assign(EventLine(record, bytes, buf));
}

void EventLogDecoder::HexRunText(const uint8_t* bytes, size_t length, std::string& out) {
  out.resize(length * 4);
  char* d = out.data();
  for (size_t i = 0; i < length; ++i) {
    d[0] = kHexDigits[bytes[i] >> 4];
    d[1] = kHexDigits[bytes[i] & 0xF];
    d[2] = ' ';
    d[3] = ' ';
    d += 4;
  }
}

void EventLogDecoder::DecodeEventLog(const uint8_t* buffer, size_t length, int mode,
                                     EventLogSink& sink, Ui* ui) {
  const bool streaming = mode != kLogFinal;
  LogPendingCount = 0;
  hex_.clear();
  struct Lines {
    EventLogDecoder& d;
    EventLogSink& sink;
    const uint8_t* buffer;
    PumpClock pump;
    bool pending = false;
    size_t runStart = 0;
    void Unmatched(size_t p) {
      if (!pending) runStart = p;
      d.hex_.push_back(kHexDigits[buffer[p] >> 4]);
      d.hex_.push_back(kHexDigits[buffer[p] & 0xF]);
      d.hex_.append("  ", 2);
      pending = true;
      ++d.LogPendingCount;
      pump.Tick();
    }
    void Event(int found, size_t p) {
      if (pending) {
        sink.AddEventBytes(-1, buffer + runStart, p - runStart);
        sink.AddLine(kLogColourRed, "RED", d.hex_);
        d.LogRenderPos += d.LogPendingCount;
        d.LogPendingCount = 0;
        pending = false;
        d.hex_.clear();
      }
      const Compiled& c = d.compiled_[found];
      uint32_t values[kMaxLogVariables];
      ReadValues(c, buffer + p, values);
      d.LogRenderPos += c.totalLength;
      d.LogPendingCount = 0;
      if (d.line_.size() < c.maxLineLength) d.line_.resize(c.maxLineLength);
      size_t n = BuildLine(c, values, d.line_.data());
      sink.AddEventBytes(found, buffer + p, c.totalLength);
      sink.AddLine(c.colour, c.colourName, std::string_view(d.line_.data(), n));
      pump.Tick();
    }
  } lines{*this, sink, buffer, PumpClock(ui)};
  const size_t stop = Scan(buffer, length, streaming, lines);
  if (stop < length) {
    // The unshown bytes before the cut-off event wait with it for the next call.
    LogPendingCount += static_cast<uint32_t>(length - stop);
    return;
  }
  if (lines.pending && !streaming) {
    sink.AddEventBytes(-1, buffer + lines.runStart, length - lines.runStart);
    sink.AddLine(kLogColourRed, "RED", hex_);
    LogRenderPos += LogPendingCount;
    LogPendingCount = 0;
  }
}

// --- streaming a log of any length ------------------------------------------------------------

struct EventLogStream::Handler {
  EventLogStream& s;
  const uint8_t* buffer;
  void Unmatched(size_t p) {
    s.run_.push_back(buffer[p]);
    if (s.run_.size() >= kMaxHexRun) s.FlushRun();
  }
  void Event(int found, size_t p) {
    s.FlushRun();
    const uint32_t n = s.decoder_.compiled_[found].totalLength;
    s.rows_.AddRow(found, buffer + p, n);
    s.shown_ += n;
  }
};

EventLogStream::EventLogStream(const EventLogDecoder& decoder, Rows& rows)
    : decoder_(decoder), rows_(rows) {}

void EventLogStream::FlushRun() {
  if (run_.empty()) return;
  rows_.AddRow(-1, run_.data(), run_.size());
  shown_ += run_.size();
  run_.clear();
}

void EventLogStream::Feed(const uint8_t* data, size_t length) {
  if (length == 0) return;
  const uint8_t* buffer = data;
  size_t size = length;
  if (!carry_.empty()) {
    // The cut-off event (a few bytes) goes in front of the new piece.
    work_.assign(carry_.begin(), carry_.end());
    work_.insert(work_.end(), data, data + length);
    buffer = work_.data();
    size = work_.size();
  }
  Handler h{*this, buffer};
  const size_t stop = decoder_.Scan(buffer, size, true, h);
  std::vector<uint8_t> rest(buffer + stop, buffer + size);
  carry_.swap(rest);
}

void EventLogStream::Finish(int mode) {
  if (mode == kLogFinal) {
    Handler h{*this, carry_.data()};
    decoder_.Scan(carry_.data(), carry_.size(), false, h);
    FlushRun();
  }
  carry_.clear();
  run_.clear();
}

void EventLogTextRows::AddRow(int record, const uint8_t* bytes, size_t length) {
  sink_.AddEventBytes(record, bytes, length);
  if (record < 0) {
    EventLogDecoder::HexRunText(bytes, length, hex_);
    sink_.AddLine(kLogColourRed, "RED", hex_);
  } else {
    sink_.AddLine(decoder_.RecordColour(record), decoder_.RecordColourName(record),
                  decoder_.EventLine(record, bytes, line_));
  }
}

}  // namespace talvo::core
