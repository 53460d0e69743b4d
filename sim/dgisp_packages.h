// The diagnostic code packages of the simulated firmware: which package serves which vendor
// command in ISP mode, the package images, and writing them where the tool looks for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::sim {

constexpr uint32_t kDgIspLoadAddress = 0xF400;
constexpr uint32_t kDgIspImageSize = 3072;

// Where a package's code runs: the chunk-ECC image is downloaded by the image loader, in its plain
// form, to 0xE400; every other package by the package loader to 0xF400.
uint32_t PackageLoadAddress(const std::string& fileName);

// Every package file name, in a fixed order.
const std::vector<std::string>& DgIspPackageNames();

// The package that serves a vendor sub-opcode in ISP mode: empty when the base firmware serves it
// itself, nullptr-like "?" when no package knows the command.
std::string PackageServing(uint8_t subOpcode);

// The 3072-byte code image of a package, derived from its file name and the firmware revision.
std::vector<uint8_t> DgIspPackageImage(const std::string& fileName, const std::string& revision);

// The whole package file (3104 bytes): image, the 16-byte version field (CardInfo bytes
// 512..527) at 3072, and 16 reserved bytes, so the version also lies 32 bytes before the end.
std::vector<uint8_t> DgIspPackageFile(const std::string& fileName, const std::string& revision);

// Writes <programFolder>/<revision>/DgISP_*.bin for every package, and a copy of the chunk-ECC
// image in the program folder itself (the chunk-ECC tool looks for it there before it loads the
// revision's copy). False when a file cannot be written.
bool WriteDgIspPackages(const std::string& programFolder, const std::string& revision);

}  // namespace talvo::sim
