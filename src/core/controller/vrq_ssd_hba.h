// The controller object: binds one probed StorageDevice to the vendor protocol. The vendor
// channel (key reads, command block at the command LBA, data phase, read-back and restore) lives
// in the virtual slots 1 to 5; the command set is one builder per vendor operation. Models derive
// from this class and only differ in how they recognise a drive (slot 0, Identify).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/controller/result_codes.h"
#include "core/controller/vendor_commands.h"
#include "core/device/storage_device.h"

namespace talvo::core {

namespace trace {
struct Exchange;
}

// Reserved LBAs of the vendor channel.
constexpr uint32_t kKeyLba1 = 0x00AA;
constexpr uint32_t kKeyLba2 = 0xAA00;
constexpr uint32_t kKeyLba3 = 0x0055;
constexpr uint32_t kKeyLba4 = 0x5500;
constexpr uint32_t kStatusLba = 0x55AA;  // key read 5, default command LBA, every data-in phase
constexpr uint32_t kAlternateCommandLba = 0x0789;
constexpr uint32_t kAbortLba = 0x1234;
constexpr uint32_t kDummyLba = 0;

constexpr uint32_t kSectorSize = 512;
constexpr uint8_t kClassDataIn = 0xF0;
constexpr uint8_t kClassDataOut = 0xF1;

// Code modes reported by GetCodeMode.
constexpr uint8_t kCodeModeRom = 0;
constexpr uint8_t kCodeModeMpIsp = 1;
constexpr uint8_t kCodeModeIsp = 2;
constexpr uint8_t kCodeModeRomDebug = 3;

class VrqSsdHba {
 public:
  VrqSsdHba();
  virtual ~VrqSsdHba();
  VrqSsdHba(const VrqSsdHba&) = delete;
  VrqSsdHba& operator=(const VrqSsdHba&) = delete;

  // --- virtual slots
  virtual bool Identify(StorageDevice& device) = 0;  // slot 0
  virtual int32_t VendorCmdIn(const uint8_t* block, uint8_t* data, uint32_t length,
                              uint8_t tolerateLockFailure);  // slot 1
  virtual int32_t VendorCmdOut(const uint8_t* block, const uint8_t* data, uint32_t length,
                               uint8_t tolerateLockFailure);  // slot 2
  virtual int32_t VendorCmdInStrict(const uint8_t* block, uint8_t* data, uint32_t length);
  virtual int32_t VendorCmdOutStrict(const uint8_t* block, const uint8_t* data, uint32_t length);
  virtual int32_t EnterVendorMode(uint8_t* buffer512);  // slot 5

  // First contact during identification: settles CommandLba (0x55AA, or 0x789 when only the
  // second attempt's data phase succeeds).
  int32_t VendorCmdInProbe(const uint8_t* block, uint8_t* data, uint32_t length,
                           uint8_t tolerateLockFailure);

  // Plain sector I/O: ATA READ/WRITE DMA when ATA reaches the drive, else SCSI READ/WRITE(10).
  // 0 or -127. A closed device is opened for the one transfer.
  int32_t ReadSectors(uint32_t lba, uint32_t count, uint8_t* buffer);
  int32_t WriteSectors(uint32_t lba, uint32_t count, const uint8_t* buffer);

