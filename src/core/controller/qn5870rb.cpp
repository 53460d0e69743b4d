/*
 * Sets this model's signature; identification is inherited unchanged.
 */
#include "core/controller/qn5870rb.h"

namespace talvo::core {

QN5870RB::QN5870RB() {
  SignatureOffset = 46;
  SetSignature("QN5870", 6);
}

}  // namespace talvo::core
