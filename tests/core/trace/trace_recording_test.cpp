// The command trace against the simulated drive: what it records is compared with the drive's own
// log of the transfers and commands it received, and with the requests as they reached the OS.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/controller/sim_rig.h"
#include "core/flash/flash_rig.h"
#include "core/flash/spare_dump.h"
#include "core/host/pmic.h"
#include "core/scripts/fa_command.h"
#include "core/scripts/scripts_rig.h"
#include "core/trace/trace.h"
#include "core/trace/trace_jsonl.h"
#include "core/trace/trace_text.h"
#include "core/util/format.h"

namespace talvo::core {
namespace {

using testing::FlashRig;
using testing::SimRig;

struct QuietDumpView : SpareDumpView {
  struct Lines : LineSink {
    void Clear() override {}
    void AddLine(std::string_view) override {}
  };
  void SetGaugeMax(int) override {}
  void SetGauge(int) override {}
  LineSink& IndexMemo() override { return lines; }
  LineSink& RecordMemo() override { return lines; }
  Lines lines;
};

// Every transfer of the trace in the order made: an exchange's own after it begins.
std::vector<const trace::Transfer*> Flatten(const std::vector<trace::Entry>& entries) {
  std::vector<const trace::Transfer*> out;
  for (const trace::Entry& e : entries) {
    if (const trace::Exchange* x = e.AsExchange()) {
      for (const trace::Transfer& t : x->transfers) out.push_back(&t);
    } else {
      out.push_back(e.AsTransfer());
    }
  }
  return out;
}

void ExpectSameTransfers(const std::vector<const trace::Transfer*>& traced,
                         const std::vector<sim::TransferRecord>& log) {
  ASSERT_EQ(traced.size(), log.size());
  for (size_t i = 0; i < log.size(); ++i) {
    const trace::Transfer& t = *traced[i];
    SCOPED_TRACE(::testing::Message() << "transfer " << i << " role " << t.role);
    ASSERT_TRUE(t.hasLba);
    EXPECT_EQ(t.direction, log[i].kind == sim::TransferRecord::Write ? trace::Direction::Out
                                                                     : trace::Direction::In);
    EXPECT_EQ(t.lba, log[i].lba);
    EXPECT_EQ(t.sectors, log[i].count);
    EXPECT_EQ(t.length, log[i].count * 512);
    EXPECT_EQ(t.ok, log[i].ok);
  }
}

// The exchanges of a recording, checked against the commands the drive took: as many, in the
// same order, each with the block the drive received.
std::vector<const trace::Exchange*> DriveCommandExchanges(
    const std::vector<trace::Entry>& entries, const std::vector<sim::TransferRecord>& log) {
  std::vector<const sim::TransferRecord*> commands;
  for (const sim::TransferRecord& r : log) {
    if (r.command) commands.push_back(&r);
  }
  std::vector<const trace::Exchange*> exchanges;
  for (const trace::Entry& e : entries) {
    if (const trace::Exchange* x = e.AsExchange()) exchanges.push_back(x);
  }
  EXPECT_EQ(exchanges.size(), commands.size());
  for (size_t i = 0; i < std::min(commands.size(), exchanges.size()); ++i) {
    EXPECT_EQ(exchanges[i]->block.size(), 512u);
    EXPECT_TRUE(std::equal(commands[i]->commandHead.begin(), commands[i]->commandHead.end(),
                           exchanges[i]->block.begin()))
        << "exchange " << i;
  }
  return exchanges;
}

std::vector<trace::Entry> ReadBack(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<trace::Entry> entries;
  const std::string error =
      trace::ReadJsonLines(in, [&](trace::Entry&& e) { entries.push_back(std::move(e)); });
  EXPECT_EQ(error, "");
  return entries;
}

// A DBS recorded to a JSON Lines file: read back, its transfers are the drive's log, one for one
// in order, and its exchanges are the commands the drive took, with their blocks.
TEST(TraceRecording, DbsExportMatchesTheDrivesOwnLog) {
  FlashRig rig;
  const std::string path = rig.home.Path() + "/dbs.trace.jsonl";
  trace::JsonLinesSink sink;
  ASSERT_TRUE(sink.Open(path));
  rig.drive->ClearLog();
  {
    trace::ScopedSink on(&sink);
    QuietDumpView view;
    DumpFields f;
    f.option = "B5";
    f.chce = "0000";
    f.readAllCh = true;
    ASSERT_GT(RunDbs(*rig.state, f, view), 0);
  }
  ASSERT_TRUE(sink.Close()) << sink.Error();
  const std::vector<trace::Entry> entries = ReadBack(path);
  const std::vector<sim::TransferRecord>& log = rig.drive->Log();

  ExpectSameTransfers(Flatten(entries), log);

  const std::vector<const trace::Exchange*> exchanges = DriveCommandExchanges(entries, log);
  ASSERT_FALSE(exchanges.empty());
  size_t reads = 0;
  for (size_t i = 0; i < exchanges.size(); ++i) {
    const trace::Exchange& x = *exchanges[i];
    ASSERT_EQ(x.block.size(), 512u);
    EXPECT_EQ(x.result, 0);
    EXPECT_FALSE(x.restoreFailed);
    // Sub-opcode 0x0A is ReadFlash: block BE16 at 2, page BE16 at 4.
    if (x.block[0] == 0xF0 && x.block[1] == 0x0A) {
      ++reads;
      EXPECT_EQ(x.command, "ReadFlash");
      ASSERT_GE(x.params.size(), 2u);
      EXPECT_EQ(x.params[0], (std::pair<std::string, std::string>(
                                 "block", format("0x%04X", x.block[2] << 8 | x.block[3]))));
      EXPECT_EQ(x.params[1].second, "0x0000");  // the DBS page
    }
    // The steps of a vendor exchange, in order: save, the five key reads, the command, the data
    // phase, the read-back.
    std::vector<std::string> roles;
    for (const trace::Transfer& t : x.transfers) roles.push_back(t.role);
    EXPECT_EQ(roles, (std::vector<std::string>{"save", "key 1", "key 2", "key 3", "key 4", "key 5",
                                               "command", "data", "read-back"}))
        << "exchange " << i;
  }
  EXPECT_GT(reads, 0u);
}

// Commands sent as raw blocks (the PMIC pair, FA script commands) go by name in the trace: the
// table's name for a block it knows, the script's own name for one it does not, never the bare
// class and sub-opcode.
TEST(TraceRecording, RawCommandsGoByName) {
  struct Named {
    uint8_t head[2];
    std::string command;
  };
  struct Case {
    const char* what;
    std::function<void(testing::ScriptsRig&)> run;
    std::vector<Named> expected;  // the raw commands among the drive's, in the order it took them
  };
  auto fa = [](const char* name) {
    return [name](testing::ScriptsRig& rig) {
      const std::vector<FaCommand> script = *LoadFaScript(*rig.state);
      for (const FaCommand& c : script) {
        if (c.name != name) continue;
        rig.drive->ClearLog();
        EXPECT_TRUE(SendFaCommand(*rig.state, c, FaParameterRows(c)).sent) << rig.ui.status;
        return;
      }
      ADD_FAILURE() << "no FA command " << name;
    };
  };
  const Case cases[] = {
      {"PMIC read",
       [](testing::ScriptsRig& rig) {
         EXPECT_EQ(PmicRead(*rig.state).status, "Read PMIC Successful");
       },
       {{{0xF0, 0xC1}, "ReadPmic"}}},
      // A setup is followed by the read that shows the new values.
      {"PMIC setup",
       [](testing::ScriptsRig& rig) {
         PmicFields f;
         f.voltage = {"2.50", "Not Setting", "1.10 "};
         PmicSetup(*rig.state, f);
         EXPECT_EQ(rig.ui.status.rfind("Setup PMIC Successful", 0), 0u) << rig.ui.status;
       },
       {{{0xF1, 0xC0}, "SetupPmic"}, {{0xF0, 0xC1}, "ReadPmic"}}},
      // FA_Tool.ini: "Echo Command Block (ISP only)" is F0 B4, a command of the script only.
      {"FA script command",
       fa("Echo Command Block (ISP only)"),
       {{{0xF0, 0xB4}, "Echo Command Block (ISP only)"}}},
      // "Read Flash ID Block" is F0 20, which the program itself sends as ReadFlashId.
      {"FA command the table knows", fa("Read Flash ID Block"), {{{0xF0, 0x20}, "ReadFlashId"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScriptsRig rig;
    trace::MemorySink sink;
    std::vector<trace::Entry> entries;
    {
      trace::ScopedSink on(&sink);
      rig.drive->ClearLog();
      c.run(rig);
      entries = sink.TakeNew();
    }
    const std::vector<const trace::Exchange*> exchanges =
        DriveCommandExchanges(entries, rig.drive->Log());
    std::vector<std::string> raw;  // the commands of the expected heads, as the trace names them
    for (const trace::Exchange* x : exchanges) {
      EXPECT_NE(x->command, format("%02X %02X", x->block[0], x->block[1]));
      for (const Named& n : c.expected) {
        if (x->block[0] == n.head[0] && x->block[1] == n.head[1]) raw.push_back(x->command);
      }
    }
    std::vector<std::string> expected;
    for (const Named& n : c.expected) expected.push_back(n.command);
    EXPECT_EQ(raw, expected);
  }
}

// The script's default parameters (FA_Tool.ini: a little-endian word 0x1234 at byte 2, a
// big-endian one at byte 4, a big-endian dword 0x89ABCDEF at byte 6, one sector at byte 12) are
// listed from the block as the drive received it, under the script's name.
TEST(TraceRecording, ScriptCommandKeepsItsRawBlock) {
  testing::ScriptsRig rig;
  const std::vector<FaCommand> script = *LoadFaScript(*rig.state);
  const auto echo = std::find_if(script.begin(), script.end(), [](const FaCommand& c) {
    return c.name == "Echo Command Block (ISP only)";
  });
  ASSERT_NE(echo, script.end());
  trace::MemorySink sink;
  trace::ScopedSink on(&sink);
  rig.drive->ClearLog();
  ASSERT_TRUE(SendFaCommand(*rig.state, *echo, FaParameterRows(*echo)).sent);
  const std::vector<trace::Entry> entries = sink.TakeNew();
  const std::vector<const trace::Exchange*> exchanges =
      DriveCommandExchanges(entries, rig.drive->Log());
  ASSERT_FALSE(exchanges.empty());
  const trace::Exchange& x = *exchanges.back();
  EXPECT_EQ(x.command, "Echo Command Block (ISP only)");
  const std::vector<std::pair<std::string, std::string>> bytes = {
      {"byte 2", "0x34"}, {"byte 3", "0x12"}, {"byte 4", "0x12"},
      {"byte 5", "0x34"}, {"byte 6", "0x89"}, {"byte 7", "0xAB"},
      {"byte 8", "0xCD"}, {"byte 9", "0xEF"}, {"byte 12", "0x01"},
  };
  EXPECT_EQ(x.params, bytes);
  EXPECT_EQ(x.result, kResultOk);
  // The text form names it the same way.
  EXPECT_EQ(trace::ExchangeCells(x, 1)[trace::kColCommand].rfind("Echo Command Block (ISP only) "
                                                                 "byte 2=0x34",
                                                                 0),
            0u);
}

// A drive that stores the command block as data and then refuses every write there: the restore
// fails, and the trace shows that exchange as such, its restore transfers the drive's failed
// writes.
TEST(TraceRecording, FailedRestoreStandsOut) {
  sim::DriveProfile profile;
  profile.faults.ignoreCommands = true;
  size_t restoreAt = 0;
  {
    SimRig probe(profile);
    std::vector<uint8_t> info(1024);
    probe.drive->ClearLog();
    probe.controller.ReadFwInfo(info.data());
    restoreAt = probe.drive->Log().size() - 1;  // the last transfer is the restore
    ASSERT_EQ(probe.drive->Log().back().kind, sim::TransferRecord::Write);
  }
  SimRig rig(profile);
  trace::MemorySink sink;
  trace::ScopedSink on(&sink);
  rig.drive->ClearLog();
  rig.drive->ArmTransferFault(static_cast<int>(restoreAt), 1000);
  std::vector<uint8_t> info(1024);
  const int32_t result = rig.controller.ReadFwInfo(info.data());
  EXPECT_NE(result, kResultOk);
  const std::vector<trace::Entry> entries = sink.TakeNew();
  ExpectSameTransfers(Flatten(entries), rig.drive->Log());

  ASSERT_EQ(entries.size(), 2u);  // the dummy read of LBA 0, then the exchange
  const trace::Exchange* x = entries[1].AsExchange();
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->restoreFailed);
  EXPECT_EQ(x->result, result);
  EXPECT_EQ(x->command, "ReadFwInfo");
  size_t restores = 0;
  for (const trace::Transfer& t : x->transfers) {
    if (t.role != "restore") continue;
    ++restores;
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.lba, kStatusLba);
  }
  size_t failedWrites = 0;
  for (const sim::TransferRecord& r : rig.drive->Log()) {
    if (r.kind == sim::TransferRecord::Write && !r.ok) ++failedWrites;
  }
  EXPECT_EQ(restores, failedWrites);
  EXPECT_GT(restores, 0u);
  // The text and the row say so.
  EXPECT_NE(trace::EntryText(entries[1]).find("RESTORE FAILED"), std::string::npos);
  // An exchange that restores fine is not flagged.
  rig.drive->MutableFaults().failTransferAt = -1;
  rig.drive->ClearLog();
  EXPECT_EQ(rig.controller.ReadFwInfo(info.data()), kResultOk);
  const std::vector<trace::Entry> good = sink.TakeNew();
  ASSERT_EQ(good.size(), 2u);
  ASSERT_NE(good[1].AsExchange(), nullptr);
  EXPECT_FALSE(good[1].AsExchange()->restoreFailed);
  EXPECT_EQ(trace::EntryText(good[1]).find("RESTORE FAILED"), std::string::npos);
}

// Each route shows what it sent: the CDB or task file as the OS received it, and what came back.
TEST(TraceRecording, RoutesRecordTheirRequestsAsSent) {
  struct Case {
    sim::Transport transport;
    bool satProbe;
    trace::Route route;
  };
  // Sector I/O takes ATA where the probe found it; a bridge carries the ATA commands asked of it.
  const Case cases[] = {
      {sim::Transport::AtaDirect, false, trace::Route::AtaDirect},
      {sim::Transport::Sat, true, trace::Route::AtaPassThrough16},
      {sim::Transport::Bridge, false, trace::Route::Bridge},
      {sim::Transport::ScsiOnly, false, trace::Route::Scsi},
  };
  auto read = [](SimRig& rig, trace::Route route, uint8_t* sector) {
    if (route == trace::Route::Bridge) {
      return rig.device.AtaReadSectors(0x1000, 1, sector, true) ? kResultOk : kResultSectorIoFailed;
    }
    return rig.controller.ReadLba(0x1000, 1, sector);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace::RouteName(c.route));
    sim::DriveProfile profile;
    profile.transport = c.transport;
    SimRig rig(profile, false);
    rig.device.SetSatProbe(c.satProbe);
    ASSERT_TRUE(rig.device.ProbePhysicalDrive(0));
    rig.rec.Clear();
    rig.drive->ClearLog();
    trace::MemorySink sink;
    trace::ScopedSink on(&sink);
    std::vector<uint8_t> sector(512);
    ASSERT_EQ(read(rig, c.route, sector.data()), kResultOk);
    const std::vector<trace::Entry> entries = sink.TakeNew();
    ASSERT_EQ(entries.size(), 1u);
    const trace::Transfer* t = entries[0].AsTransfer();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->route, c.route);
    EXPECT_EQ(t->drive, rig.device.GetShortName());
    EXPECT_TRUE(t->ok);
    EXPECT_EQ(t->lba, 0x1000u);
    EXPECT_EQ(t->sectors, 1u);
    EXPECT_EQ(t->data, sector);
    const auto& requests = rig.rec.requests;
    ASSERT_FALSE(requests.empty());
    switch (c.route) {
      case trace::Route::AtaDirect:
        ASSERT_TRUE(t->ata);
        EXPECT_EQ(t->taskFile.command, requests[0].taskFile.command);
        EXPECT_EQ(t->taskFile.command, 0xC8);  // READ DMA
        EXPECT_TRUE(t->cdb.empty());
        break;
      case trace::Route::AtaPassThrough16:
        ASSERT_EQ(t->cdb.size(), 16u);
        EXPECT_TRUE(std::equal(t->cdb.begin(), t->cdb.end(), requests[0].cdb));
        // ATA PASS-THROUGH(16), DMA data-in of READ DMA.
        EXPECT_EQ(t->cdb[0], 0x85);
        EXPECT_EQ(t->cdb[1], 0x15);
        EXPECT_EQ(t->cdb[2], 0x2E);
        EXPECT_EQ(t->cdb[14], 0xC8);
        break;
      case trace::Route::Bridge:
        ASSERT_TRUE(t->ata);
        EXPECT_EQ(t->taskFile.command, 0xC8);
        // The task-file block, the data and then the status polls went out as SCSI requests;
        // the record keeps the last one's CDB.
        EXPECT_EQ(requests.front().cdb[0], 0xF1);
        EXPECT_EQ(t->cdb[0], requests.back().cdb[0]);
        EXPECT_EQ(t->cdb[0], 0xF5);
        break;
      case trace::Route::Scsi:
      case trace::Route::Nvme:
        ASSERT_EQ(t->cdb.size(), 10u);
        EXPECT_EQ(t->cdb[0], 0x28);  // READ(10)
        EXPECT_TRUE(std::equal(t->cdb.begin(), t->cdb.end(), requests[0].cdb));
        break;
    }
  }
}

// A data phase keeps its first bytes only, and says how many it left out.
TEST(TraceRecording, LongDataPhasesAreCutAndSaySo) {
  sim::DriveProfile profile;
  profile.codeMode = 1;  // the loader serves flash reads without a package
  SimRig rig(profile);
  trace::MemorySink sink;
  trace::ScopedSink on(&sink);
  std::vector<uint8_t> page(64 * 512);
  ASSERT_EQ(rig.controller.ReadFlash(1, 0, 0, 0xB5, 0, 64, page.data()), kResultOk);
  const std::vector<trace::Entry> entries = sink.TakeNew();
  ASSERT_EQ(entries.size(), 2u);
  const trace::Exchange* x = entries[1].AsExchange();
  ASSERT_NE(x, nullptr);
  const trace::Transfer* data = nullptr;
  for (const trace::Transfer& t : x->transfers) {
    if (t.role == "data") data = &t;
  }
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->length, 64u * 512);
  ASSERT_EQ(data->data.size(), trace::kKeptDataBytes);
  EXPECT_TRUE(std::equal(data->data.begin(), data->data.end(), page.begin()));
  EXPECT_EQ(trace::KeptNote(*data), format("%zu of 32768 bytes kept", trace::kKeptDataBytes));
}

// Off, nothing is recorded and nothing waits for a sink.
TEST(TraceRecording, OffRecordsNothing) {
  SimRig rig(sim::DriveProfile{});
  trace::MemorySink sink;
  { trace::ScopedSink on(&sink); }
  std::vector<uint8_t> info(1024);
  ASSERT_EQ(rig.controller.ReadFwInfo(info.data()), kResultOk);
  EXPECT_TRUE(sink.TakeNew().empty());
  EXPECT_EQ(trace::Active(), nullptr);
}

}  // namespace
}  // namespace talvo::core
