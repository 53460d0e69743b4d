// The host-level area of the simulated firmware: controller memory reads and writes within the
// controller's memory map (vendor 0x2A / 0x2B), the PMIC voltages (0xC1 read, 0xC0 setup, served
// by DgISP_SndkPMIC.bin), and ATA DOWNLOAD MICROCODE with the image check and the firmware
// revision it installs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_drive_impl.h"

namespace talvo::sim {

// The regions of controller memory a memory command may address: SRAM (code and data, the DgISP
// load addresses), the DRAM buffer and the register space. A transfer must lie inside one region.
bool InControllerMemoryMap(uint32_t address, uint64_t length);

// A firmware image the simulated drive accepts. Its first 512-byte block is the header: bytes
// 0..7 "QN5870FW", 8..15 the ATA firmware revision it installs (space padded), 16..19 the image
// length in blocks (header included, little-endian), 20..23 the 32-bit sum of every byte after the
// header (little-endian). `blocks` is at least 2.
constexpr char kMicrocodeMagic[] = "QN5870FW";
std::vector<uint8_t> BuildMicrocodeImage(const std::string& ataRevision, uint32_t blocks);

// DOWNLOAD MICROCODE (0x92 PIO, 0x93 DMA) as the ATA command set of the drive runs it.
AtaExecResult HostDownloadMicrocode(SimDrive::Impl& drive, const AtaRegs& regs, AtaDir dir,
                                    const uint8_t* data, uint32_t length, AtaOut& out);

// The area's vendor commands (see firmware_area.h).
std::optional<IoResult> HostDataIn(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                                   std::vector<uint8_t>& reply);
std::optional<IoResult> HostDataOut(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                                    const uint8_t* in);

}  // namespace talvo::sim
