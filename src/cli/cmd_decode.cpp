// File commands: the hex view and the record decoders run on saved records, exactly as the pages
// decode live ones.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "cli/cli.h"
#include "core/decode/card_info_decoder.h"
#include "core/decode/error_log_decoder.h"
#include "core/decode/hex_dump_view.h"
#include "core/decode/identify_decoder.h"
#include "core/decode/ini_record_decoder.h"
#include "core/decode/mark_bad_decoder.h"
#include "core/decode/record_view.h"
#include "core/decode/smart_decoder.h"
#include "core/decode/string_table.h"
#include "core/util/format.h"
#include "core/util/ini_file.h"

namespace talvo::cli {
namespace {

using core::format;

// Opens a file for reading; -1 with the reason in `error` when it cannot be read.
int OpenForReading(const std::string& path, std::string& error) {
  // is_directory reports through ec instead of throwing. For a missing path it returns false, and
  // the open below then reports the system's reason.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = format("%s: is a directory", path.c_str());
    return -1;
  }
  // O_CLOEXEC keeps the descriptor from being inherited by any program started later.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) error = format("%s: %s", path.c_str(), std::strerror(errno));
  return fd;
}

// Reads until `size` bytes are in or the file ends; the count read, or -1 on an error.
ssize_t ReadFull(int fd, uint8_t* out, size_t size) {
  // read may return fewer bytes than asked before the file ends, so the loop keeps asking. A zero
  // return means end of file and yields the partial count.
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out + got, size - got);
    // A read interrupted by a signal is retried, not treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Reads at most `limit` bytes of a regular file. On failure the message says why.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, size_t limit,
                                                  std::string& error) {
  int fd = OpenForReading(path, error);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> data;
  // The buffer grows in doubling chunks, 64 KiB, then 128 KiB and so on, up to 4 MiB. A small file
  // needs no large allocation, and a large one needs few resizes.
  size_t chunk = 64 * 1024;
  while (data.size() < limit) {
    const size_t at = data.size();
    // Example: with limit 512 and a 100-byte file, the buffer is sized to 512 and 100 bytes are
    // read. It is then cut back to 100, and the check below ends the loop.
    data.resize(std::min(limit, at + chunk));
    ssize_t n = ReadFull(fd, data.data() + at, data.size() - at);
    if (n < 0) {
      error = format("%s: %s", path.c_str(), std::strerror(errno));
      ::close(fd);
      return std::nullopt;
    }
    data.resize(at + static_cast<size_t>(n));
    // Fewer bytes than the chunk asked for means the file ended. A file that reaches the limit
    // exactly ends through the while condition instead.
    if (data.size() < std::min(limit, at + chunk)) break;
    chunk = std::min<size_t>(chunk * 2, 4 << 20);
  }
  ::close(fd);
  return data;
}

// Decoders read short records as zero-filled; saying so keeps a truncated file from passing
// unnoticed.
void NoteShort(const Context& ctx, const std::string& path, size_t size, size_t expected) {
  // This is only a status line on standard error: the output and exit code stay the same, so a
  // short file is still decoded.
  if (size < expected) {
    ctx.Status(format("%s: %zu bytes, shorter than the %zu-byte record; the rest reads as zero",
                      path.c_str(), size, expected));
  }
}

// Writes straight to descriptor 1 and bypasses std::cout. The hexdump command therefore flushes
// cout first, so anything already buffered there comes out before this text.
void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A failing or zero-length write ends the loop, and the remaining bytes are not written.
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Holds one byte vector per file, in the order given to Load, so data[0] is the first file named.
struct Files {
  std::vector<std::vector<uint8_t>> data;
};

// Reads every named file (up to its limit); otherwise reports why and sets the usage exit.
bool Load(const Registry& r, std::initializer_list<std::pair<const std::string*, size_t>> files,
          Files& out) {
  // The first unreadable file stops the loop. Its error goes to standard error, and callers return
  // as soon as Load reports false.
  for (const auto& [path, limit] : files) {
    std::string error;
    auto bytes = ReadFileBytes(*path, limit, error);
    if (!bytes) {
      r.ctx.Status(error);
      r.exitCode = kExitUsage;
      return false;
    }
    out.data.push_back(std::move(*bytes));
  }
  return true;
}

