/*
 * Builds the factory content of the FFU log pages and the RDT burn-in record from the drive
 * profile, and returns a page of it when a flash address matches. FfuRdtFactoryPage is the entry
 * point. It finds the FFU block through FfuBlock and renders the log with BuildFfuPage, or it
 * finds the RDT block through the flash's system-block table and slices one page out of the whole
 * record, which BuildRdtRecord rebuilds on each call. DefaultFfuRecords and DefaultRdtFailures
 * supply sample logs.
 */
#include "sim/firmware/ffu_rdt.h"

#include <algorithm>
#include <cstring>

#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

// Every multi-byte field of the FFU page and the RDT record goes through these little-endian
// writers.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// Versions are kept as the firmware's 16-bit words hold them: the two bytes of each swapped.
void PutVersion(std::vector<uint8_t>& b, size_t at, const std::string& text) {
  // i ^ 1 swaps each byte pair, so "AB" is stored as B then A. Text past 8 bytes is dropped, and
  // shorter text leaves zeros.
  for (size_t i = 0; i < 8 && i < text.size(); ++i) b[at + (i ^ 1)] = static_cast<uint8_t>(text[i]);
}

// The older FFU page: the log before the newest attempt.
constexpr uint16_t kSimOlderFfuPage = kSimFfuPage - 1;

}  // namespace

std::vector<SimFfuRecord> DefaultFfuRecords() {
  std::vector<SimFfuRecord> records;
  records.push_back({"SIMFW095", "SIMFW090", 12, 3, 0x0E, 1, 0x00});
  uint32_t hours = 40, count = 9;
  // A failed attempt for each reason the firmware names, and one reason it does not.
  for (uint8_t reason : {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA5}) {
    records.push_back({"SIMFW100", "SIMFW095", hours, count, 0x07, 0, reason});
    // Each failure lands 31 hours and two power-ons after the one before, so the final success,
    // the twelfth record, carries 350 hours and count 29.
    hours += 31;
    count += 2;
  }
  records.push_back({"SIMFW100", "SIMFW095", hours, count, 0x0E, 1, 0x00});
  return records;
}

std::vector<SimRdtFailure> DefaultRdtFailures() {
  return {
      {0, 0, 0, 0, 0, 0, 0x00, 0x0123, 0x0000, 45, 0},  // erase, SLC, CH0 CE0
      {1, 2, 1, 1, 0, 1, 0x00, 0x0456, 0x0012, 50, 2},  // program, TLC, CH1 CE1
      {2, 2, 2, 0, 0, 0, 0xFE, 0x0789, 0x0100, 52, 0},  // read, TLC, CH2 CE0, uncorrectable
      {2, 2, 2, 0, 0, 0, 0x48, 0x0789, 0x0101, 53, 0},  // the same block again: counted once
      {2, 3, 3, 1, 1, 1, 0x50, 0x0ABC, 0x0033, 48, 1},  // read, MLC, CH3 CE1, LUN 1
      {1, 0, 1, 0, 0, 0, 0x00, 0x0200, 0x0004, 47, 0},  // program, SLC, CH1 CE0
  };
}

bool FfuBlock(const DriveProfile& profile, uint16_t& block) {
  if (!profile.ffuPage || profile.wproKeys.empty()) return false;
  // The block of the last WPRO key: with three keys, kSimWproBlock + 2.
  block = static_cast<uint16_t>(kSimWproBlock + profile.wproKeys.size() - 1);
  return true;
}

std::vector<uint8_t> BuildFfuPage(const std::vector<SimFfuRecord>& records, size_t dataBytes) {
  std::vector<uint8_t> page(dataBytes, 0);
  // Only whole 32-byte records after the 16-byte head fit, so 4096 data bytes hold (4096 - 16) /
  // 32 = 127, and a page smaller than the head holds none.
  const size_t fit = dataBytes < kFfuRecordsAt ? 0 : (dataBytes - kFfuRecordsAt) / kFfuRecordBytes;
  const size_t n = std::min(records.size(), fit);
  Put32(page, 0, static_cast<uint32_t>(n));
  for (size_t k = 0; k < n; ++k) {
    const SimFfuRecord& r = records[k];
    const size_t at = kFfuRecordsAt + kFfuRecordBytes * k;
    PutVersion(page, at, r.newVersion);
    PutVersion(page, at + 8, r.oldVersion);
    Put32(page, at + 16, r.powerOnHours);
    Put32(page, at + 20, r.powerOnCount);
    page[at + 24] = r.mode;
    page[at + 25] = r.result;
    page[at + 26] = r.reason;
  }
  return page;
}

