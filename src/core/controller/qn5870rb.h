// The controller this tool serves; the only model it creates (the device table holds eight).
// Default-constructible: the device is bound by Identify.
#pragma once

#include "core/controller/qn5630rb.h"

namespace talvo::core {

class QN5870RB : public QN5630RB {
 public:
  QN5870RB();
};

}  // namespace talvo::core
