// FA commands: the command block a script describes, and the commands sent to the simulated drive
// (its transfer log and its own record of the block it received are the expected values).
#include "core/scripts/fa_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "core/decode/hex_dump_view.h"
#include "core/scripts/scripts_rig.h"
#include "sim/firmware/scripted_commands.h"

namespace talvo {
namespace {

using core::FaCommand;
using core::FaParameter;

// Builds a test command whose opcode 0xF0 and sub-opcode 0xB4 land in block bytes 0 and 1; a
// lengthOffset of -1 means no data-length byte is written.
FaCommand Command(std::vector<FaParameter> parameters, int32_t lengthOffset = -1) {
  FaCommand c;
  c.opcode = 0xF0;
  c.subOpcode = 0xB4;
  c.parameters = std::move(parameters);
  c.dataLengthOffset = lengthOffset;
  return c;
}

// Each parameter is {offset, size, byte order (1 = big-endian), name, default}. Its offset counts
// from block byte 2, after the opcode and sub-opcode, so offset 3 writes bytes 5 onward.
TEST(FaCommandBlock, ByteOrderOverlapAndDataLengthByte) {
  struct Case {
    const char* what;
    FaCommand command;
    std::vector<uint32_t> values;
    int32_t sectors;
    // Only the listed bytes are checked directly; the count below requires every other byte from 2
    // on to be zero.
    std::vector<std::pair<int, uint8_t>> bytes;  // block offset, expected value
  } cases[] = {
      {"little-endian word", Command({{0, 2, 0, "a", 0}}), {0x1234}, 0, {{2, 0x34}, {3, 0x12}}},
      {"big-endian word", Command({{0, 2, 1, "a", 0}}), {0x1234}, 0, {{2, 0x12}, {3, 0x34}}},
      {"big-endian dword at offset 3",
       Command({{3, 4, 1, "a", 0}}),
       {0x89ABCDEF},
       0,
       {{5, 0x89}, {6, 0xAB}, {7, 0xCD}, {8, 0xEF}}},
      {"later parameter overwrites the overlap",
       Command({{0, 4, 0, "a", 0}, {1, 2, 1, "b", 0}}),
       {0x44332211, 0xAABB},
       0,
       {{2, 0x11}, {3, 0xAA}, {4, 0xBB}, {5, 0x44}}},
      {"data-length byte written last",
       Command({{0, 2, 0, "a", 0}}, 1),
       {0x1234},
       0x105,
       {{2, 0x34}, {3, 0x05}}},
      // Values are 32 bits: a wider parameter's upper bytes stay 0 in either byte order.
      {"six-byte little-endian",
       Command({{0, 6, 0, "a", 0}}),
       {0xDDCCBBAA},
       0,
       {{2, 0xAA}, {3, 0xBB}, {4, 0xCC}, {5, 0xDD}, {6, 0}, {7, 0}}},
      {"six-byte big-endian",
       Command({{0, 6, 1, "a", 0}}),
       {0xDDCCBBAA},
       0,
       {{2, 0}, {3, 0}, {4, 0xDD}, {5, 0xCC}, {6, 0xBB}, {7, 0xAA}}},
      // Nothing lands outside the block, whatever the script says.
      {"offset near the end",
       Command({{508, 4, 0, "a", 0}}),
       {0x04030201},
       0,
       {{510, 0x01}, {511, 0x02}}},
  };
  for (const Case& c : cases) {
    // Parameters are written in order. In the overlap case, the dword puts 11 22 33 44 in bytes 2
    // to 5, then the big-endian word at offset 1 replaces bytes 3 and 4 with AA BB. The
    // data-length byte comes last: offset 1 with 0x105 sectors puts the low byte 0x05 over 0x12 at
    // byte 3. Offset 508 maps to byte 510, so only 0x01 and 0x02 fit.
    const auto block = core::BuildFaCommandBlock(c.command, c.values, c.sectors);
    EXPECT_EQ(block[0], 0xF0) << c.what;
    EXPECT_EQ(block[1], 0xB4) << c.what;
    for (auto [at, value] : c.bytes) EXPECT_EQ(block[at], value) << c.what << " byte " << at;
    // Every other byte is zero.
    int nonZero = 0;
    // Counts non-zero bytes from byte 2 on; the expected count leaves out listed bytes whose value
    // is 0, such as the six-byte cases' padding.
    for (size_t i = 2; i < block.size(); ++i) nonZero += block[i] != 0;
    int expectedNonZero = 0;
    for (auto [at, value] : c.bytes) expectedNonZero += value != 0;
    EXPECT_EQ(nonZero, expectedNonZero) << c.what;
  }
}

// Numbers are read as hex with a 0x prefix and as decimal without one, so ItemSubCode=178 is 0xB2,
// which the setting text shows as B2.
TEST(FaScript, ReadsKeysAndKeepsTheTableWithinItsLimits) {
  std::string text =
      "[Setting]\nTotalUnitItemNum=2\n"
      "[Item_0]\nItemDesc=First\nItemOPCode=0xF1\nItemSubCode=178\nItemRunMode=0x3\n"
      "ItemDataLengthSec=4\nItemDataLengthOffset=5\nItemUnitCnt=70\nItemDgISPFile=P.bin\n"
      "ItemUnitOffset_1=3\nItemUnitNum_1=2\nItemUnitBigEnd_1=1\nItemUnitName_1=Second\n"
      "ItemUnitDefVal_1=0x1F2E3D4C5B\n"
      "[Item_1]\nItemOPCode=junk\n";
  // TotalUnitItemNum sets how many commands come back, here 2, even though Item_1 holds only an
  // unreadable opcode.
  const auto commands = core::ParseFaScript(core::IniFile::Parse(text));
  ASSERT_EQ(commands.size(), 2u);
  const FaCommand& a = commands[0];
  EXPECT_EQ(a.name, "First");
  EXPECT_EQ(a.opcode, 0xF1);
  EXPECT_EQ(a.subOpcode, 178);
  EXPECT_EQ(a.runMode, 3);
  EXPECT_EQ(a.dataLengthSec, 4);
  EXPECT_EQ(a.dataLengthOffset, 5);
  EXPECT_EQ(a.packageFile, "P.bin");
  EXPECT_EQ(a.decodeFile, "Unknow");
  ASSERT_EQ(a.parameters.size(), 64u);  // 70 asked, the table holds 64
  EXPECT_EQ(a.parameters[1].offset, 3);
  EXPECT_EQ(a.parameters[1].bigEndian, 1);
  // The default keeps all five bytes of 0x1F2E3D4C5B, more than the 32 bits a value in the block
  // can hold.
  EXPECT_EQ(a.parameters[1].defaultValue, 0x1F2E3D4C5Bll);
  // A parameter without keys gets the name Unknow; parameter 1 is the one described by the _1
  // keys.
  EXPECT_EQ(a.parameters[0].name, "Unknow");
  // Defaults of a section without keys.
  const FaCommand& b = commands[1];
  // A section whose keys are missing or unreadable falls back to name Unknow, opcode 0 and no
  // data-length offset.
  EXPECT_EQ(b.name, "Unknow");
  EXPECT_EQ(b.opcode, 0);
  EXPECT_EQ(b.dataLengthOffset, -1);

  // The list shows the defaults as 0x%X of their low 32 bits, then the data-length row.
  const auto rows = core::FaParameterRows(a);
  // 64 parameter rows plus the data-length row.
  ASSERT_EQ(rows.size(), 65u);
  // 0x1F2E3D4C5B cut to its low 32 bits is 0x2E3D4C5B.
  EXPECT_EQ(rows[1].value, "0x2E3D4C5B");
  EXPECT_EQ(rows.back().caption, "Data Length (Unit:Sec)");
  EXPECT_EQ(rows.back().value, "4");
  EXPECT_EQ(core::FaSettingText(a), "Setting: (F1/B2)");

  // The count is capped at 1024, and items with no section of their own still come back as default
  // commands.
  const auto many = core::ParseFaScript(core::IniFile::Parse("[Setting]\nTotalUnitItemNum=5000\n"));
  EXPECT_EQ(many.size(), 1024u);
}

// A 2-byte parameter's maximum is 65535, shown in decimal and hex; a key press adds the "Please
// change value..." lead-in, and the data-length row uses its own prompts.
TEST(FaParameterEditor, PromptsAndStoredValues) {
  FaCommand c = Command({{0, 2, 0, "Word", 0}});
  struct Case {
    bool keyPress;
    int row;
    std::string answer;
    std::string prompt, stored;
    bool invalidMessage;
  } cases[] = {
      {false, 0, "0x1f", "Max:65535 or 0xFFFF", "0x1F", false},
      {true, 0, "300", "Please change value...(Max:65535 or 0xFFFF)", "300", false},
      {false, 0, "12ab", "Max:65535 or 0xFFFF", "0", true},
      {false, 1, "8", "Please change value...(1 unit = 512 bytes)", "8", false},
      {true, 1, "7", "Please change value...(Min:1 => 512 bytes)", "7", false},
  };
  // Each case gets a fresh ScriptedUi and fresh rows, so messages and stored values cannot carry
  // over between cases.
  for (const Case& k : cases) {
    testing::ScriptedUi ui;
    std::vector<core::FaRow> rows = {{"Word", "0x0"}, {"Data Length (Unit:Sec)", "1"}};
    ui.inputAnswers.push_back(k.answer);
    core::EditFaParameter(ui, c, rows, k.row, k.keyPress);
    const auto inputs = ui.Calls(testing::UiCall::Input);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].text, k.prompt);
    EXPECT_EQ(inputs[0].caption, rows[k.row].caption);
    // A hex answer is stored uppercased with its 0x prefix kept, a decimal answer as typed, and an
    // invalid answer such as 12ab stores 0 and shows one message.
    EXPECT_EQ(rows[k.row].value, k.stored) << k.answer;
    EXPECT_EQ(ui.Messages().size(), k.invalidMessage ? 1u : 0u) << k.answer;
  }
}

