// The trace's files and texts on hand-written records, and the command table read back on
// hand-written blocks.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/controller/temp_folder.h"
#include "core/controller/vendor_commands.h"
#include "core/trace/trace.h"
#include "core/trace/trace_jsonl.h"
#include "core/trace/trace_text.h"

namespace talvo::core {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Returns a 512-byte block of zeros whose first bytes are head, so each case spells out only its
// leading bytes. An empty list gives all zeros, and head must fit within the 512 bytes.
std::vector<uint8_t> Block(std::initializer_list<uint8_t> head) {
  std::vector<uint8_t> b(512, 0);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

// Each case pairs a hand-built block with the name and the ordered parameter list the decoder must
// give. In the ReadFlash case, bytes 2 and 3 (0x01, 0x23) are expected as block "0x0123", and byte
// 10 (0xB5) as option.
TEST(VendorBlocks, DecodeByTheCommandTable) {
  struct Case {
    std::vector<uint8_t> block;
    std::string name;
    Params params;
  };
  // A ReadFwInfo block with a stray byte at offset 20, which must be reported as "byte 20" after
  // the command's own fields.
  std::vector<uint8_t> extra = Block({0xF0, 0x04});
  extra[20] = 0x7E;
  const Case cases[] = {
      // BE16 block, BE16 page, chunk, nib3(chce), option.
      {Block({0xF0, 0x0A, 0x01, 0x23, 0x00, 0x45, 0x02, 0x01, 0x02, 0x03, 0xB5}),
       "ReadFlash",
       {{"block", "0x0123"},
        {"page", "0x0045"},
        {"chunk", "0x02"},
        {"chce", "0x123"},
        {"option", "0xB5"}}},
      // Page low byte at 4, high byte at 12.
      {Block({0xF0, 0x46, 0x00, 0x07, 0x34, 0x01, 0, 0, 0xB5, 0, 0x12, 0, 0x02}),
       "ReadChunkEcc",
       {{"block", "0x0007"},
        {"page", "0x0234"},
        {"chunk", "0x01"},
        {"option", "0xB5"},
        {"chce", "0x12"}}},
      // LE16 blocks, TLC block last.
      {Block({0xF0, 0x0D, 0x10, 0x00, 0x11, 0x00, 0x12, 0x00, 0x40, 0x01}),
       "MergeSlcToTlc",
       {{"slcBlock0", "0x0010"},
        {"slcBlock1", "0x0011"},
        {"slcBlock2", "0x0012"},
        {"tlcBlock", "0x0140"}}},
      // LE32 LBA, byte 15 = 0x44.
      {Block({0xF0, 0x41, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x44}),
       "TranslateLbaToPba",
       {{"lba", "0x12345678"}, {"mode", "0x44"}}},
      {Block({0xF1, 0x2B, 0, 0, 0x00, 0x00, 0xF4, 0x00, 0, 0, 0x00, 0x06}),
       "WriteMemory",
       {{"address", "0x0000F400"}, {"sectors", "0x0006"}}},
      {Block({0xF1, 0x27, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0x00}),
       "LoadCode",
       {{"address", "0x00010000"}}},
      // A block no builder makes: named by its two bytes, its non-zero bytes listed.
      {Block({0xF0, 0xB4, 0x00, 0x05}), "F0 B4", {{"byte 3", "0x05"}}},
      // Bytes outside a known command's fields are shown, not hidden.
      {extra, "ReadFwInfo", {{"byte 20", "0x7E"}}},
  };
  // SCOPED_TRACE labels any failure with the case's expected name. params is compared as an
  // ordered vector, so the order of the fields matters as much as their values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedBlock d = DecodeVendorBlock(c.block.data());
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.params, c.params);
  }
}

