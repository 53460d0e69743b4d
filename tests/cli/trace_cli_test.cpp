// --trace FILE and `trace show FILE` as a person runs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_runner.h"
#include "support/file_size_limit.h"

namespace {

using talvo::testing::CliTest;
using talvo::testing::SlurpFile;
using talvo::testing::SplitLines;

class TraceCli : public CliTest {};

// A scan recorded with --trace (given after the command), shown again: `trace show --json` gives
// back the very lines written, and the text lists the probe's exchanges with their steps.
TEST_F(TraceCli, ARecordedScanShowsAgain) {
  const std::string path = (dir_ / "scan.jsonl").string();
  const auto scan = Cli({"--sim", "scan", "--trace", path});
  ASSERT_EQ(scan.exit, 0) << scan.err;
  const std::string written = SlurpFile(path);
  const auto lines = SplitLines(written);
  ASSERT_FALSE(lines.empty());

  const auto json = Cli({"trace", "show", "--json", path});
  ASSERT_EQ(json.exit, 0) << json.err;
  EXPECT_EQ(json.out, written);

  const auto text = Cli({"trace", "show", path});
  ASSERT_EQ(text.exit, 0) << text.err;
  // The identification's first contact is F0 20 at the status LBA, after the five key reads.
  for (const char* part : {"ReadFlashId", "0x55AA", "key 1", "key 5", "command", "read-back",
                           "IDENTIFY DEVICE (EC)", "READ DMA (C8)"}) {
    EXPECT_NE(text.out.find(part), std::string::npos) << part;
  }
  const auto data = Cli({"trace", "show", "--data", path});
  ASSERT_EQ(data.exit, 0);
  EXPECT_GT(data.out.size(), text.out.size());
  // The status sector of the key's fifth read names the running code at offset 0.
  EXPECT_NE(data.out.find("ISP"), std::string::npos);
}

TEST_F(TraceCli, AMalformedLineIsNamedAndExitsTwo) {
  const std::string path = (dir_ / "scan.jsonl").string();
  ASSERT_EQ(Cli({"--sim", "--trace", path, "devices"}).exit, 0);
  const auto lines = SplitLines(SlurpFile(path));
  ASSERT_GE(lines.size(), 2u);
  const std::string bad =
      File("bad.jsonl", lines[0] + "\n" + lines[1].substr(0, lines[1].size() / 2) + "\n");
  const auto r = Cli({"trace", "show", bad});
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("line 2: not JSON"), std::string::npos) << r.err;
  // The record before it was printed.
  EXPECT_FALSE(r.out.empty());

  const auto missing = Cli({"trace", "show", (dir_ / "none.jsonl").string()});
  EXPECT_EQ(missing.exit, 2);
  EXPECT_NE(missing.err.find("none.jsonl"), std::string::npos) << missing.err;
}

// A trace that cannot be written in full fails the command, naming the file.
TEST_F(TraceCli, AFullDiskFailsTheCommand) {
  const std::string path = (dir_ / "scan.jsonl").string();
  talvo::testing::CliRun r;
  {
    talvo::test::ScopedFileSizeLimit full(4096);
    r = Cli({"--sim", "--trace", path, "scan"});
  }
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("Trace " + path + " not written"), std::string::npos) << r.err;

  // A folder that does not exist: refused before anything is sent.
  const auto nowhere = Cli({"--sim", "--trace", (dir_ / "no" / "t.jsonl").string(), "scan"});
  EXPECT_EQ(nowhere.exit, 2);
  EXPECT_NE(nowhere.err.find("--trace"), std::string::npos) << nowhere.err;
}

}  // namespace