std::vector<uint8_t> BuildRdtRecord(const DriveProfile& p) {
  std::vector<uint8_t> r(kRdtRecordBytes, 0);
  std::memcpy(r.data(), "RDT@", 4);
  uint16_t erase = 0, program = 0, read = 0;
  for (const SimRdtFailure& f : p.rdtFailures) {
    // A failure of any other type counts in no class but still counts in listed.
    erase += f.type == 0;
    program += f.type == 1;
    read += f.type == 2;
  }
  // 8192 entries of 16 bytes from 0x8001 put byte 14 of the last entry at 0x27FFF, the record's
  // final byte, so the cap keeps every entry inside the record.
  const uint16_t listed = static_cast<uint16_t>(std::min<size_t>(p.rdtFailures.size(), 8192));
  const uint16_t total = p.rdtTotalFailCount.value_or(listed);
  uint16_t error = 0;
  // With the six DefaultRdtFailures and no total set (1 erase, 2 program, 3 read), the total of 6
  // sets 0x0010 and 3 reads set 0x0080.
  if (total > kSimRdtTotalFailTh) error |= 0x0010;
  if (erase > kSimRdtEraseFailTh) error |= 0x0020;
  if (program > kSimRdtProgramFailTh) error |= 0x0040;
  if (read > kSimRdtReadFailTh) error |= 0x0080;
  if (kSimRdtMaxTemperature > kSimRdtTemperatureTh) error |= 0x4000;
  r[0x009] = kSimRdtMaxTemperature;
  Put16(r, 0x00A, error);
  Put16(r, 0x00C, kSimRdtRunHours);
  Put16(r, 0x00E, kSimRdtRunSeconds);
  Put16(r, 0x020, total);
  Put16(r, 0x022, erase);
  Put16(r, 0x024, program);
  Put16(r, 0x026, read);
  // The settings the test ran with.
  r[0x290] = 3;     // SLC loops
  r[0x291] = 0x87;  // erase, program, read, SLC/TLC sequence
  r[0x292] = 0x00;  // random pattern
  r[0x293] = 0x01;  // LED low active
  r[0x294] = 0x00;  // reference total bad
  r[0x295] = 40;    // SLC ECC threshold
  r[0x296] = 60;    // TLC ECC threshold
  r[0x297] = kSimRdtTemperatureTh;
  Put16(r, 0x298, kSimRdtTotalFailTh);
  Put16(r, 0x29A, kSimRdtEraseFailTh);
  Put16(r, 0x29C, kSimRdtProgramFailTh);
  Put16(r, 0x29E, kSimRdtReadFailTh);
  r[0x2A0] = 0x05;  // VDT23 and VDT40 checked
  r[0x2A1] = 0x10;
  Put16(r, 0x2A2, 0x0400);
  Put32(r, 0x2A4, 0x5AA55AA5);
  Put32(r, 0x2A8, 0x12345678);
  Put32(r, 0x2AC, 0xFFFF0000);
  r[0x2B0] = 2;  // TLC loops
  // Loop information: the failures each loop met.
  for (size_t i = 0x4000; i < 0x8000; i += 4) r[i] = static_cast<uint8_t>((i - 0x4000) / 4);
  for (size_t k = 0; k < listed; ++k) {
    const SimRdtFailure& f = p.rdtFailures[k];
    const size_t at = kRdtFailuresAt + kRdtFailureBytes * k;
    r[at] = f.type;
    r[at + 1] = f.cellMode;
    r[at + 2] = static_cast<uint8_t>(f.channel << 4 | (f.ce & 0x0F));
    r[at + 3] = static_cast<uint8_t>(f.lun << 4 | (f.plane & 0x0F));
    r[at + 4] = f.maxEcc;
    Put16(r, at + 5, f.block);
    Put16(r, at + 7, f.page);
    r[at + 9] = f.temperature;
    r[at + 14] = f.timeouts;
  }
  return r;
}

bool FfuRdtFactoryPage(const DriveProfile& profile, const SimNand& nand, const NandAddress& a,
                       size_t dataBytes, std::vector<uint8_t>& data, std::vector<uint8_t>& spare) {
  uint16_t ffuBlock = 0;
  if (FfuBlock(profile, ffuBlock) && a.block == ffuBlock && a.channel == 0 &&
      (a.page == kSimFfuPage || a.page == kSimOlderFfuPage)) {
    // The geometry's last CE, or CE 0 when it reports none.
    const uint8_t lastWay = static_cast<uint8_t>(std::max<int>(1, GeometryOf(profile).ces) - 1);
    // Returning here also skips the RDT check for this address.
    if (a.ce != lastWay) return false;
    std::vector<SimFfuRecord> records = profile.ffuRecords;
    if (a.page == kSimOlderFfuPage) {
      if (records.empty()) return false;  // nothing was logged before the only page
      records.pop_back();
    }
    data = BuildFfuPage(records, dataBytes);
    spare.assign(512, 0);
    spare[0] = kSpareFfuPage;
    spare[16] = kSpareBlockKindWpro;
    return true;
  }
  NandAddress rdt;
  if (profile.rdtRecord && nand.SystemBlockAddress(kSimRdtSystemIndex, rdt) &&
      a.block == rdt.block && a.plane == rdt.plane && a.ce == rdt.ce && a.channel == rdt.channel) {
    // Page p carries the bytes from p x dataBytes. With 16384-byte pages, the 163840-byte record
    // fills pages 0 to 9, and page 10 falls past its end.
    const size_t from = size_t{a.page} * dataBytes;
    // A zero page size would map every page to offset 0 with nothing copied, so it is refused.
    if (dataBytes == 0 || from >= kRdtRecordBytes) return false;
    const std::vector<uint8_t> record = BuildRdtRecord(profile);
    data.assign(dataBytes, 0);
    spare.assign(512, 0);
    // Bytes past the record's end in the last page it reaches stay zero.
    std::copy_n(record.begin() + from, std::min(dataBytes, kRdtRecordBytes - from), data.begin());
    return true;
  }
  return false;
}

}  // namespace talvo::sim
