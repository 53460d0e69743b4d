// The simulated operating system: disks by number, volumes by letter, SCSI ports, handles, and
// the volume lock calls, in front of the simulated drives.
#include "sim/sim_platform.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "core/util/format.h"
#include "sim/sim_drive_impl.h"
#include "sim/sim_handle_bus.h"

namespace talvo::sim {
namespace {

// Bus type codes QueryBusType reports for non-USB disks and NVMe ports; USB uses core::kBusTypeUsb
// instead.
constexpr uint32_t kBusTypeScsi = 1;
constexpr uint32_t kBusTypeSata = 11;
constexpr uint32_t kBusTypeNvme = 17;

// Used by Open so that device names match whatever their case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Parses the decimal number that fills s from `from` to `to` (exclusive); -1 when it is not one.
int NumberIn(const std::string& s, size_t from, size_t to) {
  // The six-digit cap keeps n at most 999999, within int; for "physicaldrive12" the span 13 to 15
  // gives 12, and an empty span such as "physicaldrive" alone gives -1.
  if (from >= to || to > s.size() || to - from > 6) return -1;
  int n = 0;
  for (size_t i = from; i < to; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
    n = n * 10 + (s[i] - '0');
  }
  return n;
}

// Pads with spaces to width and cuts longer text; no terminating zero is written.
void PutAscii(uint8_t* at, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) at[i] = i < text.size() ? text[i] : ' ';
}

}  // namespace

// Fields are filled by the building calls (AddDisk, AddVolume, AddNvmePort) and read by every
// OsDevice call through a handle.
struct SimPlatform::Impl {
  enum class Kind { Disk, Volume, Port };
  // disk is set for Disk and Volume handles, letter only for Volume handles, port only for Port
  // handles.
  struct Handle {
    Kind kind;
    int disk = -1;
    char letter = 0;
    int port = -1;
  };
  // lockedBy holds at most one handle; mounted is cleared by a dismount and set again by an
  // IsVolumeMounted query while unlocked.
  struct Volume {
    int disk = -1;
    bool lockFails = false;
    bool dismountFails = false;
    core::OsHandle lockedBy = core::kInvalidHandle;
    bool mounted = true;
  };

  std::map<int, std::unique_ptr<SimDrive>> disks;
  std::map<char, Volume> volumes;
  std::set<int> nvmePorts;
  std::map<core::OsHandle, Handle> handles;
  int osMajor = 10;
  // Grows with each SleepMs call; nothing here ever waits for it.
  uint32_t sleptMs = 0;
  int invalidCloses = 0;
  std::vector<std::string> events;
  std::vector<std::string> privileges;
  std::function<void(int, SimDrive&)> afterRequest;
  // Only requests a drive actually served come here, so the slow delay and the hook are skipped
  // for refused, vanished or hung requests; the hook runs whether or not the result is ok.
  core::PassThroughResult Served(const Handle& h, SimDrive& d, core::PassThroughResult r) {
    // Unlike SleepMs, the slow fault really blocks the calling thread.
    if (const uint32_t ms = d.Profile().faults.slowMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    if (afterRequest) afterRequest(h.disk, d);
    return r;
  }

  // A vanished drive counts as absent, so opens of its disk, volumes and port fail.
  SimDrive* Present(int disk) {
    auto it = disks.find(disk);
    if (it == disks.end() || it->second->Profile().faults.vanished) return nullptr;
    return it->second.get();
  }
  const Handle* Find(core::OsHandle h) const {
    auto it = handles.find(h);
    return it == handles.end() ? nullptr : &it->second;
  }
  // The drive behind a disk or volume handle; nullptr for a port handle or an unknown handle.
  SimDrive* DriveOf(const Handle& h) {
    // Does not check the vanished fault; each caller tests it itself, since a handle opened
    // earlier stays valid after the drive vanishes.
    if (h.kind == Kind::Port) return nullptr;
    auto it = disks.find(h.disk);
    return it == disks.end() ? nullptr : it->second.get();
  }
  // A port exists when an NVMe controller was added on it or any present non-USB disk names it as
  // its scsiPort.
  bool PortPresent(int port) {
    if (nvmePorts.count(port)) return true;
    for (auto& [n, d] : disks) {
      const DriveProfile& p = d->Profile();
      if (!p.faults.vanished && p.transport != Transport::Usb && p.scsiPort == port) return true;
    }
    return false;
  }
  Volume* VolumeOf(core::OsHandle h) {
    const Handle* hd = Find(h);
    if (!hd || hd->kind != Kind::Volume) return nullptr;
    auto it = volumes.find(hd->letter);
    return it == volumes.end() ? nullptr : &it->second;
  }
  void Event(const char* what, char letter, bool ok) {
    // Produces entries such as "lock c:" or "lock c: failed".
    events.push_back(core::format("%s %c:%s", what, letter, ok ? "" : " failed"));
  }
};

SimPlatform::SimPlatform() : impl_(std::make_unique<Impl>()) {}
// Removes this platform's handles from the bus so handles left open no longer lead the exported
// entry point here.
SimPlatform::~SimPlatform() { UnregisterSimPlatform(this); }

SimDrive& SimPlatform::AddDisk(int diskNumber, const DriveProfile& profile) {
  // Adding a disk number again replaces the earlier drive and destroys it, so references to the
  // old SimDrive become invalid.
  auto& slot = impl_->disks[diskNumber];
  slot = std::make_unique<SimDrive>(profile);
  return *slot;
}

void SimPlatform::AddVolume(char letter, int diskNumber) {
  Impl::Volume v;
  v.disk = diskNumber;
  // Letters are kept lowercase because Open lowercases the path before looking one up.
  impl_->volumes[static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))] = v;
}

