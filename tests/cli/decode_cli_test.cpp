// The file commands of talvo-cli, run as a real process on small fixture files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "core/decode/hex_dump_view.h"

namespace {

namespace fs = std::filesystem;

using talvo::testing::CliRun;

using DecodeCli = talvo::testing::CliTest;

// Builds a byte string from the listed values and pads it with zero bytes up to `size`. For
// example, Bytes({0x02, 0x01}, 24) gives 02 01 followed by 22 zeros.
std::string Bytes(std::initializer_list<int> values, size_t size = 0) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  if (s.size() < size) s.resize(size, '\0');
  return s;
}

TEST_F(DecodeCli, HexdumpPrintsTheViewByteForByte) {
  std::string bytes;
  // 17 bytes 'A'..'Q' fill one full row and leave a single byte, 0x51, in the second row. Every
  // expected line, the header included, is 78 characters plus "\r\n", which is 80.
  for (int i = 0; i < 17; ++i) bytes += static_cast<char>('A' + i);
  CliRun r = Cli({"hexdump", File("seventeen.bin", bytes)});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out,
            "         00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F " + std::string(21, ' ') +
                "\r\n"
                "00000000 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP  \r\n"
                "00000010 51 " +
                std::string(45, ' ') + "   Q" + std::string(15, ' ') + "  \r\n");

  // A file over 1 MiB shows its first 1 MiB.
  std::string big(size_t{2} << 20, '\0');
  // Mixing in i >> 12 makes the byte pattern change every 4 KiB as well as within each row. A dump
  // that started at the wrong offset or shifted its rows would therefore differ.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 12));
  CliRun b = Cli({"hexdump", File("big.bin", big)});
  EXPECT_EQ(b.exit, 0);
  const std::string first(big.data(), size_t{1} << 20);
  // EXPECT_TRUE on == is used so that a failure does not print two dumps of several megabytes
  // each.
  EXPECT_TRUE(b.out == talvo::core::HexDumpText(std::vector<uint8_t>(first.begin(), first.end())));
  // 1 MiB is 65536 rows of 16 bytes, plus the header line, giving 65537 lines at 80 bytes each,
  // 5242960 bytes in all.
  EXPECT_EQ(b.out.size(), 80u * 65537u);
}

TEST_F(DecodeCli, UnreadableFilesAndBadArgumentsExitTwo) {
  const std::string rec = File("rec.bin", std::string(16, '\0'));
  // A valid minimal layout, so in the --target cases only the target value is at fault.
  const std::string ini = File("ok.ini", "[Setting]\nUnitSize=1\nTotalUnitNum=0\n");
  struct Case {
    std::vector<std::string> args;
    std::string errorMentions;
  } cases[] = {
      {{"hexdump", (dir_ / "missing.bin").string()}, "missing.bin"},
      {{"hexdump", dir_.string()}, "directory"},
      {{"decode", "smart", (dir_ / "nope.bin").string()}, "nope.bin"},
      {{"decode", "smart", rec, "--strings", (dir_ / "nostrings.ini").string()}, "nostrings.ini"},
      {{"decode", "identify", rec, "--ectable", (dir_ / "noec.ini").string()}, "noec.ini"},
      {{"decode", "cardinfo", rec, (dir_ / "noflash.bin").string()}, "noflash.bin"},
      {{"decode", "ini", "--ini", (dir_ / "nolayout.ini").string(), "--target", "1", rec},
       "nolayout.ini"},
      // A device read whole would never end: refused with the reason, not an abort.
      {{"decode", "ini", "--ini", "/dev/zero", "--target", "1", rec}, "/dev/zero"},
      {{"eventlog", "--patterns", "/dev/zero", rec}, "/dev/zero"},
      {{"decode", "ini", "--ini", ini, "--target", "6", rec}, "--target"},
      {{"decode", "ini", "--ini", ini, "--target", "x", rec}, "--target"},
      {{"recordview", "--kind", "sideways", rec}, "--kind"},
      {{"recordview", (dir_ / "nodump.bin").string()}, "nodump.bin"},
      {{"decode", "bogus", rec}, "subcommand"},
  };
  // Every case must exit 2, name the given part in stderr, and write nothing to stdout.
  for (const auto& c : cases) {
    CliRun r = Cli(c.args);
    EXPECT_EQ(r.exit, 2) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.err.find(c.errorMentions), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.args[0] << " " << c.args[1];
  }
}

