// The command trace as text: the columns the window's Trace view shows, and the plain-text form
// that `talvo-cli trace show`, the view's copy and its text export print (the same lines).
#pragma once

#include <string>
#include <vector>

#include "core/trace/trace.h"

namespace talvo::core::trace {

enum Column {
  kColStep,
  kColTime,
  kColDrive,
  kColCommand,
  kColRoute,
  kColLba,
  kColLength,
  kColStatus,
  kColDuration,
  kColumnCount
};
extern const char* const kColumnTitles[kColumnCount];

// The cells of an exchange's row, and of a transfer's (top-level, or nested with its role).
std::vector<std::string> ExchangeCells(const Exchange& exchange, uint64_t seq);
std::vector<std::string> TransferCells(const Transfer& transfer, uint64_t seq, bool nested);

// What the transfer asked for: "READ DMA (C8)", "READ(10)", "Identify Controller"...
std::string TransferCommandName(const Transfer& transfer);
// The command block, CDB, task file, registers and sense, one "name: bytes" line each.
std::vector<std::string> TransferDetails(const Transfer& transfer);
// "1024 of 65536 bytes kept" when the data phase was cut; empty when all of it was kept.
std::string KeptNote(const Transfer& transfer);

struct TextOptions {
  bool transfers = true;  // an exchange's transfers under it
  bool details = true;    // CDB / task file / registers / sense lines
  bool data = false;      // hex rows of each kept data phase
};

// One entry as lines (LF ends), the exchange first and its transfers indented under it.
std::string EntryText(const Entry& entry, const TextOptions& options = {});

}  // namespace talvo::core::trace