void SimPlatform::AddNvmePort(int port) { impl_->nvmePorts.insert(port); }
void SimPlatform::SetOsMajorVersion(int major) { impl_->osMajor = major; }

void SimPlatform::SetLockFails(char letter, bool fails) {
  // Indexing creates the volume when the letter was never added, with disk -1, which Open refuses
  // unless a disk -1 exists.
  impl_->volumes[static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))].lockFails =
      fails;
}

void SimPlatform::SetDismountFails(char letter, bool fails) {
  impl_->volumes[static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))]
      .dismountFails = fails;
}

uint32_t SimPlatform::SleptMs() const { return impl_->sleptMs; }

SimDrive* SimPlatform::Disk(int diskNumber) {
  auto it = impl_->disks.find(diskNumber);
  return it == impl_->disks.end() ? nullptr : it->second.get();
}

std::vector<std::string> SimPlatform::VolumeEvents() const { return impl_->events; }

std::string SimPlatform::PhysicalDrivePath(int number) const {
  return core::format("\\\\.\\PHYSICALDRIVE%d", number);
}
std::string SimPlatform::PhysicalDriveShortName(int number) const {
  return core::format("PHYSICALDRIVE%d", number);
}
std::string SimPlatform::VolumePath(char letter) const {
  return core::format("\\\\.\\%c:", letter);
}
std::string SimPlatform::VolumeShortName(char letter) const { return core::format("%c:", letter); }
std::string SimPlatform::ScsiPortPath(int port) const {
  return core::format("\\\\.\\Scsi%d:", port);
}
std::string SimPlatform::ScsiPortShortName(int port) const {
  return core::format("SCSI %d:", port);
}

// For example "\\.\PhysicalDrive3" becomes "physicaldrive3" and disk 3, "\\.\C:" becomes volume c,
// and "\\.\Scsi2:" becomes port 2.
core::OsHandle SimPlatform::Open(const std::string& path) {
  // Device names are case-insensitive, as on the system these names come from.
  const std::string p = Lower(path);
  const std::string prefix = "\\\\.\\";
  if (p.compare(0, prefix.size(), prefix) != 0) return core::kInvalidHandle;
  const std::string name = p.substr(prefix.size());
  Impl::Handle h{Impl::Kind::Disk};
  const std::string drive = "physicaldrive";
  if (name.compare(0, drive.size(), drive) == 0) {
    const int n = NumberIn(name, drive.size(), name.size());
    if (n < 0 || !impl_->Present(n)) return core::kInvalidHandle;
    h.disk = n;
  } else if (name.size() == 2 && name[1] == ':' &&
             std::isalpha(static_cast<unsigned char>(name[0]))) {
    auto it = impl_->volumes.find(name[0]);
    if (it == impl_->volumes.end() || !impl_->Present(it->second.disk)) return core::kInvalidHandle;
    h = Impl::Handle{Impl::Kind::Volume, it->second.disk, name[0]};
  } else if (name.compare(0, 4, "scsi") == 0 && name.size() > 5 && name.back() == ':') {
    const int port = NumberIn(name, 4, name.size() - 1);
    if (port < 0 || !impl_->PortPresent(port)) return core::kInvalidHandle;
    h = Impl::Handle{Impl::Kind::Port, -1, 0, port};
  } else {
    return core::kInvalidHandle;
  }
  // An id is drawn and registered only after the name resolved, so failed opens leave no table
  // entry.
  const core::OsHandle id = NextSimHandle();
  impl_->handles[id] = h;
  RegisterSimHandle(id, this);
  return id;
}

