/*
 * Handles the data-in and data-out vendor commands of the scripted-commands area, which is
 * registered as kScriptedCommandsArea. Each handler reads its parameters from the drive's current
 * command block and fills or consumes the transfer buffer. The two scratch commands share
 * ScratchRange, so reads and writes check the same bounds and map to the same memory. An op the
 * area does not know returns nullopt, leaving it to other areas.
 */
#include "sim/firmware/scripted_commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/firmware_records.h"

namespace talvo::sim {
namespace {

void PutText(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t width) {
  // The text is copied up to `width` bytes and never past the reply. Shorter text leaves the
  // remaining bytes as they were.
  for (size_t i = 0; i < width && i < text.size() && at + i < b.size(); ++i) b[at + i] = text[i];
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The scratch sectors [first, first + count) must lie inside the buffer.
bool ScratchRange(const uint8_t* block, uint32_t count, uint32_t& address) {
  // The first scratch sector is big-endian in bytes 2 and 3. For example, first 10 with count 4
  // needs at least 14 scratch sectors.
  const uint32_t first = Be16(&block[2]);
  if (first + count > kFaScratchSectors) return false;
  address = kFaScratchAddress + first * 512u;
  return true;
}

std::optional<IoResult> DataIn(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                               std::vector<uint8_t>& reply) {
  const DriveProfile& p = drive.profile;
  const uint8_t* block = drive.block.data();
  switch (op) {
    case kOpFaFirmwareInfo: {
      // Revision, running code, ATA revision, serial and the flash population.
      const FlashGeometry g = GeometryOf(p);
      PutText(reply, 0, p.firmwareRevision, 16);
      // The one-byte fields at 16 to 21 are written only when the reply holds at least 32 bytes.
      if (reply.size() >= 32) {
        reply[16] = drive.codeMode;
        reply[17] = g.channels;
        reply[18] = g.ces;
        reply[19] = g.planes;
        reply[20] = p.channelMask & 0x0F;
        reply[21] = p.ceMask;
      }
      PutText(reply, 32, p.ataFirmwareRevision, 8);
      PutText(reply, 48, p.serial, 20);
      return IoResult::Ok;
    }
    case kOpFaThermal: {
      // Sensor 0 is the controller, 1.. the NAND packages; readings differ per drive and sensor.
      const uint8_t sensor = block[2];
      if (sensor > 4) return IoResult::Aborted;
      // The readings depend only on the serial and the sensor number.
      const uint64_t h = StableHash(p.serial + "/thermal" + std::to_string(sensor));
      if (reply.size() >= 8) {
        reply[0] = sensor;
        // The current reading falls in 35 to 64, and the highest seen is 5 to 24 above it. The
        // throttle count is 0 to 6.
        reply[1] = static_cast<uint8_t>(35 + h % 30);                   // now, degrees C
        reply[2] = static_cast<uint8_t>(reply[1] + 5 + (h >> 8) % 20);  // highest seen
        reply[3] = static_cast<uint8_t>(sensor == 0 ? 105 : 85);        // throttle limit
        const uint16_t throttles = static_cast<uint16_t>((h >> 16) % 7);
        reply[4] = static_cast<uint8_t>(throttles >> 8);  // big-endian, as the sensor reports
        reply[5] = static_cast<uint8_t>(throttles);
      }
      return IoResult::Ok;
    }
    case kOpFaReadScratch: {
      uint32_t address;
      if (!ScratchRange(block, count, address)) return IoResult::Aborted;
      drive.MemRead(address, reply.data(), count * 512u);
      return IoResult::Ok;
    }
    case kOpFaEchoBlock:
      // At most 512 bytes of the command block come back, fewer if the reply is shorter.
      std::copy_n(drive.block.begin(), std::min<size_t>(reply.size(), 512), reply.begin());
      return IoResult::Ok;
    case kOpFaRomDebugStatus:
      // Answered only in code mode 3; any other mode aborts.
      if (drive.codeMode != 3) return IoResult::Aborted;
      PutText(reply, 0, "ROMDE", 8);
      PutText(reply, 16, p.firmwareRevision, 16);
      return IoResult::Ok;
    default:
      return std::nullopt;
  }
}

std::optional<IoResult> DataOut(SimDrive::Impl& drive, uint8_t op, uint32_t count,
                                const uint8_t* in) {
  if (op != kOpFaWriteScratch) return std::nullopt;
  uint32_t address;
  if (!ScratchRange(drive.block.data(), count, address)) return IoResult::Aborted;
  drive.MemWrite(address, in, count * 512u);
  return IoResult::Ok;
}

}  // namespace

const FirmwareArea kScriptedCommandsArea = {"scripted commands", DataIn, DataOut};

}  // namespace talvo::sim
