// Writes the fuzz targets' seed corpora from the project's own data files and the simulated
// drive's records: `make_seeds DATA_FOLDER CORPUS_FOLDER` makes CORPUS_FOLDER/<target>/seed_*.
// Its main() lives in a .cc file so the folder's *.cpp glob of fuzz targets leaves it out.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/dgisp_packages.h"
#include "sim/firmware/boot_area.h"
#include "sim/firmware/diagnosis.h"
#include "sim/firmware/ffu_rdt.h"
#include "sim/firmware/orphan_tables.h"
#include "sim/firmware_records.h"
#include "sim/sim_platform.h"
#include "sim/sim_state.h"
#include "sim/uart/sim_uart.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Folder is the corpus root and Data the data folder, both set from argv before any Seed or
// FromFile call; ok turns false on any unreadable data file or failed seed write and becomes the
// exit code.
std::string Folder;
std::string Data;
bool ok = true;

// Reads a data file whole; a missing file is reported and marks the run failed, but the seed that
// uses it is still written without that file's bytes, so one missing file does not stop the
// others.
Bytes FromFile(const std::string& name) {
  std::ifstream in(Data + "/" + name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_seeds: cannot read %s/%s\n", Data.c_str(), name.c_str());
    ok = false;
  }
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return Bytes(text.begin(), text.end());
}