TEST_F(DecodeCli, SmartRowsAsTabSeparatedLinesAndJson) {
  std::string record(512, '\0');
  // Each entry is 12 bytes placed at offsets 2 and 14. The expected raw column reads entry bytes
  // 5..10 from last to first: 01 00 00 00 00 00 is printed as "00 00 00 00 00 01".
  const std::string e1 = Bytes({0x05, 0x33, 0x00, 100, 100, 0x01, 0, 0, 0, 0, 0, 0});
  const std::string e2 = Bytes({0xC2, 0x22, 0x00, 0x28, 0x1E, 0x28, 0, 0x14, 0, 0x37, 0, 0});
  record.replace(2, 12, e1);
  record.replace(14, 12, e2);
  const std::string smart = File("smart.bin", record);
  std::string names = "[QN5870RB]\r\n";
  // Every key is either 0x1 or 0x10, yet ID 0x05 gets Attr5 and ID 0xC2 (194) gets Attr194. So the
  // test expects the name to be taken from the line's position in the section, not from its key.
  for (int k = 1; k <= 200; ++k)
    names += (k < 16 ? "0x1=" : "0x10=") + ("Attr" + std::to_string(k)) + "\r\n";
  const std::string strings = File("names.ini", names);

  CliRun r = Cli({"decode", "smart", smart, "--strings", strings});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out,
            "05 Attr5\t0x64 (100)\t0x64 (100)\t00 00 00 00 00 01\n"
            "C2 Attr194\t0x28 (40)\t0x1E (30)\t00 37 00 14 00 28\n");

  CliRun j = Cli({"--json", "decode", "smart", smart, "--strings", strings});
  EXPECT_EQ(j.exit, 0);
  // Each row names its entry's ID byte, then current, worst and the six raw bytes.
  auto range = [](int offset, int length) {
    return nlohmann::json{{"offset", offset}, {"length", length}};
  };
  EXPECT_EQ(nlohmann::json::parse(j.out),
            nlohmann::json::array(
                {{{"columns", {"05 Attr5", "0x64 (100)", "0x64 (100)", "00 00 00 00 00 01"}},
                  {"ranges", {range(2, 1), range(5, 8)}}},
                 {{"columns", {"C2 Attr194", "0x28 (40)", "0x1E (30)", "00 37 00 14 00 28"}},
                  {"ranges", {range(14, 1), range(17, 8)}}}}));

  // Without --strings the names come from String.ini in the program folder.
  fs::create_directories(dir_ / "home");
  std::ofstream(dir_ / "home" / "String.ini", std::ios::binary)
      << "[QN5870RB]\n0x1=a\n0x2=b\n0x3=c\n0x4=d\n0x5=Home five\n";
  // --home points the program folder at the scratch "home", whose String.ini has "Home five" as
  // the fifth line.
  CliRun h = Cli({"--home", (dir_ / "home").string(), "decode", "smart", smart});
  EXPECT_EQ(h.out.substr(0, h.out.find('\t')), "05 Home five");
}

TEST_F(DecodeCli, MarkBadTotalFirstAndBypass) {
  std::string record(16 * 4, '\0');
  // Entries are 16 bytes each, and the header takes the first 16. Byte 8 counts the header
  // together with the entries.
  record[0] = 3;  // total
  record[8] = 4;  // header + 3 entries
  auto entry = [&](int i, int block, int code) {
    record[16 * i] = static_cast<char>(block);
    record[16 * i + 7] = static_cast<char>(code);
    // Only the block's low byte, the code at byte 7 and bytes 14 and 15 are set. Byte 15 (25)
    // shows up as the last column of every row.
    record[16 * i + 14] = 0x01;
    record[16 * i + 15] = 25;
  };
  entry(1, 0x10, 0xFE);
  entry(2, 0x11, 0xE0);
  entry(3, 0x12, 0xFE);
  const std::string f = File("markbad.bin", record);
  CliRun all = Cli({"decode", "markbad", f});
  EXPECT_EQ(all.exit, 0);
  EXPECT_EQ(all.out,
            "Total: 3\n"
            "0x0010\t0x0000\tTLC Read ECC Fail\t0\t0/0\t0\t0(0x0000)\t0/0\t25\n"
            "0x0011\t0x0000\tSLC Fail\t0\t0/0\t0\t0(0x0000)\t0/0\t25\n"
            "0x0012\t0x0000\tTLC Read ECC Fail\t0\t0/0\t0\t0(0x0000)\t0/0\t25\n");
  // With --bypass the two 0xFE entries are dropped and only the 0xE0 entry, SLC Fail, remains.
  // Total still reports the header's 3.
  CliRun bypass = Cli({"decode", "markbad", f, "--bypass"});
  EXPECT_EQ(bypass.out,
            "Total: 3\n"
            "0x0011\t0x0000\tSLC Fail\t0\t0/0\t0\t0(0x0000)\t0/0\t25\n");
}