void SimPlatform::Close(core::OsHandle handle) {
  auto it = impl_->handles.find(handle);
  if (it == impl_->handles.end()) {
    // Closing an unknown or already closed handle is only counted, for tests to check.
    ++impl_->invalidCloses;
    return;
  }
  // Closing the handle that holds a volume lock releases the lock.
  for (auto& [letter, v] : impl_->volumes) {
    if (v.lockedBy == handle) v.lockedBy = core::kInvalidHandle;
  }
  impl_->handles.erase(it);
  UnregisterSimHandle(handle);
}

core::PassThroughResult SimPlatform::ScsiPassThrough(core::OsHandle handle,
                                                     core::ScsiPassThroughRequest& request) {
  const Impl::Handle* h = impl_->Find(handle);
  if (!h) return {false, kOsErrorInvalidHandle};
  // Port handles carry no SCSI traffic; an NVMe port answers only NvmeIdentifyController.
  if (h->kind == Impl::Kind::Port) return {false, core::kOsErrorInvalidParameter};
  SimDrive* d = impl_->DriveOf(*h);
  if (!d || d->Profile().faults.vanished) return {false, core::kOsErrorGeneric};
  // A hung drive fails at once with a timeout result; no time passes.
  if (d->Profile().faults.hung) return {false, core::kOsErrorTimeout};
  return impl_->Served(*h, *d, d->impl().Scsi(request));
}

core::PassThroughResult SimPlatform::AtaPassThrough(core::OsHandle handle,
                                                    core::AtaPassThroughRequest& request) {
  const Impl::Handle* h = impl_->Find(handle);
  if (!h) return {false, kOsErrorInvalidHandle};
  if (h->kind == Impl::Kind::Port) return {false, core::kOsErrorInvalidParameter};
  SimDrive* d = impl_->DriveOf(*h);
  if (!d || d->Profile().faults.vanished) return {false, core::kOsErrorGeneric};
  if (d->Profile().faults.hung) return {false, core::kOsErrorTimeout};
  // Only a disk the OS drives as ATA takes the task-file route.
  if (d->Profile().transport != Transport::AtaDirect) return {false, kOsErrorNotSupported};
  return impl_->Served(*h, *d, d->impl().AtaDirect(request));
}

bool SimPlatform::NvmeIdentifyController(core::OsHandle handle, uint8_t* buffer4096,
                                         uint32_t /*timeoutSeconds*/) {
  const Impl::Handle* h = impl_->Find(handle);
  // Needs a port handle on a port added with AddNvmePort; a port known only through a disk is
  // refused, and the timeout is never used.
  if (!h || h->kind != Impl::Kind::Port || !impl_->nvmePorts.count(h->port) || !buffer4096) {
    return false;
  }
  // The whole buffer is cleared first, so fields not set below read as zero.
  std::memset(buffer4096, 0, 4096);
  buffer4096[0] = 0x79;  // PCI vendor id
  buffer4096[1] = 0x1D;
  buffer4096[2] = 0x79;
  buffer4096[3] = 0x1D;
  // Port 3 gives the serial "SIMNVME0003", space-padded to 20 bytes.
  PutAscii(buffer4096 + 4, core::format("SIMNVME%04d", h->port), 20);
  PutAscii(buffer4096 + 24, "TALVO SIM NVME SSD 512GB", 40);
  PutAscii(buffer4096 + 64, "SIMNV100", 8);
  buffer4096[77] = 5;     // maximum data transfer size
  buffer4096[80] = 0x00;  // version 1.3
  buffer4096[82] = 0x01;
  buffer4096[83] = 0x00;
  buffer4096[516] = 1;  // one namespace
  return true;
}

bool SimPlatform::QueryBusType(core::OsHandle handle, uint32_t& busType) {
  const Impl::Handle* h = impl_->Find(handle);
  if (!h) return false;
  if (h->kind == Impl::Kind::Port) {
    // A port handle that exists only because a disk sits on it reports no bus type.
    if (!impl_->nvmePorts.count(h->port)) return false;
    busType = kBusTypeNvme;
    return true;
  }
  SimDrive* d = impl_->DriveOf(*h);
  if (!d || d->Profile().faults.vanished) return false;
  // Bridge and ScsiOnly drives fall to the default and report the SCSI bus.
  switch (d->Profile().transport) {
    case Transport::Usb:
      busType = core::kBusTypeUsb;
      break;
    case Transport::AtaDirect:
    case Transport::Sat:
      busType = kBusTypeSata;
      break;
    default:
      busType = kBusTypeScsi;
      break;
  }
  return true;
}

bool SimPlatform::GetScsiAddress(core::OsHandle handle, int& port, int& pathId, int& target,
                                 int& lun) {
  const Impl::Handle* h = impl_->Find(handle);
  if (!h) return false;
  SimDrive* d = impl_->DriveOf(*h);
  // USB disks have no SCSI address; for the others pathId is always 0.
  if (!d || d->Profile().faults.vanished || d->Profile().transport == Transport::Usb) return false;
  const DriveProfile& p = d->Profile();
  port = p.scsiPort;
  pathId = 0;
  target = p.scsiTarget;
  lun = p.scsiLun;
  return true;
}

