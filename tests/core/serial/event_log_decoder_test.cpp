#include "core/serial/event_log_decoder.h"

#include <gtest/gtest.h>

#include "core/serial/serial_test_support.h"
#include "core/util/format.h"
#include "sim/uart/sim_uart.h"
#include "support/scripted_ui.h"

namespace talvo {
namespace {

using core::EventLogDecoder;
using core::kLogFinal;
using core::kLogStreaming;
using testing::Line;
using testing::LineRecorder;
using testing::TempDir;

class EventLogTest : public ::testing::Test {
 protected:
  void Load(const std::string& patternFile) {
    ASSERT_EQ(decoder.LoadLogPatterns(dir.Write("LogSetting.dat", patternFile), &ui), 0);
  }
  std::vector<Line> Decode(const std::vector<uint8_t>& bytes, int mode) {
    LineRecorder rec;
    decoder.DecodeEventLog(bytes.data(), bytes.size(), mode, rec);
    return rec.lines;
  }
  std::vector<std::string> Texts(const std::vector<uint8_t>& bytes, int mode = kLogFinal) {
    std::vector<std::string> out;
    for (const auto& l : Decode(bytes, mode)) out.push_back(l.text);
    return out;
  }

  TempDir dir;
  testing::ScriptedUi ui;
  EventLogDecoder decoder;
};

TEST_F(EventLogTest, LoaderReadsPatternsMessagesWidthsAndColours) {
  Load(
      "; comment line\r\n"
      "[Section]\r\n"
      "10 \"before any colour\"\r\n"
      "{SetMsgColor = GREEN}\r\n"
      "A5,10\t\"Temp %04X\"  2  // a trailing comment 7 7\r\n"
      "{SetMsgColor = NOSUCH}\r\n"
      "A5 11 \"two vars\" 1 4\r\n"
      "{Unknown directive}\r\n"
      "{SetMsgColor = NAVY}\r\n"
      "B 2 \"lone digits\"\r\n"
      "\r\n"
      "   \r\n"
      "{ResetMsgColor}\r\n"
      "C3 \"rgb\"\r\n");
  const auto& p = decoder.Patterns();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].colourName, "DEFAULT");  // before the first directive
  EXPECT_EQ(p[0].colour, core::kLogColourDefault);
  EXPECT_EQ(p[1].patternLength, 2u);
  EXPECT_EQ(p[1].pattern[0], 0xA5u);
  EXPECT_EQ(p[1].pattern[1], 0x10u);
  EXPECT_EQ(p[1].message, "Temp %04X");
  EXPECT_EQ(p[1].variableCount, 1u);  // digits after "//" are not widths
  EXPECT_EQ(p[1].totalLength, 4u);
  EXPECT_EQ(p[1].colourName, "GREEN");
  EXPECT_EQ(p[2].colourName, "GREEN");  // unknown colour name: unchanged
  EXPECT_EQ(p[2].totalLength, 2u + 1u + 4u);
  // A lone digit followed by a separator is that digit times 16.
  EXPECT_EQ(p[3].pattern[0], 0xB0u);
  EXPECT_EQ(p[3].pattern[1], 0x20u);
  EXPECT_EQ(p[3].colourName, "NAVY");
  EXPECT_EQ(p[3].colour, p[4].colour);  // NAVY and DEFAULT are one colour
  EXPECT_EQ(p[4].colourName, "DEFAULT");
  EXPECT_EQ(core::LogColourRgb(core::LogColourIndex("NAVY")), 0x000080u);
  EXPECT_EQ(core::LogColourRgb(core::LogColourIndex("RED")), 0xFF0000u);
  EXPECT_EQ(core::LogColourIndex("navy"), -1);  // names are case-sensitive
}

TEST_F(EventLogTest, RunIndexGroupsConsecutiveRecordsByFirstByte) {
  Load("A0 01 \"a\"\nA0 02 \"b\"\nB0 \"c\"\nA0 03 \"d\"\n");
  const auto& runs = decoder.RunIndex();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].firstByte, 0xA0);
  EXPECT_EQ(runs[0].first, 0);
  EXPECT_EQ(runs[0].last, 1);
  EXPECT_EQ(runs[2].first, 3);
  // Both runs of A0 take part in the search.
  EXPECT_EQ(Texts({0xA0, 0x03, 0xA0, 0x01}), (std::vector<std::string>{"d", "a"}));
}

TEST_F(EventLogTest, RecordWithoutPatternBytesNeverMatchesAndLowerCaseHexIsTaken) {
  Load("\"no pattern\" 1\nzz a5 \"lower\"\n");
  ASSERT_EQ(decoder.Patterns().size(), 2u);
  EXPECT_EQ(decoder.Patterns()[0].patternLength, 0u);
  // Characters that are neither hex digits nor separators are passed over in the pattern part.
  EXPECT_EQ(decoder.Patterns()[1].patternLength, 1u);
  EXPECT_EQ(Texts({0x00, 0x01, 0xA5}), (std::vector<std::string>{"00  01  ", "lower"}));
}

