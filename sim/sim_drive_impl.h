// The device-facing side of a simulated drive: what the simulated OS hands a request to once it
// has checked the handle. Only sim/ includes this.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/platform/os_device.h"
#include "sim/firmware/host_state.h"
#include "sim/firmware/l2p.h"
#include "sim/nand/sim_nand.h"
#include "sim/sim_platform.h"

namespace talvo::sim {

// OS error numbers the simulated OS reports besides the ones the core names.
constexpr int kOsErrorInvalidHandle = 6;
constexpr int kOsErrorCrc = 23;  // data error reading or writing the medium
constexpr int kOsErrorNotSupported = 50;
constexpr int kOsErrorIoDevice = 1117;  // the device aborted the request

enum class IoResult { Ok, MediumError, Aborted, OutOfRange };
enum class AtaDir { None, In, Out };

// One ATA command as a route delivers it (48-bit high bytes in the *Hi fields).
struct AtaRegs {
  uint8_t features = 0, count = 0, lbaLow = 0, lbaMid = 0, lbaHigh = 0, device = 0, command = 0;
  uint8_t featuresHi = 0, countHi = 0, lbaLowHi = 0, lbaMidHi = 0, lbaHighHi = 0;
};
// The registers the drive returns.
struct AtaOut {
  uint8_t error = 0, count = 0, lbaLow = 0, lbaMid = 0, lbaHigh = 0, device = 0, status = 0x50;
  bool Failed() const { return status & 0x01; }
};
enum class AtaExecResult { Done, BadRequest };

struct SimDrive::Impl {
  explicit Impl(const DriveProfile& p);

  // Routes.
  core::PassThroughResult Scsi(core::ScsiPassThroughRequest& request);
  core::PassThroughResult AtaDirect(core::AtaPassThroughRequest& request);

  // ATA command set shared by the three ATA routes.
  AtaExecResult AtaExec(const AtaRegs& regs, bool ext, AtaDir dir, uint8_t* data, uint32_t length,
                        AtaOut& out);

  // Sector transfers as the firmware sees them (the vendor channel lives here).
  IoResult Read(uint32_t lba, uint32_t count, uint8_t* out);
  IoResult Write(uint32_t lba, uint32_t count, const uint8_t* in);

  // Firmware.
  bool AnswersKey() const { return profile.vendorFirmware && !profile.faults.noKey; }
  bool Serves(uint8_t subOpcode) const;
  IoResult ServeDataIn(uint32_t count, uint8_t* out);
  IoResult ServeDataOut(uint32_t count, const uint8_t* in);
  void ResetChannel() {
    keyStep = 0;
    phase = Phase::Idle;
  }

  // Plain storage: user sectors live in the flash, placed by the firmware's logical-to-physical
  // map. A write fails only when the flash has no room left for it.
  void PlainRead(uint32_t lba, uint32_t count, uint8_t* out) const;
  bool PlainWrite(uint32_t lba, uint32_t count, const uint8_t* in);
  bool StartTransfer();  // counts a sector-moving request; false when the armed fault fires
  void LogTransfer(TransferRecord::Kind kind, uint32_t lba, uint32_t count, bool ok) {
    log.push_back({kind, lba, count, ok});
  }

  // The fixed records the firmware answers from the profile, composed once per drive and again
  // after ProfileChanged(). Faults that corrupt replies (replyXor) and the code mode's placement
  // of a record act on the reply, never on these.
  const std::vector<uint8_t>& CardInfo();
  const std::vector<uint8_t>& FlashIdBlock();
  void ProfileChanged() {
    cardInfo.clear();
    flashIdBlock.clear();
  }

  // Controller memory.
  void MemRead(uint32_t address, uint8_t* data, uint32_t length) const;
  void MemWrite(uint32_t address, const uint8_t* data, uint32_t length);

  // Bridge protocol.
  void Bridge(core::ScsiPassThroughRequest& request);

  // Records composed from the profile are kept (see FlashIdBlock): whoever changes a profile field
  // after the drive is built calls ProfileChanged().
  DriveProfile profile;
  uint8_t codeMode = 2;
  std::map<uint32_t, std::vector<uint8_t>> memory;  // 4 KiB pages by address >> 12
  std::vector<TransferRecord> log;
  uint64_t userWrites = 0;
  int transfersSinceArm = 0;

  enum class Phase { Idle, Vendor, DataIn, DataOut };
  int keyStep = 0;
  Phase phase = Phase::Idle;
  std::array<uint8_t, 512> block{};
  std::vector<uint8_t> replyBuffer;             // firmware areas compose their data-in replies here
  std::vector<uint8_t> cardInfo, flashIdBlock;  // empty until first asked for
  uint32_t blockLba = 0;

  bool bridgeHasTask = false;
  bool bridgeDataIn = false;
  uint32_t bridgeLength = 0;
  AtaRegs bridgeRegs;
  AtaOut bridgeOut;
  uint32_t bridgePolls = 0;

  std::vector<MicrocodeRecord> microcode;
  HostAreaState host;  // sim/firmware/host_area.cpp

  std::vector<LoadCodeRecord> loadCodeLog;  // every LoadCode command, in order

  SimNand nand{profile};  // after `profile`, which it is built from
  SimL2p l2p{profile, nand};
};

}  // namespace talvo::sim
