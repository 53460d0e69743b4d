// The recovery files of the simulated drives, laid out as the tool and an MP tool package keep
// them: written beside the programs at build time, and by tests into their own folders.
#include <cstdio>
#include <filesystem>

#include "core/util/file_io.h"
#include "sim/firmware/boot_area.h"
#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

std::string Hex(const char* fmt, int value) {
  char text[16];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

bool Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return !ec && core::WriteWholeFile(path.string(), bytes).empty();
}

}  // namespace

std::string ParameterTableFolder(const DriveProfile& profile) {
  const auto block = BuildFlashIdBlock(profile);
  const uint8_t* id = &block[48];
  std::string vendor = "Unknown";
  switch (id[0]) {
    case 0x2C:
      vendor = "Micron";
      break;
    case 0x45:
      vendor = "SanDisk";
      break;
    case 0x98:
      vendor = "Toshiba";
      break;
    case 0xAD:
      vendor = "Hynix";
      break;
    case 0xEC:
      vendor = "Samsung";
      break;
  }
  std::string folder = "DataBase/Parameter Table/" + vendor + "/";
  for (int i = 0; i < 6; ++i) folder += Hex(i ? " %02X" : "%02X", id[i]);
  // The masks print as signed bytes widened to 32 bits: CE map 0xFF is "FFFFFFFF".
  folder += "/ChMap " + Hex("%X", static_cast<int8_t>(profile.channelMask & 0x0F));
  folder += "/CeMap " + Hex("%X", static_cast<int8_t>(profile.ceMask));
  return folder;
}

bool WriteBootFiles(const std::string& programFolder, const std::vector<DriveProfile>& profiles) {
  namespace fs = std::filesystem;
  const fs::path home(programFolder);
  const auto mpIsp = LoaderImageFile(LoaderKind::MpIsp, kMpIspLoadAddress, kMpIspCodeLength);
  const auto romDebug =
      LoaderImageFile(LoaderKind::RomDebug, kRomDebugLoadAddress, kRomDebugCodeLength);
  const auto seed = SeedTableFile();
  bool ok = Write(home / "DataBase/SeedTab.bin", seed) &&
            Write(home / "Firmware/5870/MPISP5870.bin", mpIsp) &&
            Write(home / "Firmware/5870/MPISP5870_ROMDEBUG.bin", romDebug);
  for (const DriveProfile& p : profiles) {
    ok = ok && Write(home / ParameterTableFolder(p) / "QN5870ParaTab.bin", ParameterTableFile(p));
  }
  // The MP tool package is made for one flash type: that of the first drive.
  const fs::path package = home / kSimMpToolFolder;
  if (!profiles.empty()) {
    ok = ok && Write(package / "Linux File/ParamTable.bin", ParameterTableFile(profiles.front()));
  }
  ok = ok && Write(package / "Linux File/SeedTable.bin", seed) &&
       Write(package / "Firmware/5870/MPISP5870_ROMDEBUG.bin", romDebug) &&
       Write(package / "Firmware/5870/MPISP5870.bin", mpIsp);
  std::error_code ec;
  fs::create_directories(package / "Dll", ec);
  return ok && !ec;
}

}  // namespace talvo::sim
