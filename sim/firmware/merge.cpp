// The merge command of the simulated firmware: fold three SLC cache blocks into one TLC block.
// The reply's first byte is the verdict (0 done, 1 TLC block unavailable, 2 TLC program fail,
// 3 a source that is not a written SLC block of the cache).
#include "sim/firmware/firmware_area.h"

namespace talvo::sim {

std::optional<IoResult> MergeDataIn(SimDrive::Impl& drive, uint8_t op, uint32_t,
                                    std::vector<uint8_t>& reply) {
  if (op != 0x0D) return std::nullopt;
  const uint8_t* b = drive.block.data();
  auto le16 = [&](int at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
  const uint16_t slc[3] = {le16(2), le16(4), le16(6)};
  reply[0] = drive.l2p.Fold(slc, le16(8));
  return IoResult::Ok;
}

}  // namespace talvo::sim
