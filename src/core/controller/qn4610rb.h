// The second model: recognised by a flash ID read, and keeps the flash ID and the map of the
// positions that report it.
#pragma once

#include "core/controller/qn4420rk.h"

namespace talvo::core {

class QN4610RB : public QN4420RK {
 public:
  QN4610RB();
  bool Identify(StorageDevice& device) override;

  // Flash ID (CE 0 / channel 0, or the first non-empty entry when that one has an empty word)
  // and the map of positions (bit CE * 4 + channel) reporting the same ID.
  static void DeriveFlashMap(const uint8_t* flashIdReply, uint8_t* flashIdOut8,
                             uint32_t& flashMapOut);
};

}  // namespace talvo::core
