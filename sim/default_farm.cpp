// The drives a new user meets with --simulate / --sim: one of each kind the probes know, every
// code mode, and two firmware revisions whose diagnostic packages the build writes beside the
// programs.
#include "sim/sim_farm.h"

namespace talvo::sim {

Farm DefaultFarm() {
  Farm farm;
  // The system disk: a plain disk without the vendor channel, carrying two volumes.
  DriveProfile system;
  system.label = "system disk";
  system.vendorFirmware = false;
  system.transport = Transport::AtaDirect;
  system.model = "TALVO SYSTEM HDD 1TB";
  system.serial = "SYS00000001";
  system.ataFirmwareRevision = "HD01";
  system.capacitySectors = 1953525168;
  system.scsiPort = 0;
  system.scsiTarget = 0;
  farm.disks.push_back({0, system, "cd"});

  DriveProfile isp;  // normal firmware, direct ATA
  isp.label = "isp ata";
  isp.codeMode = 2;
  isp.firmwareRevision = "QN5870_FW100";
  isp.model = "TALVO SIM SSD 256GB";
  isp.serial = "SIM0000001";
  isp.scsiPort = 0;
  isp.scsiTarget = 1;
  // A used drive: user data already sits in its flash, in three SLC cache blocks (0x28 to 0x2A).
  isp.preloadedSectors = 1100;
  farm.disks.push_back({1, isp, "e"});  // listed first among the supported drives

  DriveProfile mpisp;  // production loader, SAT-attached
  mpisp.label = "mpisp sat";
  mpisp.transport = Transport::Sat;
  mpisp.codeMode = 1;
  mpisp.firmwareRevision = "QN5870_FW100";
  mpisp.model = "TALVO SIM SSD 512GB";
  mpisp.serial = "SIM0000002";
  mpisp.capacitySectors = 1000215216;
  mpisp.ceMask = 0x0F;
  mpisp.scsiPort = 1;
  farm.disks.push_back({2, mpisp, ""});

  DriveProfile rom;  // boot ROM only, behind the vendor bridge
  rom.label = "rom bridge";
  rom.transport = Transport::Bridge;
  rom.codeMode = 0;
  rom.firmwareRevision = "QN5870_FW201";
  rom.ataFirmwareRevision = "SIMFW201";
  rom.model = "TALVO SIM SSD 128GB";
  rom.serial = "SIM0000003";
  rom.capacitySectors = 250069680;
  rom.ceMask = 0x01;
  rom.flashMaker = 0xEC;
  rom.scsiPort = 2;
  farm.disks.push_back({3, rom, ""});

  DriveProfile romDebug;  // ROM debug code, SCSI only, answers commands at 0x789
  romDebug.label = "rom debug scsi";
  romDebug.transport = Transport::ScsiOnly;
  romDebug.codeMode = 3;
  romDebug.commandLba = 0x789;
  romDebug.firmwareRevision = "QN5870_FW201";
  romDebug.ataFirmwareRevision = "SIMFW201";
  romDebug.model = "TALVO SIM SSD 256GB";
  romDebug.serial = "SIM0000004";
  romDebug.flashMaker = 0x2C;
  romDebug.scsiPort = 3;
  farm.disks.push_back({4, romDebug, ""});

  DriveProfile usb;  // normal firmware in a USB enclosure
  usb.label = "isp usb";
  usb.transport = Transport::Usb;
  usb.codeMode = 2;
  usb.firmwareRevision = "QN5870_FW201";
  usb.ataFirmwareRevision = "SIMFW201";
  usb.model = "TALVO SIM SSD 1TB";
  usb.serial = "SIM0000005";
  usb.capacitySectors = 2000409264;
  usb.ceMask = 0xFF;
  usb.systemOperationFlag = 0x13;
  usb.flashMaker = 0xAD;
  usb.ffuPage = false;  // never updated in the field, never burnt in
  usb.rdtRecord = false;
  farm.disks.push_back({5, usb, ""});

  farm.nvmePorts.push_back(4);
  return farm;
}

Farm UniformFarm(int count) {
  Farm farm;
  for (int i = 0; i < count; ++i) {
    DriveProfile p;
    p.label = "isp " + std::to_string(i + 1);
    p.serial = "SIMU" + std::to_string(1000001 + i);
    p.scsiPort = i / 4;
    p.scsiTarget = i % 4;
    farm.disks.push_back({i + 1, p, ""});
  }
  return farm;
}

void BuildFarm(SimPlatform& platform, const Farm& farm) {
  for (const FarmDisk& d : farm.disks) {
    platform.AddDisk(d.number, d.profile);
    for (char letter : d.volumes) platform.AddVolume(letter, d.number);
  }
  for (int port : farm.nvmePorts) platform.AddNvmePort(port);
}

void BuildDefaultFarm(SimPlatform& platform) { BuildFarm(platform, DefaultFarm()); }

}  // namespace talvo::sim
