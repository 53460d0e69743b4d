// Chunk ECC: for a range of blocks and pages on one channel and CE, the bit errors the
// controller's ECC corrected in every chunk of each page under every read-retry level, laid out
// as a text table.
#pragma once

#include <cstdint>
#include <string>

#include "core/decode/sinks.h"
#include "core/flash/chunk_ecc_geometry.h"
#include "core/shell/app_state.h"

namespace talvo::core {

constexpr const char* kReadChunkEccImage = "DgISP_ReadChunkEcc.bin";

struct ChunkEccFields {
  std::string startBlock = "0000", endBlock = "0000";  // EDT_ChunkECC_StartBlock / EndBlock
  std::string startPage = "0000", endPage = "0000";    // EDT_ChunkECC_StartPage / EndPage
  std::string ch = "0", ce = "0";                      // CMBB_ChunkECC_CH / CE
  bool disableOrphan = false;                          // CHKB_CunkECC_DisOrphan
};

// The memo lines of one reply (kChunkEccGeometry.ReplyBytes() bytes) for block `block`, page
// `page`: the heading, the column line and one line per retry row.
void ChunkEccLines(uint16_t block, uint32_t page, const uint8_t* reply, LineSink& memo);

// "Chunk ECC": one command per block and page of the range, the lines of each appended to
// `memo`. The range runs as a long operation with progress, and stops early on Cancel.
void RunChunkEcc(AppState& state, const ChunkEccFields& fields, LineSink& memo);

}  // namespace talvo::core
