/*
 * Reads one word line's read-level counts from the selected controller and turns them into two hex
 * dumps and chart points. ReadDistributionChart parses the Flash RW fields as hex and loads the
 * distribution package. It reads into the shared FlashPageBuffer, dumps its first 1024 bytes and
 * the following 512 bytes, and plots offsets 1..255 of DistributionHistogram.
 */
#include "core/flash/distribution.h"

#include "core/decode/hex_dump_view.h"
#include "core/dgisp/dg_isp_package.h"
#include "core/flash/erase_count.h"
#include "core/util/format.h"

namespace talvo::core {

std::array<uint32_t, 256> DistributionHistogram(const uint8_t* a) {
  auto at = [&](int i) {
    const uint8_t* p = a + 4 * i;
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  };
  std::array<uint32_t, 256> d{};
  d[0] = at(0);
  // For example, A = 10, 15, 15, 20 gives D = 10, 5, 5, 5. A falling value also repeats the
  // previous difference.
  for (int i = 1; i < 256; ++i) d[i] = at(i) > at(i - 1) ? at(i) - at(i - 1) : d[i - 1];
  return d;
}

DistributionResult ReadDistributionChart(AppState& state, const FlashRwFields& f) {
  DistributionResult r;
  const int s = state.SelectedDeviceIndex;
  if (s < 0) return r;
  r.sent = true;
  const auto hex = [](const std::string& text, int width) {
    return VrqSsdHba::ParseHex(text.c_str(), width);
  };
  const uint16_t block = static_cast<uint16_t>(hex(f.block, 4));
  const uint16_t page = static_cast<uint16_t>(hex(f.page, 4));
  const uint16_t chce = static_cast<uint16_t>(hex(f.chce, 4));
  const uint8_t option = static_cast<uint8_t>(hex(f.option, 2));
  QN5870RB& controller = state.DeviceTable[s];
  state.CurrentController = &controller;
  uint8_t* buffer = state.FlashPageBuffer.data();
  if (LoadDgIspPackage(state, kReadDistributionPackage, s)) {
    r.result = controller.ReadDistribution(block, page, chce, option, 3, buffer);
  }
  // When the package fails to load, result keeps kResultDgIspNotLoaded, so that case reports a
  // failure with that code.
  if (r.result != kResultOk) {
    r.status = format("Read Distribution fail(%d)", r.result);
    state.ui->SetStatus(r.status);
    return r;
  }
  r.raw = std::string(WithoutHeaderLine(HexDumpView(buffer, 1024)));
  r.spare = std::string(WithoutHeaderLine(HexDumpView(buffer + 1024, 512)));
  const std::array<uint32_t, 256> d = DistributionHistogram(buffer);
  for (int i = 1; i < 256; ++i) {
    r.points.push_back({double(i), double(d[i]), format("%02X", i), kChartNavy});
  }
  r.status = "Read Distribution successful";
  state.ui->SetStatus(r.status);
  return r;
}

}  // namespace talvo::core
