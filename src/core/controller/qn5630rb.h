/*
 * Declares the third model, which is identified by entering vendor mode after a flash-ID probe.
 */
#pragma once

#include "core/controller/qn4610rb.h"

namespace talvo::core {

class QN5630RB : public QN4610RB {
 public:
  QN5630RB();
  bool Identify(StorageDevice& device) override;
};

}  // namespace talvo::core