class FaSend : public ::testing::Test {
 protected:
  // Loads the shipped script on first use and returns the command with this name; an unknown name
  // records a failure and falls back to the first command so the test can go on.
  const FaCommand& Named(const std::string& name) {
    if (commands.empty()) commands = *core::LoadFaScript(*rig.state);
    for (const auto& c : commands) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << name;
    return commands.front();
  }
  // Empty rows are replaced with the command's default rows; clearing the log makes CommandWrites
  // count only this send.
  core::FaSendResult Send(const FaCommand& c, std::vector<core::FaRow> rows = {}) {
    if (rows.empty()) rows = core::FaParameterRows(c);
    rig.drive->ClearLog();
    return core::SendFaCommand(*rig.state, c, rows);
  }
  // Writes the bytes to out.bin in the home folder, replacing any earlier content, and returns the
  // path for an open-file answer.
  std::string File(const std::vector<uint8_t>& bytes) {
    const std::string path = rig.home.Path() + "/out.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  testing::ScriptsRig rig;
  // Filled once by Named, so the references it returns stay valid for the rest of the test.
  std::vector<FaCommand> commands;
};

TEST_F(FaSend, DataInDecodedByItsIniAndTheDriveSawTheBlockItWasGiven) {
  // A data-in command whose decoding file turns the 512-byte reply into rows.
  const auto info = Send(Named("Read Firmware Info"));
  EXPECT_TRUE(info.sent);
  EXPECT_EQ(rig.ui.status, "Command Successful");
  ASSERT_TRUE(info.decoded.has_value());
  const auto& p = rig.drive->Profile();
  // The first three decoded rows: revision, running code, and the running code's description.
  const std::vector<core::TextRow> expectHead = {
      {"Firmware Revision", p.firmwareRevision}, {"Running Code", "0x02"}, {"", "    ISP code"}};
  ASSERT_GE(info.decoded->size(), 3u);
  EXPECT_EQ(std::vector<core::TextRow>(info.decoded->begin(), info.decoded->begin() + 3),
            expectHead);
  EXPECT_EQ(info.decoded->back(), (core::TextRow{"Serial Number", p.serial}));
  ASSERT_TRUE(info.hexView.has_value());
  // The hex view covers the whole 512-byte reply.
  EXPECT_EQ(info.hexView->size(), core::HexDumpTextLength(512));

  // The echo command returns the block as the drive received it.
  const auto echo = Send(Named("Echo Command Block (ISP only)"));
  ASSERT_TRUE(echo.sent);
  EXPECT_FALSE(echo.decoded.has_value());  // no decoding file: hex only
  // The first 13 bytes of the drive's reply, compared with FlashPageBuffer, where the reply lands.
  const uint8_t expected[] = {0xF0, 0xB4, 0x34, 0x12, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0, 0, 1};
  std::vector<uint8_t> reply(rig.state->FlashPageBuffer.begin(),
                             rig.state->FlashPageBuffer.begin() + sizeof expected);
  EXPECT_EQ(reply, std::vector<uint8_t>(std::begin(expected), std::end(expected)));
}

TEST_F(FaSend, DataOutReachesTheScratchBufferAndReadsBack) {
  // 1024 patterned bytes, two 512-byte sectors.
  const auto bytes = testing::Bytes(7, 1024);
  const FaCommand& write = Named("Write Scratch Buffer");
  auto rows = core::FaParameterRows(write);
  // Sector 2 becomes byte offset 2 * 512 into the scratch area, where PeekMemory looks below.
  rows[0].value = "2";  // first sector
  rows[1].value = "2";  // two sectors
  // Answers the open-file dialog with the data to send, and answers Yes to the confirmation that
  // follows.
  rig.ui.openFileAnswers.push_back(File(bytes));
  rig.ui.messageAnswers.push_back(core::MsgAnswer::Yes);
  const auto sent = Send(write, rows);
  ASSERT_TRUE(sent.sent) << rig.ui.status;
  ASSERT_EQ(rig.ui.Messages().size(), 1u);  // the confirmation names the drive and the size
  EXPECT_NE(rig.ui.Messages()[0].text.find("1024 bytes"), std::string::npos);
  std::vector<uint8_t> stored(1024);
  rig.drive->PeekMemory(sim::kFaScratchAddress + 2 * 512, stored.data(), 1024);
  EXPECT_EQ(stored, bytes);

  const FaCommand& read = Named("Read Scratch Buffer");
  // The same rows read two sectors back from sector 2, and the hex view must match the written
  // data exactly.
  const auto back = Send(read, rows);
  ASSERT_TRUE(back.sent);
  EXPECT_EQ(*back.hexView, core::HexDumpText(bytes));
}

// Each case must be refused by the tool itself: the status says why, and the drive logs no command
// write.
TEST_F(FaSend, RefusedBeforeTheCommandReachesTheDrive) {
  const FaCommand& write = Named("Write Scratch Buffer");
  FaCommand badPackage = Named("Read Thermal Sensor");
  // The package path climbs out of its folder, so it must not be loaded.
  badPackage.packageFile = "../DgISP_VendorCmd.bin";
  FaCommand runModeZero = Named("Read Firmware Info");
  // Run mode 0 gets the same refusal in ISP code as a command ISP code cannot run.
  runModeZero.runMode = 0;
  FaCommand romDebugOnly = Named("ROM Debug Status (ROM debug only)");
  auto zeroLength = core::FaParameterRows(write);
  // Zero sectors for a data-out command.
  zeroLength[1].value = "0";
  auto tooLong = core::FaParameterRows(Named("Read Flash ID Block"));
  // 2049 sectors is one over the 2048 limit.
  tooLong.back().value = "2049";
  struct Case {
    const char* what;
    FaCommand command;
    std::vector<core::FaRow> rows;
    bool file;
    const char* status;
  } cases[] = {
      {"data-out of length 0", write, zeroLength, true, "Data Length Fail...."},
      {"data-out without a file", write, core::FaParameterRows(write), false, "Load File Fail...."},
      {"run mode 0", runModeZero, {}, false, "ISP mode can't support this CMD"},
      {"ROM-debug command in ISP code", romDebugOnly, {}, false, "ISP mode can't support this CMD"},
      {"package outside its folder", badPackage, {}, false, "Load DgISP file Fail"},
      {"more than 2048 sectors", Named("Read Flash ID Block"), tooLong, false,
       "Data Length Fail...."},
  };
  for (Case& c : cases) {
    // Open-file answers are reset each case so none is left over for the next; only the
    // zero-length case offers a file.
    rig.ui.openFileAnswers.clear();
    rig.ui.openFileAnswers.push_back(c.file ? std::optional<std::string>(File({1, 2, 3}))
                                            : std::nullopt);
    const auto r = Send(c.command, c.rows);
    EXPECT_FALSE(r.sent) << c.what;
    EXPECT_EQ(rig.ui.status, c.status) << c.what;
    EXPECT_EQ(rig.CommandWrites(), 0) << c.what;
  }
}

// The same script in other code modes: ROM-debug code refuses ISP-only commands but runs its own,
// and boot code refuses Read Firmware Info.
TEST(FaSendModes, EachCodeModeRefusesWhatItCannotRun) {
  struct Case {
    uint8_t codeMode;
    const char* command;
    const char* status;
  } cases[] = {
      {3, "Echo Command Block (ISP only)", "ROM-Debug mode can't support this CMD"},
      {3, "ROM Debug Status (ROM debug only)", "Command Successful"},
      {1, "Read Firmware Info", "Unsupport Card Mode"},
  };
  for (const Case& c : cases) {
    // A fresh rig per case, since the code mode is fixed when the drive is built.
    testing::ScriptsRig rig(testing::HealthyDrive(c.codeMode));
    const auto commands = *core::LoadFaScript(*rig.state);
    const auto it = std::find_if(commands.begin(), commands.end(),
                                 [&](const FaCommand& f) { return f.name == c.command; });
    ASSERT_NE(it, commands.end());
    const auto r = core::SendFaCommand(*rig.state, *it, core::FaParameterRows(*it));
    EXPECT_EQ(rig.ui.status, c.status) << c.command;
    // One command write when sent and none when refused, so a refusal happens before anything
    // reaches the drive.
    EXPECT_EQ(rig.CommandWrites(), r.sent ? 1 : 0) << c.command;
  }
}

// The command still goes out and only decoding is skipped, with one message whose caption joins
// the FA folder and the name as given.
TEST_F(FaSend, MissingOrUnsafeDecodingFileIsReportedNotRead) {
  // A decoding file beside the script folder, reachable only by climbing out of it.
  std::ofstream(rig.home.Path() + "/FA_Outside.ini") << "[Setting]\nUnitSize=1\nTotalUnitNum=1\n"
                                                        "[Item_0]\nItemDesc=X\nItemUnitNum=1\n";
  for (const char* name : {"../FA_Outside.ini", "Missing.ini", ".."}) {
    FaCommand c = Named("Read Firmware Info");
    c.decodeFile = name;
    // Clearing the recorded calls keeps the message count per name.
    rig.ui.calls.clear();
    const auto r = Send(c);
    EXPECT_TRUE(r.sent) << name;
    EXPECT_FALSE(r.decoded.has_value()) << name;
    ASSERT_EQ(rig.ui.Messages().size(), 1u) << name;
    EXPECT_EQ(rig.ui.Messages()[0].text, "Can't find out setting file?");
    EXPECT_EQ(rig.ui.Messages()[0].caption, rig.home.Path() + "/FA/" + name);
  }
}

// A plain FlashRig has no FA folder copied in, so the script file is missing.
TEST(FaScriptFile, MissingScriptAsksAndGivesNoList) {
  testing::FlashRig rig;
  // The result is no list at all, not an empty one.
  EXPECT_FALSE(core::LoadFaScript(*rig.state).has_value());
  ASSERT_EQ(rig.ui.Messages().size(), 1u);
  EXPECT_EQ(rig.ui.Messages()[0].text, "Can't find out <FA_Tool.ini> file?");
  EXPECT_EQ(rig.ui.Messages()[0].caption, rig.home.Path() + "/FA/FA_Tool.ini");
  EXPECT_EQ(rig.ui.Messages()[0].icon, core::MsgIcon::Question);
}

}  // namespace
}  // namespace talvo
