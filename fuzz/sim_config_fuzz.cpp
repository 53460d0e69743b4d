// What a test engineer writes to describe simulated drives: a farm file (JSON) and fault
// descriptions
// ("fail-transfer=3,2@1"). The text part is the farm; each line of the binary part is a fault
// fault applied to it. A farm that parses is built when it is small.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "sim/sim_farm.h"
#include "sim/sim_faults.h"
#include "sim/sim_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvo::sim;
  const talvo::fuzz::TwoParts parts = talvo::fuzz::Split(data, size);
  Farm farm;
  const bool parsed = ParseFarm(std::string(parts.text), farm).empty();
  if (!parsed) farm = DefaultFarm();
  const std::string lines(parts.bytes.begin(), parts.bytes.end());
  size_t at = 0;
  while (at <= lines.size()) {
    const size_t end = std::min(lines.find('\n', at), lines.size());
    ApplySimFault(lines.substr(at, end - at), farm);
    at = end + 1;
  }
  if (parsed && farm.disks.size() <= 4) {
    SimPlatform platform;
    BuildFarm(platform, farm);
  }
  return 0;
}
