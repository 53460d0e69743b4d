/*
 * Recovers ATA task-file registers from SCSI sense data. It handles descriptor format (0x72/0x73)
 * by finding the ATA status return descriptor, and fixed format (0x70/0x71) by reading fixed
 * offsets when the sense qualifies. Any other response code yields nothing.
 */
#include "core/platform/ata_sense.h"

#include <algorithm>

namespace talvo::core {

bool ParseAtaSenseRegisters(const uint8_t* sense, size_t length, AtaTaskFile& registers) {
  if (sense == nullptr || length < 8) return false;
  // Bit 7 is the valid flag, not part of the response code.
  const uint8_t responseCode = sense[0] & 0x7F;
  if (responseCode == 0x72 || responseCode == 0x73) {
    // Descriptor format: walk the descriptors for the ATA status return one (code 9).
    const size_t end = std::min<size_t>(length, 8 + static_cast<size_t>(sense[7]));
    size_t at = 8;
    while (at + 2 <= end) {
      // Each descriptor is its two header bytes plus the length in its second byte.
      const size_t descriptorLength = 2 + static_cast<size_t>(sense[at + 1]);
      if (sense[at] == 0x09 && at + 14 <= length) {
        const uint8_t* d = sense + at;
        registers.features = d[3];  // error
        registers.count = d[5];
        registers.lbaLow = d[7];
        registers.lbaMid = d[9];
        registers.lbaHigh = d[11];
        registers.device = d[12];
        registers.command = d[13];  // status
        return true;
      }
      at += descriptorLength;
    }
    return false;
  }
  if ((responseCode == 0x70 || responseCode == 0x71) && length >= 14) {
    const uint8_t asc = sense[12], ascq = sense[13];
    const bool information = asc == 0x00 && ascq == 0x1D;
    const bool cdbRejected = asc == 0x20 || asc == 0x24 || asc == 0x26;
    const bool driveError = (sense[4] & 0x21) != 0;  // ERR or DF in the status field
    // Accepted when 00/1D is present. Otherwise the drive's status must show ERR or DF and the ASC
    // must not reject the CDB.
    if (!information && (cdbRejected || !driveError)) return false;
    registers.features = sense[3];  // error
    registers.command = sense[4];   // status
    registers.device = sense[5];
    registers.count = sense[6];
    registers.lbaLow = sense[9];
    registers.lbaMid = sense[10];
    registers.lbaHigh = sense[11];
    return true;
  }
  return false;
}

}  // namespace talvo::core
