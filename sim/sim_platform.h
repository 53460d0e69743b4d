// The simulated platform: plays the operating system (disks, volumes, SCSI ports) and the drives
// behind them, QN5870RB firmware included. Tests state exactly the drive they need with a profile.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/os_device.h"

namespace talvo::sim {

// How a disk is reached.
enum class Transport {
  AtaDirect,  // the direct ATA route works (and SCSI through the OS translation)
  Sat,        // direct ATA fails; SCSI works; ATA PASS-THROUGH(16) works
  Bridge,     // INQUIRY vendor "VRQ DISK"; ATA only through the bridge protocol
  ScsiOnly,   // SCSI only; no ATA of any kind
  Usb,        // as ScsiOnly, on the USB bus (no SCSI address)
};

// Faults a test can inject; all off by default.
struct Faults {
  // The k-th request (0-based, counted from arming with ArmTransferFault) that moves sectors
  // fails; one-shot. failTransferCount requests in a row fail from there on.
  int failTransferAt = -1;
  int failTransferCount = 1;
  // Sectors whose plain reads fail with a medium error (key and data-phase reads are the
  // firmware's and still work).
  std::vector<uint32_t> unreadableSectors;
  bool refuseCommandAt55AA = false;  // vendor-mode command writes at 0x55AA fail
  bool ignoreCommands = false;       // in vendor mode a command write is stored as plain data
  bool noKey = false;                // the key is not recognised: behaves as a plain disk
  bool bridgeBusy = false;           // the bridge status stays busy
  bool vanished = false;             // every request fails, opens fail
  bool failIdentify = false;         // ATA IDENTIFY fails on every route
  bool hung = false;                 // opens, but every request times out
  uint32_t slowMs = 0;               // every request really takes this long (a slow drive)
  // Boot-area misbehaviour: the variable table comes back without its "Variable" tag (and with a
  // wild block-state map address), and a forced reset restarts the drive's own firmware anyway.
  bool untaggedVariableTable = false;
  bool ignoreForcedReset = false;
  // Every vendor command's data-in reply is XORed with these bytes from its start: replies
  // corrupted in any chosen way (the fuzz target of the tool's flows drives it).
  std::vector<uint8_t> replyXor;
};

// How many bad blocks the factory image and the mark-bad table carry; -1 leaves the drive's own
// realistic handful. The Info Block bitmaps record original, pretest and erase-fail positions.
struct BadBlockSetup {
  int original = -1;
  int pretest = -1;
  int erase = -1;
  int runTime = -1;  // mark-bad records; a set count alternates every fail reason
};

// One firmware-update attempt as the drive's FFU log keeps it (sim/firmware/ffu_rdt.h).
struct SimFfuRecord {
  std::string newVersion, oldVersion;  // up to 8 characters
  uint32_t powerOnHours = 0, powerOnCount = 0;
  uint8_t mode = 0;
  uint8_t result = 1;  // 1 = pass
  uint8_t reason = 0;  // failure reason code
};
// One failure entry of the drive's RDT (burn-in test) record.
struct SimRdtFailure {
  uint8_t type = 0;      // 0 erase, 1 program, 2 read
  uint8_t cellMode = 0;  // 0 SLC, 2 TLC, 3 MLC
  uint8_t channel = 0, ce = 0, lun = 0, plane = 0;
  uint8_t maxEcc = 0;  // 0xFE = uncorrectable
  uint16_t block = 0, page = 0;
  uint8_t temperature = 0, timeouts = 0;
};
// One NAND page position.
struct SimPageAt {
  uint16_t block = 0, page = 0;
  uint8_t plane = 0, ce = 0, channel = 0;
};
// What a drive of the default farm logged: passes with versions, a failure for every reason code
// the firmware knows (and one it does not), the newest attempt last; failures on several
// channels and CEs.
std::vector<SimFfuRecord> DefaultFfuRecords();
std::vector<SimRdtFailure> DefaultRdtFailures();
// A block the firmware retired, with the replacement blocks it mapped in (the orphan tables of
// the Info Blocks, sim/firmware/orphan_tables.h).
struct RemapSetup {
  uint16_t block = 0;
  // Diff type of the general layout: 1 one replacement per channel and CE, 2 one per channel, CE
  // and plane, 3 a type the tools ignore. The IM3D layout keeps types 1 and 2 alike in Ram1/Ram2.
  uint8_t type = 1;
  // Replacement n, in table order, is `replacement` + n; with selfMapped each is the block itself.
  uint16_t replacement = 0;
  bool selfMapped = false;
  // IM3D layout: the entry lies in Ram2 (else Ram1), and the positions it remaps: bit
  // (channel x InterleaveWays + CE) x PlaneCount + plane; bits past the drive's positions are
  // ignored.
  bool ram2 = false;
  uint64_t positions = ~uint64_t{0};
};

struct DriveProfile {
  std::string label = "sim";
  Transport transport = Transport::AtaDirect;
  bool vendorFirmware = true;                     // false: a plain disk with no vendor channel
  std::string signature = "QN5870";               // written at offset 46 of the status sector
  uint8_t codeMode = 2;                           // 0 ROM, 1 MPISP, 2 ISP, 3 ROM debug
  std::string firmwareRevision = "QN5870_FW100";  // CardInfo bytes 512..527 (up to 16 chars)
  uint32_t commandLba = 0x55AA;  // 0x789: a drive that only answers commands at 0x789
  uint64_t capacitySectors = 500118192;
  std::string model = "TALVO SIM SSD 256GB";
  std::string serial = "SIM0000001";
  std::string ataFirmwareRevision = "SIMFW100";
  int scsiPort = 0, scsiTarget = 0, scsiLun = 0;
  // Flash population: bit (ce) of ceMask, bit (ch) of channelMask.
  uint8_t ceMask = 0x03;
  uint8_t channelMask = 0x0F;
  bool parameterMagic = true;  // FlashIdBlock byte 336 starts "QN5870PARA"
  uint8_t systemOperationFlag = 0x00;
  uint8_t flashMaker = 0x98;  // FlashIdBlock byte 346
  Faults faults;
  // DOWNLOAD MICROCODE as IDENTIFY announces it and the drive enforces it: word 83 bit 0
  // (supported), word 69 bit 8 (DMA form), word 119 bit 4 (segmented mode), words 234 and 235
  // (minimum and maximum blocks per segment).
  bool microcodeSupported = true;
  bool microcodeDma = true;
  bool microcodeSegmented = true;
  uint16_t microcodeMinBlocks = 1;
  uint16_t microcodeMaxBlocks = 128;
  // The PMIC read reply carries its "PMIC" tag (false: a drive whose PMIC code answers without it).
  bool pmicTag = true;
  // CardInfo bytes 416..419: the OEM tag of the firmware family ("SNDK" selects the OEM image
  // folders of the chunk-ECC loader); empty for the house firmware.
  std::string cardOemTag;
  uint8_t diesPerCe = 1;  // CardInfo DiePerCe
  BadBlockSetup badBlocks;
  // TLC blocks whose program fails (worn out): a merge into one reports "TLC program fail".
  std::vector<uint16_t> programFailBlocks;
  // User sectors the drive already holds when it arrives (LBAs from 0x800 on, each sector
  // beginning "TALVO SIM DATA  "), written through its own firmware so they sit in the flash like
  // any host data, from the ninth block of the SLC cache on.
  uint32_t preloadedSectors = 0;
  // The drive's health as its own records show it (flash ID block, WPRO system log, SMART).
  std::optional<uint8_t> runMode;            // FlashIdBlock byte 10; default: the code mode
  std::optional<uint16_t> runtimeBadBlocks;  // default: drawn from the serial number
  int flashIdMismatchCe = -1;                // this CE answers another flash ID on every channel
  uint16_t sataReadErrors = 0, sataWriteErrors = 0;  // SATA error record (absent when both 0)
  uint32_t vdt27Drops = 0, vdt40Drops = 0;           // voltage-drop record (absent when both 0)
  std::optional<uint64_t> tlcEraseCount;  // SMART 0xA8; default: derived from the drive's wear
  std::optional<uint16_t> slcEraseCount;  // SMART 0xA5 (entry bytes 7..8); default: derived
  // Ordering keys of the WPRO blocks, one block each from kSimWproBlock on.
  std::vector<uint32_t> wproKeys = {5, 2, 9};
  // The FFU log page in the top WPRO block (false: the firmware never logged an update).
  bool ffuPage = true;
  std::vector<SimFfuRecord> ffuRecords = DefaultFfuRecords();
  // The RDT record in the system area (false: the drive never ran RDT). The total fail count
  // is the number of failures unless set.
  bool rdtRecord = true;
  std::vector<SimRdtFailure> rdtFailures = DefaultRdtFailures();
  std::optional<uint16_t> rdtTotalFailCount;
  // The orphan tables: the blocks the firmware remapped (default: the drive's own handful). A
  // revision whose characters 9 to 15 read "IM3D" keeps them in the IM3D layout.
  std::optional<std::vector<RemapSetup>> remaps;
  // Blocks the erase-count table (and so the Info Blocks' failed-block bitmap) lists as bad,
  // besides those the drive draws itself.
  std::vector<uint16_t> failedBlocks;
  // Pages whose every read fails as uncorrectable (the firmware aborts the read command).
  std::vector<SimPageAt> unreadablePages;
  // Blocks whose cells have gone bad: every read of their pages fails as uncorrectable, and the
  // chunk-ECC command finds every chunk of their programmed pages beyond correction.
  std::vector<uint16_t> bitErrorBlocks;
  // CardInfo 0xB8, the last block of the system area (the SLC cache follows it); 0 = the first
  // F-block + 15.
  uint16_t systemAreaLastBlock = 0;
};

// One DOWNLOAD MICROCODE command as the drive received it.
struct MicrocodeRecord {
  uint8_t subcommand = 0;
  uint16_t offset = 0;  // in blocks
  uint16_t blocks = 0;
  std::vector<uint8_t> data;
};

// One LoadCode command as the drive received it.
struct LoadCodeRecord {
  uint32_t address = 0;
  uint32_t sectors = 0;
};

// One request as the drive saw it (for tests that check what reached the drive).
struct TransferRecord {
  enum Kind { Read, Write, Other } kind = Other;
  uint32_t lba = 0;
  uint32_t count = 0;
  bool ok = false;
  // A write the firmware took as a vendor command: the block's first 16 bytes (class,
  // sub-opcode, parameters).
  bool command = false;
  std::array<uint8_t, 16> commandHead{};
};

class SimDrive;
class SimNand;

class SimPlatform : public core::OsDevice {
 public:
  SimPlatform();
  ~SimPlatform() override;