TEST_F(EventLogTest, LinesWithTooManyPatternBytesOrWidthsAreLeftOut) {
  Load("01 02 03 04 05 06 07 08 09 \"nine\"\nA0 \"w\" 1 1 1 1 1 1 1 1 1\nA1 \"ok\" 1\n");
  ASSERT_EQ(decoder.Patterns().size(), 1u);
  EXPECT_EQ(decoder.Patterns()[0].message, "ok");
}

TEST_F(EventLogTest, MissingFileLeavesTheTableAsItWas) {
  Load("A0 \"kept\"\n");
  EXPECT_EQ(decoder.LoadLogPatterns(dir.File("nothing_here.dat"), &ui), -1);
  EXPECT_EQ(Texts({0xA0}), std::vector<std::string>{"kept"});
}

TEST_F(EventLogTest, MoreThan2048RecordsKeepsTheFirstAndSaysSo) {
  std::string file;
  for (int i = 0; i < 2050; ++i) file += core::format("%02X %02X \"r%d\"\n", i >> 8, i & 0xFF, i);
  Load(file);
  EXPECT_EQ(decoder.Patterns().size(), 2048u);
  EXPECT_EQ(decoder.Patterns().back().message, "r2047");
  auto msgs = ui.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].text, "Event Log: variable index out of range...");
  EXPECT_EQ(msgs[0].caption, "PatternStructData  Max:2048");
  EXPECT_EQ(msgs[0].icon, core::MsgIcon::Error);
}

TEST_F(EventLogTest, FirstRecordWinsAndAPrefixHidesLongerPatterns) {
  Load(
      "A0 01 \"first\" 1\n"
      "A0 01 \"second\" 1\n"  // same pattern: never shown
      "B0 \"short\"\n"
      "B0 01 \"long\"\n");  // B0 alone is a prefix of it: hidden
  EXPECT_EQ(Texts({0xA0, 0x01, 0x07, 0xB0, 0x01}),
            (std::vector<std::string>{"first", "short", "01  "}));
}

TEST_F(EventLogTest, FirstMatchTooLongForTheBufferIsNotReplacedByALaterRecord) {
  Load("A0 \"long\" 4\nA0 \"short\"\n");
  // Final mode: the first matching record decides; it does not fit, so the bytes are hex.
  EXPECT_EQ(Texts({0xA0, 0x11}), std::vector<std::string>{"A0  11  "});
}

TEST_F(EventLogTest, UnrecognisedRunThenEventGivesRedHexLineFirst) {
  Load("{SetMsgColor = TEAL}\nA5 10 \"Temp %04X\" 2\n");
  auto lines = Decode({0x01, 0xFE, 0xA5, 0x10, 0x12, 0xAB}, kLogFinal);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (Line{core::kLogColourRed, "RED", "01  FE  "}));
  EXPECT_EQ(lines[1], (Line{13, "TEAL", "Temp 12AB"}));
  EXPECT_EQ(decoder.LogRenderPos, 6u);
  EXPECT_EQ(decoder.LogPendingCount, 0u);
}

