/*
 * Turns a simulated drive's state into bytes and back, and keeps it in a state folder. The folder
 * holds one subfolder per disk, with a drive.bin and one page file for each page programmed after
 * the drive was built. SimDriveState takes a drive's state out as records (Capture,
 * TakeTouchedPages), puts it back after checking it (Restore), and tells whether a drive changed
 * (See, Unchanged). SimStateFolder must be locked (Lock) before Load opens each disk and restores
 * its saved state. Load then hooks a save after each request, so page files are written first and
 * drive.bin is replaced last.
 */
#include "sim/sim_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/util/file_io.h"
#include "core/util/format.h"
#include "sim/sim_drive_impl.h"

namespace talvo::sim {
namespace {

// The first eight bytes of a drive state file; ParseDriveState rejects any file that does not
// start with them.
constexpr char kDriveMagic[8] = {'T', 'S', 'I', 'M', 'D', 'R', 'V', '1'};
// The first eight bytes of a page file, checked the same way by ParsePageState.
constexpr char kPageMagic[8] = {'T', 'S', 'I', 'M', 'P', 'A', 'G', '1'};
// The size of each controller memory page; every memory entry is written and read as exactly this
// many bytes.
constexpr uint32_t kMemoryPage = 4096;
// The longest text ParseDriveState accepts; a longer length field fails the parse.
constexpr size_t kMaxText = 64;
// Marks an open or last opened cache slot that holds no block, so Restore skips its range check.
constexpr uint16_t kNoBlock = 0xFFFF;

// Appends fields to `out` in little endian order, with no padding, so the byte layout depends only
// on the order of calls.
class Writer {
 public:
  // A single byte is appended as is.
  void U8(uint8_t v) { out.push_back(v); }
  // The value's low 2 bytes, lowest first.
  void U16(uint16_t v) { Le(v, 2); }
  // The value's low 4 bytes, lowest first.
  void U32(uint32_t v) { Le(v, 4); }
  // All 8 bytes of the value, lowest first.
  void U64(uint64_t v) { Le(v, 8); }
  void Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  // A 32-bit length followed by the bytes; Reader::Blob reads the same layout.
  void Blob(const std::vector<uint8_t>& v) {
    U32(static_cast<uint32_t>(v.size()));
    Bytes(v.data(), v.size());
  }
  // A 16-bit length followed by the characters, with no terminator; Reader::Text reads the same
  // layout.
  void Text(const std::string& s) {
    U16(static_cast<uint16_t>(s.size()));
    Bytes(s.data(), s.size());
  }
  std::vector<uint8_t> out;

