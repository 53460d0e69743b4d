/*
 * Lays a file of fixed-size records out as text. The index memo gets one header line with a hex
 * column per data byte, and the record memo gets one line per record: its address fields, then its
 * data bytes in hex. Each record is read by seeking to its own offset, so where the stream stands
 * on entry does not matter. Both memos are bracketed by BeginUpdate and EndUpdate, and the
 * brackets still close when a bad header ends the loop.
 */
#include "core/decode/record_view.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/util/format.h"

namespace talvo::core {
namespace {

constexpr size_t kAddressBytes = 10;

// Reads up to `n` bytes at `offset`; returns how many were read.
size_t ReadAt(std::istream& file, uint64_t offset, uint8_t* out, size_t n) {
  // A short read earlier leaves eof or fail set, and without clearing them the seek would fail and
  // every later record would read as empty.
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  if (!file) return 0;
  file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
  // gcount reports the bytes actually read, so a read cut short by the end of the file still
  // returns its partial count.
  const std::streamsize got = file.gcount();
  return got > 0 ? static_cast<size_t>(got) : 0;
}

}  // namespace

void RecordView(std::istream& file, LineSink& indexMemo, LineSink& recordMemo, uint64_t fileLength,
                int dataSize, int headerSize, RecordKind kind) {
  if (dataSize < 0) dataSize = 0;
  if (headerSize < 0) headerSize = 0;
  const uint64_t recordSize = static_cast<uint64_t>(dataSize) + static_cast<uint64_t>(headerSize);
  // Returning here, before BeginUpdate, leaves no bracket unclosed.
  if (fileLength == 0 || recordSize == 0) return;
  indexMemo.BeginUpdate();
  recordMemo.BeginUpdate();

  std::string header = kind == RecordKind::Page ? " Page   CH  CE  PN  " : " Block  CH  CE  PN  ";
  for (int j = 0; j < dataSize; ++j) header += format("%02X ", j);
  indexMemo.AddLine(header);

  static const char* digits = "0123456789ABCDEF";
  // Rounds up so a trailing partial record is visited: with a length of 100 and records of 32
  // bytes there are 4, and the last, at 96, has only 4 header bytes and ends the view with the
  // buffer error.
  const uint64_t count = (fileLength + recordSize - 1) / recordSize;
  std::vector<uint8_t> data(static_cast<size_t>(dataSize));
  std::string row;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t a[kAddressBytes] = {};
    const uint64_t at = recordSize * i;
    if (ReadAt(file, at, a, kAddressBytes) < kAddressBytes || a[0] != 'A' || a[1] != 'P') {
      indexMemo.AddLine("Buffer error....");
      break;
    }
    const unsigned block = a[2] | a[3] << 8;
    const unsigned page = a[4] | a[5] << 8;
    const int plane = a[6], ce = a[7], channel = a[8];
    // A nonzero plane leaves the address column blank, keeping its width so the other columns
    // still line up.
    if (plane != 0) {
      row = format("        %02d  %02d  %02d  ", channel, ce, plane);
    } else {
      row = format("0x%04x  %02d  %02d  %02d  ", kind == RecordKind::Page ? page : block, channel,
                   ce, plane);
    }
    const uint64_t dataAt = at + static_cast<uint64_t>(headerSize);
    const uint64_t available = dataAt < fileLength ? fileLength - dataAt : 0;
    // A record whose data runs past the end of the file gets a shorter row; the missing bytes are
    // not padded.
    size_t n = static_cast<size_t>(std::min<uint64_t>(available, data.size()));
    n = ReadAt(file, dataAt, data.data(), n);
    for (size_t j = 0; j < n; ++j) {
      row += digits[data[j] >> 4];
      row += digits[data[j] & 15];
      row += ' ';
    }
    recordMemo.AddLine(row);
  }

  indexMemo.EndUpdate();
  recordMemo.EndUpdate();
}

}  // namespace talvo::core
