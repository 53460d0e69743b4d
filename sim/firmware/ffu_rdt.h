// The firmware's logs of its own field updates (FFU) and burn-in test (RDT), as the factory image
// holds them.
// - FFU: record pages in the top WPRO block (the first the system area meets counting down from
//   its last block), on channel 0 and the last CE, every plane. Each new attempt rewrites the log
//   one page further on, so the newest page is the highest; an older page lacks the newest record.
// - RDT: one record of 160 KiB at the head of the system block position kSimRdtSystemIndex,
//   spread over its first pages (strong-page numbering, every page the same position).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/nand/sim_nand.h"
#include "sim/sim_platform.h"

namespace talvo::sim {

constexpr uint8_t kSpareFfuPage = 0x2A;  // at spare byte 0
constexpr uint16_t kSimFfuPage = 8;      // the newest FFU page; the one before holds the older log
constexpr size_t kFfuRecordsAt = 16;
constexpr size_t kFfuRecordBytes = 32;

// The system block index of the RDT record: the position after the CardInfo system blocks.
constexpr uint8_t kSimRdtSystemIndex = 0x0D;
constexpr size_t kRdtRecordBytes = 0x28000;
constexpr size_t kRdtFailuresAt = 0x8001;
constexpr size_t kRdtFailureBytes = 16;
// The test settings and outcome the record carries besides its failures.
constexpr uint8_t kSimRdtMaxTemperature = 55;
constexpr uint16_t kSimRdtRunHours = 72;
constexpr uint16_t kSimRdtRunSeconds = 1234;
constexpr uint16_t kSimRdtTotalFailTh = 5, kSimRdtEraseFailTh = 2, kSimRdtProgramFailTh = 3,
                   kSimRdtReadFailTh = 2;
constexpr uint8_t kSimRdtTemperatureTh = 70;

// The WPRO block that holds the FFU pages; false when the drive has no FFU page.
bool FfuBlock(const DriveProfile& profile, uint16_t& block);

// The FFU page of `records` as the firmware writes it: count, then 32-byte records.
std::vector<uint8_t> BuildFfuPage(const std::vector<SimFfuRecord>& records, size_t dataBytes);

// The whole RDT record (kRdtRecordBytes) of the profile.
std::vector<uint8_t> BuildRdtRecord(const DriveProfile& profile);

// The factory content of `a` when it is an FFU or RDT page: `data` (dataBytes, the plane page)
// and `spare` (512 bytes) are filled. False, touching neither, for any other page.
bool FfuRdtFactoryPage(const DriveProfile& profile, const SimNand& nand, const NandAddress& a,
                       size_t dataBytes, std::vector<uint8_t>& data, std::vector<uint8_t>& spare);

}  // namespace talvo::sim
