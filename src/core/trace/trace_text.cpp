/*
 * Turns trace entries into table cells and plain-text lines. ExchangeCells and TransferCells fill
 * one string per Column, AppendLine pads them into a row, and EntryText stacks an exchange's row,
 * its block bytes and its transfers' rows as TextOptions asks. TransferDetails adds the CDB, task
 * file, registers and sense lines, and a transfer's kept data is shown as hex rows from
 * HexDumpRows.
 */
#include "core/trace/trace_text.h"

#include <algorithm>

#include "core/decode/hex_dump_view.h"
#include "core/util/format.h"

namespace talvo::core::trace {

// Titles in the order of the Column enum, one per column.
const char* const kColumnTitles[kColumnCount] = {"#",   "Time",   "Drive",  "Command", "Route",
                                                 "LBA", "Length", "Status", "Duration"};

namespace {

// Uppercase two-digit hex separated by single spaces: {0x12, 0xAB} gives "12 AB", and empty input
// gives an empty string.
std::string Bytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) out += format(i ? " %02X" : "%02X", bytes[i]);
  return out;
}

std::string TaskFileText(const AtaTaskFile& tf) {
  return format("features %02X count %02X lba %02X %02X %02X device %02X command %02X", tf.features,
                tf.count, tf.lbaLow, tf.lbaMid, tf.lbaHigh, tf.device, tf.command);
}

// Returned registers reuse the task-file fields: the status is printed from command and the error
// from features.
std::string RegistersText(const AtaTaskFile& r) {
  return format("status %02X error %02X count %02X lba %02X %02X %02X device %02X", r.command,
                r.features, r.count, r.lbaLow, r.lbaMid, r.lbaHigh, r.device);
}

// Microseconds split into seconds and a six-digit fraction: 1234567 gives "1.234567".
std::string TimeText(uint64_t us) {
  return format("%llu.%06llu", static_cast<unsigned long long>(us / 1000000),
                static_cast<unsigned long long>(us % 1000000));
}

// Below one millisecond the result is in microseconds with one decimal, so 2500 ns is "2.5 us";
// from there it is in milliseconds, 1500000 ns being "1.500 ms".
std::string DurationText(uint64_t ns) {
  if (ns < 1000000) return format("%.1f us", ns / 1000.0);
  return format("%.3f ms", ns / 1e6);
}

// Unknown codes fall back to the family name; TransferCommandName adds the hex code either way.
const char* AtaCommandName(uint8_t command) {
  switch (command) {
    case 0xC8:
      return "READ DMA";
    case 0xCA:
      return "WRITE DMA";
    case 0x20:
      return "READ SECTORS";
    case 0x30:
      return "WRITE SECTORS";
    case 0xEC:
      return "IDENTIFY DEVICE";
    case 0x92:
      return "DOWNLOAD MICROCODE";
    case 0x93:
      return "DOWNLOAD MICROCODE DMA";
    case 0xB0:
      return "SMART";
    default:
      return "ATA";
  }
}

const char* ScsiCommandName(uint8_t opcode) {
  switch (opcode) {
    case 0x28:
      return "READ(10)";
    case 0x2A:
      return "WRITE(10)";
    case 0x12:
      return "INQUIRY";
    case 0x85:
      return "ATA PASS-THROUGH(16)";
    case 0x25:
      return "READ CAPACITY(10)";
    case 0x00:
      return "TEST UNIT READY";
    default:
      return "SCSI";
  }
}

// The first transfer whose role is "data", or null, which leaves the exchange's Length cell empty.
const Transfer* DataPhase(const Exchange& exchange) {
  for (const Transfer& t : exchange.transfers) {
    if (t.role == "data") return &t;
  }
  return nullptr;
}

}  // namespace

// The NVMe route is checked first, then the ATA task file, then the CDB's first byte; a transfer
// with none of these is "SCSI".
std::string TransferCommandName(const Transfer& t) {
  if (t.route == Route::Nvme) return "Identify Controller";
  if (t.ata) return format("%s (%02X)", AtaCommandName(t.taskFile.command), t.taskFile.command);
  if (!t.cdb.empty()) return format("%s (%02X)", ScsiCommandName(t.cdb[0]), t.cdb[0]);
  return "SCSI";
}

// No note when all bytes were kept or for a failed inbound transfer; otherwise 512 kept of a
// 4096-byte length gives "512 of 4096 bytes kept".
std::string KeptNote(const Transfer& t) {
  if (t.data.size() >= t.length || (t.direction == Direction::In && !t.ok)) return {};
  return format("%zu of %u bytes kept", t.data.size(), t.length);
}

// Parameters are appended to the command as " name=value"; the Route cell stays empty for an
// exchange, and Length comes from its data phase.
std::vector<std::string> ExchangeCells(const Exchange& e, uint64_t seq) {
  std::vector<std::string> cells(kColumnCount);
  cells[kColStep] = format("#%llu", static_cast<unsigned long long>(seq));
  cells[kColTime] = TimeText(e.startUs);
  cells[kColDrive] = e.drive;
  std::string command = e.command;
  for (const auto& [name, value] : e.params) command += " " + name + "=" + value;
  cells[kColCommand] = command;
  cells[kColLba] = format("0x%X", e.commandLba);
  if (const Transfer* data = DataPhase(e)) {
    cells[kColLength] = format("%s %u", DirectionName(data->direction), data->length);
  }
  cells[kColStatus] =
      e.restoreFailed ? format("%d RESTORE FAILED", e.result) : format("%d", e.result);
  cells[kColDuration] = DurationText(e.durationNs);
  return cells;
}