// Round trip over the whole command table. Each command is built with the values 1..5, then found
// again by its first two bytes and decoded.
TEST(VendorBlocks, EveryCommandReadsBackWhatItWasBuiltWith) {
  for (const VendorCommand& c : VendorCommands()) {
    SCOPED_TRACE(c.name);
    uint8_t block[512];
    FillVendorBlock(block, c, {1, 2, 3, 4, 5});
    // Comparing pointers requires the first two bytes to lead back to this very table entry, so no
    // two commands may share them.
    EXPECT_EQ(FindVendorCommand(block[0], block[1]), &c);
    const DecodedBlock d = DecodeVendorBlock(block);
    EXPECT_EQ(d.name, c.name);
    // An ASSERT failure returns from the whole test, not just this command, which keeps params[i]
    // below from being read past its end.
    ASSERT_EQ(d.params.size(), c.fields.size());  // nothing outside the fields
    uint32_t next = 1;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(d.params[i].first, c.fields[i].name);
      // Fixed fields must read back their fixed value and use up no input value. The other fields
      // take 1, 2, 3 in order; for fields [Fixed, a, b] the expected values are fixed, 1, 2.
      const uint32_t expected =
          c.fields[i].coding == FieldCoding::Fixed ? c.fields[i].fixed : next++;
      // With base 16, stoul accepts the "0x" prefix the decoder writes.
      EXPECT_EQ(std::stoul(d.params[i].second, nullptr, 16), expected);
    }
  }
}

// Builds an exchange that holds two transfers: an ATA pass-through "key 1" read that carries
// sense, returned registers and data, and a SCSI restore write that failed with an OS error. Most
// fields are set away from their defaults so the round trip and the text test exercise them.
trace::Entry SampleExchange() {
  trace::Exchange x;
  x.drive = "PHYSICALDRIVE1";
  x.commandLba = 0x55AA;
  x.block = Block({0xF0, 0x0A, 0x00, 0x10});
  x.command = "ReadFlash";
  x.params = {{"block", "0x0010"}, {"page", "0x0000"}};
  x.result = -30;
  x.restoreFailed = true;
  x.startUs = 1234567;
  x.durationNs = 2500000;
  trace::Transfer key;
  key.drive = x.drive;
  key.role = "key 1";
  key.route = trace::Route::AtaPassThrough16;
  key.cdb = {0x85, 0x15, 0x2E, 0, 0, 0, 1, 0, 0xAA, 0, 0, 0, 0, 0xE0, 0xC8, 0};
  key.ata = true;
  key.ataFlags = 0x13;
  key.taskFile = {0, 1, 0xAA, 0, 0, 0xE0, 0xC8, 0};
  key.previousTaskFile = {0, 0, 0, 0, 0, 0, 0, 0};
  key.direction = trace::Direction::In;
  key.hasLba = true;
  key.lba = 0xAA;
  key.sectors = 1;
  key.length = 512;
  key.ok = true;
  key.requestStatus = 1;
  key.scsiStatus = 2;
  key.sense = {0x72, 0, 0, 0, 0, 0, 0, 0x0E, 0x09, 0x0C};
  key.registersReturned = true;
  key.registers = {0, 1, 0xAA, 0, 0, 0xE0, 0x50, 0};
  key.startUs = 1234600;
  key.durationNs = 15000;
  key.data = {0x49, 0x53, 0x50, 0x00, 0xFF};
  trace::Transfer restore;
  restore.drive = x.drive;
  restore.role = "restore";
  restore.route = trace::Route::Scsi;
  restore.cdb = {0x2A, 0x04, 0, 0, 0x55, 0xAA, 0, 0, 1, 0};
  restore.direction = trace::Direction::Out;
  restore.hasLba = true;
  restore.lba = 0x55AA;
  restore.sectors = 1;
  restore.length = 512;
  restore.ok = false;
  restore.requestStatus = 4;
  restore.osError = 23;
  x.transfers = {key, restore};
  trace::Entry e;
  e.seq = 7;
  e.record = x;
  return e;
}

// An NVMe read of 4096 bytes whose kept data is exactly kKeptDataBytes of 0x5A. The text test
// expects this to show as "1024 of 4096 bytes kept".
trace::Entry SampleTransfer() {
  trace::Transfer t;
  t.drive = "SCSI 2:";
  t.route = trace::Route::Nvme;
  t.direction = trace::Direction::In;
  t.length = 4096;
  t.ok = true;
  t.data = std::vector<uint8_t>(trace::kKeptDataBytes, 0x5A);
  t.startUs = 10;
  t.durationNs = 999;
  trace::Entry e;
  e.seq = 8;
  e.record = t;
  return e;
}

