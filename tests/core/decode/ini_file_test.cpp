#include "core/util/ini_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/util/file_io.h"

namespace talvo::core {
namespace {

const char* kText =
    "; leading comment\r\n"
    "orphan=before any section\r\n"
    "[Setting]\r\n"
    "  UnitSize =  2  \r\n"
    "unitsize=9\r\n"
    "Quoted=\"  kept inside  \"\r\n"
    "Bare\r\n"
    "\r\n"
    "[Empty]\r\n"
    "; only a comment\r\n"
    "[setting]\r\n"
    "Later=from the second copy\r\n"
    "[Item_0]\n"
    "ItemDesc=Serial ; not a comment here\n";

TEST(IniFile, LookupFollowsTheProfileRules) {
  IniFile ini = IniFile::Parse(kText);
  // Case-insensitive names, values trimmed, first key wins.
  EXPECT_EQ(ini.ReadString("SETTING", "unitSIZE", "0"), "2");
  // Enclosing quotes are removed, the inside is kept as is.
  EXPECT_EQ(ini.ReadString("Setting", "Quoted"), "  kept inside  ");
  // A line without '=' is a key without value: the default is returned.
  EXPECT_EQ(ini.ReadString("Setting", "Bare", "dflt"), "dflt");
  // Only the first section of a name is consulted.
  EXPECT_EQ(ini.ReadString("Setting", "Later", "missing"), "missing");
  // A ';' inside a value is part of it.
  EXPECT_EQ(ini.ReadString("item_0", "ItemDesc"), "Serial ; not a comment here");
  EXPECT_EQ(ini.ReadString("Nowhere", "Key", "d"), "d");
  EXPECT_EQ(ini.ReadString("Setting", "orphan", "d"), "d");
}

TEST(IniFile, SectionWithoutKeysCountsAsAbsent) {
  IniFile ini = IniFile::Parse(kText);
  EXPECT_TRUE(ini.SectionExists("setting"));
  EXPECT_TRUE(ini.SectionExists("ITEM_0"));
  EXPECT_FALSE(ini.SectionExists("Empty"));
  EXPECT_FALSE(ini.SectionExists("Missing"));
  EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Setting", "Empty", "Item_0"}));
  EXPECT_EQ(ini.KeyNames("Setting"),
            (std::vector<std::string>{"UnitSize", "unitsize", "Quoted", "Bare"}));
}

TEST(IniFile, WriteReplacesFirstKeyAppendsKeyOrSectionAndSaves) {
  IniFile ini = IniFile::Parse("[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
  ini.WriteString("a", "X", "10");
  ini.WriteString("A", "z", "3");
  ini.WriteString("C", "w", "4");
  EXPECT_EQ(ini.Text(), "[A]\r\nX=10\r\nz=3\r\n\r\n[B]\r\ny=2\r\n\r\n[C]\r\nw=4\r\n");
  EXPECT_EQ(ini.ReadString("c", "W"), "4");

  const std::string path =
      (std::filesystem::temp_directory_path() / "talvo_ini_file_test.ini").string();
  ASSERT_EQ(WriteWholeFile(path, ini.Text()), "");
  auto back = IniFile::Load(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->ReadString("A", "z"), "3");
  std::filesystem::remove(path);
  EXPECT_FALSE(IniFile::Load(path).has_value());
}

// Writes keep the file's index up to date without parsing it again: after every write of a long
// mixed run, the file reads exactly as the same text parsed afresh, and the next write lands in
// the same place in both.
TEST(IniFile, KeyByKeyWritesReadAsTheWrittenTextParsedAgain) {
  const char* sections[] = {"Setting", "block_0", "Block_1", " Block_1 ", "Odd]Name", "Empty"};
  const char* keys[] = {"WPROCnt", "wprocnt", "SN", " Path ", "a=b", "", "Block_0", ";x"};
  const char* values[] = {"1", "\"quoted\"", "", "0x0012", " spaced "};
  IniFile ini = IniFile::Parse("; header comment\r\n[Setting]\r\nWPROCnt=0\r\n\r\n[Empty]\r\n\r\n");
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 400; ++step) {
    const char* section = sections[next(std::size(sections))];
    const char* key = keys[next(std::size(keys))];
    const char* value = values[next(std::size(values))];
    IniFile fresh = IniFile::Parse(ini.Text());
    ini.WriteString(section, key, value);
    fresh.WriteString(section, key, value);
    ASSERT_EQ(ini.Text(), fresh.Text()) << "step " << step;
    const IniFile reread = IniFile::Parse(ini.Text());
    ASSERT_EQ(ini.SectionNames(), reread.SectionNames()) << "step " << step;
    for (const std::string& name : reread.SectionNames()) {
      ASSERT_EQ(ini.KeyNames(name), reread.KeyNames(name)) << name << " step " << step;
      ASSERT_EQ(ini.SectionExists(name), reread.SectionExists(name));
      for (const std::string& k : reread.KeyNames(name)) {
        ASSERT_EQ(ini.ReadString(name, k, "?"), reread.ReadString(name, k, "?"))
            << name << "/" << k << " step " << step;
      }
    }
  }
}

TEST(IniFile, LimitedDecimalAndLists) {
  struct Case {
    const char* text;
    int digits;
    int expected;
  } cases[] = {
      {"123", 2, 12}, {"  7", 3, 7}, {"  7", 2, 0},       {"12ab", 4, 12}, {"", 4, 0},
      {"abc", 4, 0},  {"-5", 4, 0},  {"99999", 5, 99999}, {"007", 1, 0},   {"5", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseLimitedDecimal(c.text, c.digits), c.expected) << c.text << " / " << c.digits;
  }
  EXPECT_EQ(ListElement("1,,2", 0), 1);
  EXPECT_EQ(ListElement("1,,2", 1), 2);
  EXPECT_EQ(ListElement("1,,2", 2), -1);
  EXPECT_EQ(ListElement(",4, 12345", 1), 123);  // at most 4 characters: " 123"
  EXPECT_EQ(ListElement("", 0), -1);
}

}  // namespace
}  // namespace talvo::core