std::vector<std::string> TransferCells(const Transfer& t, uint64_t seq, bool nested) {
  std::vector<std::string> cells(kColumnCount);
  cells[kColStep] = nested ? t.role : format("#%llu", static_cast<unsigned long long>(seq));
  cells[kColTime] = TimeText(t.startUs);
  cells[kColDrive] = t.drive;
  cells[kColCommand] = TransferCommandName(t);
  cells[kColRoute] = RouteName(t.route);
  // LBA and sector count share one cell: lba 0x800 with 8 sectors reads "0x800 x8".
  if (t.hasLba) {
    cells[kColLba] = format("0x%llX x%u", static_cast<unsigned long long>(t.lba), t.sectors);
  }
  cells[kColLength] = format("%s %u", DirectionName(t.direction), t.length);
  std::string status = t.ok ? "ok" : "failed";
  if (t.osError != 0) status += format(" (OS error %d)", t.osError);
  // A request status is added only for a failed non-ATA transfer with a CDB; the ATA status and
  // error only when the returned status byte has a bit of 0x21 set.
  if (!t.ata && !t.cdb.empty() && !t.ok) status += format(" (status %d)", t.requestStatus);
  if (t.registersReturned && (t.registers.command & 0x21)) {
    status += format(" (ATA status %02X error %02X)", t.registers.command, t.registers.features);
  }
  cells[kColStatus] = status;
  cells[kColDuration] = DurationText(t.durationNs);
  return cells;
}

std::vector<std::string> TransferDetails(const Transfer& t) {
  std::vector<std::string> lines;
  if (!t.cdb.empty()) lines.push_back("CDB: " + Bytes(t.cdb));
  if (t.ata) {
    lines.push_back(
        format("task file: %s, flags %02X", TaskFileText(t.taskFile).c_str(), t.ataFlags));
    const AtaTaskFile& p = t.previousTaskFile;
    // The previous task file is listed only when one of these five fields is nonzero; device and
    // command are not looked at.
    if (p.features || p.count || p.lbaLow || p.lbaMid || p.lbaHigh) {
      lines.push_back("previous task file: " + TaskFileText(p));
    }
  }
  if (t.registersReturned) lines.push_back("registers: " + RegistersText(t.registers));
  if (!t.cdb.empty()) {
    lines.push_back(format("request status %d, SCSI status %d", t.requestStatus, t.scsiStatus));
  }
  if (!t.sense.empty()) lines.push_back("sense: " + Bytes(t.sense));
  if (std::string note = KeptNote(t); !note.empty()) lines.push_back("data: " + note);
  return lines;
}

namespace {

// Each short column is left-aligned to its width plus a space, and a longer cell is not cut but
// pushes the rest to the right. Status gets two spaces instead of padding, Duration goes last as
// it is, and trailing spaces are trimmed.
void AppendLine(std::string& out, const std::string& indent,
                const std::vector<std::string>& cells) {
  // Fixed widths for the short columns keep the lines readable one under the other.
  static const int kWidth[kColumnCount] = {9, 15, 15, 24, 20, 14, 10, 0, 0};
  std::string line = indent;
  for (int c = 0; c < kColumnCount; ++c) {
    if (c == kColStatus) {
      line += cells[c] + "  ";
    } else if (kWidth[c] > 0) {
      line += format("%-*s ", kWidth[c], cells[c].c_str());
    } else {
      line += cells[c];
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out += line + "\n";
}

// Nested rows are indented four spaces, and their detail and hex lines six more.
void AppendTransfer(std::string& out, const Transfer& t, uint64_t seq, bool nested,
                    const TextOptions& options) {
  const std::string indent = nested ? "    " : "";
  AppendLine(out, indent, TransferCells(t, seq, nested));
  if (options.details) {
    for (const std::string& d : TransferDetails(t)) out += indent + "      " + d + "\n";
  }
  if (options.data && !t.data.empty()) {
    // Room for one hex-dump line per started 16 bytes, trimmed to the length HexDumpRows returns;
    // the rows are then split, stripped of a CR and re-indented.
    std::string rows(kHexDumpLineLength * ((t.data.size() + 15) / 16), ' ');
    rows.resize(HexDumpRows(t.data.data(), t.data.size(), 0, rows.data()));
    size_t start = 0;
    while (start < rows.size()) {
      size_t end = rows.find('\n', start);
      if (end == std::string::npos) end = rows.size();
      std::string row = rows.substr(start, end - start);
      if (!row.empty() && row.back() == '\r') row.pop_back();
      out += indent + "      " + row + "\n";
      start = end + 1;
    }
  }
}

}  // namespace

// An exchange's transfers share its seq, and details show at most the first 16 bytes of its block.
std::string EntryText(const Entry& entry, const TextOptions& options) {
  std::string out;
  if (const Exchange* e = entry.AsExchange()) {
    AppendLine(out, "", ExchangeCells(*e, entry.seq));
    if (options.details)
      out += "      block: " +
             Bytes(std::vector<uint8_t>(e->block.begin(),
                                        e->block.begin() + std::min<size_t>(e->block.size(), 16))) +
             "\n";
    if (options.transfers) {
      for (const Transfer& t : e->transfers) AppendTransfer(out, t, entry.seq, true, options);
    }
  } else {
    AppendTransfer(out, *entry.AsTransfer(), entry.seq, false, options);
  }
  return out;
}

}  // namespace talvo::core::trace