 private:
  // Byte i is bits 8*i to 8*i+7 of v, so U16(0x1234) appends 0x34 and then 0x12.
  void Le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

// Reads with every length checked against what is left; the first problem sticks.
class Reader {
 public:
  // Only a reference to the bytes is kept, so the vector must outlive the Reader.
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  // Like the other number reads, this gives 0 once the reader has failed, so callers can read on
  // and check ok() once at the end.
  uint8_t U8() { return static_cast<uint8_t>(Le(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
  uint64_t U64() { return Le(8); }
  // On failure nothing is copied, and p keeps what it held; this is why the magic buffers are
  // zeroed first.
  bool Bytes(void* p, size_t n) {
    if (!Take(n)) return false;
    std::memcpy(p, b_.data() + at_ - n, n);
    return true;
  }
  // The length is checked against `max` before anything is copied, so a stored length can never
  // make the vector larger than the caller's limit or than the bytes left.
  bool Blob(std::vector<uint8_t>& v, size_t max) {
    const uint32_t n = U32();
    if (n > max || !Take(n)) return Fail("a byte block is too long");
    v.assign(b_.begin() + static_cast<long>(at_ - n), b_.begin() + static_cast<long>(at_));
    return true;
  }
  // The text is only assigned after its length passes both checks, so a failed read leaves `s` as
  // it was.
  bool Text(std::string& s) {
    const uint16_t n = U16();
    if (n > kMaxText || !Take(n)) return Fail("a text is too long");
    s.assign(reinterpret_cast<const char*>(b_.data()) + at_ - n, n);
    return true;
  }
  // A count of items of `itemBytes` each that must fit in what is left.
  uint32_t Count(size_t itemBytes) {
    // Multiplying in 64 bits stops a large count from overflowing. With 30 bytes left, Count(15)
    // accepts n up to 2, and n = 3 fails before any loop runs or allocates.
    const uint32_t n = U32();
    if (ok() && uint64_t{n} * itemBytes > b_.size() - at_) {
      Fail("a count is larger than the file");
      return 0;
    }
    return n;
  }
  // Only the first error is kept, so the message names the first thing that went wrong and not a
  // later read that failed because of it.
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool ok() const { return error_.empty(); }
  bool AtEnd() const { return at_ == b_.size(); }
  const std::string& error() const { return error_; }

 private:
  // The check compares n with the bytes left rather than at_ + n with the size, which cannot
  // overflow since at_ never passes the size.
  bool Take(size_t n) {
    if (!ok()) return false;
    if (n > b_.size() - at_) return Fail("the file ends early");
    at_ += n;
    return true;
  }
  // When Take fails, nothing is assembled and the result is 0.
  uint64_t Le(int n) {
    if (!Take(static_cast<size_t>(n))) return 0;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{b_[at_ - n + i]} << (8 * i);
    return v;
  }
  // Bounds come from this vector's size, and at_ only ever grows.
  const std::vector<uint8_t>& b_;
  size_t at_ = 0;
  std::string error_;
};

// The number is always 16 lowercase hex digits, so number 42 gives page-000000000000002a.bin, and
// PageFileNumber reads it back.
std::string PageFileName(uint64_t number) {
  return core::format("page-%016llx.bin", static_cast<unsigned long long>(number));
}

// A page file's number from its name; 0 when the name is not one the folder writes.
uint64_t PageFileNumber(const std::string& name) {
  // The name must be exactly 25 characters: the prefix, 16 digits and the suffix. Uppercase digits
  // are rejected, which matches what PageFileName writes. Since 0 also means "not a page file",
  // page files are numbered from 1.
  if (name.size() != 5 + 16 + 4 || name.compare(0, 5, "page-") != 0 ||
      name.compare(21, 4, ".bin") != 0) {
    return 0;
  }
  uint64_t n = 0;
  for (size_t i = 5; i < 21; ++i) {
    const char c = name[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return 0;
    n = n * 16 + static_cast<uint64_t>(d);
  }
  return n;
}

// The message is built from errno right away, before a later call such as close can change it.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes all of data to a new file `name` in the folder (never through a link, never over an
// existing file) and flushes it to the disk.
std::string WriteNewFile(int dir, const std::string& name, const std::vector<uint8_t>& data) {
  // O_EXCL makes the open fail if the name already exists, and O_NOFOLLOW makes it fail on a
  // symbolic link.
  const int fd =
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Errno(name);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    // A write cut short by a signal is retried.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of 0 bytes sets no errno, so ENOSPC is set to give the message a cause. The
      // partial file is then removed so that no half-written file stays behind.
      if (w == 0) errno = ENOSPC;
      const std::string e = Errno(name);
      ::close(fd);
      ::unlinkat(dir, name.c_str(), 0);
      return e;
    }
    done += static_cast<size_t>(w);
  }
  // The data must be on disk before the caller can name the file from another file. A failed fsync
  // or close also removes the file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string e = Errno(name);
    ::unlinkat(dir, name.c_str(), 0);
    return e;
  }
  return "";
}

// Replaces `name` with data so that a reader (or a crash) sees the old file or the new one:
// a temporary file beside it, flushed, renamed over it, and the folder flushed.
std::string ReplaceFile(int dir, const std::string& name, const std::vector<uint8_t>& data) {
  // The temporary name sits in the same folder, so the rename does not cross file systems.
  const std::string temp = name + ".tmp";
  ::unlinkat(dir, temp.c_str(), 0);  // a leftover of a killed process; the folder is locked
  // WriteNewFile refuses existing names, which is why the leftover was removed first.
  if (std::string e = WriteNewFile(dir, temp, data); !e.empty()) return e;
  // The rename is atomic, so drive.bin is never seen half written.
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    const std::string e = Errno(name);
    ::unlinkat(dir, temp.c_str(), 0);
    return e;
  }
  // The folder is flushed so the rename itself is kept if the machine crashes.
  if (::fsync(dir) != 0) return Errno(name);
  return "";
}

// Copies only the location fields; the page file number is not part of a NandAddress.
NandAddress AddressOf(const DriveStateRecord::PageRef& p) {
  NandAddress a;
  a.block = p.block;
  a.page = p.page;
  a.plane = p.plane;
  a.ce = p.ce;
  a.channel = p.channel;
  return a;
}

}  // namespace

// ---------------------------------------------------------------- the files' bytes

std::vector<uint8_t> EncodeDriveState(const DriveStateRecord& r) {
  // The field order here must match ParseDriveState exactly, since the format has no tags, only
  // lengths and counts.
  Writer w;
  w.Bytes(kDriveMagic, sizeof kDriveMagic);
  w.Text(r.serial);
  w.Text(r.firmwareRevision);
  w.U32(r.preloadedSectors);
  for (uint8_t v : {r.channels, r.ces, r.planes, r.sectorsPerPage}) w.U8(v);
  w.U16(r.blocks);
  w.U16(r.pagesPerBlock);

  w.U8(r.codeMode);
  w.Text(r.ataFirmwareRevision);
  w.Blob(r.microcodeImage);
  w.U32(r.microcodeExpectedBlocks);
  w.U8(r.activationPending ? 1 : 0);
  w.Text(r.pendingRevision);
  w.Bytes(r.pmicCodes, 3);
  // Each memory entry is a 4-byte index and then kMemoryPage bytes. Its loop writes exactly
  // kMemoryPage bytes from each page, which Restore checks on load.
  w.U32(static_cast<uint32_t>(r.memory.size()));
  for (const auto& [index, page] : r.memory) {
    w.U32(index);
    w.Bytes(page.data(), kMemoryPage);
  }

  w.U32(static_cast<uint32_t>(r.erasedBlocks.size()));
  for (uint16_t b : r.erasedBlocks) w.U16(b);
  w.U32(static_cast<uint32_t>(r.erases.size()));
  for (const auto& [block, count] : r.erases) {
    w.U16(block);
    w.U32(count);
  }
  w.U32(static_cast<uint32_t>(r.pages.size()));
  for (const auto& p : r.pages) {
    w.U16(p.block);
    w.U16(p.page);
    w.U8(p.plane);
    w.U8(p.ce);
    w.U8(p.channel);
    w.U64(p.file);
  }
  w.U64(r.nextFile);

  w.U32(static_cast<uint32_t>(r.map.size()));
  for (const auto& m : r.map) {
    w.U32(m.lba);
    w.U16(m.block);
    w.U32(m.slot);
  }
  w.Blob(r.classes);
  // The three open slots are written as three values followed by the three next slot numbers, not
  // as pairs.
  for (int i = 0; i < 3; ++i) w.U16(r.open[i]);
  for (int i = 0; i < 3; ++i) w.U32(r.nextSlot[i]);
  w.U8(r.turn);
  w.U16(r.lastOpened);
  return std::move(w.out);
}

// Parses into a local record and only moves it into `out` on success, so `out` is left as it was
// after any error. Most reads are not checked one by one; the Reader's sticky error is checked at
// the end.
std::string ParseDriveState(const std::vector<uint8_t>& bytes, DriveStateRecord& out) {
  Reader in(bytes);
  char magic[sizeof kDriveMagic] = {};
  if (!in.Bytes(magic, sizeof magic) || std::memcmp(magic, kDriveMagic, sizeof magic) != 0) {
    return "not a simulated drive's state file";
  }
  DriveStateRecord r;
  in.Text(r.serial);
  in.Text(r.firmwareRevision);
  r.preloadedSectors = in.U32();
  r.channels = in.U8();
  r.ces = in.U8();
  r.planes = in.U8();
  r.sectorsPerPage = in.U8();
  r.blocks = in.U16();
  r.pagesPerBlock = in.U16();

  r.codeMode = in.U8();
  in.Text(r.ataFirmwareRevision);
  in.Blob(r.microcodeImage, kMaxDriveStateSize);
  r.microcodeExpectedBlocks = in.U32();
  r.activationPending = in.U8() != 0;
  in.Text(r.pendingRevision);
  in.Bytes(r.pmicCodes, 3);
  // Each loop condition tests ok(), so a failure ends the loop early. Count(4 + kMemoryPage)
  // rejects counts the remaining bytes cannot hold.
  for (uint32_t n = in.Count(4 + kMemoryPage), i = 0; in.ok() && i < n; ++i) {
    const uint32_t index = in.U32();
    std::vector<uint8_t> page(kMemoryPage);
    in.Bytes(page.data(), page.size());
    // Indexes above 0xFFFFF, and an index that appears twice, fail the parse.
    if (index > 0xFFFFF || !r.memory.emplace(index, std::move(page)).second) {
      in.Fail("a controller memory page is out of range or twice");
    }
  }

  // Erased block numbers are read as they stand; Restore checks their range and turns them into a
  // set.
  for (uint32_t n = in.Count(2), i = 0; in.ok() && i < n; ++i) r.erasedBlocks.push_back(in.U16());
  for (uint32_t n = in.Count(6), i = 0; in.ok() && i < n; ++i) {
    const uint16_t block = in.U16();
    // The erase count is read inside the emplace, so both fields are consumed even when the block
    // is a duplicate.
    if (!r.erases.emplace(block, in.U32()).second) in.Fail("an erase count is given twice");
  }
  // Each page reference takes 2+2+1+1+1+8 = 15 bytes, which is the size passed to Count.
  for (uint32_t n = in.Count(15), i = 0; in.ok() && i < n; ++i) {
    DriveStateRecord::PageRef p;
    p.block = in.U16();
    p.page = in.U16();
    p.plane = in.U8();
    p.ce = in.U8();
    p.channel = in.U8();
    p.file = in.U64();
    r.pages.push_back(p);
  }
  r.nextFile = in.U64();

  // Each map entry takes 4+2+4 = 10 bytes.
  for (uint32_t n = in.Count(10), i = 0; in.ok() && i < n; ++i) {
    DriveStateRecord::Mapped m;
    m.lba = in.U32();
    m.block = in.U16();
    m.slot = in.U32();
    r.map.push_back(m);
  }
  // The class map is limited to 0x10000 bytes; Restore later requires one entry per block.
  in.Blob(r.classes, 0x10000);
  for (int i = 0; i < 3; ++i) r.open[i] = in.U16();
  for (int i = 0; i < 3; ++i) r.nextSlot[i] = in.U32();
  r.turn = in.U8();
  r.lastOpened = in.U16();
  // Trailing bytes count as an error, so a file with more fields than this layout does not load
  // quietly.
  if (in.ok() && !in.AtEnd()) in.Fail("bytes follow the end of the state");
  if (!in.ok()) return in.error();
  out = std::move(r);
  return "";
}

// The page's location is written before its data and spare, which lets the loader check that a
// page file holds the page drive.bin expects.
std::vector<uint8_t> EncodePageState(const PageStateRecord& p) {
  Writer w;
  w.Bytes(kPageMagic, sizeof kPageMagic);
  w.U16(p.block);
  w.U16(p.page);
  w.U8(p.plane);
  w.U8(p.ce);
  w.U8(p.channel);
  w.Blob(p.data);
  w.Blob(p.spare);
  return std::move(w.out);
}

// Like ParseDriveState, it leaves `out` unchanged on any error.
std::string ParsePageState(const std::vector<uint8_t>& bytes, PageStateRecord& out) {
  Reader in(bytes);
  char magic[sizeof kPageMagic] = {};
  if (!in.Bytes(magic, sizeof magic) || std::memcmp(magic, kPageMagic, sizeof magic) != 0) {
    return "not a simulated NAND page file";
  }
  PageStateRecord p;
  p.block = in.U16();
  p.page = in.U16();
  p.plane = in.U8();
  p.ce = in.U8();
  p.channel = in.U8();
  in.Blob(p.data, kMaxPageStateSize);
  in.Blob(p.spare, 512);
  if (in.ok() && !in.AtEnd()) in.Fail("bytes follow the end of the page");
  // The spare area must be exactly 512 bytes. The data length is checked later by Restore, against
  // the drive's sectors per page.
  if (in.ok() && p.spare.size() != 512) in.Fail("the spare area is not 512 bytes");
  if (!in.ok()) return in.error();
  out = std::move(p);
  return "";
}

// ---------------------------------------------------------------- one drive

DriveStateRecord SimDriveState::Capture(SimDrive& drive) {
  // Reads the drive's internals without changing them; each page reference gets file 0, which Save
  // replaces with its page file number.
  SimDrive::Impl& d = drive.impl();
  const SimNand& nand = d.nand;
  const SimL2p& l2p = d.l2p;
  DriveStateRecord r;
  r.serial = d.profile.serial;
  r.firmwareRevision = d.profile.firmwareRevision;
  r.preloadedSectors = d.profile.preloadedSectors;
  r.channels = nand.channels_;
  r.ces = nand.ces_;
  r.planes = nand.planes_;
  r.sectorsPerPage = nand.sectors_;
  r.blocks = nand.blocks_;
  r.pagesPerBlock = nand.pages_;

  r.codeMode = d.codeMode;
  r.ataFirmwareRevision = d.profile.ataFirmwareRevision;
  r.microcodeImage = d.host.image;
  r.microcodeExpectedBlocks = d.host.expectedBlocks;
  r.activationPending = d.host.activationPending;
  r.pendingRevision = d.host.pendingRevision;
  std::copy_n(d.host.pmicCodes, 3, r.pmicCodes);
  r.memory = d.memory;

  r.erasedBlocks.assign(nand.erasedBlocks_.begin(), nand.erasedBlocks_.end());
  r.erases = nand.erases_;
  // Only the pages' addresses are recorded here; their bytes go into page files through
  // TakeTouchedPages.
  for (const auto& [a, page] : nand.stored_) {
    r.pages.push_back({a.block, a.page, a.plane, a.ce, a.channel, 0});
  }

  r.map.reserve(l2p.map_.size());
  for (const auto& [lba, place] : l2p.map_) r.map.push_back({lba, place.block, place.slot});
  // The map comes from an unordered map, whose order can vary. Sorting by LBA makes equal states
  // encode to equal bytes, which Save relies on when it compares with the last saved bytes.
  std::sort(r.map.begin(), r.map.end(), [](const auto& a, const auto& b) { return a.lba < b.lba; });
  r.classes = l2p.class_;
  for (int i = 0; i < 3; ++i) {
    r.open[i] = l2p.open_[i];
    r.nextSlot[i] = l2p.nextSlot_[i];
  }
  r.turn = l2p.turn_;
  r.lastOpened = l2p.lastOpened_;
  return r;
}

// Returns the contents of each page touched since the last call and empties the touched set, so
// each change is returned only once.
std::vector<PageStateRecord> SimDriveState::TakeTouchedPages(SimDrive& drive) {
  SimNand& nand = drive.impl().nand;
  std::vector<PageStateRecord> pages;
  // A touched page that is no longer stored is skipped; Save drops its file when the page is
  // missing from Capture.
  for (const NandAddress& a : nand.touched_) {
    auto it = nand.stored_.find(a);
    if (it == nand.stored_.end()) continue;  // erased since
    pages.push_back({a.block, a.page, a.plane, a.ce, a.channel, it->second.data, it->second.spare});
  }
  nand.touched_.clear();
  return pages;
}

// Checks every part of the record before changing the drive, so on any error the drive keeps its
// own state. Pages with file 0 are taken from the drive's current pages, so it must be called
// while the drive still holds its pages as built.
std::string SimDriveState::Restore(SimDrive& drive, const DriveStateRecord& r,
                                   const std::map<uint64_t, PageStateRecord>& files) {
  SimDrive::Impl& d = drive.impl();
  SimNand& nand = d.nand;
  SimL2p& l2p = d.l2p;
  // The record must come from a drive with the same profile fields and flash geometry; otherwise
  // its addresses would not fit.
  if (r.serial != d.profile.serial || r.firmwareRevision != d.profile.firmwareRevision ||
      r.preloadedSectors != d.profile.preloadedSectors || r.channels != nand.channels_ ||
      r.ces != nand.ces_ || r.planes != nand.planes_ || r.sectorsPerPage != nand.sectors_ ||
      r.blocks != nand.blocks_ || r.pagesPerBlock != nand.pages_) {
    return core::format("it holds the state of another drive (serial %s, revision %s)",
                        r.serial.c_str(), r.firmwareRevision.c_str());
  }
  if (r.codeMode > 3) return "the code mode is not 0 to 3";
  // The length every page file's data must have: for example, 8 sectors per page gives 4096 bytes.
  const size_t dataBytes = size_t{nand.sectors_} * 512;
  auto inArray = [&](uint16_t block, uint16_t page, uint8_t plane, uint8_t ce, uint8_t channel) {
    return block < nand.blocks_ && page < nand.pages_ && plane < nand.planes_ && ce < nand.ces_ &&
           channel < nand.channels_;
  };
  // Block numbers are checked against the flash before any of them is used.
  for (uint16_t b : r.erasedBlocks) {
    if (b >= nand.blocks_) return "an erased block lies outside the flash";
  }
  for (const auto& [b, n] : r.erases) {
    if (b >= nand.blocks_) return "an erase count names a block outside the flash";
  }
  // A new page map is built apart from the drive's own, and only swapped in once every check has
  // passed.
  std::map<NandAddress, SimNand::Page> stored;
  for (const auto& p : r.pages) {
    if (!inArray(p.block, p.page, p.plane, p.ce, p.channel)) {
      return "a programmed page lies outside the flash";
    }
    const NandAddress a = AddressOf(p);
    SimNand::Page page;
    // File 0 means the page is unchanged since the drive was built.
    if (p.file == 0) {
      // As the drive was built: the drive has it now.
      auto it = nand.stored_.find(a);
      if (it == nand.stored_.end()) return "a page kept as built is not in the drive";
      page = it->second;
    } else {
      auto it = files.find(p.file);
      if (it == files.end()) return "a page file it names is missing: " + PageFileName(p.file);
      const PageStateRecord& f = it->second;
      // The page file must name the same address, and its data must have this drive's page size.
      if (f.block != p.block || f.page != p.page || f.plane != p.plane || f.ce != p.ce ||
          f.channel != p.channel || f.data.size() != dataBytes) {
        return PageFileName(p.file) + " holds another page";
      }
      page.data = f.data;
      page.spare = f.spare;
    }
    // A duplicate address is refused rather than letting one copy overwrite the other.
    if (!stored.emplace(a, std::move(page)).second) return "a programmed page is listed twice";
  }
  // The class map needs exactly one entry for each block, and no value above kSlcUnassigned.
  if (r.classes.size() != l2p.blocks_) return "the SLC class map does not fit the flash";
  for (uint8_t c : r.classes) {
    if (c > kSlcUnassigned) return "an SLC class is not 0 to 3";
  }
  std::unordered_map<uint32_t, SimL2p::Place> map;
  // Valid slot counts per block are not stored; they are counted again here from the map.
  std::vector<uint32_t> valid(l2p.blocks_, 0);
  for (const auto& m : r.map) {
    if (uint64_t{m.lba} >= d.profile.capacitySectors || m.block >= l2p.blocks_ ||
        m.slot >= l2p.SlotsPerBlock(m.block)) {
      return "a mapped sector lies outside the drive or the flash";
    }
    if (!map.emplace(m.lba, SimL2p::Place{m.block, m.slot}).second) {
      return "a user sector is mapped twice";
    }
    ++valid[m.block];
  }
  for (int i = 0; i < 3; ++i) {
    if (r.open[i] != kNoBlock &&
        (r.open[i] >= l2p.blocks_ || r.nextSlot[i] > l2p.SlotsPerBlock(r.open[i]))) {
      return "an open cache block lies outside the flash";
    }
  }
  if (r.turn > 2) return "the cache's turn is not 0 to 2";
  if (r.lastOpened != kNoBlock && r.lastOpened >= l2p.blocks_) {
    return "the last opened cache block lies outside the flash";
  }
  // This check repeats what ParseDriveState gives, for records built some other way.
  for (const auto& [index, page] : r.memory) {
    if (page.size() != kMemoryPage) return "a controller memory page is not 4 KiB";
  }

  // Everything fits: the state replaces the drive's own.
  nand.stored_ = std::move(stored);
  // From here on nothing fails, so the drive's state is replaced in full or not at all.
  nand.erasedBlocks_ = std::set<uint16_t>(r.erasedBlocks.begin(), r.erasedBlocks.end());
  nand.erases_ = r.erases;
  // The touched set is emptied so the pages just loaded are not written again as new page files.
  nand.touched_.clear();
  l2p.map_ = std::move(map);
  l2p.valid_ = std::move(valid);
  l2p.class_ = r.classes;
  for (int i = 0; i < 3; ++i) {
    l2p.open_[i] = r.open[i];
    l2p.nextSlot_[i] = r.nextSlot[i];
  }
  l2p.turn_ = r.turn;
  l2p.lastOpened_ = r.lastOpened;
  d.codeMode = r.codeMode;
  d.profile.ataFirmwareRevision = r.ataFirmwareRevision;
  // Called after the revision is set, before the host fields are set.
  d.ProfileChanged();
  d.host.image = r.microcodeImage;
  d.host.expectedBlocks = r.microcodeExpectedBlocks;
  d.host.activationPending = r.activationPending;
  d.host.pendingRevision = r.pendingRevision;
  std::copy_n(r.pmicCodes, 3, d.host.pmicCodes);
  d.memory = r.memory;
  return "";
}

// Takes what Unchanged compares; page contents are left out, since a touched page shows up in the
// touched set.
SimDriveState::Seen SimDriveState::See(SimDrive& drive) {
  const SimDrive::Impl& d = drive.impl();
  Seen s;
  s.codeMode = d.codeMode;
  s.revision = d.profile.ataFirmwareRevision;
  s.pendingRevision = d.host.pendingRevision;
  s.imageBytes = d.host.image.size();
  s.expectedBlocks = d.host.expectedBlocks;
  s.activationPending = d.host.activationPending;
  std::copy_n(d.host.pmicCodes, 3, s.pmicCodes);
  s.memory = d.memory;
  s.erases = d.nand.erases_;
  return s;
}

// A false result only costs a save that finds nothing new to write; Save still compares the
// encoded bytes before writing.
bool SimDriveState::Unchanged(SimDrive& drive, const Seen& s) {
  // A download's image only grows by a segment or starts over, so its size tells a change.
  const SimDrive::Impl& d = drive.impl();
  // A non-empty touched set alone counts as a change, even if the page was written back with the
  // same bytes.
  return d.nand.touched_.empty() && s.codeMode == d.codeMode &&
         s.revision == d.profile.ataFirmwareRevision &&
         s.pendingRevision == d.host.pendingRevision && s.imageBytes == d.host.image.size() &&
         s.expectedBlocks == d.host.expectedBlocks &&
         s.activationPending == d.host.activationPending &&
         std::equal(s.pmicCodes, s.pmicCodes + 3, d.host.pmicCodes) && s.erases == d.nand.erases_ &&
         s.memory == d.memory;
}

// ---------------------------------------------------------------- the folder

struct SimStateFolder::Impl {
  // The saved state of one disk, kept across saves so each save only writes pages programmed since
  // the last one.
  struct Disk {
    int dir = -1;
    std::string path;
    std::map<NandAddress, uint64_t> files;  // page file of each programmed page; 0: as built
    // Numbers are never reused within a folder's life, so a new page file never takes the name of
    // one that drive.bin still names.
    uint64_t nextFile = 1;
    // The bytes on disk, compared with a fresh encoding to skip a rewrite that would change
    // nothing.
    std::vector<uint8_t> saved;  // drive.bin as last written
    SimDriveState::Seen seen;    // the drive as it was then
  };
  // The folder's path, used only in messages; file operations go through rootDir.
  std::string root;
  int rootDir = -1;
  // A descriptor on the lock file holding the exclusive flock; -1 until Lock succeeds.
  int lock = -1;
  // Only disks whose OpenDisk succeeded have an entry, and Save does nothing for any other disk.
  std::map<int, Disk> disks;
  // The first save error; once it is set, no more saves are tried.
  std::string saveError;

