// The tool's flows against a drive whose vendor replies are corrupted: the simulated drive answers
// every command as usual, then XORs the data-in reply with the input's bytes (all zero: the real
// reply). The scan decodes identity, status, card info and flash ID from those replies; then the
// flow picked by the first byte reads its tables from the drive (info pages, L2P, PMIC, FFU, RDT,
// erase counts, the bad-block diagnosis, chunk ECC, the SLC search, orphan tables, the ISP and
// Info Block dumps).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/flash/bad_block_diagnosis.h"
#include "core/flash/chunk_ecc.h"
#include "core/flash/erase_count.h"
#include "core/flash/ffu_info.h"
#include "core/flash/l2p_mapping.h"
#include "core/flash/merge_s2t.h"
#include "core/flash/orphan_info.h"
#include "core/flash/rdt_info.h"
#include "core/flash/system_dump.h"
#include "core/host/pmic.h"
#include "core/shell/app_state.h"
#include "core/shell/read_tab.h"
#include "core/shell/scan_devices.h"
#include "core/shell/tab_sheet.h"
#include "core/shell/ui.h"
#include "fuzz/fuzz_support.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"

namespace {

// The program folder with the simulated firmware's packages, made once per process.
const std::string& ProgramFolder() {
  static const std::string folder = [] {
    const std::string path = talvo::fuzz::ScratchPath("flows");
    std::filesystem::create_directories(path);
    for (const char* revision : {"QN5870_FW100", "QN5870_FW201"}) {
      talvo::sim::WriteDgIspPackages(path, revision);
    }
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo;
  if (size < 2) return 0;
  const uint8_t flow = data[0];
  const uint8_t modes[] = {core::kCodeModeIsp, core::kCodeModeMpIsp, core::kCodeModeRom,
                           core::kCodeModeRomDebug};
  sim::DriveProfile profile;
  profile.codeMode = modes[data[1] % 4];
  profile.faults.replyXor.assign(data + 2, data + size);
  sim::SimPlatform platform;
  platform.AddDisk(0, profile);
  core::NullUi ui;
  core::AppState state(platform, ui, ProgramFolder());
  state.outputFolder = ProgramFolder();
  core::ScanDevices(state);
  if (state.DeviceCount < 1) return 0;
  state.SelectedDeviceIndex = 0;

  switch (flow % 13) {
    case 0: {
      core::CapturedPage page;
      const int tab = (flow / 13) % core::kTabPageCount;
      if (core::PageHasReader(tab)) core::ReadTab(state, tab, page);
      break;
    }
    case 1: {
      core::RowList rows;
      core::L2pMapping(state, "2049", rows);
      break;
    }
    case 2:
      core::PmicRead(state);
      break;
    case 3: {
      core::RowList rows;
      core::ReadFfuInfo(state, rows);
      break;
    }
    case 4: {
      core::LineList result, setting;
      core::RowList failures;
      core::ReadRdtInfo(state, result, setting, failures);
      break;
    }
    case 5:
      core::ShowAnalyze(state);
      break;
    case 6: {
      auto counters = std::make_unique<core::DiagnosisCounters>();
      auto view = std::make_unique<core::CapturedDiagnosis>();
      core::DiagnosisRead(state, *counters, *view);
      break;
    }
    case 7: {
      core::ChunkEccFields fields;
      fields.endPage = "1";
      core::LineList memo;
      core::RunChunkEcc(state, fields, memo);
      break;
    }
    case 8:
      core::SearchSlc(state);
      break;
    case 9: {
      std::vector<uint8_t> table;
      core::ReadEraseCountTable(state, table);
      break;
    }
    case 10: {
      core::LineList memo;
      core::ShowOrphanInfo(state, memo);
      break;
    }
    case 11:
    case 12: {
      // The dated folder goes as soon as the dump is over: inputs would otherwise use up the
      // day's folder names and fill the memory disk.
      const std::string folder = core::RunSystemDump(
          state, flow % 13 == 11 ? core::SystemDumpKind::Isp : core::SystemDumpKind::Info);
      std::error_code ec;
      if (!folder.empty()) std::filesystem::remove_all(folder, ec);
      break;
    }
  }
  // TALVO_FUZZ_TRACE=1 shows what each input reached (for looking at a corpus by hand).
  if (std::getenv("TALVO_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "flow %d mode %d drives %d: %s\n", flow % 13, profile.codeMode,
                 state.DeviceCount, ui.status.c_str());
  }
  return 0;
}
