// The host-level commands of talvo-cli on the simulated farm, run as a real process. Each process
// builds its own farm, so a write is checked within the same command (--verify).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "core/decode/hex_dump_view.h"
#include "sim/firmware/host_area.h"

namespace talvo {
namespace {

using HostCli = testing::CliTest;

// Builds the expected stdout for a run of identical bytes: the hex view of `length` copies of
// `value`. For example, View(300 * 512, 0x5A) is the dump of 153600 bytes of 0x5A, which is what a
// --verify write prints after reading back.
std::string View(size_t length, uint8_t value) {
  return core::HexDumpText(std::vector<uint8_t>(length, value));
}

// The range runs from 1000 through 1000 + 300 - 1 = 1299, which is the span the success message
// has to name. --verify reads it back in the same process, on the same farm.
TEST_F(HostCli, LbaWriteAcrossTwoAtaRequestsReadsBack) {
  auto r =
      Cli({"--sim", "lba-write", "--lba", "1000", "--count", "300", "--fill", "5A", "--verify"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, View(300 * 512, 0x5A));
  EXPECT_NE(r.err.find("Write LBA successful: LBA 1000 to 1299 (300 sectors)"), std::string::npos)
      << r.err;
  // This is a separate process with its own freshly built farm, so the earlier write is gone. Two
  // sectors of 512 bytes give 1024 zero bytes.
  auto read = Cli({"--sim", "lba-read", "--lba", "5", "--count", "2"});
  ASSERT_EQ(read.exit, 0) << read.err;
  EXPECT_EQ(read.out, View(1024, 0x00));
}

TEST_F(HostCli, MemoryWriteReadsBackAndTheMapIsEnforced) {
  // --sectors counts 512-byte units, so 2 sectors give 1024 bytes of 0xC3 in the read-back.
  auto w = Cli(
      {"--sim", "mem-write", "--addr", "40002000", "--sectors", "2", "--fill", "C3", "--verify"});
  ASSERT_EQ(w.exit, 0) << w.err;
  EXPECT_EQ(w.out, View(1024, 0xC3));
  // An address outside the memory map is a device failure: exit 1 with a SCSI message. It is not a
  // usage error, which would exit 2.
  auto outside = Cli({"--sim", "mem-read", "--addr", "60000000", "--sectors", "1"});
  EXPECT_EQ(outside.exit, 1);
  EXPECT_NE(outside.err.find("Read Memory fail(SCSI:"), std::string::npos) << outside.err;
}

TEST_F(HostCli, MalformedOrOutOfRangeValuesAreUsageErrors) {
  const std::string shortImage = File("short.bin", std::string(1000, '\x11'));
  // Each case holds a single bad value. 268435456 is 2^28, 4294967296 is 2^32, and counts 0 and
  // 2049 are both refused. The 1000-byte file is used both alongside --fill and as a microcode
  // image.
  const std::vector<std::vector<std::string>> cases = {
      {"lba-read", "--lba", "268435456", "--count", "1"},  // beyond the ATA route's 28 bits
      {"lba-read", "--lba", "4294967296", "--count", "1"},
      {"lba-read", "--lba", "12x", "--count", "1"},
      {"lba-read", "--lba", "0", "--count", "0"},
      {"lba-read", "--lba", "0", "--count", "2049"},
      {"lba-write", "--lba", "0", "--count", "1"},  // neither --fill nor --file
      {"lba-write", "--lba", "0", "--count", "1", "--fill", "GG"},
      {"lba-write", "--lba", "0", "--count", "1", "--fill", "00", "--file", shortImage},
      {"mem-read", "--addr", "123456789", "--sectors", "1"},
      {"mem-write", "--addr", "0", "--sectors", "1", "--fill", "100"},
      {"pmic", "set", "--nand-core", "2.55"},
      {"pmic", "set", "--soc-core", "abc"},
      {"microcode", shortImage},
      {"microcode", "no-such-image.bin"},
  };
  for (const auto& args : cases) {
    // --sim goes in front of every case, so each one runs against the simulated farm.
    std::vector<std::string> full = {"--sim"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = Cli(full);
    // Exit 2 marks a usage error. On failure the message names the command and args[2], which is
    // the bad value in most cases.
    EXPECT_EQ(r.exit, 2) << args[0] << " " << (args.size() > 2 ? args[2] : "") << "\n" << r.err;
    // A usage error prints nothing to stdout.
    EXPECT_TRUE(r.out.empty()) << args[0];
  }
}

TEST_F(HostCli, MicrocodeDownloadReportsTheNewRevision) {
  // The image carries revision "SIMFW321" and 300 blocks. Both show up in the output: the revision
  // on stdout and the block count in the completion message.
  const auto image = sim::BuildMicrocodeImage("SIMFW321", 300);
  const std::string path = File("fw.bin", std::string(image.begin(), image.end()));
  auto r = Cli({"--sim", "microcode", path});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "Firmware Rev: SIMFW321\n");
  const std::string done = "Complete: fw.bin (300 blocks) downloaded to ";
  const size_t at = r.err.find(done);
  EXPECT_NE(at, std::string::npos) << r.err;
  // Searching again from at + 1 must find nothing, so the completion message appears exactly once.
  EXPECT_EQ(r.err.find(done, at + 1), std::string::npos) << "said once: " << r.err;
}

TEST_F(HostCli, PmicReadAndSet) {
  auto read = Cli({"--sim", "pmic", "read"});
  ASSERT_EQ(read.exit, 0) << read.err;
  EXPECT_EQ(read.out, "NAND Core\t3.30\nNAND IO\t1.80\nSoC Core\t1.10\n");
  // Only NAND Core and SoC Core are given. NAND IO keeps 1.80 in the printout and is reported as
  // "not set".
  auto set = Cli({"--sim", "pmic", "set", "--nand-core", "2.50", "--soc-core", "1.20"});
  ASSERT_EQ(set.exit, 0) << set.err;
  EXPECT_EQ(set.out, "NAND Core\t2.50\nNAND IO\t1.80\nSoC Core\t1.20\n");
  EXPECT_NE(set.err.find("Setup PMIC Successful: NAND Core 2.50 V (code 28), NAND IO not set, "
                         "SoC Core 1.20 V (code 100)"),
            std::string::npos)
      << set.err;
}

}  // namespace
}  // namespace talvo