// Builds the two-part input that talvo::fuzz::Split cuts at the first "\n--\n": text, separator,
// binary part. The text must not itself contain the separator, or the cut lands early; Join({}, b)
// gives an empty text part.
Bytes Join(const Bytes& text, const Bytes& bytes) {
  Bytes out = text;
  const std::string cut = "\n--\n";
  out.insert(out.end(), cut.begin(), cut.end());
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Puts the selector byte first, where the records-style targets read data[0]; for example
// Picked(3, card) reaches records' case 3, since 3 % 6 == 3.
Bytes Picked(uint8_t pick, const Bytes& record) {
  Bytes out{pick};
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

// Writes CORPUS_FOLDER/<target>/seed_<name>, creating the target folder and truncating an older
// seed of that name; a failed write marks the run failed but the remaining seeds are still
// written.
void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = fs::path(Folder) / target;
  fs::create_directories(dir);
  std::ofstream out(dir / ("seed_" + name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) ok = false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  Data = argv[1];
  Folder = argv[2];
  using namespace talvo::sim;
  DriveProfile isp;
  DriveProfile oem;
  // isp keeps the default profile; oem differs only in its card OEM tag and firmware revision.
  oem.cardOemTag = "SNDK";
  oem.firmwareRevision = "QN5870_FW201";

  for (const char* ini :
       {"String.ini", "TabSheet.ini", "OEMMapping.ini", "CIDTable.ini", "HWReg.ini"}) {
    Seed("ini_file", ini, FromFile(ini));
  }
  Seed("string_table", "String.ini", FromFile("String.ini"));
  Seed("tab_sheet", "TabSheet.ini", FromFile("TabSheet.ini"));
  Seed("ini_record_decoder", "cid", Join(FromFile("CIDTable.ini"), BuildCidOption(isp)));
  Seed("ini_record_decoder", "hwreg", Join(FromFile("HWReg.ini"), BuildRegisterWindow(isp)));

  Seed("records", "identify", Picked(0, BuildIdentify(isp)));
  Seed("records", "smart", Picked(1, BuildSmartData(isp)));
  Seed("records", "errorlog", Picked(2, BuildErrorLog(isp)));
  // The records target splits its record at size / 2, so the flash ID block is cut or zero-padded
  // to the card info's size to make that split land exactly where the card info begins.
  Bytes card = BuildFlashIdBlock(oem);
  const Bytes info = BuildCardInfo(oem);
  card.resize(info.size());  // the decoder's two halves: flash ID block, then card info
  card.insert(card.end(), info.begin(), info.end());
  Seed("records", "cardinfo", Picked(3, card));
  Seed("records", "markbad", Picked(4, BuildBadBlockInfo(isp)));

  Seed("event_log", "capture", Join(FromFile("LogSetting.dat"), GenerateUartStream(7, 4096)));
  // An empty text part means the decoder loads an empty pattern file before decoding the stream.
  Seed("event_log", "empty_patterns", Join({}, GenerateUartStream(11, 512)));

  // The second byte 16 gives record_view a header size of 16 % 64 = 16 and record kind 1 + 16 % 2
  // = 1.
  Bytes dump{31, 16};  // 512-byte records behind 16-byte "AP" headers
  for (int page = 0; page < 3; ++page) {
    Bytes header(16, 0);
    header[0] = 'A';
    header[1] = 'P';
    // Byte 4 of each header holds the page index, and page n's data is 512 bytes of 0x40 + n, e.g.
    // 0x42 for page 2.
    header[4] = static_cast<uint8_t>(page);
    dump.insert(dump.end(), header.begin(), header.end());
    dump.insert(dump.end(), 512, static_cast<uint8_t>(0x40 + page));
  }
  Seed("record_view", "dbs", dump);

  Seed("dgisp_package", "flashcmd",
       Join(FromFile("OEMMapping.ini"), DgIspPackageImage("DgISP_FlashCmd.bin", "QN5870_FW100")));
  Seed("event_log_stream", "capture",
       Join(FromFile("LogSetting.dat"), GenerateUartStream(7, 4096)));
  Seed("event_log_stream", "short_pieces",
       Join(FromFile("LogSetting.dat"), GenerateUartStream(3, 300)));

  // Read as little-endian 32-bit words these bytes are 1, 0x1234 and 0xFFFFFFFF.
  const Bytes values{1, 0, 0, 0, 0x34, 0x12, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  Seed("scripts", "fa_tool", Join(FromFile("FA/FA_Tool.ini"), values));
  // No Join here: the seed is the INI text alone, with no separator and no binary part.
  Seed("scripts", "wpro_tool", FromFile("WPRO/WPRO_Tool.ini"));

  // Lays out the flash_tables header: pick byte, then number low byte first to match data[1] |
  // data[2] << 8; table(5, 0x4010, ...) starts 5, 0x10, 0x40.
  auto table = [](uint8_t pick, uint16_t number, const Bytes& bytes) {
    Bytes out{pick, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  };
  Seed("flash_tables", "erase_counts", table(0, 0x10, BuildEraseCounts(isp)));
  // The target zero-pads this 8192-byte bitmap to 262144 bytes; number 0x0A gives 1 + (0x0A & 7) =
  // 3 dies and shows die (0x0A >> 5) % 10 = 0.
  Bytes bitmap(8192);
  DiagnosisBitmapSlice(isp, kDiagnosisKeyTotal, 0, bitmap);
  Seed("flash_tables", "bitmap", table(1, 0x0A, bitmap));
  Seed("flash_tables", "runtime", table(2, 7, BuildBadBlockInfo(isp)));
  Bytes counts;
  // Each count is stored as four bytes, low byte first.
  for (uint32_t v : DistributionCounts(isp, 0x40, 0, 0)) {
    for (int i = 0; i < 4; ++i) counts.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  Seed("flash_tables", "distribution", table(3, 0, counts));
  // The target passes 0x0401 and 0x0401 >> 4 = 0x40 to the chunk-ECC decoder, and pads this
  // 272-byte reply to 512.
  Seed("flash_tables", "chunk_ecc", table(4, 0x0401, Bytes(272, 3)));
  // The target splits 0x4010 into 0x4010 & 0x0FFF = 0x010 and 0x4010 >> 4 = 0x401, and takes 0x10
  // as the merge verdict.
  Seed("flash_tables", "slc_classes", table(5, 0x4010, Bytes(1024, 0x1B)));
  // Pick 0 is even and not 2 mod 4, so firmware_records takes its FFU branch.
  Seed("firmware_records", "ffu", Picked(0, BuildFfuPage(isp.ffuRecords, 4096)));
  // The RDT record's text part and its first failure entries (the rest reads as zeros).
  Bytes rdt = BuildRdtRecord(isp);
  // Whatever lies past these 64 entries the target zero-fills up to kRdtRecordBytes.
  rdt.resize(kRdtFailuresAt + 64 * kRdtFailureBytes);
  // Pick 1 is odd and not 3 mod 4, which selects the RDT branch.
  Seed("firmware_records", "rdt", Picked(1, rdt));
  // Orphan tables: card info (1024 bytes), then the diff table or failed bitmap, then key 7.
  {
    Bytes general = BuildCardInfo(isp);
    // Card info is cut or padded to 1024 bytes because the target takes the diff table from offset
    // 1024.
    general.resize(1024);
    Bytes diff = OrphanTable(isp, kOrphanKeyDiff);
    diff.resize(2048);
    general.insert(general.end(), diff.begin(), diff.end());
    const Bytes remap = OrphanTable(isp, kOrphanKeyRemap);
    general.insert(general.end(), remap.begin(), remap.end());
    Seed("firmware_records", "orphan_general", Picked(2, general));
    DriveProfile im3d;
    im3d.firmwareRevision = "QN5870_FWIM3D";
    Bytes layered = BuildCardInfo(im3d);
    layered.resize(1024 + 512);  // a failed bitmap of zeros
    const Bytes tables = OrphanTable(im3d, kOrphanKeyRemap);
    layered.insert(layered.end(), tables.begin(), tables.end());
    // Pick 3 reaches the target's IM3D branch, which reads card info, failed bitmap and remap
    // table in that order.
    Seed("firmware_records", "orphan_im3d", Picked(3, layered));
  }

  // Farm files as shipped, with fault descriptions after them.
  for (const char* farm : {"default.json", "lab8.json", "diag_healthy.json"}) {
    // The bytes after the separator are the fault description text, spelled out byte by byte.
    Seed("sim_config", farm,
         Join(FromFile(std::string("sim/") + farm),
              {'f', 'a', 'i', 'l', '-', 't', 'r',  'a', 'n', 's', 'f', 'e', 'r',
               '=', '3', ',', '2', '@', '1', '\n', 'h', 'a', 'n', 'g', '@', '2'}));
  }

  // The ROM-debug chain's files (parameter and seed lengths first), and an MP ISP image.
  {
    const Bytes param = ParameterTableFile(isp), seed = SeedTableFile();
    const Bytes romDebug = LoaderImageFile(LoaderKind::RomDebug, kRomDebugLoadAddress, 4096);
    // The header holds the parameter and seed file lengths as 16-bit values, low byte first, then
    // a fifth byte, 0 here and 1 for the MP image; the three files follow back to back.
    Bytes chain{static_cast<uint8_t>(param.size()), static_cast<uint8_t>(param.size() >> 8),
                static_cast<uint8_t>(seed.size()), static_cast<uint8_t>(seed.size() >> 8), 0};
    for (const Bytes* part : {&param, &seed, &romDebug}) {
      chain.insert(chain.end(), part->begin(), part->end());
    }
    Seed("boot_files", "rom_debug", chain);
    Bytes mp{0, 0, 0, 0, 1};
    const Bytes image = LoaderImageFile(LoaderKind::MpIsp, kMpIspLoadAddress, 4096);
    mp.insert(mp.end(), image.begin(), image.end());
    Seed("boot_files", "mpisp", mp);
  }

  // Each flow on each code mode with real replies (no bytes to XOR) and with a few flipped.
  for (uint8_t flow = 0; flow < 13; ++flow) {
    // Two-byte seeds leave replyXor empty, so the drive's replies reach the flows unchanged; mode
    // 0 to 3 covers each entry of the target's modes table.
    for (uint8_t mode = 0; mode < 4; ++mode) {
      Seed("drive_replies", "flow" + std::to_string(flow) + "_mode" + std::to_string(mode),
           Bytes{flow, mode});
    }
    // The XOR bytes start at the third input byte, so 0x80 flips bit 7 of reply byte 4 and 0x01
    // flips bit 0 of reply byte 14.
    Seed("drive_replies", "flow" + std::to_string(flow) + "_noise",
         Bytes{flow, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01});
  }
  {
    // A drive that took host writes and a raw page write: its drive.bin and one page file.
    SimDrive drive(isp);
    const Bytes sectors(8 * 512, 0xA7);
    // Pokes LBAs 0 to 63 eight sectors at a time, every 512-byte sector filled with 0xA7.
    for (uint32_t lba = 0; lba < 64; lba += 8) {
      for (uint32_t i = 0; i < 8; ++i) drive.PokeSector(lba + i, sectors.data() + i * 512);
    }
    const auto pages = SimDriveState::TakeTouchedPages(drive);
    Seed("sim_state", "drive", EncodeDriveState(SimDriveState::Capture(drive)));
    // A page seed is only written when some page was touched; its leading 'P' precedes the encoded
    // page.
    if (!pages.empty()) {
      Bytes page{'P'};
      const Bytes encoded = EncodePageState(pages.front());
      page.insert(page.end(), encoded.begin(), encoded.end());
      Seed("sim_state", "page", page);
    }
  }
  // A command trace as --trace writes it: a lone transfer, then an exchange with two transfers.
  const std::string trace =
      "{\"dir\":\"in\",\"drive\":\"PHYSICALDRIVE1\",\"duration_ns\":900,\"length\":512,"
      "\"lba\":0,\"sectors\":1,\"ok\":true,\"route\":\"direct ATA\",\"t_us\":3,"
      "\"task_file\":\"0001000000E0C8\",\"previous_task_file\":\"00000000000000\","
      "\"ata_flags\":19,\"registers\":\"0001000000E050\",\"data\":\"00FF\",\"seq\":1,"
      "\"type\":\"transfer\"}\n"
      "{\"seq\":2,\"type\":\"exchange\",\"drive\":\"PHYSICALDRIVE1\",\"command\":\"ReadFlash\","
      "\"params\":[[\"block\",\"0x0010\"]],\"command_lba\":21930,\"block\":\"F00A0010\","
      "\"result\":-30,\"restore_failed\":true,\"t_us\":5,\"duration_ns\":70000,\"transfers\":["
      "{\"role\":\"key 1\",\"drive\":\"PHYSICALDRIVE1\",\"route\":\"ATA PASS-THROUGH(16)\","
      "\"dir\":\"in\",\"length\":512,\"lba\":170,\"sectors\":1,"
      "\"cdb\":\"85152E0000000100AA00000000E0C800\",\"ok\":true,\"request_status\":1,"
      "\"scsi_status\":2,\"sense\":\"720000000000000E090C\",\"t_us\":6,\"duration_ns\":100},"
      "{\"role\":\"restore\",\"drive\":\"PHYSICALDRIVE1\",\"route\":\"SCSI\",\"dir\":\"out\","
      "\"length\":512,\"lba\":21930,\"sectors\":1,\"cdb\":\"2A04000055AA00000100\",\"ok\":false,"
      "\"request_status\":4,\"scsi_status\":0,\"os_error\":23,\"t_us\":9,\"duration_ns\":50}]}\n";
  Seed("trace_jsonl", "trace", Bytes(trace.begin(), trace.end()));
  // Exits 1 if any data file was unreadable or any seed failed to write, although every seed is
  // still attempted.
  return ok ? 0 : 1;
}
