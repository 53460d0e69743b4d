#include "core/controller/vrq_ssd_hba.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/trace/trace.h"
#include "core/util/format.h"

namespace talvo::core {

namespace {

uint32_t DataLength(uint32_t sectors) { return sectors * kSectorSize; }

}  // namespace

VrqSsdHba::VrqSsdHba() = default;
VrqSsdHba::~VrqSsdHba() = default;

void VrqSsdHba::SetSignature(const char* text, int32_t length) {
  std::memset(Signature1, 0, sizeof(Signature1));
  std::memset(Signature2, 0, sizeof(Signature2));
  std::strncpy(Signature1, text, sizeof(Signature1) - 1);
  std::strncpy(Signature2, text, sizeof(Signature2) - 1);
  SignatureLength = length;
}

// ---------------------------------------------------------------- device handling

bool VrqSsdHba::IsOpen() const { return device_ != nullptr && device_->IsOpen(); }

bool VrqSsdHba::OpenDevice(uint8_t tolerateLockFailure) {
  return device_ != nullptr && device_->Open(tolerateLockFailure);
}

void VrqSsdHba::CloseDevice() {
  if (device_ != nullptr) device_->Close();
}

OsHandle VrqSsdHba::GetDeviceHandle() const {
  return device_ != nullptr ? device_->GetHandle() : kInvalidHandle;
}

uint32_t VrqSsdHba::GetTransportFlags() const {
  return device_ != nullptr ? device_->GetFlags() : 0;
}

void VrqSsdHba::GetDeviceName(char* out50) const {
  std::memcpy(out50, deviceName_, sizeof(deviceName_));
}

// ---------------------------------------------------------------- sector I/O

int32_t VrqSsdHba::ReadSectors(uint32_t lba, uint32_t count, uint8_t* buffer) {
  if (device_ == nullptr) return kResultSectorIoFailed;
  bool ok = (device_->GetFlags() & kTransportAta) != 0
                ? device_->AtaReadSectors(lba, count, buffer, true)
                : device_->ScsiRead10(lba, count, buffer);
  return ok ? kResultOk : kResultSectorIoFailed;
}

int32_t VrqSsdHba::WriteSectors(uint32_t lba, uint32_t count, const uint8_t* buffer) {
  if (device_ == nullptr) return kResultSectorIoFailed;
  bool ok = (device_->GetFlags() & kTransportAta) != 0
                ? device_->AtaWriteSectors(lba, count, buffer, true)
                : device_->ScsiWrite10(lba, count, buffer);
  return ok ? kResultOk : kResultSectorIoFailed;
}

// ---------------------------------------------------------------- vendor channel

int32_t VrqSsdHba::EnterVendorMode(uint8_t* buffer512) {
  static constexpr uint32_t kKey[5] = {kKeyLba1, kKeyLba2, kKeyLba3, kKeyLba4, kStatusLba};
  static constexpr const char* kKeyRoles[5] = {"key 1", "key 2", "key 3", "key 4", "key 5"};
  for (int i = 0; i < 5; ++i) {
    trace::SetRole(kKeyRoles[i]);
    if (ReadSectors(kKey[i], 1, buffer512) != kResultOk) return -(i + 1);
  }
  const int32_t length = std::clamp<int32_t>(SignatureLength, 0, sizeof(SignatureRead));
  const int32_t offset = std::clamp<int32_t>(SignatureOffset, 0, kSectorSize - length);
  std::memcpy(SignatureRead, buffer512 + offset, length);
  // A model without an expected signature recognises nothing.
  if (length == 0) return kResultSignatureMismatch;
  if (std::memcmp(SignatureRead, Signature1, length) == 0) return kResultOk;
  if (Signature1[0] != 0 && std::memcmp(SignatureRead, Signature2, length) == 0) return kResultOk;
  return kResultSignatureMismatch;
}

namespace {

// The save read gets a few tries: a sector that cannot be read at all (a failing drive) costs
// each exchange every one of them.
constexpr int kSaveTries = 4;
// The read-back and the restore guard the person's data: they are tried again as long as the
// drive keeps answering (an error status is an answer; a vanished device is not), up to a bound
// so a drive that always refuses the write cannot hold the exchange for ever.
constexpr int kGuardTries = 16;

}  // namespace

template <typename F>
bool VrqSsdHba::Persist(int tries, F transfer) {
  for (int i = 0; i < tries; ++i) {
    if (transfer() == kResultOk) return true;
    if (device_ == nullptr || !device_->LastRequestAnswered()) return false;
  }
  return false;
}

std::string VrqSsdHba::RestoreFailedText(uint32_t lba) {
  return format("Restore of LBA 0x%X failed: the data stored there is lost", lba);
}

int32_t VrqSsdHba::ExchangeAt(uint32_t commandLba, const uint8_t* block, uint8_t* dataIn,
                              const uint8_t* dataOut, uint32_t length) {
  trace::Sink* sink = trace::Active();
  if (sink == nullptr) return ExchangeSteps(commandLba, block, dataIn, dataOut, length);
  trace::ExchangeScope scope(*sink, device_ != nullptr ? device_->GetShortName() : std::string(),
                             commandLba, block);
  DescribeLater(scope.Record());
  const int32_t result = ExchangeSteps(commandLba, block, dataIn, dataOut, length);
  scope.Finish(result, result == kResultRestoreFailed);
  return result;
}

void VrqSsdHba::DescribeLater(trace::Exchange& record) const {
  record.describe = &VrqSsdHba::DescribeRecorded;
  if (rawCommandName_ != nullptr) record.senderName = rawCommandName_;
}

void VrqSsdHba::DescribeRecorded(trace::Exchange& record) {
  if (record.block.size() != kSectorSize) return;
  const uint8_t* block = record.block.data();
  DecodedBlock decoded = DecodeVendorBlock(block);
  // A block the table knows keeps the table's name whoever sent it; one it does not know goes by
  // the name its sender gave (an FA script's command), its bytes still listed as parameters.
  if (!record.senderName.empty() && FindVendorCommand(block[0], block[1]) == nullptr) {
    decoded.name = record.senderName;
  }
  record.command = std::move(decoded.name);
  record.params = std::move(decoded.params);
}

int32_t VrqSsdHba::OpenFailed(const uint8_t* block) {
  // Nothing reached the drive, but the exchange was asked for: the trace shows it with its code.
  if (trace::Sink* sink = trace::Active()) {
    trace::ExchangeScope scope(*sink, device_ != nullptr ? device_->GetShortName() : std::string(),
                               CommandLba, block);
    DescribeLater(scope.Record());
    scope.Finish(kResultOpenFailed, false);
  }
  return kResultOpenFailed;
}

int32_t VrqSsdHba::ExchangeSteps(uint32_t commandLba, const uint8_t* block, uint8_t* dataIn,
                                 const uint8_t* dataOut, uint32_t length) {
  // The data phase may land in the block's own buffer (EraseFlashBlock, ResetCpu), so the block
  // as sent is kept for the read-back comparison.
  uint8_t sent[kSectorSize];
  std::memcpy(sent, block, kSectorSize);
  const bool hasData = dataIn != nullptr || dataOut != nullptr;
  // A zero-length data phase is skipped: an ATA count of 0 would mean 256 sectors.
  const uint32_t sectors = hasData ? (length + kSectorSize - 1) / kSectorSize : 0;
  const bool dataOutPhase = dataOut != nullptr && sectors > 0;

  // A drive that stores the block as data also stores a data-out phase at the command LBA, so
  // the save covers every sector such a phase can overwrite.
  const uint32_t saveCount = dataOutPhase ? sectors : 1;
  std::vector<uint8_t> save(static_cast<size_t>(saveCount) * kSectorSize);
  // A command LBA that cannot be read in normal mode (the failing drive an engineer most needs to
  // reach) does not stop the exchange; with nothing valid to put back, nothing is restored.
  trace::SetRole("save");
  const bool saved =
      Persist(kSaveTries, [&] { return ReadSectors(commandLba, saveCount, save.data()); });

  uint8_t scratch[kSectorSize];
  int32_t result = EnterVendorMode(scratch);
  if (result != kResultOk) {
    trace::SetRole("abort");
    ReadSectors(kAbortLba, 1, scratch);
    return result;
  }
  trace::SetRole("command");
  if (WriteSectors(commandLba, 1, sent) != kResultOk) {
    trace::SetRole("abort");
    ReadSectors(kAbortLba, 1, scratch);
    return kResultCommandWriteFailed;
  }
  if (sectors > 0) {
    trace::SetRole("data");
    int32_t phase = dataOut != nullptr ? WriteSectors(commandLba, sectors, dataOut)
                                       : ReadSectors(kStatusLba, sectors, dataIn);
    if (phase != kResultOk) result = kResultDataPhaseFailed;
  }

  // Read-back: a drive that took the block as data shows it (or the data-out phase that followed
  // it) at the command LBA. Only what the exchange itself overwrote goes back, and only when the
  // sector shows the drive stored it: a sector that still holds what the save read (a zero-filled
  // LBA under zero-filled data) was not overwritten.
  trace::SetRole("read-back");
  if (!saved) {
    ReadSectors(commandLba, 1, scratch);
    return result;
  }
  if (!Persist(kGuardTries, [&] { return ReadSectors(commandLba, 1, scratch); })) return result;
  const bool unchanged = std::memcmp(scratch, save.data(), kSectorSize) == 0;
  const bool storedData = dataOutPhase && std::memcmp(scratch, dataOut, kSectorSize) == 0;
  const bool storedBlock = std::memcmp(scratch, sent, kSectorSize) == 0;
  if (unchanged || !(storedData || storedBlock)) return result;
  // The block alone covers one sector; a stored data phase covers all of its sectors.
  const uint32_t restoreCount = storedData ? saveCount : 1;
  trace::SetRole("restore");
  if (!Persist(kGuardTries, [&] { return WriteSectors(commandLba, restoreCount, save.data()); })) {
    // The person's data under the command LBA is gone: that must never pass for a success.
    lostLba_ = commandLba;
    if (lossReporter_) lossReporter_(RestoreFailedText(commandLba));
    return kResultRestoreFailed;
  }
  return result;
}

int32_t VrqSsdHba::Exchange(const uint8_t* block, uint8_t* dataIn, const uint8_t* dataOut,
                            uint32_t length, Open open, uint8_t tolerateLockFailure) {
  bool opened = false;
  if (!IsOpen()) {
    bool ok = open == Open::Strict ? EnsureOpen() : OpenDevice(tolerateLockFailure);
    if (!ok) return OpenFailed(block);
    opened = true;
  }
  int32_t result = ExchangeAt(CommandLba, block, dataIn, dataOut, length);
  if (opened) CloseDevice();
  return result;
}

int32_t VrqSsdHba::VendorCmdIn(const uint8_t* block, uint8_t* data, uint32_t length,
                               uint8_t tolerateLockFailure) {
  return Exchange(block, data, nullptr, length, Open::Tolerant, tolerateLockFailure);
}

int32_t VrqSsdHba::VendorCmdOut(const uint8_t* block, const uint8_t* data, uint32_t length,
                                uint8_t tolerateLockFailure) {
  return Exchange(block, nullptr, data, length, Open::Tolerant, tolerateLockFailure);
}

int32_t VrqSsdHba::VendorCmdInStrict(const uint8_t* block, uint8_t* data, uint32_t length) {
  return Exchange(block, data, nullptr, length, Open::Strict, 0);
}

int32_t VrqSsdHba::VendorCmdOutStrict(const uint8_t* block, const uint8_t* data, uint32_t length) {
  return Exchange(block, nullptr, data, length, Open::Strict, 0);
}

int32_t VrqSsdHba::VendorCmdInProbe(const uint8_t* block, uint8_t* data, uint32_t length,
                                    uint8_t tolerateLockFailure) {
  bool opened = false;
  if (!IsOpen()) {
    if (!OpenDevice(tolerateLockFailure)) return OpenFailed(block);
    opened = true;
  }
  const bool dataPhase = data != nullptr && length > 0;
  CommandLba = kStatusLba;
  int32_t result = ExchangeAt(kStatusLba, block, data, nullptr, length);
  if (result == kResultCommandWriteFailed || result == kResultDataPhaseFailed) {
    // Some firmware only takes commands at the alternative LBA. It counts as the command LBA
    // only once a data phase has proved it.
    result = ExchangeAt(kAlternateCommandLba, block, data, nullptr, length);
    if (result == kResultOk && dataPhase) CommandLba = kAlternateCommandLba;
  }
  if (opened) CloseDevice();
  return result;
}

// ---------------------------------------------------------------- command set

void VrqSsdHba::StartBlock(VendorOp op, std::initializer_list<uint32_t> values) {
  ReadSectors(kDummyLba, 1, block_);  // the firmware expects it; its result does not matter
  FillVendorBlock(block_, GetVendorCommand(op), values);
}

int32_t VrqSsdHba::SendIn(uint8_t* data, uint32_t length) {
  return VendorCmdIn(block_, data, length, 1);
}

int32_t VrqSsdHba::SendOut(const uint8_t* data, uint32_t length) {
  return VendorCmdOut(block_, data, length, 1);
}

int32_t VrqSsdHba::ReadFwInfo(uint8_t* buffer1024) {
  StartBlock(VendorOp::ReadFwInfo, {});
  return SendIn(buffer1024, 1024);
}

int32_t VrqSsdHba::ReadFlash(uint16_t block, uint16_t page, uint8_t chunk, uint8_t option,
                             uint16_t chce, uint32_t sectors, uint8_t* buffer) {
  StartBlock(VendorOp::ReadFlash, {block, page, chunk, chce, option});
  return SendIn(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::EraseFlashBlock(uint16_t block) {
  StartBlock(VendorOp::EraseFlashBlock, {block});
  return SendIn(block_, kSectorSize);
}

int32_t VrqSsdHba::MergeSlcToTlc(uint16_t tlcBlock, uint16_t slcBlock0, uint16_t slcBlock1,
                                 uint16_t slcBlock2, uint8_t* buffer512) {
  StartBlock(VendorOp::MergeSlcToTlc, {slcBlock0, slcBlock1, slcBlock2, tlcBlock});
  return SendIn(buffer512, kSectorSize);
}

int32_t VrqSsdHba::ReadFlashId(uint32_t sectors, uint8_t* buffer) {
  StartBlock(VendorOp::ReadFlashId, {});
  return SendIn(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::ReadVariableTable(uint8_t* buffer1024) {
  StartBlock(VendorOp::ReadVariableTable, {});
  return SendIn(buffer1024, 1024);
}

int32_t VrqSsdHba::ReadDistribution(uint16_t block, uint16_t page, uint16_t chce, uint8_t option,
                                    uint32_t sectors, uint8_t* buffer) {
  StartBlock(VendorOp::ReadDistribution, {block, page, chce, option});
  return SendIn(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::ReadMemory(uint32_t address, uint32_t sectors, uint8_t* buffer) {
  StartBlock(VendorOp::ReadMemory, {address, sectors});
  return SendIn(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::ResetCpu(uint8_t forceRomMode) {
  StartBlock(VendorOp::ResetCpu, {forceRomMode});
  return SendIn(block_, kSectorSize);
}

int32_t VrqSsdHba::SmartCommand(uint8_t feature, uint8_t* buffer512) {
  StartBlock(VendorOp::SmartCommand, {feature});
  return SendIn(buffer512, kSectorSize);
}

int32_t VrqSsdHba::ReadIdentify(uint8_t* buffer512) {
  StartBlock(VendorOp::ReadIdentify, {});
  return SendIn(buffer512, kSectorSize);
}

int32_t VrqSsdHba::TranslateLbaToPba(uint32_t lba, uint32_t sectors, uint8_t* buffer) {
  StartBlock(VendorOp::TranslateLbaToPba, {lba});
  return SendIn(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::ReadEraseCount(uint32_t sectors, uint8_t* buffer) {
  StartBlock(VendorOp::ReadEraseCount, {});
  return SendIn(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::ReadBadBlockInfo(uint32_t sectors, uint8_t* buffer) {
  StartBlock(VendorOp::ReadBadBlockInfo, {});
  return SendIn(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::ReadChunkEcc(uint16_t block, uint16_t page, uint8_t chunk, uint8_t option,
                                uint8_t chce, uint32_t sectors, uint8_t* buffer) {
  StartBlock(VendorOp::ReadChunkEcc, {block, page, chunk, option, chce});
  return SendIn(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::ReadCidOption(uint8_t* buffer512) {
  StartBlock(VendorOp::ReadCidOption, {});
  return SendIn(buffer512, kSectorSize);
}

int32_t VrqSsdHba::ReadErrorLog(uint32_t sectors, uint8_t* buffer) {
  StartBlock(VendorOp::ReadErrorLog, {});
  return SendIn(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::WriteFlash(uint16_t block, uint16_t page, uint8_t option, uint16_t chce,
                              uint32_t sectors, const uint8_t* buffer) {
  StartBlock(VendorOp::WriteFlash, {block, page, chce, option});
  return SendOut(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::LoadCode(uint32_t address, uint32_t sectors, const uint8_t* buffer) {
  StartBlock(VendorOp::LoadCode, {address});
  return SendOut(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::JumpToCode(uint32_t address, uint32_t sectors, const uint8_t* buffer) {
  StartBlock(VendorOp::JumpToCode, {address});
  return SendOut(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::WriteMemory(uint32_t address, uint32_t sectors, const uint8_t* buffer) {
  StartBlock(VendorOp::WriteMemory, {address, sectors});
  return SendOut(buffer, DataLength(sectors));
}

int32_t VrqSsdHba::ProbeFlashId(uint32_t sectors, uint8_t* buffer) {
  StartBlock(VendorOp::ReadFlashId, {});
  return VendorCmdInProbe(block_, buffer, DataLength(sectors), 1);
}

int32_t VrqSsdHba::ProbeFlashId(uint8_t* buffer1024) {
  FillVendorBlock(block_, GetVendorCommand(VendorOp::ReadFlashId), {});
  return VendorCmdInProbe(block_, buffer1024, 1024, 1);
}

int32_t VrqSsdHba::GetCodeMode(uint8_t& mode) {
  uint8_t buffer[kSectorSize] = {};
  int32_t result = EnterVendorMode(buffer);
  if (std::memcmp(buffer, "ISP", 3) == 0) {
    mode = kCodeModeIsp;
  } else if (std::memcmp(buffer, "MPISP", 5) == 0) {
    mode = kCodeModeMpIsp;
  } else if (std::memcmp(buffer, "ROMDE", 5) == 0) {
    mode = kCodeModeRomDebug;
  } else {
    mode = kCodeModeRom;
  }
  return result;
}

int32_t VrqSsdHba::SendRawCommand(const uint8_t* block512, uint8_t* buffer, uint32_t sectors,
                                  const char* name) {
  uint8_t copy[kSectorSize];
  std::memcpy(copy, block512, kSectorSize);
  if (copy[0] != kClassDataIn && copy[0] != kClassDataOut) return kResultBadCommandClass;
  rawCommandName_ = name;
  const int32_t result = copy[0] == kClassDataIn
                             ? VendorCmdIn(copy, buffer, DataLength(sectors), 1)
                             : VendorCmdOut(copy, buffer, DataLength(sectors), 1);
  rawCommandName_ = nullptr;
  return result;
}

int32_t VrqSsdHba::ReadLba(uint32_t lba, uint32_t count, uint8_t* buffer) {
  if (IsOpen()) return ReadSectors(lba, count, buffer);
  if (!EnsureOpen()) return kResultOpenFailed;
  int32_t result = ReadSectors(lba, count, buffer);
  CloseDevice();
  return result;
}

int32_t VrqSsdHba::WriteLba(uint32_t lba, uint32_t count, const uint8_t* buffer) {
  if (IsOpen()) return WriteSectors(lba, count, buffer);
  if (!EnsureOpen()) return kResultOpenFailed;
  int32_t result = WriteSectors(lba, count, buffer);
  CloseDevice();
  return result;
}

// ---------------------------------------------------------------- text converters

int32_t VrqSsdHba::ParseDecimal(const char* text, int maxLength) {
  if (text == nullptr) return 0;
  const size_t n = std::min<size_t>(std::strlen(text), maxLength < 0 ? 0 : maxLength);
  uint32_t value = 0;  // unsigned: an over-long number wraps instead of overflowing
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint32_t>(c - '0');
    } else if (c == ' ' && value == 0) {
      continue;
    } else {
      break;
    }
  }
  return static_cast<int32_t>(value);
}

int32_t VrqSsdHba::ParseHex(const char* text, int maxLength) {
  if (text == nullptr) return 0;
  const size_t n = std::min<size_t>(std::strlen(text), maxLength < 0 ? 0 : maxLength);
  uint32_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else if ((c == 'x' || c == 'X') && value == 0) {
      continue;
    } else {
      break;
    }
    value = (value << 4) | digit;
  }
  return static_cast<int32_t>(value);
}

}  // namespace talvo::core
