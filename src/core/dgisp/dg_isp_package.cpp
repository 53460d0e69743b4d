#include "core/dgisp/dg_isp_package.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "core/util/file_io.h"
#include "core/util/format.h"
#include "core/util/ini_file.h"

namespace talvo::core {

namespace {

constexpr size_t kRevisionOffset = 512;
constexpr size_t kVersionLength = 16;

// A text field of a firmware record: at most `maxLength` characters, ending at the first NUL.
std::string TextField(const uint8_t* p, size_t maxLength) {
  size_t n = 0;
  while (n < maxLength && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Folder names come from the drive and from OEMMapping.ini: they must name a folder inside the
// program's folder, so anything that could climb out of it is treated as a missing file.
bool IsPlainName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name != "." && name != "..";
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void ShowError(AppState& state, const std::string& text) {
  state.ui->MessageBox(text, "Error", MsgIcon::Error, MsgButtons::Ok);
}

}  // namespace

bool LoadDgIspPackage(AppState& state, const std::string& fileName, int entry) {
  if (entry < 0 || entry >= kMaxDevices) return false;
  QN5870RB& controller = state.DeviceTable[entry];
  state.CurrentController = &controller;
  uint8_t mode = kCodeModeRom;
  controller.GetCodeMode(mode);
  state.CodeModes[entry] = mode;
  // ROM code, MPISP and ROM debug serve every command themselves.
  if (mode != kCodeModeIsp) return true;

  auto& fwInfo = state.FwInfoTables[entry];
  if (controller.ReadFwInfo(fwInfo.data()) != kResultOk) return false;
  const uint8_t* version = fwInfo.data() + kRevisionOffset;
  const std::string revision = TextField(version, kVersionLength);
  const std::string path = state.programFolder + "/" + revision + "/" + fileName;
  if (!IsPlainName(revision) || !IsRegularFile(path)) {
    ShowError(state, format("It can't open %s", path.c_str()));
    return false;
  }

  // The image is the first six sectors of the file, the version the 16 bytes after it; a short
  // file leaves the rest zero.
  std::vector<uint8_t> file(kDgIspImageSize + kVersionLength, 0);
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      ShowError(state, format("It can't open %s", path.c_str()));
      return false;
    }
    in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  if (std::memcmp(file.data() + kDgIspImageSize, version, kVersionLength) != 0) {
    ShowError(state, format("%s no match ISP version", fileName.c_str()));
    return false;
  }

  std::vector<uint8_t> memory(kDgIspImageSize);
  const uint32_t sectors = kDgIspImageSize / kSectorSize;
  if (controller.ReadMemory(kDgIspLoadAddress, sectors, memory.data()) != kResultOk) return false;
  if (std::memcmp(memory.data(), file.data(), kDgIspImageSize) == 0) return true;
  if (controller.WriteMemory(kDgIspLoadAddress, sectors, file.data()) != kResultOk) return false;
  if (controller.ReadMemory(kDgIspLoadAddress, sectors, memory.data()) != kResultOk) return false;
  return std::memcmp(memory.data(), file.data(), kDgIspImageSize) == 0;
}

bool LoadDgIspImage(AppState& state, const std::string& fileName, uint8_t* buffer,
                    size_t bufferSize, uint32_t& loadAddress) {
  const int entry = state.SelectedDeviceIndex;
  if (entry < 0 || entry >= kMaxDevices) return false;
  const uint8_t* fwInfo = state.FwInfoTables[entry].data();
  const uint8_t* identify = state.IdentifyTables[entry].data();

  const std::optional<IniFile> mapping = IniFile::Load(state.programFolder + "/OEMMapping.ini");

  // Firmware revision of the IDENTIFY data (words 23..26, ATA string order).
  char r[8];
  for (int i = 0; i < 8; i += 2) {
    r[i] = static_cast<char>(identify[46 + i + 1]);
    r[i + 1] = static_cast<char>(identify[46 + i]);
  }
  const std::string folder = TextField(fwInfo + kRevisionOffset, 12);
  const bool sandisk = std::memcmp(fwInfo + 416, "SNDK", 4) == 0;

  std::string path;
  bool plain = IsPlainName(folder);
  if (sandisk && r[0] == 'P') {
    const std::string family = format("%c%c%c", r[0], r[1], r[2]);
    plain = plain && IsPlainName(family);
    path = format("%s/%s/%s/%s", state.programFolder.c_str(), folder.c_str(), family.c_str(),
                  fileName.c_str());
  } else if (!sandisk || r[0] != 'Z') {
    path = format("%s/%s/%s", state.programFolder.c_str(), folder.c_str(), fileName.c_str());
  } else {
    const std::string section = format("%c%c%c", r[0], r[6], r[7]);
    if (mapping && mapping->SectionExists(section)) {
      const std::string oem = mapping->ReadString(section, "OEM_FWVer", "");
      plain = plain && IsPlainName(oem);
      path = format("%s/%s/%s/%s", state.programFolder.c_str(), folder.c_str(), oem.c_str(),
                    fileName.c_str());
    } else {
      // No mapping for this family: the path names only the program's folder, which is no file.
      path = state.programFolder + "/";
    }
  }
  std::optional<std::vector<uint8_t>> file;
  if (plain && IsRegularFile(path)) {
    // A file far larger than any image is refused before it is read into memory.
    std::vector<uint8_t> bytes;
    const std::string error = ReadWholeFile(path, kMaxRecordFileSize, bytes);
    if (!error.empty()) {
      ShowError(state, error);  // names the file and why: too large, or a read error
      return false;
    }
    file = std::move(bytes);
  }
  if (!file) {
    ShowError(state, format("It can't open %s", path.c_str()));
    return false;
  }

  size_t imageOffset = 0;
  if (file->size() >= 11 && std::memcmp(file->data(), "DGISPHEADER", 11) == 0) {
    imageOffset = std::min<size_t>(1024, file->size());
    loadAddress = file->size() >= 20
                      ? (uint32_t{(*file)[16]} | (uint32_t{(*file)[17]} << 8) |
                         (uint32_t{(*file)[18]} << 16) | (uint32_t{(*file)[19]} << 24))
                      : 0;
  } else {
    loadAddress = kDgIspPlainImageLoadAddress;
  }
  const size_t imageLength = file->size() - imageOffset;
  if (imageLength > bufferSize) {
    ShowError(state, format("%s is too large: %zu bytes, at most %zu", fileName.c_str(),
                            imageLength, bufferSize));
    return false;
  }
  if (imageLength > 0) std::memcpy(buffer, file->data() + imageOffset, imageLength);
  // The version sits 32 bytes before the end; an image too short to hold it matches nothing.
  if (imageLength < 32 ||
      std::memcmp(buffer + imageLength - 32, fwInfo + kRevisionOffset, kVersionLength) != 0) {
    ShowError(state, format("%s no match ISP version", fileName.c_str()));
    return false;
  }
  return true;
}

}  // namespace talvo::core