  // --- building the system
  SimDrive& AddDisk(int diskNumber, const DriveProfile& profile);
  void AddVolume(char letter, int diskNumber);  // several letters may name one disk
  // An NVMe controller answering Identify on SCSI port `port`.
  void AddNvmePort(int port);
  void SetOsMajorVersion(int major);
  // Volume lock behaviour of the simulated OS.
  void SetLockFails(char letter, bool fails);
  void SetDismountFails(char letter, bool fails);
  // Bridge status polls are counted, and "sleeps" are recorded, never slept.
  uint32_t SleptMs() const;

  SimDrive* Disk(int diskNumber);
  // Every volume request in order: "lock c:", "dismount c:", "unlock c:", "is-mounted c:"; a
  // request that failed carries " failed" ("lock c: failed").
  std::vector<std::string> VolumeEvents() const;

  // --- OsDevice
  std::string PhysicalDrivePath(int number) const override;
  std::string PhysicalDriveShortName(int number) const override;
  std::string VolumePath(char letter) const override;
  std::string VolumeShortName(char letter) const override;
  std::string ScsiPortPath(int port) const override;
  std::string ScsiPortShortName(int port) const override;
  core::OsHandle Open(const std::string& path) override;
  void Close(core::OsHandle handle) override;
  core::PassThroughResult ScsiPassThrough(core::OsHandle handle,
                                          core::ScsiPassThroughRequest& request) override;
  core::PassThroughResult AtaPassThrough(core::OsHandle handle,
                                         core::AtaPassThroughRequest& request) override;
  bool NvmeIdentifyController(core::OsHandle handle, uint8_t* buffer4096,
                              uint32_t timeoutSeconds) override;
  bool QueryBusType(core::OsHandle handle, uint32_t& busType) override;
  bool GetScsiAddress(core::OsHandle handle, int& port, int& pathId, int& target,
                      int& lun) override;
  bool GetVolumeDiskNumber(core::OsHandle handle, int& diskNumber) override;
  bool LockVolume(core::OsHandle handle) override;
  bool DismountVolume(core::OsHandle handle) override;
  bool UnlockVolume(core::OsHandle handle) override;
  bool IsVolumeMounted(core::OsHandle handle) override;
  bool ListDisks(std::vector<int>& diskNumbers) override;
  uint32_t LogicalDriveMask() override;
  int OsMajorVersion() const override;
  bool EnablePrivilege(const std::string& name) override;
  void SleepMs(uint32_t milliseconds) override;