TEST_F(EventLogTest, ParameterWidthsAndConversions) {
  struct Case {
    std::string record;
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"E0 \"%02X|%04X|%08X|%X\" 1 2 4 1",
       {0xE0, 0x0A, 0x01, 0x02, 0, 0, 0, 0xFF, 0xBC},
       "0A|0102|000000FF|BC"},
      {"E0 \"%d %02d %04d %08d\" 1 1 2 4",
       {0xE0, 7, 7, 0x01, 0x00, 0, 0, 0x30, 0x39},
       "7 07 0256 00012345"},
      {"E0 \"%lx %ld\" 4 4",
       {0xE0, 0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF},
       "DEADBEEF 4294967295"},
      // Widths other than 1, 2 and 4 skip their bytes and print 0.
      {"E0 \"[%X] [%X] [%d]\" 3 5 1", {0xE0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "[0] [0] [9]"},
      {"E0 \"[%d][%d][%d][%d] %X\" 6 7 8 9 1",
       [] {
         std::vector<uint8_t> b{0xE0};
         b.resize(1 + 6 + 7 + 8 + 9, 0x55);
         b.push_back(0x3C);
         return b;
       }(),
       "[0][0][0][0] 3C"},
      // Size codes: "10" is 16, printed without padding; one digit is taken as the size.
      {"E0 \"%10X %8X %2d\" 1 1 1", {0xE0, 5, 5, 5}, "5 00000005 05"},
      // Other characters between "%" and the letter are ignored.
      {"E0 \"%#l04x!\" 2", {0xE0, 0x00, 0x2A}, "002A!"},
      // No variables: the template is printed as it stands, "%" included.
      {"E0 \"100% done %d\"", {0xE0}, "100% done %d"},
      // More conversions than variables; a "%" with no conversion letter after it.
      {"E0 \"a=%02X b=%04X\" 1", {0xE0, 0x01}, "a=01 b=%04X"},
      {"E0 \"v=%d at 50%\" 1", {0xE0, 0x09}, "v=9 at 50%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    Load(c.record + "\n");
    EXPECT_EQ(Texts(c.bytes), std::vector<std::string>{c.text});
  }
}

TEST_F(EventLogTest, StreamingLeavesAnUnrecognisedTailPending) {
  Load("A0 \"ev\" 1\n");
  std::vector<uint8_t> bytes{0xA0, 1, 0x33, 0x44};
  EXPECT_EQ(Texts(bytes, kLogStreaming), std::vector<std::string>{"ev"});
  EXPECT_EQ(decoder.LogRenderPos, 2u);
  EXPECT_EQ(decoder.LogPendingCount, 2u);
  decoder.LogRenderPos = 0;
  EXPECT_EQ(Texts(bytes, kLogFinal), (std::vector<std::string>{"ev", "33  44  "}));
  EXPECT_EQ(decoder.LogRenderPos, 4u);
  EXPECT_EQ(decoder.LogPendingCount, 0u);
}

TEST_F(EventLogTest, EventCutByTheBufferEndIsShownWholeOnTheNextCall) {
  Load("A0 10 \"Read LBA %08X\" 4\n02 \"tick\"\n");
  // The cut event's parameter bytes hold 02, which on its own is an event: it must not be taken
  // out of the middle of the cut event.
  std::vector<uint8_t> stream{0x55, 0xA0, 0x10, 0x00, 0x02, 0x00, 0x40, 0x02};
  struct Cut {
    size_t at;
  } cuts[] = {{2}, {3}, {5}, {6}};
  for (auto cut : cuts) {
    SCOPED_TRACE(cut.at);
    decoder.LogRenderPos = 0;
    LineRecorder rec;
    decoder.DecodeEventLog(stream.data(), cut.at, kLogStreaming, rec);
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_EQ(decoder.LogRenderPos, 0u);
    EXPECT_EQ(decoder.LogPendingCount, cut.at);
    // The caller hands in again from LogRenderPos with everything received so far.
    decoder.DecodeEventLog(stream.data() + decoder.LogRenderPos,
                           stream.size() - decoder.LogRenderPos, kLogStreaming, rec);
    EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"55  ", "Read LBA 00020040", "tick"}));
    EXPECT_EQ(decoder.LogRenderPos, stream.size());
  }
}

TEST_F(EventLogTest, PumpsWindowEventsDuringLongDecodes) {
  Load("A0 \"x\"\n");
  struct Counter : core::EventLogSink {
    void AddLine(int, std::string_view, std::string_view) override { ++lines; }
    size_t lines = 0;
  } counter;
  std::vector<uint8_t> bytes(8 << 20, 0xA0);
  decoder.DecodeEventLog(bytes.data(), bytes.size(), kLogFinal, counter, &ui);
  EXPECT_EQ(counter.lines, bytes.size());
  EXPECT_FALSE(ui.Calls(testing::UiCall::Pump).empty());
}

// The shipped pattern file describes every event the simulated controller prints.
TEST(EventLogSimTest, ShippedPatternFileDecodesTheSimulatedStream) {
  EventLogDecoder decoder;
  ASSERT_EQ(decoder.LoadLogPatterns(std::string(TALVO_SOURCE_DIR) + "/data/LogSetting.dat"), 0);
  const auto& kinds = sim::UartEventKinds();
  ASSERT_EQ(decoder.Patterns().size(), kinds.size());
  std::vector<sim::UartRecord> records;
  auto bytes = sim::GenerateUartStream(7, 200000, &records);
  LineRecorder rec;
  decoder.DecodeEventLog(bytes.data(), bytes.size(), kLogFinal, rec);
  ASSERT_EQ(rec.lines.size(), records.size());
  int unknown = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    const auto& line = rec.lines[i];
    if (r.kind < 0) {
      ++unknown;
      EXPECT_EQ(line.name, "RED");
      EXPECT_EQ(line.text.size(), 4 * r.length);
      continue;
    }
    EXPECT_EQ(line.name, kinds[r.kind].colour) << i;
    // Every conversion was filled: no "%" is left in a line that had variables.
    if (!kinds[r.kind].widths.empty()) {
      EXPECT_EQ(line.text.find('%'), std::string::npos) << i;
    }
  }
  EXPECT_GT(unknown, 0);
  // A spot check of the text of one event kind with known values.
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].kind == 10) {  // "Read LBA %08X count %d"
      EXPECT_EQ(rec.lines[i].text,
                core::format("Read LBA %08X count %u", records[i].values[0], records[i].values[1]));
      break;
    }
  }
}

}  // namespace
}  // namespace talvo