// Written and read back, a record is the same record: its text is the same text, down to the
// data rows.
TEST(TraceFiles, JsonLinesRoundTrip) {
  // Each record must encode to a single line with no newline, decode with an empty error string,
  // and re-encode to the identical line. Its text, with data shown, must also match the
  // original's.
  for (const trace::Entry& original : {SampleExchange(), SampleTransfer()}) {
    const std::string line = trace::ToJsonLine(original);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    trace::Entry back;
    ASSERT_EQ(trace::FromJsonLine(line, back), "");
    EXPECT_EQ(back.seq, original.seq);
    EXPECT_EQ(trace::ToJsonLine(back), line);
    trace::TextOptions all;
    all.data = true;
    EXPECT_EQ(trace::EntryText(back, all), trace::EntryText(original, all));
  }
  // Checks chosen fields directly, since equal lines alone would not show that a field was carried
  // through rather than dropped on both sides.
  trace::Entry back;
  ASSERT_EQ(trace::FromJsonLine(trace::ToJsonLine(SampleExchange()), back), "");
  const trace::Exchange& x = *back.AsExchange();
  EXPECT_TRUE(x.restoreFailed);
  EXPECT_EQ(x.result, -30);
  ASSERT_EQ(x.transfers.size(), 2u);
  EXPECT_EQ(x.transfers[0].registers.command, 0x50);
  EXPECT_EQ(x.transfers[0].sense.size(), 10u);
  EXPECT_EQ(x.transfers[1].osError, 23);
  EXPECT_EQ(x.block.size(), 512u);
}

// Names come from drives and scripts: quotes, control characters and bytes that are not UTF-8
// still give a line any JSON reader takes, holding the name (invalid UTF-8 replaced by U+FFFD).
TEST(TraceFiles, NamesThatNeedEscapingStayJson) {
  struct Case {
    std::string name, reads;
  };
  // Each case is a name and what must read back. Only the 0xFF byte changes: it becomes EF BF BD,
  // the UTF-8 bytes of U+FFFD.
  const Case cases[] = {
      {"PHYSICALDRIVE1", "PHYSICALDRIVE1"},           {"a\"b\\c", "a\"b\\c"},
      {"tab\there\nline\x01", "tab\there\nline\x01"}, {"Gr\xC3\xBCn", "Gr\xC3\xBCn"},
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reads);
    trace::Entry transfer = SampleTransfer();
    std::get<trace::Transfer>(transfer.record).drive = c.name;
    trace::Entry exchange = SampleExchange();
    std::get<trace::Exchange>(exchange.record).params = {{c.name, c.name}};
    std::get<trace::Exchange>(exchange.record).transfers[0].role = c.name;
    // The same name is placed in a transfer's drive and in an exchange's parameter key, parameter
    // value and transfer role, so every escaping path is tried.
    for (const trace::Entry* e : {&transfer, &exchange}) {
      const std::string line = trace::ToJsonLine(*e);
      // With exceptions off, nlohmann returns a discarded value instead of throwing, so the ASSERT
      // can print the failing line.
      const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << line;
      trace::Entry back;
      ASSERT_EQ(trace::FromJsonLine(line, back), "");
      if (e == &transfer) {
        EXPECT_EQ(j["drive"], c.reads);
        EXPECT_EQ(back.Drive(), c.reads);
      } else {
        EXPECT_EQ(j["params"][0][0], c.reads);
        EXPECT_EQ(j["params"][0][1], c.reads);
        EXPECT_EQ(j["transfers"][0]["role"], c.reads);
        EXPECT_EQ(back.AsExchange()->params[0].second, c.reads);
      }
    }
  }
}