  int OpenHandleCount() const;    // handles not yet closed (tests check every open is closed)
  int InvalidCloseCount() const;  // Close calls on handles that were not open
  bool IsVolumeLocked(char letter) const;
  bool IsVolumeMountedNow(char letter) const;
  // Privilege names asked for with EnablePrivilege, in order.
  std::vector<std::string> PrivilegeRequests() const;
  // Called after every pass-through request a drive served, with its disk number (the state
  // folder saves what the request changed).
  void SetAfterRequest(std::function<void(int diskNumber, SimDrive& drive)> hook);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One simulated drive: user sectors (sparse), the QN5870RB firmware, controller memory.
class SimDrive {
 public:
  explicit SimDrive(const DriveProfile& profile);
  ~SimDrive();

  const DriveProfile& Profile() const;
  Faults& MutableFaults();
  // Sets failTransferAt = k and failTransferCount = count, and restarts the count.
  void ArmTransferFault(int k, int count = 1);

  // User data, bypassing the firmware (test set-up and checks).
  void PokeSector(uint32_t lba, const uint8_t* data512);
  void PeekSector(uint32_t lba, uint8_t* data512) const;
  const std::vector<TransferRecord>& Log() const;
  void ClearLog();
  uint64_t UserWriteCount() const;  // sector writes that changed stored user data

  // Controller memory.
  void PeekMemory(uint32_t address, uint8_t* data, uint32_t length) const;
  void PokeMemory(uint32_t address, const uint8_t* data, uint32_t length);
  uint8_t CodeMode() const;
  void SetCodeMode(uint8_t mode);

  // Bridge status reads (F5 FF) seen so far; DOWNLOAD MICROCODE commands received.
  uint32_t BridgeStatusPollCount() const;
  const std::vector<MicrocodeRecord>& MicrocodeLog() const;
  // The NAND array behind the flash commands (test set-up and checks).
  SimNand& Nand();
  // The LoadCode commands received so far.
  const std::vector<LoadCodeRecord>& LoadCodeLog() const;

  // The device-facing side, used by SimPlatform (and by nothing else).
  struct Impl;
  Impl& impl();

 private:
  std::unique_ptr<Impl> impl_;
};

// The embedded demo farm that `--simulate` / `--sim` start with.
void BuildDefaultFarm(SimPlatform& platform);

}  // namespace talvo::sim