bool SimPlatform::GetVolumeDiskNumber(core::OsHandle handle, int& diskNumber) {
  const Impl::Handle* h = impl_->Find(handle);
  if (!h || h->kind != Impl::Kind::Volume) return false;
  // The disk number is the one recorded when the volume was opened.
  diskNumber = h->disk;
  return true;
}

bool SimPlatform::LockVolume(core::OsHandle handle) {
  Impl::Volume* v = impl_->VolumeOf(handle);
  if (!v) return false;
  const char letter = impl_->Find(handle)->letter;
  // Locking again with the holding handle succeeds; any other handle fails while the lock is held,
  // and each attempt is logged.
  const bool ok = !v->lockFails && (v->lockedBy == core::kInvalidHandle || v->lockedBy == handle);
  if (ok) v->lockedBy = handle;
  impl_->Event("lock", letter, ok);
  return ok;
}

bool SimPlatform::DismountVolume(core::OsHandle handle) {
  Impl::Volume* v = impl_->VolumeOf(handle);
  if (!v) return false;
  const char letter = impl_->Find(handle)->letter;
  // A dismount neither needs nor checks the lock.
  const bool ok = !v->dismountFails;
  if (ok) v->mounted = false;
  impl_->Event("dismount", letter, ok);
  return ok;
}

bool SimPlatform::UnlockVolume(core::OsHandle handle) {
  Impl::Volume* v = impl_->VolumeOf(handle);
  if (!v) return false;
  const char letter = impl_->Find(handle)->letter;
  // Only the holding handle can unlock; unlocking a volume nobody holds fails and is logged as
  // failed.
  const bool ok = v->lockedBy == handle;
  if (ok) v->lockedBy = core::kInvalidHandle;
  impl_->Event("unlock", letter, ok);
  return ok;
}

bool SimPlatform::IsVolumeMounted(core::OsHandle handle) {
  Impl::Volume* v = impl_->VolumeOf(handle);
  if (!v) return false;
  const char letter = impl_->Find(handle)->letter;
  // Asking makes the file system mount the volume again, unless someone holds it locked.
  if (v->lockedBy == core::kInvalidHandle) v->mounted = true;
  impl_->Event("is-mounted", letter, v->mounted);
  return v->mounted;
}

bool SimPlatform::ListDisks(std::vector<int>& diskNumbers) {
  diskNumbers.clear();
  for (auto& [n, d] : impl_->disks) {
    // Vanished disks are left out, as Open refuses them; the call always reports success.
    if (!d->Profile().faults.vanished) diskNumbers.push_back(n);
  }
  return true;
}

uint32_t SimPlatform::LogicalDriveMask() {
  uint32_t mask = 0;
  for (auto& [letter, v] : impl_->volumes) {
    // Bit 0 stands for a, so volume c on a present disk sets 0x4; letters outside a to z are
    // skipped, which keeps the shift within 32 bits.
    if (letter >= 'a' && letter <= 'z' && impl_->Present(v.disk)) mask |= 1u << (letter - 'a');
  }
  return mask;
}

int SimPlatform::OsMajorVersion() const { return impl_->osMajor; }

bool SimPlatform::EnablePrivilege(const std::string& name) {
  // Every request is recorded in order and granted.
  impl_->privileges.push_back(name);
  return true;
}

// Only adds to the total SleptMs reports, so tests run without waiting.
void SimPlatform::SleepMs(uint32_t milliseconds) { impl_->sleptMs += milliseconds; }

void SimPlatform::SetAfterRequest(std::function<void(int, SimDrive&)> hook) {
  // A new hook replaces the previous one; an empty function turns it off.
  impl_->afterRequest = std::move(hook);
}

int SimPlatform::OpenHandleCount() const { return static_cast<int>(impl_->handles.size()); }
int SimPlatform::InvalidCloseCount() const { return impl_->invalidCloses; }

bool SimPlatform::IsVolumeLocked(char letter) const {
  // The letter is looked up exactly as given, while volumes are stored lowercase.
  auto it = impl_->volumes.find(letter);
  return it != impl_->volumes.end() && it->second.lockedBy != core::kInvalidHandle;
}

bool SimPlatform::IsVolumeMountedNow(char letter) const {
  auto it = impl_->volumes.find(letter);
  return it != impl_->volumes.end() && it->second.mounted;
}

std::vector<std::string> SimPlatform::PrivilegeRequests() const { return impl_->privileges; }

}  // namespace talvo::sim
