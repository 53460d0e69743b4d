#include "core/controller/qn5630rb.h"

namespace talvo::core {

QN5630RB::QN5630RB() {
  SignatureOffset = 46;
  SetSignature("QN5630", 6);
}

bool QN5630RB::Identify(StorageDevice& device) {
  return RunIdentify(
      device,
      [this](uint8_t* scratch) {
        // The probe settles the command LBA; its own result does not decide.
        ProbeFlashId(4, scratch);
        return EnterVendorMode(scratch);
      },
      [](const uint8_t*) {});
}

}  // namespace talvo::core
