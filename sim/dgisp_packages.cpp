#include "sim/dgisp_packages.h"

#include <filesystem>
#include <fstream>
#include <map>

#include "sim/firmware_records.h"

namespace talvo::sim {

uint32_t PackageLoadAddress(const std::string& fileName) {
  return fileName == "DgISP_ReadChunkEcc.bin" ? 0xE400 : kDgIspLoadAddress;
}

const std::vector<std::string>& DgIspPackageNames() {
  static const std::vector<std::string> kNames = {
      "DgISP_VendorCmd.bin",        "DgISP_FlashCmd.bin",    "DgISP_TlcWriCmd.bin",
      "DgISP_TranLba2Pba.bin",      "DgISP_ReadBadInfo.bin", "DgISP_ReadChunkEcc.bin",
      "DgISP_ReadDistribution.bin", "DgISP_MergeS2T.bin",    "DgISP_SndkPMIC.bin",
  };
  return kNames;
}

std::string PackageServing(uint8_t op) {
  static const std::map<uint8_t, std::string> kTable = {
      // The base firmware: identification, memory access, code loading and reset.
      {0x04, ""},
      {0x20, ""},
      {0x2A, ""},
      {0x2B, ""},
      {0x27, ""},
      {0x28, ""},
      {0x2C, ""},
      {0x3F, "DgISP_VendorCmd.bin"},
      {0x3E, "DgISP_VendorCmd.bin"},
      {0x23, "DgISP_VendorCmd.bin"},
      {0x42, "DgISP_VendorCmd.bin"},
      {0x47, "DgISP_VendorCmd.bin"},
      {0xA7, "DgISP_VendorCmd.bin"},
      {0x0A, "DgISP_FlashCmd.bin"},
      {0x0B, "DgISP_TlcWriCmd.bin"},
      {0x0C, "DgISP_TlcWriCmd.bin"},
      {0x41, "DgISP_TranLba2Pba.bin"},
      {0x43, "DgISP_ReadBadInfo.bin"},
      {0x46, "DgISP_ReadChunkEcc.bin"},
      {0x25, "DgISP_ReadDistribution.bin"},
      {0x0D, "DgISP_MergeS2T.bin"},
      {0xC1, "DgISP_SndkPMIC.bin"},
      {0xC0, "DgISP_SndkPMIC.bin"},
      // Failure-analysis commands (sim/firmware/scripted_commands.cpp).
      {0xB0, ""},
      {0xB1, "DgISP_VendorCmd.bin"},
      {0xB2, ""},
      {0xB3, ""},
      {0xB4, ""},
      {0xB5, ""},
  };
  auto it = kTable.find(op);
  return it == kTable.end() ? "?" : it->second;
}

std::vector<uint8_t> DgIspPackageImage(const std::string& fileName, const std::string& revision) {
  std::vector<uint8_t> image(kDgIspImageSize, 0);
  // A recognisable head (as a code image has a vector table), then bytes that differ per package
  // and per revision so that one package can never pass for another.
  const std::string head = "DGISP:" + fileName + ":" + revision;
  for (size_t i = 0; i < head.size() && i < 64; ++i) image[i] = head[i];
  uint64_t state = StableHash(fileName + "@" + revision);
  for (size_t i = 64; i < image.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    image[i] = static_cast<uint8_t>(state);
  }
  return image;
}

std::vector<uint8_t> DgIspPackageFile(const std::string& fileName, const std::string& revision) {
  // Image, version, then 16 reserved bytes: the version then sits both at 3072 (where the
  // package loader reads it) and 32 bytes before the end (where the image loader reads it), so the
  // packages that both loaders use pass either check.
  std::vector<uint8_t> file = DgIspPackageImage(fileName, revision);
  const auto version = RevisionField(revision);
  file.insert(file.end(), version.begin(), version.end());
  file.insert(file.end(), 16, 0);
  return file;
}

bool WriteDgIspPackages(const std::string& programFolder, const std::string& revision) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The folder is named by the revision text up to its first NUL, at most 16 characters; a
  // revision that would name a path instead of one folder is refused.
  const std::string folderName = revision.substr(0, std::min<size_t>(revision.find('\0'), 16));
  if (folderName.empty() || folderName == "." || folderName == ".." ||
      folderName.find_first_of("/\\") != std::string::npos) {
    return false;
  }
  const fs::path folder = fs::path(programFolder) / folderName;
  fs::create_directories(folder, ec);
  if (ec) return false;
  auto write = [](const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  };
  for (const std::string& name : DgIspPackageNames()) {
    if (!write(folder / name, DgIspPackageFile(name, revision))) return false;
  }
  return write(fs::path(programFolder) / "DgISP_ReadChunkEcc.bin",
               DgIspPackageFile("DgISP_ReadChunkEcc.bin", revision));
}

}  // namespace talvo::sim
