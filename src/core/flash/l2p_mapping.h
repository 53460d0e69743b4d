// Where a host LBA lives in the flash: the firmware's logical-to-physical table asked for one
// sector, listed field by field (the "L2P mapping" page) or copied into the Flash RW address
// fields, whose page is then read at once ("LBA to Phy " on the Flash RW page).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/decode/sinks.h"
#include "core/flash/flash_rw.h"
#include "core/shell/app_state.h"

namespace talvo::core {

constexpr const char* kTranLba2PbaPackage = "DgISP_TranLba2Pba.bin";
constexpr uint16_t kL2pMapped = 0x5555;
constexpr uint16_t kL2pUnmapped = 0xAAAA;

// The answer's words 1 to 10 by name, in word order.
extern const std::array<const char*, 10> kL2pItemNames;

// The eleven 16-bit words of the answer (word 0 is the status).
struct L2pAnswer {
  std::array<uint16_t, 11> words{};
  uint16_t Status() const { return words[0]; }
};

// One translation on an open device: loads the package, sends the command for `lba` and decodes
// the first 22 bytes of the reply. The command's code (-123 when the package could not be loaded).
int32_t TranslateLba(AppState& state, uint32_t lba, L2pAnswer& answer);

// "L2P Mapping": the ten rows ("Item", "Data" as "0x%04X") of a mapped LBA, "LBA does not exits"
// for an unmapped one; `lbaText` is read as the page's decimal field (at most 10 characters).
void L2pMapping(AppState& state, const std::string& lbaText, RowSink& rows);

// "LBA to Phy ": fills block, page and chunk of `fields` and the plane, CE and channel of
// FlashChCe from the answer, refreshes the option, selector and CH/CE/plane texts, and performs
// Read. The Read's result, or nothing when no page was read.
std::optional<FlashRwResult> LbaToPhy(AppState& state, const std::string& lbaText,
                                      FlashRwFields& fields);

}  // namespace talvo::core