// The largest record a decoder looks at; more of a file is not read.
constexpr size_t kRecordReadLimit = 1 << 20;

}  // namespace

// Option values live in shared_ptrs captured by each callback. CLI11 writes the parsed values into
// those objects, and the callbacks run after this function has returned. The Registry is captured
// by copy, which copies its references to the app, context and exit code.
void RegisterDecodeCommands(Registry& r) {
  auto& ctx = r.ctx;

  // hexdump FILE
  {
    auto* cmd = r.app.add_subcommand("hexdump", "Hex view of a file (its first 1 MiB)");
    auto path = std::make_shared<std::string>();
    cmd->add_option("FILE", *path, "File to show")->required();
    cmd->callback([r, &ctx, path] {
      // With --json the whole text is built in memory, because PrintText takes it as one string.
      // The streaming path below serves plain output only.
      if (ctx.json) {
        Files f;
        if (!Load(r, {{path.get(), core::kHexDumpMaxInput}}, f)) return;
        ctx.PrintText(std::string(core::HexDumpView(f.data[0].data(), f.data[0].size())));
        return;
      }
      // The same text as HexDumpView, rendered and written a slice at a time so the working set
      // stays in cache instead of building the whole 5 MiB text first.
      std::string error;
      int fd = OpenForReading(*path, error);
      if (fd < 0) {
        ctx.Status(error);
        r.exitCode = kExitUsage;
        return;
      }
      constexpr size_t kSlice = 64 * 1024;
      // The static buffers keep 64 KiB of input and its rendered text off the stack. The output
      // buffer holds one line of kHexDumpLineLength characters for each 16 input bytes.
      static uint8_t in[kSlice];
      static char out[kSlice / 16 * core::kHexDumpLineLength];
      // Anything already buffered in std::cout must reach the terminal before the raw writes
      // below.
      std::cout.flush();
      const std::string_view header = core::HexDumpHeaderLine();
      WriteAll(header.data(), header.size());
      size_t done = 0;
      // Stops at kHexDumpMaxInput, the same limit the --json path reads, so both outputs cover the
      // same bytes.
      while (done < core::kHexDumpMaxInput) {
        const size_t want = std::min(kSlice, core::kHexDumpMaxInput - done);
        const ssize_t got = ReadFull(fd, in, want);
        if (got < 0) {
          ctx.Status(format("%s: %s", path->c_str(), std::strerror(errno)));
          r.exitCode = kExitUsage;
          break;
        }
        // done, the count of bytes already shown, goes with each slice. n is the count of
        // characters rendered into out, which is exactly what gets written.
        const size_t n = core::HexDumpRows(in, static_cast<size_t>(got), done, out);
        WriteAll(out, n);
        done += static_cast<size_t>(got);
        // A slice shorter than requested means the file ended.
        if (static_cast<size_t>(got) < want) break;
      }
      ::close(fd);
    });
  }

  // recordview --kind block|page FILE
  {
    auto* cmd = r.app.add_subcommand(
        "recordview",
        "Records of a spare-area dump, one row each: the column header, the rows, then "
        "\"Buffer error....\" when a record lacks its marker");
    auto path = std::make_shared<std::string>();
    auto kind = std::make_shared<std::string>("block");
    auto dataSize = std::make_shared<int>(48);
    auto headerSize = std::make_shared<int>(16);
    cmd->add_option("--kind", *kind, "block or page")
        ->check(CLI::IsMember({"block", "page"}))
        ->capture_default_str();
    cmd->add_option("--data-size", *dataSize, "Data bytes per record")
        ->check(CLI::Range(0, 65536))
        ->capture_default_str();
    cmd->add_option("--header-size", *headerSize, "Header bytes per record")
        ->check(CLI::Range(10, 65536))
        ->capture_default_str();
    cmd->add_option("FILE", *path, "Dump file")->required();
    cmd->callback([r, &ctx, path, kind, dataSize, headerSize] {
      std::ifstream in(*path, std::ios::binary);
      std::error_code ec;
      const auto length = std::filesystem::file_size(*path, ec);
      // A missing or unreadable file fails the stream or file_size and becomes a usage error. ec's
      // message is shown when file_size failed, otherwise errno from the failed open.
      if (!in || ec) {
        ctx.Status(
            format("%s: %s", path->c_str(), ec ? ec.message().c_str() : std::strerror(errno)));
        r.exitCode = kExitUsage;
        return;
      }
      core::LineList index, records;
      // RecordView is given the file length from file_size together with the stream, along with
      // the record geometry and kind from the options.
      core::RecordView(in, index, records, length, *dataSize, *headerSize,
                       *kind == "page" ? core::RecordKind::Page : core::RecordKind::Block);
      std::string text;
      auto add = [&](const std::string& line) { text += line + "\n"; };
      // The output order is the first index line (the column header), then every record line, then
      // the remaining index lines, such as the buffer error note.
      if (!index.lines.empty()) add(index.lines[0]);
      for (const auto& line : records.lines) add(line);
      for (size_t i = 1; i < index.lines.size(); ++i) add(index.lines[i]);
      ctx.PrintText(text);
    });
  }

  auto* decode = r.app.add_subcommand("decode", "Decode a saved record");
  // A bare "decode" without one of its subcommands is a usage error.
  decode->require_subcommand(1);

  // decode identify FILE [--ectable INI]
  {
    auto* cmd = decode->add_subcommand(
        "identify",
        "ATA IDENTIFY data (the program folder's ECTable.ini, when present, replaces "
        "the built-in layout)");
    auto path = std::make_shared<std::string>();
    auto ectable = std::make_shared<std::string>();
    cmd->add_option("FILE", *path, "512-byte IDENTIFY record")->required();
    cmd->add_option("--ectable", *ectable, "Layout description to use instead");
    cmd->callback([r, &ctx, path, ectable] {
      Files f;
      // Reading stops at kIdentifySize, so only the first record of a longer file is decoded.
      if (!Load(r, {{path.get(), core::kIdentifySize}}, f)) return;
      NoteShort(ctx, *path, f.data[0].size(), core::kIdentifySize);
      core::RowList rows;
      // A layout given with --ectable must load, or the command exits with the usage code. The
      // program folder's file is passed only as a path and is left to the decoder.
      if (!ectable->empty()) {
        auto ini = core::IniFile::Load(*ectable);
        if (!ini) {
          ctx.Status(format("%s: cannot read the layout description", ectable->c_str()));
          r.exitCode = kExitUsage;
          return;
        }
        core::DecodeIdentify(f.data[0], &*ini, rows);
      } else {
        core::DecodeIdentify(f.data[0], ctx.ProgramFolder() + "/ECTable.ini", rows);
      }
      ctx.PrintRows(rows.rows, rows.bytes);
    });
  }

  // decode smart FILE [--strings String.ini]
  {
    auto* cmd = decode->add_subcommand(
        "smart", "SMART data (names from the program folder's String.ini unless --strings)");
    auto path = std::make_shared<std::string>();
    auto strings = std::make_shared<std::string>();
    cmd->add_option("FILE", *path, "512-byte SMART record")->required();
    cmd->add_option("--strings", *strings, "Attribute names file");
    cmd->callback([r, &ctx, path, strings] {
      Files f;
      // Only the first kSmartSize bytes are decoded; a longer file is cut there.
      if (!Load(r, {{path.get(), core::kSmartSize}}, f)) return;
      NoteShort(ctx, *path, f.data[0].size(), core::kSmartSize);
      core::StringTableArray names;
      if (!strings->empty()) {
        Files s;
        // An explicit names file is read as bytes, up to 1 MiB, and parsed from memory. The
        // default String.ini is loaded by path instead.
        if (!Load(r, {{strings.get(), kRecordReadLimit}}, s)) return;
        names = core::ParseStringTable(
            std::string_view(reinterpret_cast<const char*>(s.data[0].data()), s.data[0].size()));
      } else {
        names = core::LoadStringTable(ctx.ProgramFolder() + "/String.ini");
      }
      core::RowList rows;
      core::DecodeSmart(f.data[0], names, rows);
      ctx.PrintRows(rows.rows, rows.bytes);
    });
  }

  // decode errorlog FILE
  {
    auto* cmd = decode->add_subcommand("errorlog", "Controller error counters");
    auto path = std::make_shared<std::string>();
    cmd->add_option("FILE", *path, "Error-log record")->required();
    cmd->callback([r, &ctx, path] {
      Files f;
      // Up to 512 bytes are read, but a file is reported as short only when it has fewer than 24
      // bytes.
      if (!Load(r, {{path.get(), 512}}, f)) return;
      NoteShort(ctx, *path, f.data[0].size(), 24);
      core::RowList rows;
      core::DecodeErrorLog(f.data[0], rows);
      ctx.PrintRows(rows.rows, rows.bytes);
    });
  }

  // decode cardinfo CARDINFO FLASHIDBLOCK
  {
    auto* cmd = decode->add_subcommand("cardinfo", "Card info (flash configuration)");
    auto card = std::make_shared<std::string>();
    auto flashId = std::make_shared<std::string>();
    cmd->add_option("CARDINFO", *card, "1024-byte card info record")->required();
    cmd->add_option("FLASHIDBLOCK", *flashId, "2048-byte flash ID block")->required();
    cmd->callback([r, &ctx, card, flashId] {
      Files f;
      if (!Load(r, {{card.get(), core::kCardInfoSize}, {flashId.get(), core::kFlashIdBlockSize}},
                f)) {
        return;
      }
      NoteShort(ctx, *card, f.data[0].size(), core::kCardInfoSize);
      // The flash ID block is read up to kFlashIdBlockSize, but it is reported as short only below
      // 0x12 bytes.
      NoteShort(ctx, *flashId, f.data[1].size(), 0x12);
      core::RowList rows;
      // The decoder takes the flash ID block first and the card info second, the reverse of the
      // command-line order.
      core::DecodeCardInfo(f.data[1], f.data[0], rows);
      ctx.PrintRows(rows.rows, rows.bytes);
    });
  }

  // decode markbad FILE [--bypass]
  {
    auto* cmd =
        decode->add_subcommand("markbad", "Mark-bad table: the total, then one row a block");
    auto path = std::make_shared<std::string>();
    auto bypass = std::make_shared<bool>(false);
    cmd->add_option("FILE", *path, "Mark-bad record")->required();
    cmd->add_flag("--bypass", *bypass, "Leave out \"TLC Read ECC Fail\" rows");
    cmd->callback([r, &ctx, path, bypass] {
      Files f;
      // 449 entries of 16 bytes are the most that can be shown.
      if (!Load(r, {{path.get(), 16 * (core::kMarkBadMaxRows + 1)}}, f)) return;
      NoteShort(ctx, *path, f.data[0].size(), 16);
      core::RowList rows;
      core::MarkBadSummary s = core::DecodeMarkBadInfo(f.data[0], *bypass, rows);
      // The total row is inserted at the front after decoding, and its own byte range
      // kMarkBadTotalBytes goes at the front of bytes. This keeps rows[i] matched with bytes[i]
      // for PrintRows.
      rows.rows.insert(rows.rows.begin(), core::TextRow{format("Total: %d", s.total)});
      rows.bytes.insert(rows.bytes.begin(), core::ByteRanges{core::kMarkBadTotalBytes});
      ctx.PrintRows(rows.rows, rows.bytes);
    });
  }

  // decode ini --ini FILE --target N RECORD
  {
    auto* cmd = decode->add_subcommand("ini", "A record described by an INI layout file");
    auto ini = std::make_shared<std::string>();
    auto target = std::make_shared<int>(0);
    auto record = std::make_shared<std::string>();
    cmd->add_option("--ini", *ini, "Layout description (CIDTable.ini, HWReg.ini, ...)")->required();
    cmd->add_option("--target", *target,
                    "1 CID option (one column), 2 Identify, 3 HW register, 4 FA, 5 WPRO")
        ->required()
        ->check(CLI::Range(1, 5));
    cmd->add_option("RECORD", *record, "Record file")->required();
    cmd->callback([r, &ctx, ini, target, record] {
      Files f;
      // The record is loaded before the layout, so an unreadable record file is reported before a
      // bad layout file.
      if (!Load(r, {{record.get(), kRecordReadLimit}}, f)) return;
      std::string why;
      auto layout = core::IniFile::Load(*ini, &why);
      if (!layout) {
        ctx.Status(
            format("%s: cannot read the layout description (%s)", ini->c_str(), why.c_str()));
        r.exitCode = kExitUsage;
        return;
      }
      core::RowList rows;
      // target selects how the layout is applied; the option check has already limited it to 1 to
      // 5.
      core::IniRecordDecoder(f.data[0], *layout, *target, rows);
      ctx.PrintRows(rows.rows, rows.bytes);
    });
  }
}

}  // namespace talvo::cli
