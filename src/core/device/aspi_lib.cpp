#include "core/device/aspi_lib.h"

#include <algorithm>
#include <set>
#include <vector>

namespace talvo::core {

AspiLib::AspiLib(OsDevice& os) : os_(os) {
  for (auto& slot : slots_) slot = std::make_unique<StorageDevice>(os);
}

bool AspiLib::EnablePrivilege(const std::string& name) { return os_.EnablePrivilege(name); }

void AspiLib::ResetDevices() {
  for (int i = 0; i < count_; ++i) slots_[i]->Reset();
}

void AspiLib::EnumerateDevices() {
  // Raw device access may need the right first; without it the probes below simply fail.
  EnablePrivilege("SeLoadDriverPrivilege");

  std::vector<int> listed;
  if (!os_.ListDisks(listed)) return;  // the previous count stands

  // Physical drives are tried by the numbers the system actually lists, in number order, so a
  // gap in the numbering does not hide the highest-numbered disks. Unreadable numbers (-1) and
  // duplicates are dropped.
  std::set<int> diskNumbers;
  for (int number : listed) {
    if (number >= 0) diskNumbers.insert(number);
  }

  count_ = 0;
  hung_.clear();
  std::set<int> covered;  // disks already recorded through one of their volumes

  // Volumes, c: to z:.
  const uint32_t mask = os_.LogicalDriveMask();
  for (int bit = 2; bit < 26 && count_ < kSlotCount; ++bit) {
    if (!(mask & (1u << bit))) continue;
    StorageDevice& slot = *slots_[count_];
    slot.SetSatProbe(ataPassThrough_ != 0);
    int diskNumber = -1;
    if (slot.ProbeVolume(static_cast<char>('a' + bit), diskNumber)) {
      ++count_;
      covered.insert(diskNumber);
    }
  }

  // Physical drives that carry no recorded volume.
  for (int number : diskNumbers) {
    if (count_ >= kSlotCount) break;
    if (covered.count(number)) continue;
    StorageDevice& slot = *slots_[count_];
    slot.SetSatProbe(ataPassThrough_ != 0);
    if (slot.ProbePhysicalDrive(number)) {
      ++count_;
    } else if (slot.Hung()) {
      hung_.push_back(slot.GetShortName());
      slot.Reset();
    }
  }

  // SCSI ports answering as NVMe controllers, skipping ports a recorded disk already sits on.
  for (int port = 0; port <= 254 && count_ < kSlotCount; ++port) {
    bool taken = false;
    for (int i = 0; i < count_ && !taken; ++i) taken = slots_[i]->GetPort() == port;
    if (taken) continue;
    StorageDevice& slot = *slots_[count_];
    if (slot.ProbeScsiPort(port)) {
      slot.SetAddress(port, slot.GetIndex(), 0);
      ++count_;
    }
  }
}

}  // namespace talvo::core
