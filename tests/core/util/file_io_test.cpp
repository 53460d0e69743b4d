/*
 * Tests the whole-file writer, the streaming OutputFile and the bounded reader, each in a scratch
 * folder of its own. Writing a whole file replaces whatever sits at the name, even a symbolic
 * link, and leaves the link's target alone. Append mode refuses a link. A failure comes back as a
 * non-empty reason string, or as false from OutputFile. A write cut short by a file-size limit
 * keeps failing through Close. Reads stop at a byte cap and refuse devices and missing files.
 */
#include "core/util/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/file_size_limit.h"

namespace fs = std::filesystem;
using talvo::core::OutputFile;
using talvo::core::ReadWholeFile;
using talvo::core::WriteWholeFile;

namespace {

// Each test gets its own folder under the temp directory, named by process id and test name, so
// two tests, or two runs at once, never share files.
class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("talvo_file_io_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes anything a crashed earlier run left behind before its TearDown could
    // run.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const char* name) const { return (dir_ / name).string(); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(FileIoTest, CreateReplacesAnExistingFile) {
  ASSERT_EQ(WriteWholeFile(P("a.bin"), std::string("old contents")), "");
  ASSERT_EQ(WriteWholeFile(P("a.bin"), std::string("new")), "");
  EXPECT_EQ(Slurp(P("a.bin")), "new");
}

TEST_F(FileIoTest, ALinkAtTheNameIsReplacedAndItsTargetUntouched) {
  ASSERT_EQ(WriteWholeFile(P("target.txt"), std::string("precious")), "");
  // The link's target holds content of its own, so the test can show the writer did not follow the
  // link: the name ends up a regular file and the target still reads "precious".
  fs::create_symlink(P("target.txt"), P("TempDBS.bin"));
  ASSERT_EQ(WriteWholeFile(P("TempDBS.bin"), std::string("dump")), "");
  EXPECT_EQ(Slurp(P("target.txt")), "precious");
  EXPECT_FALSE(fs::is_symlink(P("TempDBS.bin")));
  EXPECT_EQ(Slurp(P("TempDBS.bin")), "dump");
}

TEST_F(FileIoTest, AppendRefusesALinkAndAppendsToAFile) {
  ASSERT_EQ(WriteWholeFile(P("target.txt"), std::string("precious")), "");
  fs::create_symlink(P("target.txt"), P("log.txt"));
  OutputFile viaLink;
  // Unlike a whole-file write, append refuses a link at the name rather than replacing it, and
  // gives the reason through Error().
  EXPECT_FALSE(viaLink.Open(P("log.txt"), OutputFile::Mode::Append));
  EXPECT_NE(viaLink.Error(), "");
  EXPECT_EQ(Slurp(P("target.txt")), "precious");

  OutputFile file;
  ASSERT_TRUE(file.Open(P("target.txt"), OutputFile::Mode::Append));
  ASSERT_TRUE(file.Write(std::string(" more")));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Slurp(P("target.txt")), "precious more");
}

TEST_F(FileIoTest, AFullDiskFailsTheWriteAndNamesTheFile) {
  std::string reason;
  {
    // The size limit holds only inside this scope. Writing 5000 bytes under a 1000-byte cap fails
    // as a full disk would, and the reason must name the file.
    talvo::test::ScopedFileSizeLimit limit(1000);
    reason = WriteWholeFile(P("big.bin"), std::vector<uint8_t>(5000, 0xAB));
  }
  EXPECT_NE(reason, "");
  EXPECT_NE(reason.find("big.bin"), std::string::npos) << reason;
}

TEST_F(FileIoTest, AFailedWriteStaysFailedUntilClose) {
  OutputFile file;
  ASSERT_TRUE(file.Open(P("f.bin")));
  {
    talvo::test::ScopedFileSizeLimit limit(10);
    // 100 bytes under a 10-byte cap fail. After the cap is lifted, a one-byte write still fails
    // and Close fails too, so a caller that checks only Close still learns the data was lost.
    EXPECT_FALSE(file.Write(std::string(100, 'x')));
  }
  EXPECT_FALSE(file.Write(std::string("y")));  // no silent success after a lost write
  EXPECT_FALSE(file.Close());
}

TEST_F(FileIoTest, CreatingInAMissingFolderFails) {
  EXPECT_NE(WriteWholeFile(P("no/such/folder/x.bin"), std::string("x")), "");
}

TEST_F(FileIoTest, ReadsWithinTheLimitAndRefusesAbove) {
  ASSERT_EQ(WriteWholeFile(P("r.ini"), std::string(100, 'k')), "");
  std::string text;
  // The cap includes its own value: 100 bytes read under a cap of 100, but are refused under 99,
  // and then the output stays empty.
  EXPECT_EQ(ReadWholeFile(P("r.ini"), 100, text), "");
  EXPECT_EQ(text.size(), 100u);
  std::vector<uint8_t> bytes;
  const std::string reason = ReadWholeFile(P("r.ini"), 99, bytes);
  EXPECT_NE(reason.find("larger than 99 bytes"), std::string::npos) << reason;
  EXPECT_TRUE(bytes.empty());
}

TEST_F(FileIoTest, DevicesAndMissingFilesAreRefused) {
  std::string text;
  // /dev/zero is not a regular file and never ends, so it is refused even with a 1 MiB cap.
  EXPECT_NE(ReadWholeFile("/dev/zero", 1 << 20, text), "");
  EXPECT_NE(ReadWholeFile(P("missing.ini"), 1 << 20, text), "");
}

}  // namespace