// The file sink writes on its own thread: records from several recording threads all reach the
// file, each thread's in the order it made them, by the time Close returns.
TEST(TraceFiles, FileSinkKeepsEveryRecordOfEveryThread) {
  testing::TempFolder home;
  const std::string path = home.Path() + "/t.jsonl";
  trace::JsonLinesSink sink;
  ASSERT_TRUE(sink.Open(path)) << sink.Error();
  // 3 threads of 3000 records each gives 9000 records in total.
  constexpr int kThreads = 3, kEach = 3000;  // several times the sink's queue
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&sink, n] {
      for (int i = 0; i < kEach; ++i) {
        trace::Entry e = SampleTransfer();
        trace::Transfer& t = std::get<trace::Transfer>(e.record);
        t.drive = "drive " + std::to_string(n);
        // startUs serves as each thread's sequence number, running from 0 to 2999.
        t.startUs = static_cast<uint64_t>(i);
        sink.Record(std::move(e));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The file is read only after Close, which must have written everything still queued.
  ASSERT_TRUE(sink.Close()) << sink.Error();
  std::ifstream in(path, std::ios::binary);
  // operator[] starts each drive at 0. Each drive's records must therefore run 0, 1, 2 without
  // gaps, while records from different threads may interleave.
  std::map<std::string, uint64_t> next;
  int total = 0;
  const std::string error = trace::ReadJsonLines(in, [&](trace::Entry&& e) {
    ++total;
    const trace::Transfer& t = *e.AsTransfer();
    EXPECT_EQ(t.startUs, next[t.drive]) << t.drive;
    next[t.drive] = t.startUs + 1;
    EXPECT_EQ(t.data, std::vector<uint8_t>(trace::kKeptDataBytes, 0x5A));
  });
  EXPECT_EQ(error, "");
  EXPECT_EQ(total, kThreads * kEach);
  // After reading, every drive's next value must be 3000, meaning none of its records were lost.
  for (int n = 0; n < kThreads; ++n) EXPECT_EQ(next["drive " + std::to_string(n)], kEach);
}

TEST(TraceFiles, TextShowsWhatTheRecordHolds) {
  // These are default options, so no data rows are shown. "1.234567" is startUs 1234567 µs given
  // in seconds, "2.500 ms" is durationNs 2500000, and "-30 RESTORE FAILED" joins result with
  // restoreFailed.
  const std::string text = trace::EntryText(SampleExchange());
  for (const char* part : {"#7", "PHYSICALDRIVE1", "ReadFlash block=0x0010 page=0x0000", "0x55AA",
                           "-30 RESTORE FAILED", "key 1", "ATA PASS-THROUGH(16)", "READ DMA (C8)",
                           "CDB: 85 15 2E", "registers: status 50", "restore", "WRITE(10) (2A)",
                           "failed (OS error 23) (status 4)", "1.234567", "2.500 ms"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  trace::TextOptions withData;
  withData.data = true;
  // With data on, the NVMe transfer must name its command and show the kept bytes as hex.
  const std::string nvme = trace::EntryText(SampleTransfer(), withData);
  EXPECT_NE(nvme.find("Identify Controller"), std::string::npos) << nvme;
  EXPECT_NE(nvme.find("1024 of 4096 bytes kept"), std::string::npos) << nvme;
  EXPECT_NE(nvme.find("5A 5A 5A 5A"), std::string::npos) << nvme;
}

TEST(TraceFiles, MalformedLinesAreNamed) {
  const std::string good = trace::ToJsonLine(SampleTransfer());
  struct Case {
    std::string text;
    std::string error;  // the start of the message
  };
  std::string badRoute = good;
  // Swaps the route text "NVMe" for "USB!", keeping the line valid JSON with an unknown route.
  badRoute.replace(badRoute.find("NVMe"), 4, "USB!");
  std::string oddHex = trace::ToJsonLine(SampleExchange());
  // "\"block\":\"" is 9 characters long, so offset 9 lands on the F of F00A. Replacing it with G
  // makes the hex string invalid.
  oddHex.replace(oddHex.find("\"block\":\"F00A") + 9, 1, "G");
  const Case cases[] = {
      {good + "\n{\n", "line 2: not JSON"},
      {good + "\n\n[1,2]\n", "line 3: not a JSON object"},
      {"{\"seq\":1,\"type\":\"other\"}\n", "line 1: \"type\" is neither"},
      {"{\"type\":\"transfer\"}\n", "line 1: \"seq\" is missing"},
      {good + "\n" + badRoute + "\n", "line 2: \"route\" is not a route"},
      {oddHex + "\n", "line 1: \"block\" is not a hex string"},
      {"{\"seq\":-1,\"type\":\"transfer\"}\n", "line 1: \"seq\" is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::istringstream in(c.text);
    int taken = 0;
    const std::string error = trace::ReadJsonLines(in, [&](trace::Entry&&) { ++taken; });
    // rfind with position 0 returning 0 is a starts-with check on the message.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  // A CRLF ending and a blank line between records are both accepted, and both records are
  // delivered.
  std::istringstream fine(good + "\r\n\n" + good + "\n");
  int taken = 0;
  EXPECT_EQ(trace::ReadJsonLines(fine, [&](trace::Entry&&) { ++taken; }), "");
  EXPECT_EQ(taken, 2);
}

}  // namespace
}  // namespace talvo::core
