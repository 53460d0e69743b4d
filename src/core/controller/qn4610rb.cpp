/*
 * Identifies the second model by a flash ID read, and derives from that reply the flash ID and a
 * bitmap of the CE/channel positions that report the same ID.
 */
#include "core/controller/qn4610rb.h"

#include <cstring>

namespace talvo::core {

namespace {

constexpr int kFlashIdTableOffset = 48;

bool AnyWordZero(const uint8_t* id) {
  for (int w = 0; w < 3; ++w) {
    if (id[2 * w] == 0 && id[2 * w + 1] == 0) return true;
  }
  return false;
}

bool AllWordsZero(const uint8_t* id) {
  for (int i = 0; i < 6; ++i) {
    if (id[i] != 0) return false;
  }
  return true;
}

// The table holds eight CEs of four channels, eight bytes each, after a 48-byte header; CE 2,
// channel 1 starts at 48 + 64 + 8 = 120.
const uint8_t* Entry(const uint8_t* reply, int ce, int channel) {
  return reply + kFlashIdTableOffset + ce * 32 + channel * 8;
}

}  // namespace

QN4610RB::QN4610RB() {
  SignatureOffset = 46;
  SetSignature("QN4610RB", 8);
}

void QN4610RB::DeriveFlashMap(const uint8_t* reply, uint8_t* flashIdOut8, uint32_t& flashMap) {
  const uint8_t* id = Entry(reply, 0, 0);
  // If no entry is non-empty, id is left at CE 7, channel 3.
  if (AnyWordZero(id)) {
    for (int e = 0; e < 8; ++e) {
      bool found = false;
      for (int c = 0; c < 4; ++c) {
        id = Entry(reply, e, c);
        if (!AllWordsZero(id)) {
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  std::memset(flashIdOut8, 0, 8);
  std::memcpy(flashIdOut8, id, 6);
  flashMap = 0;
  for (int e = 0; e < 8; ++e) {
    for (int c = 0; c < 4; ++c) {
      // CE 1, channel 2 sets bit 6.
      if (std::memcmp(Entry(reply, e, c), flashIdOut8, 6) == 0) flashMap |= 1u << (e * 4 + c);
    }
  }
}

bool QN4610RB::Identify(StorageDevice& device) {
  return RunIdentify(
      device,
      [this](uint8_t* scratch) {
        // ReadFlashId's result decides, and its reply stays in scratch for the map derivation.
        ProbeFlashId(4, scratch);
        return ReadFlashId(4, scratch);
      },
      [this](const uint8_t* scratch) {
        SetSmallModelFlag();
        DeriveFlashMap(scratch, flashId_, flashMap_);
      });
}

}  // namespace talvo::core