  // --- command set (each: dummy read of LBA 0, block, exchange; returns the channel's code)
  int32_t ReadFwInfo(uint8_t* buffer1024);
  int32_t ReadFlash(uint16_t block, uint16_t page, uint8_t chunk, uint8_t option, uint16_t chce,
                    uint32_t sectors, uint8_t* buffer);
  int32_t EraseFlashBlock(uint16_t block);  // reply lands in CommandBlock()
  int32_t MergeSlcToTlc(uint16_t tlcBlock, uint16_t slcBlock0, uint16_t slcBlock1,
                        uint16_t slcBlock2, uint8_t* buffer512);
  int32_t ReadFlashId(uint32_t sectors, uint8_t* buffer);
  int32_t ReadVariableTable(uint8_t* buffer1024);
  int32_t ReadDistribution(uint16_t block, uint16_t page, uint16_t chce, uint8_t option,
                           uint32_t sectors, uint8_t* buffer);
  int32_t ReadMemory(uint32_t address, uint32_t sectors, uint8_t* buffer);
  int32_t ResetCpu(uint8_t forceRomMode);  // reply lands in CommandBlock()
  int32_t SmartCommand(uint8_t feature, uint8_t* buffer512);
  int32_t ReadIdentify(uint8_t* buffer512);
  int32_t TranslateLbaToPba(uint32_t lba, uint32_t sectors, uint8_t* buffer);
  int32_t ReadEraseCount(uint32_t sectors, uint8_t* buffer);
  int32_t ReadBadBlockInfo(uint32_t sectors, uint8_t* buffer);
  int32_t ReadChunkEcc(uint16_t block, uint16_t page, uint8_t chunk, uint8_t option, uint8_t chce,
                       uint32_t sectors, uint8_t* buffer);
  int32_t ReadCidOption(uint8_t* buffer512);
  int32_t ReadErrorLog(uint32_t sectors, uint8_t* buffer);
  int32_t WriteFlash(uint16_t block, uint16_t page, uint8_t option, uint16_t chce, uint32_t sectors,
                     const uint8_t* buffer);
  int32_t LoadCode(uint32_t address, uint32_t sectors, const uint8_t* buffer);
  int32_t JumpToCode(uint32_t address, uint32_t sectors, const uint8_t* buffer);
  int32_t WriteMemory(uint32_t address, uint32_t sectors, const uint8_t* buffer);

  int32_t ProbeFlashId(uint32_t sectors, uint8_t* buffer);
  int32_t ProbeFlashId(uint8_t* buffer1024);  // the small models' form: no dummy read

  // Runs EnterVendorMode on a cleared buffer and derives the mode from the code name, whatever
  // the result code.
  int32_t GetCodeMode(uint8_t& mode);
  // block[0] 0xF0 -> data-in, 0xF1 -> data-out, anything else -125 without I/O. No dummy read.
  // `name` (a script's own name of the command) names the exchange in the trace when the command
  // table does not know the block.
  int32_t SendRawCommand(const uint8_t* block512, uint8_t* buffer, uint32_t sectors,
                         const char* name = nullptr);
  int32_t ReadLba(uint32_t lba, uint32_t count, uint8_t* buffer);
  int32_t WriteLba(uint32_t lba, uint32_t count, const uint8_t* buffer);

  // Lenient text converters of the edit fields.
  static int32_t ParseDecimal(const char* text, int maxLength);
  static int32_t ParseHex(const char* text, int maxLength);

  // A restore of the command LBA that finally failed lost the person's data there: the exchange
  // returns kResultRestoreFailed and hands this text (naming the LBA) to the reporter, so the
  // window or the command line says so whatever the caller makes of the code.
  using LossReporter = std::function<void(const std::string& text)>;
  void SetLossReporter(LossReporter reporter) { lossReporter_ = std::move(reporter); }
  static std::string RestoreFailedText(uint32_t lba);
  // LBA of the last restore that failed (0 when none has).
  uint32_t GetLostLba() const { return lostLba_; }

  // --- device handling
  // Keeps the device open for a handler's whole work (a scan, a page read, a dump), so its
  // exchanges share one handle instead of opening and closing the disk for each; a device that
  // was already open is left open.
  class ScopedOpen {
   public:
    explicit ScopedOpen(VrqSsdHba& controller)
        : controller_(controller), opened_(!controller.IsOpen() && controller.OpenDevice(1)) {}
    ~ScopedOpen() {
      if (opened_) controller_.CloseDevice();
    }
    ScopedOpen(const ScopedOpen&) = delete;
    ScopedOpen& operator=(const ScopedOpen&) = delete;

   private:
    VrqSsdHba& controller_;
    bool opened_;
  };

  void SetDevice(StorageDevice* device) { device_ = device; }
  StorageDevice* Device() const { return device_; }
  bool IsIdentified() const { return identified_ != 0; }
  bool IsOpen() const;
  bool OpenDevice(uint8_t tolerateLockFailure);
  bool EnsureOpen() { return OpenDevice(0); }
  void CloseDevice();