  // Closing the lock descriptor ends the flock; the folders are closed first.
  ~Impl() {
    for (auto& [n, disk] : disks) {
      if (disk.dir >= 0) ::close(disk.dir);
    }
    if (rootDir >= 0) ::close(rootDir);
    if (lock >= 0) ::close(lock);  // releases the lock
  }

  std::string OpenDisk(int number, SimDrive& drive);
  std::string Save(int number, SimDrive& drive);
};

// Takes the drive as built, restores its saved state if there is one, removes files no state
// names, and records the disk for later saves. On any error the disk gets no entry and the drive
// may hold its state as built.
std::string SimStateFolder::Impl::OpenDisk(int number, SimDrive& drive) {
  const std::string name = core::format("disk%d", number);
  Disk disk;
  disk.path = root + "/" + name;
  // A disk folder that already exists is reused.
  if (::mkdirat(rootDir, name.c_str(), 0755) != 0 && errno != EEXIST) return Errno(disk.path);
  disk.dir = ::openat(rootDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (disk.dir < 0) return Errno(disk.path);
  // Until a state is loaded, every page the drive holds is as its profile built it.
  SimDriveState::TakeTouchedPages(drive);
  // Every page the drive holds now is recorded with file 0, which is kept when no drive.bin
  // exists.
  for (const auto& p : SimDriveState::Capture(drive).pages) disk.files[AddressOf(p)] = 0;

  const std::string drivePath = disk.path + "/drive.bin";
  std::vector<uint8_t> bytes;
  // A missing drive.bin means a fresh disk; any other error shows up when the file is read.
  const int exists = ::faccessat(disk.dir, "drive.bin", F_OK, AT_SYMLINK_NOFOLLOW);
  std::set<uint64_t> named;
  if (exists == 0) {
    // The read is limited to kMaxDriveStateSize bytes.
    if (std::string e = core::ReadWholeFile(drivePath, kMaxDriveStateSize, bytes); !e.empty()) {
      ::close(disk.dir);
      return drivePath + ": " + e;
    }
    DriveStateRecord record;
    std::string e = ParseDriveState(bytes, record);
    std::map<uint64_t, PageStateRecord> pages;
    for (const auto& p : record.pages) {
      if (!e.empty()) break;
      // Pages built into the drive have no file. A file named by more than one page is read only
      // once.
      if (p.file == 0 || pages.count(p.file)) continue;
      // A number at or above nextFile could collide with a file a later save creates, since
      // WriteNewFile refuses existing names.
      if (p.file >= record.nextFile) {
        e = "a page file number is not below the next one";
        break;
      }
      const std::string pagePath = disk.path + "/" + PageFileName(p.file);
      std::vector<uint8_t> pageBytes;
      PageStateRecord page;
      if (std::string pe = core::ReadWholeFile(pagePath, kMaxPageStateSize, pageBytes);
          !pe.empty()) {
        e = PageFileName(p.file) + ": " + pe;
      } else if (pe = ParsePageState(pageBytes, page); !pe.empty()) {
        e = PageFileName(p.file) + ": " + pe;
      } else {
        pages.emplace(p.file, std::move(page));
      }
    }
    // Restore runs only if drive.bin and every page file it names were read and parsed.
    if (e.empty()) e = SimDriveState::Restore(drive, record, pages);
    if (!e.empty()) {
      ::close(disk.dir);
      return drivePath + ": " + e;
    }
    // Only after a successful restore does drive.bin's mapping replace the as-built one, and
    // `named` list the files to keep.
    disk.files.clear();
    for (const auto& p : record.pages) {
      disk.files[AddressOf(p)] = p.file;
      named.insert(p.file);
    }
    disk.nextFile = record.nextFile;
    disk.saved = std::move(bytes);
  }
  // Page files no drive.bin names are what a killed save left: they were never part of a state.
  if (DIR* listing = ::fdopendir(::dup(disk.dir))) {
    // Names are gathered first and removed after the listing ends, so the folder is not changed
    // while it is being read. The listing owns the duplicated descriptor and closes it in
    // closedir.
    std::vector<std::string> leftovers;
    while (const dirent* e = ::readdir(listing)) {
      const std::string file = e->d_name;
      const uint64_t n = PageFileNumber(file);
      // With no drive.bin, `named` is empty, so every page file is removed; .tmp files left by an
      // interrupted ReplaceFile go too.
      if ((n != 0 && !named.count(n)) ||
          (file.size() > 4 && file.compare(file.size() - 4, 4, ".tmp") == 0)) {
        leftovers.push_back(file);
      }
    }
    ::closedir(listing);
    // Failures to remove are ignored; Save never reuses these numbers in this run.
    for (const auto& file : leftovers) ::unlinkat(disk.dir, file.c_str(), 0);
  }
  // The snapshot is taken after the restore, so the first save only writes what later requests
  // change.
  disk.seen = SimDriveState::See(drive);
  disks.emplace(number, std::move(disk));
  return "";
}

// Writes new page files first, then replaces drive.bin, and only then deletes files the old
// drive.bin named. A crash at any point leaves the old or the new whole state on disk.
std::string SimStateFolder::Impl::Save(int number, SimDrive& drive) {
  auto found = disks.find(number);
  if (found == disks.end()) return "";
  Disk& disk = found->second;
  // Most requests change nothing, and this check returns before anything is encoded or written.
  if (SimDriveState::Unchanged(drive, disk.seen)) return "";
  std::vector<uint64_t> superseded;
  // Touched pages are taken before Capture so their new file numbers are in disk.files when the
  // record is filled in.
  const auto touched = SimDriveState::TakeTouchedPages(drive);
  for (const PageStateRecord& page : touched) {
    // Each changed page gets a new file rather than overwriting its old one, which the current
    // drive.bin may still name.
    const uint64_t n = disk.nextFile++;
    if (std::string e = WriteNewFile(disk.dir, PageFileName(n), EncodePageState(page));
        !e.empty()) {
      return disk.path + "/" + e;
    }
    NandAddress a;
    a.block = page.block;
    a.page = page.page;
    a.plane = page.plane;
    a.ce = page.ce;
    a.channel = page.channel;
    // An address seen for the first time is added with 0, so the old file number is 0 and nothing
    // is superseded.
    uint64_t& file = disk.files[a];
    if (file != 0) superseded.push_back(file);
    file = n;
  }
  // Each page the drive now holds gets its file number from disk.files, or 0 if it is still as
  // built.
  DriveStateRecord record = SimDriveState::Capture(drive);
  std::set<NandAddress> present;
  for (auto& p : record.pages) {
    const NandAddress a = AddressOf(p);
    present.insert(a);
    p.file = disk.files[a];
  }
  // Addresses the drive no longer holds were erased; they are dropped, and their files are deleted
  // after drive.bin no longer names them.
  for (auto it = disk.files.begin(); it != disk.files.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    if (it->second != 0) superseded.push_back(it->second);  // erased since
    it = disk.files.erase(it);
  }
  // nextFile is saved so a reload never hands out a number already used on disk.
  record.nextFile = disk.nextFile;
  std::vector<uint8_t> bytes = EncodeDriveState(record);
  // The snapshot is updated before the byte comparison, so an unchanged result still resets what
  // later requests are compared with.
  disk.seen = SimDriveState::See(drive);
  // Nothing is written when no page file was made or dropped and the encoding matches what is on
  // disk.
  if (touched.empty() && superseded.empty() && bytes == disk.saved) return "";
  // The folder is flushed so the new page files' entries are on disk before drive.bin names them.
  if (!touched.empty() && ::fsync(disk.dir) != 0) return Errno(disk.path);
  // Any error before this point leaves the old drive.bin in place.
  if (std::string e = ReplaceFile(disk.dir, "drive.bin", bytes); !e.empty()) {
    return disk.path + "/" + e;
  }
  disk.saved = std::move(bytes);
  // Deleted only after the new drive.bin is in place; failures are ignored, and OpenDisk removes
  // such leftovers.
  for (uint64_t n : superseded) ::unlinkat(disk.dir, PageFileName(n).c_str(), 0);
  return "";
}

SimStateFolder::SimStateFolder() : impl_(std::make_unique<Impl>()) {}
SimStateFolder::~SimStateFolder() = default;

// Must be called before Load. The lock is held until this object is destroyed, so a second process
// using the same folder is refused.
std::string SimStateFolder::Lock(const std::string& dir) {
  Impl& m = *impl_;
  m.root = dir;
  // The folder is created if missing, and an existing one is used as is.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Errno(dir);
  m.rootDir = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m.rootDir < 0) return Errno(dir);
  // The lock file is never read or written; it only carries the flock.
  m.lock = ::openat(m.rootDir, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (m.lock < 0) return Errno(dir + "/lock");
  // LOCK_NB makes the call fail at once instead of waiting when another process holds the lock.
  if (::flock(m.lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return dir + " is in use by another process";
    return Errno(dir + "/lock");
  }
  return "";
}

// Opens each listed disk the platform has, stopping at the first error, and then hooks a save
// after each request.
std::string SimStateFolder::Load(SimPlatform& platform, const std::vector<int>& diskNumbers) {
  Impl& m = *impl_;
  // Without the lock, two processes could write the same files at once.
  if (m.lock < 0) return "the state folder is not locked";
  for (int n : diskNumbers) {
    SimDrive* drive = platform.Disk(n);
    // Disk numbers the platform does not have are skipped.
    if (!drive) continue;
    // A failed disk stops the load, and no after-request hook is set.
    if (std::string e = m.OpenDisk(n, *drive); !e.empty()) return e;
  }
  // Saved after every request that changed a drive rather than when the process ends: a killed
  // process, or one that ends on a signal, loses at most the request it was serving. After a
  // failed save nothing more is written, so the folder keeps the last whole state.
  platform.SetAfterRequest([&m](int number, SimDrive& drive) {
    // The lambda holds a reference to this object's Impl, so the SimStateFolder must outlive the
    // platform's calls to it.
    if (!m.saveError.empty()) return;
    // A disk that is not open returns "" from Save, so requests on it never set an error.
    m.saveError = m.Save(number, drive);
  });
  return "";
}

// Empty as long as every save has worked; otherwise it holds the first failure, and the folder
// keeps the state from before it.
const std::string& SimStateFolder::SaveError() const { return impl_->saveError; }

}  // namespace talvo::sim