TEST_F(DecodeCli, IdentifyCardInfoErrorLogAndIni) {
  std::string id(512, '\0');
  id[4] = 0x37;
  id[5] = static_cast<char>(0xC8);
  id[20] = 'B';  // serial "AB" stored with the first character in the high byte
  id[21] = 'A';
  const std::string idFile = File("identify.bin", id);
  CliRun builtIn = Cli({"decode", "identify", idFile});
  EXPECT_EQ(builtIn.exit, 0);
  EXPECT_NE(builtIn.out.find("WORD 10-19: Serial Number\tAB\n"), std::string::npos);
  EXPECT_NE(builtIn.out.find("\tSecurity unsupported\n"), std::string::npos);

  // UnitSize 2 with ItemUnitOffset 10 points at byte 20, where the swapped "AB" is stored. With
  // this table the output is only its one item, replacing the built-in list.
  const std::string ec = File("EC.ini",
                              "[Setting]\nUnitSize=2\nTotalUnitNum=1\n[Item_0]\nItemUnitOffset=10\n"
                              "ItemUnitNum=1\nItemStringMode=1\nItemDesc=Serial\n");
  CliRun override = Cli({"decode", "identify", idFile, "--ectable", ec});
  EXPECT_EQ(override.out, "Serial\tAB\n");
  CliRun invalid = Cli({"decode", "identify", File("zero.bin", std::string(512, '\0'))});
  EXPECT_EQ(invalid.out, "Invalid data or no data found.\n");

  std::string card(1024, '\0');
  card[0x0B] = 0x09;
  CliRun ci = Cli(
      {"decode", "cardinfo", File("card.bin", card), File("flash.bin", std::string(2048, '\0'))});
  EXPECT_EQ(ci.exit, 0);
  std::istringstream lines(ci.out);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 35u);
  EXPECT_EQ(got[4], "Card Mode 0: 0x09");
  EXPECT_EQ(got[5], "      Internal interleave mode");

  // The first two bytes are read low byte first: 02 01 gives 0x0102.
  CliRun el = Cli({"decode", "errorlog", File("err.bin", Bytes({0x02, 0x01}, 24))});
  EXPECT_EQ(el.out.substr(0, el.out.find('\n')), "Read Error Count\t0x0102");

  const std::string layout = File("cid.ini",
                                  "[Setting]\nUnitSize=1\nTotalUnitNum=1\n[Item_0]\nItemUnitNum=1\n"
                                  "ItemDesc=Mode\nItemBitEnable=1\nBitItemNum=4\nBitItemMethod=1\n"
                                  "BitItem0_5=Five\n");
  const std::string rec = File("rec.bin", Bytes({0xA5}));
  // The bit item picks value 5 from 0xA5, named "Five" in the layout. Target 1 prints "name :
  // value" with the bit text on its own line, while target 3 uses tab-separated columns with the
  // bit line indented by a tab.
  EXPECT_EQ(Cli({"decode", "ini", "--ini", layout, "--target", "1", rec}).out,
            "Mode : 0xA5\nFive\n");
  EXPECT_EQ(Cli({"decode", "ini", "--ini", layout, "--target", "3", rec}).out,
            "Mode\t0xA5\n\tFive\n");
}

TEST_F(DecodeCli, ShippedLayoutsDecode) {
  const std::string bin = TALVO_BIN_DIR;
  // These layouts come from the folder the build laid out beside the program. An all-zero CID
  // record decodes with manufacturer ID 0x00.
  CliRun cid = Cli({"decode", "ini", "--ini", bin + "/CIDTable.ini", "--target", "1",
                    File("cid.bin", std::string(128, '\0'))});
  EXPECT_EQ(cid.exit, 0);
  EXPECT_NE(cid.out.find("Manufacturer ID : 0x00\n"), std::string::npos) << cid.out;
  CliRun hw = Cli({"decode", "ini", "--ini", bin + "/HWReg.ini", "--target", "3",
                   File("hw.bin", Bytes({0x70, 0x58, 0x00, 0x00, 0x02, 0x01}, 4096))});
  EXPECT_EQ(hw.exit, 0);
  EXPECT_NE(hw.out.find("Chip ID (0x000)\t0x00005870\n"), std::string::npos) << hw.out;
  EXPECT_NE(hw.out.find("\tBase revision: 0x1\n"), std::string::npos) << hw.out;
}

TEST_F(DecodeCli, RecordViewRowsThenBufferError) {
  // Each record is a 16-byte header followed by 3 data bytes starting with 0x5A. The header holds
  // "AP" when ap is true, then block and page low byte first, then the plane, then bytes 7 and 8.
  // In the expected output, byte 8 shows as CH 02 and byte 7 as CE 01.
  auto rec = [](uint16_t block, uint16_t page, uint8_t plane, bool ap) {
    std::string r(16 + 3, '\0');
    if (ap) r.replace(0, 2, "AP");
    r[2] = static_cast<char>(block & 0xFF);
    r[3] = static_cast<char>(block >> 8);
    r[4] = static_cast<char>(page & 0xFF);
    r[5] = static_cast<char>(page >> 8);
    r[6] = static_cast<char>(plane);
    r[7] = 1;
    r[8] = 2;
    r[16] = 0x5A;
    return r;
  };
  const std::string f = File(
      "dps.bin", rec(0x0100, 0x0020, 0, true) + rec(0x0100, 0x0021, 1, true) + rec(0, 0, 0, false));
  // --data-size 3 prints three data bytes per row, so the columns run 00 01 02.
  CliRun r = Cli({"recordview", "--kind", "page", "--data-size", "3", f});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out,
            " Page   CH  CE  PN  00 01 02 \n"
            "0x0020  02  01  00  5A 00 00 \n"
            "        02  01  01  5A 00 00 \n"
            "Buffer error....\n");
}

}  // namespace