  // --- accessors
  void GetDeviceName(char* out50) const;
  std::string GetDeviceName() const { return deviceName_; }
  int32_t GetHostAdapter() const { return port_; }
  int32_t GetTargetId() const { return target_; }
  int32_t GetLun() const { return lun_; }
  OsHandle GetDeviceHandle() const;
  uint32_t GetTransportFlags() const;
  uint32_t GetCommandLba() const { return CommandLba; }
  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetBlockLength() const { return blockLength_; }
  uint32_t GetFlashMap() const { return flashMap_; }
  const uint8_t* GetFlashId() const { return flashId_; }
  int32_t GetDeviceType() const { return deviceType_; }
  int32_t GetRemovable() const { return removable_; }
  bool IsSmallModel() const { return smallModel_ != 0; }
  std::string GetVendor() const { return vendor_; }
  std::string GetProduct() const { return product_; }
  std::string GetRevision() const { return revision_; }
  std::string GetSignatureRead() const { return std::string(SignatureRead, SignatureLength); }
  int32_t GetSignatureOffset() const { return SignatureOffset; }
  int32_t GetSignatureLength() const { return SignatureLength; }
  // The builders' 512-byte block buffer; EraseFlashBlock and ResetCpu leave their reply here.
  const uint8_t* CommandBlock() const { return block_; }

 protected:
  void SetSignature(const char* text, int32_t length);

  StorageDevice* device_ = nullptr;  // not owned: lives in AspiLib
  char vendor_[50] = {};
  char product_[50] = {};
  char revision_[100] = {};
  char deviceName_[50] = {};
  char Signature1[50] = {};
  char Signature2[50] = {};
  char SignatureRead[50] = {};
  uint8_t flashId_[8] = {};
  int32_t SignatureOffset = 0;
  int32_t SignatureLength = 0;
  int32_t port_ = 0;
  int32_t target_ = 0;
  int32_t lun_ = 0;
  int32_t removable_ = 0;
  int32_t deviceType_ = 0;
  uint32_t CommandLba = kStatusLba;
  uint32_t capacity_ = 0;
  uint32_t blockLength_ = 0;
  uint32_t flashMap_ = 0;
  uint8_t smallModel_ = 0;
  uint8_t identified_ = 0;
  uint8_t block_[kSectorSize] = {};

 private:
  // Tries a guarding transfer up to `tries` times while the device keeps answering.
  template <typename F>
  bool Persist(int tries, F transfer);
  LossReporter lossReporter_;
  uint32_t lostLba_ = 0;
  enum class Open { Tolerant, Strict };
  int32_t Exchange(const uint8_t* block, uint8_t* dataIn, const uint8_t* dataOut, uint32_t length,
                   Open open, uint8_t tolerateLockFailure);
  // One exchange at a command LBA on an open device.
  int32_t ExchangeAt(uint32_t commandLba, const uint8_t* block, uint8_t* dataIn,
                     const uint8_t* dataOut, uint32_t length);
  // Its steps, with the trace (when on) recording around them.
  int32_t ExchangeSteps(uint32_t commandLba, const uint8_t* block, uint8_t* dataIn,
                        const uint8_t* dataOut, uint32_t length);
  int32_t OpenFailed(const uint8_t* block);
  // Leaves the naming of a recorded exchange's block to the trace's reader (DescribeRecorded).
  void DescribeLater(trace::Exchange& record) const;
  static void DescribeRecorded(trace::Exchange& record);
  const char* rawCommandName_ = nullptr;  // SendRawCommand's name while it runs
  // The builder pattern: dummy read into the block buffer, then a cleared block with class and
  // sub-opcode and the parameters from the command table; the caller then calls SendIn / SendOut.
  void StartBlock(VendorOp op, std::initializer_list<uint32_t> values);
  int32_t SendIn(uint8_t* data, uint32_t length);
  int32_t SendOut(const uint8_t* data, uint32_t length);
};

}  // namespace talvo::core
