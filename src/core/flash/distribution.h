// Read Distribution (Flash RW page): the firmware counts, for one word line, the cells at every
// read-level offset 0..255 (cumulative); the tool turns the counts into a histogram and plots
// offsets 1..255 on a linear and a logarithmic chart.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/flash/flash_rw.h"
#include "core/shell/app_state.h"

namespace talvo::core {

constexpr const char* kReadDistributionPackage = "DgISP_ReadDistribution.bin";
constexpr int kDistributionPoints = 255;  // offsets 1..255; offset 0 is not plotted

// D[0] = A[0]; D[i] = A[i] - A[i-1] when A[i] > A[i-1], else D[i-1]: a flat step repeats the
// previous difference. `reply` holds A as 256 little-endian 32-bit values.
std::array<uint32_t, 256> DistributionHistogram(const uint8_t* reply1024);

struct DistributionResult {
  int32_t result = kResultDgIspNotLoaded;
  bool sent = false;                 // false with no device: nothing else happens
  std::string status;                // "Read Distribution successful" / "... fail(%d)"
  std::optional<std::string> raw;    // MM_FlashRW: the 1024 count bytes
  std::optional<std::string> spare;  // MM_FlashRW_Spare: the spare sector
  std::vector<ChartPoint> points;    // the same points go to both charts
};

// The button's work after the window was reset: reads the word line named by the Flash RW
// fields (block, page, chce, option). Shows the status; the caller starts the clear timer and
// shows the window when `points` is filled.
DistributionResult ReadDistributionChart(AppState& state, const FlashRwFields& fields);

}  // namespace talvo::core
