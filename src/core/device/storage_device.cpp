#include "core/device/storage_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/platform/ata_sense.h"
#include "core/trace/trace.h"

namespace talvo::core {

namespace {

constexpr uint8_t kAtaDeviceLba = 0xE0;
constexpr uint8_t kAtaStatusErrOrDf = 0x21;
constexpr uint32_t kSectorSize = 512;
constexpr uint8_t kSenseLength = 32;
constexpr uint8_t kBridgeVendor[8] = {'V', 'R', 'Q', ' ', 'D', 'I', 'S', 'K'};
constexpr int kBridgeStatusReads = 20;
constexpr uint32_t kBridgeBusySleepMs = 1000;
// Probe commands must not wait the commands' long default on a hung disk or USB bridge: start-up
// and every rescan would stop with it.
constexpr uint32_t kProbeTimeoutSeconds = 5;

// Sets the device's time-out for the probe and puts the old one back afterwards.
class ProbeTimeout {
 public:
  ProbeTimeout(StorageDevice& device) : device_(device), saved_(device.GetTimeout()) {
    device_.SetTimeout(std::min(saved_, kProbeTimeoutSeconds));
  }
  ~ProbeTimeout() { device_.SetTimeout(saved_); }

 private:
  StorageDevice& device_;
  uint32_t saved_;
};

// Fills the ASPI fields every request sent by this class shares. Request blocks live on the stack
// of each operation rather than in shared static storage: the same bytes go out, and two devices
// never share a block.
void PrepareRequest(ScsiRequest& request, const StorageDevice& device, uint8_t direction,
                    uint8_t* buffer, uint32_t length, uint8_t cdbLength) {
  request = ScsiRequest{};
  request.command = kSrbCommandExecScsi;
  request.adapter = static_cast<uint8_t>(device.GetPort());
  request.target = static_cast<uint8_t>(device.GetTarget());
  request.lun = static_cast<uint8_t>(device.GetLun());
  request.flags = direction;
  request.buffer = buffer;
  request.bufferLength = length;
  request.senseLength = kSenseLength;
  request.cdbLength = cdbLength;
}

void PutBigEndian32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// Buffer of `length` bytes aligned to 16, with 16 spare bytes as the pass-through wants.
// The data part is not cleared: a data-out copies the caller's bytes over it and a data-in is
// filled by the device, so clearing it would only cost a pass over every transfer.
struct BounceBuffer {
  explicit BounceBuffer(uint32_t length) : storage(new uint8_t[length + 16 + 15]) {
    auto address = reinterpret_cast<uintptr_t>(storage.get());
    data = storage.get() + ((16 - (address & 15)) & 15);
    std::memset(data + length, 0, 16);
  }
  std::unique_ptr<uint8_t[]> storage;
  uint8_t* data = nullptr;
};

// The 16-byte ATA PASS-THROUGH CDB for the routes that tunnel ATA through SCSI. The protocol
// field follows the commands this tool sends: DMA reads/writes and the vendor DMA commands go as
// DMA, DOWNLOAD MICROCODE DMA as DMA out, everything else as PIO.
void BuildAtaPassThrough16(const AtaRequest& ata, uint8_t* cdb) {
  std::memset(cdb, 0, 16);
  const uint8_t command = ata.currentTaskFile.command;
  const bool in = ata.ataFlags & kAtaFlagsDataIn;
  const bool out = ata.ataFlags & kAtaFlagsDataOut;
  const bool extended = ata.ataFlags & kAtaFlags48BitCommand;
  cdb[0] = 0x85;
  if (in) {
    cdb[1] = command == 0xC8 ? 0x15 : (command == 0xF0 || command == 0xFB) ? 0x0C : 0x08;
    cdb[2] = 0x2E;
  } else if (out) {
    cdb[1] = (command == 0xCA || command == 0x93)   ? 0x16
             : (command == 0xF0 || command == 0xFB) ? 0x0C
                                                    : 0x0A;
    cdb[2] = 0x26;
  } else {
    cdb[1] = 0x06;
    cdb[2] = 0x20;
  }
  if (extended) {
    cdb[1] |= 0x01;
    cdb[3] = ata.previousTaskFile.features;
    cdb[5] = ata.previousTaskFile.count;
    cdb[7] = ata.previousTaskFile.lbaLow;
    cdb[9] = ata.previousTaskFile.lbaMid;
    cdb[11] = ata.previousTaskFile.lbaHigh;
  }
  cdb[4] = ata.currentTaskFile.features;
  cdb[6] = ata.currentTaskFile.count;
  cdb[8] = ata.currentTaskFile.lbaLow;
  cdb[10] = ata.currentTaskFile.lbaMid;
  cdb[12] = ata.currentTaskFile.lbaHigh;
  cdb[13] = ata.currentTaskFile.device;
  cdb[14] = command;
}

}  // namespace

StorageDevice::StorageDevice(OsDevice& os) : os_(os), osMajorVersion_(os.OsMajorVersion()) {}

StorageDevice::~StorageDevice() { Close(); }

// ---------------------------------------------------------------- open, lock, close

bool StorageDevice::Open(uint8_t tolerateLockFailure) {
  if (IsOpen()) return true;
  inUse_ = false;
  // A whole disk is locked by opening it exclusively: that fails while it is mounted or held by
  // another program, and then nothing is sent to it.
  const bool exclusive =
      (transportFlags_ & kTransportPhysicalDrive) && !(optionFlags_ & kOptionSkipLock);
  if (exclusive) {
    handle_ = os_.OpenExclusive(path_, inUse_);
    // As with a volume whose lock fails: the tolerant opens go on without the lock (the caller
    // tells the person the disk is in use), the strict ones fail.
    if (handle_ == kInvalidHandle && inUse_ && tolerateLockFailure) handle_ = os_.Open(path_);
  } else {
    handle_ = os_.Open(path_);
  }
  if (handle_ == kInvalidHandle) return false;
  if ((transportFlags_ & kTransportVolume) && !(optionFlags_ & kOptionSkipLock)) {
    if (!LockVolume() && !tolerateLockFailure) {
      os_.Close(handle_);
      handle_ = kInvalidHandle;
      return false;
    }
  }
  return true;
}

bool StorageDevice::LockVolume() {
  if (!os_.LockVolume(handle_)) return false;
  // Older systems keep a locked volume mounted; newer ones need the dismount as well, and a lock
  // whose dismount fails is undone so the volume is not left half-taken.
  if (osMajorVersion_ <= 5) {
    transportFlags_ |= kTransportLocked;
    return true;
  }
  if (os_.DismountVolume(handle_)) {
    transportFlags_ |= kTransportLocked;
    return true;
  }
  os_.UnlockVolume(handle_);
  return false;
}

void StorageDevice::UnlockVolume() {
  // Asking whether the volume is mounted makes newer systems mount it again.
  if (os_.UnlockVolume(handle_) && osMajorVersion_ > 5) os_.IsVolumeMounted(handle_);
  transportFlags_ &= ~kTransportLocked;
}

void StorageDevice::Close() {
  if (!IsOpen()) return;
  if (transportFlags_ & kTransportVolume) UnlockVolume();
  os_.Close(handle_);
  handle_ = kInvalidHandle;
}

void StorageDevice::Reset() {
  Close();
  transportFlags_ = 0;
  port_ = 255;
}

// ---------------------------------------------------------------- settings

void StorageDevice::SetTimeout(uint32_t seconds) {
  timeout_ = seconds == 0 ? kDefaultTimeoutSeconds : seconds;
}

void StorageDevice::SetSkipLock(bool skip) {
  optionFlags_ = skip ? (optionFlags_ | kOptionSkipLock) : (optionFlags_ & ~kOptionSkipLock);
}

void StorageDevice::SetSatProbe(bool probe) {
  optionFlags_ = probe ? (optionFlags_ | kOptionSatProbe) : (optionFlags_ & ~kOptionSatProbe);
}

void StorageDevice::SetAddress(int port, int target, int lun) {
  if (port_ != 255) return;
  port_ = port;
  target_ = target;
  lun_ = lun;
}

uint32_t StorageDevice::GetPackedAddress() const {
  return (static_cast<uint32_t>(port_ & 0xFF) << 16) |
         (static_cast<uint32_t>(target_ & 0xFF) << 8) | static_cast<uint32_t>(lun_ & 0xFF);
}

// ---------------------------------------------------------------- SCSI

namespace {

// The LBA and sector count of the sector commands this tool sends; false for other commands.
bool ScsiSectors(const uint8_t* cdb, uint64_t& lba, uint32_t& sectors) {
  if (cdb[0] != 0x28 && cdb[0] != 0x2A) return false;
  lba = uint64_t{cdb[2]} << 24 | uint64_t{cdb[3]} << 16 | uint64_t{cdb[4]} << 8 | cdb[5];
  sectors = uint32_t{cdb[7]} << 8 | cdb[8];
  return true;
}

bool AtaSectors(const AtaTaskFile& tf, uint64_t& lba, uint32_t& sectors) {
  switch (tf.command) {
    case 0xC8:
    case 0xCA:
    case 0x20:
    case 0x30:
      lba = uint64_t{tf.device & 0x0Fu} << 24 | uint64_t{tf.lbaHigh} << 16 |
            uint64_t{tf.lbaMid} << 8 | tf.lbaLow;
      sectors = tf.count == 0 ? 256 : tf.count;
      return true;
    default:
      return false;
  }
}

trace::Direction TraceDirection(bool in, bool out) {
  return in ? trace::Direction::In : out ? trace::Direction::Out : trace::Direction::None;
}

// The sense bytes worth keeping: up to the last non-zero one.
std::vector<uint8_t> KeptSense(const uint8_t* sense, size_t length) {
  while (length > 0 && sense[length - 1] == 0) --length;
  return std::vector<uint8_t>(sense, sense + length);
}

}  // namespace

void StorageDevice::ExecuteScsiRequest(ScsiRequest& request, uint8_t tolerateLockFailure) {
  trace::Sink* sink = trace::Active();
  if (sink == nullptr) {
    RunScsiRequest(request, tolerateLockFailure);
    return;
  }
  if (inAtaRoute_) {
    // One of the requests that carry an ATA command: the ATA command is the record, and it
    // shows the last SCSI request's CDB, status and sense.
    RunScsiRequest(request, tolerateLockFailure);
    lastRouteRequest_ = request;
    return;
  }
  const bool in = request.flags & kSrbDirIn;
  const bool out = !in && request.bufferLength != 0;
  trace::Transfer t;
  if (out) t.data = trace::KeptData(request.buffer, request.bufferLength);
  const uint64_t start = trace::NowNs();
  RunScsiRequest(request, tolerateLockFailure);
  t.durationNs = trace::NowNs() - start;
  t.startUs = trace::SinceStartUs(start);
  t.drive = shortName_;
  t.route = trace::Route::Scsi;
  t.cdb.assign(request.cdb, request.cdb + std::min<size_t>(request.cdbLength, 16));
  t.direction = TraceDirection(in, out);
  t.length = request.bufferLength;
  t.hasLba = ScsiSectors(request.cdb, t.lba, t.sectors);
  t.ok = request.status == kSrbStatusComplete;
  t.requestStatus = request.status;
  t.scsiStatus = request.targetStatus;
  t.sense = KeptSense(request.sense, sizeof request.sense);
  t.osError = lastOsError_;
  if (in && t.ok) t.data = trace::KeptData(request.buffer, request.bufferLength);
  trace::Commit(*sink, std::move(t));
}

void StorageDevice::RunScsiRequest(ScsiRequest& request, uint8_t tolerateLockFailure) {
  const bool openedHere = !IsOpen();
  if (openedHere) Open(tolerateLockFailure);
  answered_ = false;

  if (!IsOpen()) {
    request.status = kSrbStatusError;
  } else if (request.command == 0 || request.command == 3) {
    request.status = kSrbStatusComplete;
  } else if (request.command != kSrbCommandExecScsi) {
    request.status = kSrbStatusError;
  } else if (!(transportFlags_ & (kTransportPhysicalDrive | kTransportVolume))) {
    // A SCSI port device is reached only through the NVMe identify.
    request.status = kSrbStatusNoDevice;
  } else {
    ScsiPassThroughRequest pt;
    pt.pathId = 0;
    pt.target = request.target;
    pt.lun = request.lun;
    pt.cdbLength = request.cdbLength > 16 ? 16 : request.cdbLength;
    std::memcpy(pt.cdb, request.cdb, pt.cdbLength);
    pt.senseLength = request.senseLength > sizeof pt.sense ? sizeof pt.sense : request.senseLength;
    // The pass-through knows only "in" and "not in"; a request without a data phase carries no
    // buffer, so "not in" with a length is a data-out.
    if (request.flags & kSrbDirIn) {
      pt.direction = DataDirection::In;
    } else {
      pt.direction = request.bufferLength ? DataDirection::Out : DataDirection::None;
    }
    pt.buffer = request.buffer;
    pt.length = request.bufferLength;
    pt.timeoutSeconds = timeout_;

    PassThroughResult result = os_.ScsiPassThrough(handle_, pt);
    answered_ = result.ok;
    lastOsError_ = result.ok ? 0 : result.osError;
    if (result.osError == kOsErrorTimeout) timedOut_ = true;
    if (!result.ok) {
      const bool invalid = result.osError == kOsErrorInvalidParameter;
      request.status = invalid ? kSrbStatusInvalidParameter : kSrbStatusError;
      if (request.senseWritable) {
        const size_t n =
            request.senseLength > sizeof request.sense ? sizeof request.sense : request.senseLength;
        std::memset(request.sense, 0, n);
        if (n > 0) request.sense[0] = 0x70;
        if (n > 2) request.sense[2] = invalid ? 5 : 4;
      }
    } else {
      request.targetStatus = pt.scsiStatus;
      request.adapterStatus = 0;
      if (pt.scsiStatus == 0) {
        request.status = kSrbStatusComplete;
      } else if (pt.scsiStatus == 2) {
        if (request.senseWritable) std::memcpy(request.sense, pt.sense, pt.senseLength);
        // A SAT device answers an ATA command with check condition and the ATA registers
        // (descriptor or fixed-format sense); with ERR and DF clear the command worked.
        AtaTaskFile registers;
        const bool ataOk = ParseAtaSenseRegisters(pt.sense, sizeof pt.sense, registers) &&
                           !(registers.command & kAtaStatusErrOrDf);
        request.status = ataOk ? kSrbStatusComplete : kSrbStatusError;
      } else {
        request.status = kSrbStatusError;
      }
      // A data-in that came back short did not deliver what was asked: a failed transfer rather
      // than success with zeros. INQUIRY alone may answer with less than the buffer.
      if (pt.residual != 0 && pt.direction == DataDirection::In && request.cdb[0] != 0x12) {
        request.status = kSrbStatusError;
      }
    }
  }

  if (openedHere) Close();
}

bool StorageDevice::ScsiInquiry(uint8_t* buffer56) {
  ScsiRequest request;
  PrepareRequest(request, *this, kSrbDirIn, buffer56, 56, 6);
  request.cdb[0] = 0x12;
  request.cdb[4] = 0x38;
  ExecuteScsiRequest(request, 1);
  return request.status == kSrbStatusComplete;
}

bool StorageDevice::ScsiRead10(uint32_t lba, uint32_t sectors, uint8_t* buffer) {
  sectors &= 0xFFFFFF;
  // READ(10) carries a 16-bit count: a larger request would move fewer sectors than asked while
  // reporting success, so it is refused.
  if (sectors > 0xFFFF || (sectors && !buffer)) return false;
  ScsiRequest request;
  if (buffer) std::memset(buffer, 0, sectors * kSectorSize);
  PrepareRequest(request, *this, kSrbDirIn, buffer, sectors * kSectorSize, 10);
  request.cdb[0] = 0x28;
  request.cdb[1] = 0x04;
  PutBigEndian32(&request.cdb[2], lba);
  request.cdb[7] = static_cast<uint8_t>(sectors >> 8);
  request.cdb[8] = static_cast<uint8_t>(sectors);
  ExecuteScsiRequest(request, 1);
  return request.status == kSrbStatusComplete;
}

bool StorageDevice::ScsiWrite10(uint32_t lba, uint32_t sectors, const uint8_t* buffer) {
  sectors &= 0xFFFFFF;
  if (sectors > 0xFFFF || (sectors && !buffer)) return false;
  ScsiRequest request;
  PrepareRequest(request, *this, kSrbDirOut, const_cast<uint8_t*>(buffer), sectors * kSectorSize,
                 10);
  request.cdb[0] = 0x2A;
  request.cdb[1] = static_cast<uint8_t>((lun_ << 5) | 0x04);
  PutBigEndian32(&request.cdb[2], lba);
  request.cdb[7] = static_cast<uint8_t>(sectors >> 8);
  request.cdb[8] = static_cast<uint8_t>(sectors);
  ExecuteScsiRequest(request, 0);
  return request.status == kSrbStatusComplete;
}

bool StorageDevice::SatIdentify(uint8_t* buffer512) {
  ScsiRequest request;
  std::memset(buffer512, 0, kSectorSize);
  PrepareRequest(request, *this, kSrbDirIn, buffer512, kSectorSize, 16);
  request.cdb[0] = 0x85;
  request.cdb[1] = 0x08;
  request.cdb[2] = 0x2E;
  request.cdb[6] = 1;
  request.cdb[13] = 0xE0;
  request.cdb[14] = 0xEC;
  ExecuteScsiRequest(request, 1);
  return request.status == kSrbStatusComplete;
}

// ---------------------------------------------------------------- ATA router

bool StorageDevice::AtaCommand(uint8_t* data, uint32_t length, AtaRequest& request, bool bounce,
                               uint8_t tolerateLockFailure) {
  trace::Sink* sink = trace::Active();
  if (sink == nullptr) return RunAtaCommand(data, length, request, bounce, tolerateLockFailure);
  const bool in = request.ataFlags & kAtaFlagsDataIn;
  const bool out = request.ataFlags & kAtaFlagsDataOut;
  trace::Transfer t;
  t.ata = true;
  t.taskFile = request.currentTaskFile;
  t.previousTaskFile = request.previousTaskFile;
  t.hasLba = AtaSectors(request.currentTaskFile, t.lba, t.sectors);
  if (out) t.data = trace::KeptData(data, length);
  t.route = (transportFlags_ & kTransportAtaPassThrough16) ? trace::Route::AtaPassThrough16
            : (transportFlags_ & kTransportBridge)         ? trace::Route::Bridge
                                                           : trace::Route::AtaDirect;
  lastRouteRequest_ = ScsiRequest{};
  const uint64_t start = trace::NowNs();
  inAtaRoute_ = true;
  const bool ok = RunAtaCommand(data, length, request, bounce, tolerateLockFailure);
  inAtaRoute_ = false;
  t.durationNs = trace::NowNs() - start;
  t.startUs = trace::SinceStartUs(start);
  t.drive = shortName_;
  t.ataFlags = request.ataFlags;
  t.direction = TraceDirection(in, out);
  t.length = length;
  t.ok = ok;
  if (t.route != trace::Route::AtaDirect && lastRouteRequest_.cdbLength != 0) {
    t.cdb.assign(lastRouteRequest_.cdb, lastRouteRequest_.cdb + 16);
    t.requestStatus = lastRouteRequest_.status;
    t.scsiStatus = lastRouteRequest_.targetStatus;
    t.sense = KeptSense(lastRouteRequest_.sense, sizeof lastRouteRequest_.sense);
  }
  t.registersReturned = request.registersReturned;
  if (t.registersReturned) t.registers = request.currentTaskFile;
  t.osError = lastOsError_;
  if (in && ok) t.data = trace::KeptData(data, length);
  trace::Commit(*sink, std::move(t));
  return ok;
}

bool StorageDevice::RunAtaCommand(uint8_t* data, uint32_t length, AtaRequest& request, bool bounce,
                                  uint8_t tolerateLockFailure) {
  const bool openedHere = !IsOpen();
  answered_ = false;
  lastOsError_ = 0;
  if (openedHere && !Open(tolerateLockFailure)) return false;

  bool ok = false;
  const bool in = request.ataFlags & kAtaFlagsDataIn;
  const bool out = request.ataFlags & kAtaFlagsDataOut;
  if (length == 0 || (data && (in || out))) {
    // Bouncing gives the pass-through an aligned buffer with spare room; callers whose buffer
    // already is one may pass it straight through.
    std::unique_ptr<BounceBuffer> bounceBuffer;
    uint8_t* transfer = length ? data : nullptr;
    if (length && bounce) {
      bounceBuffer = std::make_unique<BounceBuffer>(length);
      transfer = bounceBuffer->data;
      if (out) std::memcpy(transfer, data, length);
    }

    request.length = 40;
    request.ataFlags |= kAtaFlagsDrdyRequired;
    request.timeoutSeconds = timeout_;
    request.dataTransferLength = length;
    request.dataBuffer = transfer;

    if (transportFlags_ & kTransportAtaPassThrough16) {
      ok = AtaViaPassThrough16(request, tolerateLockFailure);
    } else if (transportFlags_ & kTransportBridge) {
      ok = AtaViaBridge(request, tolerateLockFailure);
    } else {
      request.registersReturned = false;
      const PassThroughResult result = os_.AtaPassThrough(handle_, request);
      lastOsError_ = result.ok ? 0 : result.osError;
      if (result.osError == kOsErrorTimeout) timedOut_ = true;
      // Delivered with the drive's registers: ERR or DF in the status is a failed command (the
      // caller still gets the registers); without registers only delivery can be judged.
      answered_ = result.ok || request.registersReturned;
      ok = result.ok &&
           !(request.registersReturned && (request.currentTaskFile.command & kAtaStatusErrOrDf));
    }

    if (ok && in && bounceBuffer) std::memcpy(data, transfer, length);
  }

  if (openedHere) Close();
  return ok;
}

bool StorageDevice::AtaViaPassThrough16(AtaRequest& ata, uint8_t tolerateLockFailure) {
  ScsiRequest request;
  const uint8_t direction = (ata.ataFlags & kAtaFlagsDataIn)    ? kSrbDirIn
                            : (ata.ataFlags & kAtaFlagsDataOut) ? kSrbDirOut
                                                                : 0;
  PrepareRequest(request, *this, direction, static_cast<uint8_t*>(ata.dataBuffer),
                 ata.dataTransferLength, 16);
  BuildAtaPassThrough16(ata, request.cdb);
  ExecuteScsiRequest(request, tolerateLockFailure);
  // The returned registers come from the sense, descriptor or fixed format; when none came back
  // the record says so rather than keeping the request's own registers.
  AtaTaskFile registers;
  ata.registersReturned = request.targetStatus == 2 &&
                          ParseAtaSenseRegisters(request.sense, sizeof request.sense, registers);
  ata.currentTaskFile = ata.registersReturned ? registers : AtaTaskFile{};
  return request.status == kSrbStatusComplete;
}

bool StorageDevice::AtaViaBridge(AtaRequest& ata, uint8_t tolerateLockFailure) {
  const bool in = ata.ataFlags & kAtaFlagsDataIn;
  const bool out = ata.ataFlags & kAtaFlagsDataOut;
  const uint32_t length = ata.dataTransferLength;

  // 1. The task file, as a 512-byte data-out block.
  ScsiRequest taskRequest;
  uint8_t taskBlock[kSectorSize];
  std::memset(taskBlock, 0, sizeof taskBlock);
  taskBlock[0] = (ata.ataFlags & kAtaFlagsUseDma) ? 2 : 1;
  taskBlock[2] = ata.currentTaskFile.command;
  taskBlock[3] = ata.currentTaskFile.features;
  taskBlock[4] = ata.currentTaskFile.lbaLow;
  taskBlock[5] = ata.currentTaskFile.lbaMid;
  taskBlock[6] = ata.currentTaskFile.lbaHigh;
  taskBlock[7] = ata.currentTaskFile.device;
  taskBlock[8] = ata.previousTaskFile.lbaLow;
  taskBlock[9] = ata.previousTaskFile.lbaMid;
  taskBlock[10] = ata.previousTaskFile.lbaHigh;
  taskBlock[11] = ata.previousTaskFile.features;
  taskBlock[12] = ata.currentTaskFile.count;
  taskBlock[13] = ata.previousTaskFile.count;
  taskBlock[20] = in ? 1 : 0;
  PutBigEndian32(&taskBlock[21], length);
  PrepareRequest(taskRequest, *this, kSrbDirOut, taskBlock, kSectorSize, 16);
  taskRequest.cdb[0] = 0xF1;
  taskRequest.cdb[1] = 0xFF;
  taskRequest.cdb[11] = 1;
  ExecuteScsiRequest(taskRequest, tolerateLockFailure);
  if (taskRequest.status != kSrbStatusComplete) return false;

  // 2. The data phase, the whole transfer in one request.
  bool dataOk = true;
  if (in || out) {
    ScsiRequest dataRequest;
    PrepareRequest(dataRequest, *this, in ? kSrbDirIn : kSrbDirOut,
                   static_cast<uint8_t*>(ata.dataBuffer), length, 16);
    dataRequest.cdb[0] = in ? 0xF4 : 0xF3;
    dataRequest.cdb[1] = 0xFF;
    dataRequest.cdb[11] = static_cast<uint8_t>((length >> 9) & 0xFF);
    dataRequest.cdb[12] = static_cast<uint8_t>(length >> 17);
    ExecuteScsiRequest(dataRequest, tolerateLockFailure);
    // The status polls still run after a failed data phase: the drive's registers, which tell a
    // drive error from an abort, come with them.
    dataOk = dataRequest.status == kSrbStatusComplete;
  }

  // 3. Status polls. Only the busy bit of byte 1 is read; a bridge still busy at the last poll
  // leaves the answer to that poll's transport result. No sleep follows the last poll: nothing
  // would read the bridge after it.
  ScsiRequest statusRequest;
  uint8_t status[16];
  bool lastOk = false;
  for (int attempt = 0; attempt < kBridgeStatusReads; ++attempt) {
    std::memset(status, 0, sizeof status);
    PrepareRequest(statusRequest, *this, kSrbDirIn, status, sizeof status, 16);
    statusRequest.cdb[0] = 0xF5;
    statusRequest.cdb[1] = 0xFF;
    ExecuteScsiRequest(statusRequest, tolerateLockFailure);
    lastOk = statusRequest.status == kSrbStatusComplete;
    if (!lastOk) continue;
    if (!(status[1] & 0x01)) break;
    if (attempt + 1 < kBridgeStatusReads) os_.SleepMs(kBridgeBusySleepMs);
  }
  ata.registersReturned = lastOk;
  if (lastOk) {
    // The bridge's status reply carries the returned registers: status at byte 0, then error,
    // count, LBA low, mid, high and device from byte 2.
    ata.currentTaskFile.command = status[0];
    ata.currentTaskFile.features = status[2];
    ata.currentTaskFile.count = status[3];
    ata.currentTaskFile.lbaLow = status[4];
    ata.currentTaskFile.lbaMid = status[5];
    ata.currentTaskFile.lbaHigh = status[6];
    ata.currentTaskFile.device = status[7];
  }
  return dataOk && lastOk;
}

// ---------------------------------------------------------------- ATA commands

bool StorageDevice::AtaIdentify(uint8_t* buffer512) {
  AtaRequest request;
  request = AtaRequest{};
  request.ataFlags = kAtaFlagsDataIn | kAtaFlagsDrdyRequired;
  request.currentTaskFile.count = 1;
  request.currentTaskFile.device = kAtaDeviceLba;
  request.currentTaskFile.command = 0xEC;
  return AtaCommand(buffer512, kSectorSize, request, true, 1);
}

namespace {

// 28-bit LBA sector transfer. The count register is 8 bits (0 meaning 256), so a request for 0 or
// for more than 256 sectors cannot be expressed and is refused rather than sent with a count that
// disagrees with the transfer length.
bool FillSectorRequest(AtaRequest& request, uint32_t lba, uint32_t count, uint16_t flags,
                       uint8_t command) {
  if (count == 0 || count > 256) return false;
  // The 28-bit LBA cannot name a sector at or beyond 2^28: sent anyway, the high bits would be
  // dropped and another sector read or written (0x10000005 would be sector 5).
  if (uint64_t{lba} + count > (uint64_t{1} << 28)) return false;
  request = AtaRequest{};
  request.ataFlags = flags;
  request.currentTaskFile.count = static_cast<uint8_t>(count);
  request.currentTaskFile.lbaLow = static_cast<uint8_t>(lba);
  request.currentTaskFile.lbaMid = static_cast<uint8_t>(lba >> 8);
  request.currentTaskFile.lbaHigh = static_cast<uint8_t>(lba >> 16);
  request.currentTaskFile.device = static_cast<uint8_t>(kAtaDeviceLba | ((lba >> 24) & 0x0F));
  request.currentTaskFile.command = command;
  return true;
}

}  // namespace

bool StorageDevice::AtaReadSectors(uint32_t lba, uint32_t count, uint8_t* buffer, bool useDma) {
  AtaRequest request;
  if (!buffer) return false;
  if (!FillSectorRequest(request, lba, count, useDma ? 0x12 : 0x22, useDma ? 0xC8 : 0x20)) {
    return false;
  }
  return AtaCommand(buffer, count * kSectorSize, request, true, 1);
}

bool StorageDevice::AtaWriteSectors(uint32_t lba, uint32_t count, const uint8_t* buffer,
                                    bool useDma) {
  AtaRequest request;
  if (!buffer) return false;
  if (!FillSectorRequest(request, lba, count, useDma ? 0x14 : 0x24, useDma ? 0xCA : 0x30)) {
    return false;
  }
  // Data-out through the bounce buffer: the caller's buffer is only read.
  return AtaCommand(const_cast<uint8_t*>(buffer), count * kSectorSize, request, true, 0);
}

bool StorageDevice::AtaDownloadMicrocode(uint8_t subcommand, uint16_t offset, uint16_t blocks,
                                         const uint8_t* buffer, uint8_t* registersOut7,
                                         bool useDma) {
  AtaRequest request;
  request = AtaRequest{};
  request.currentTaskFile.features = subcommand;
  request.currentTaskFile.device = kAtaDeviceLba;
  request.currentTaskFile.command = useDma ? 0x93 : 0x92;
  uint32_t length = 0;
  if (subcommand == 0x0F) {
    // Activation: no data.
    request.ataFlags = kAtaFlagsDrdyRequired;
  } else {
    request.ataFlags = useDma ? 0x14 : 0x24;
    length = static_cast<uint32_t>(blocks) * kSectorSize;
    if (subcommand == 3 || subcommand == 7 || subcommand == 0x0E) {
      request.currentTaskFile.count = static_cast<uint8_t>(blocks);
      request.currentTaskFile.lbaLow = static_cast<uint8_t>(blocks >> 8);
      request.currentTaskFile.lbaMid = static_cast<uint8_t>(offset);
      request.currentTaskFile.lbaHigh = static_cast<uint8_t>(offset >> 8);
    }
  }
  const bool ok = AtaCommand(const_cast<uint8_t*>(buffer), length, request, true, 0);
  if (registersOut7) {
    const AtaTaskFile& tf = request.currentTaskFile;
    const uint8_t registers[7] = {tf.features, tf.count,  tf.lbaLow, tf.lbaMid,
                                  tf.lbaHigh,  tf.device, tf.command};
    std::memcpy(registersOut7, registers, sizeof registers);
  }
  return ok;
}

// ---------------------------------------------------------------- NVMe

bool StorageDevice::NvmeIdentify(uint8_t* buffer4096) {
  const bool openedHere = !IsOpen();
  if (openedHere) {
    handle_ = os_.Open(os_.ScsiPortPath(port_));
    if (handle_ == kInvalidHandle) return false;
  }
  auto data = std::make_unique<uint8_t[]>(4096);
  trace::Sink* sink = trace::Active();
  const uint64_t start = sink != nullptr ? trace::NowNs() : 0;
  const bool ok = os_.NvmeIdentifyController(handle_, data.get(), timeout_);
  if (ok) std::memcpy(buffer4096, data.get(), 4096);
  if (sink != nullptr) {
    trace::Transfer t;
    t.durationNs = trace::NowNs() - start;
    t.startUs = trace::SinceStartUs(start);
    t.drive = shortName_;
    t.route = trace::Route::Nvme;
    t.direction = trace::Direction::In;
    t.length = 4096;
    t.ok = ok;
    if (ok) t.data = trace::KeptData(data.get(), 4096);
    trace::Commit(*sink, std::move(t));
  }
  if (openedHere) {
    // A SCSI port handle is never a volume: close it directly.
    os_.Close(handle_);
    handle_ = kInvalidHandle;
  }
  return ok;
}

// ---------------------------------------------------------------- probes

bool StorageDevice::ProbePhysicalDrive(int number) {
  if (transportFlags_ != 0) return false;
  hung_ = false;
  path_ = os_.PhysicalDrivePath(number);
  shortName_ = os_.PhysicalDriveShortName(number);
  handle_ = os_.Open(path_);
  if (handle_ == kInvalidHandle) return false;
  index_ = number;
  return ProbeCommon(false);
}

bool StorageDevice::ProbeVolume(char letter, int& diskNumber) {
  if (transportFlags_ != 0) return false;
  hung_ = false;
  path_ = os_.VolumePath(letter);
  shortName_ = os_.VolumeShortName(letter);
  handle_ = os_.Open(path_);
  if (handle_ == kInvalidHandle) return false;
  int number = -1;
  if (!os_.GetVolumeDiskNumber(handle_, number)) {
    os_.Close(handle_);
    handle_ = kInvalidHandle;
    return false;
  }
  index_ = number;
  diskNumber = number;
  return ProbeCommon(true);
}

// The shared part of the drive and volume probes; the handle is open (without a lock).
bool StorageDevice::ProbeCommon(bool isVolume) {
  ProbeTimeout bounded(*this);
  timedOut_ = false;
  // A USB disk has no meaningful SCSI address: it keeps port 255.
  uint32_t busType = 0;
  if (os_.QueryBusType(handle_, busType) && busType != kBusTypeUsb) {
    int port = 255, pathId = 0, target = 0, lun = 0;
    if (os_.GetScsiAddress(handle_, port, pathId, target, lun)) {
      port_ = port;
      target_ = target;
      lun_ = lun;
    }
  }

  uint8_t identify[kSectorSize];
  if (AtaIdentify(identify)) transportFlags_ |= kTransportAta;
  os_.Close(handle_);
  handle_ = kInvalidHandle;
  if (timedOut_) {
    // A disk that lets its IDENTIFY time out hangs: it is skipped rather than asked again.
    hung_ = true;
    transportFlags_ = 0;
    return false;
  }

  if (!(transportFlags_ & kTransportAta)) {
    handle_ = os_.Open(os_.ScsiPortPath(port_));
    if (handle_ != kInvalidHandle) {
      auto nvme = std::make_unique<uint8_t[]>(4096);
      if (NvmeIdentify(nvme.get())) transportFlags_ |= kTransportNvme;
      os_.Close(handle_);
      handle_ = kInvalidHandle;
    }
  }

  transportFlags_ |= isVolume ? kTransportVolume : kTransportPhysicalDrive;

  if (!(transportFlags_ & (kTransportAta | kTransportNvme))) {
    transportFlags_ |= kTransportScsiInquiry;
    uint8_t inquiry[56] = {};
    if (ScsiInquiry(inquiry)) {
      if (std::memcmp(&inquiry[8], kBridgeVendor, sizeof kBridgeVendor) == 0) {
        transportFlags_ |= kTransportBridge;
      }
      if ((optionFlags_ & kOptionSatProbe) && (inquiry[3] & 0x0F) >= 2) {
        uint8_t satIdentify[kSectorSize];
        if (SatIdentify(satIdentify) && satIdentify[4] == static_cast<uint8_t>(~satIdentify[5])) {
          transportFlags_ |= kTransportAta | kTransportAtaPassThrough16;
          uint8_t sector[kSectorSize];
          if (!AtaReadSectors(0, 1, sector, true)) {
            transportFlags_ &= ~(kTransportAta | kTransportAtaPassThrough16);
          }
        }
      }
    }
  }
  return true;
}

bool StorageDevice::ProbeScsiPort(int port) {
  ProbeTimeout bounded(*this);
  path_.clear();
  handle_ = os_.Open(os_.ScsiPortPath(port));
  if (handle_ != kInvalidHandle) {
    auto nvme = std::make_unique<uint8_t[]>(4096);
    if (NvmeIdentify(nvme.get())) {
      transportFlags_ |= kTransportNvme | kTransportScsiPort;
      shortName_ = os_.ScsiPortShortName(port);
    }
    os_.Close(handle_);
    handle_ = kInvalidHandle;
  }
  index_ = port;
  if (transportFlags_ & kTransportScsiPort) return true;
  transportFlags_ = 0;
  return false;
}

}  // namespace talvo::core
