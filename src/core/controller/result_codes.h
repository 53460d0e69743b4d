// The signed 32-bit result codes every controller operation returns (0 = success). Callers put
// them into their status texts ("Read flash fail(%d)"), so the values are part of what the person
// sees and must not change.
#pragma once

#include <cstdint>

namespace talvo::core {

constexpr int32_t kResultOk = 0;
constexpr int32_t kResultKeyRead1Failed = -1;  // LBA 0x00AA
constexpr int32_t kResultKeyRead2Failed = -2;  // LBA 0xAA00
constexpr int32_t kResultKeyRead3Failed = -3;  // LBA 0x0055
constexpr int32_t kResultKeyRead4Failed = -4;  // LBA 0x5500
constexpr int32_t kResultKeyRead5Failed = -5;  // LBA 0x55AA, the status sector
constexpr int32_t kResultCommandWriteFailed = -6;
constexpr int32_t kResultDataPhaseFailed = -7;
constexpr int32_t kResultSignatureMismatch = -10;
constexpr int32_t kResultOpenFailed = -12;
// The command LBA was overwritten and could not be put back: the person's data there is lost.
constexpr int32_t kResultRestoreFailed = -13;
constexpr int32_t kResultDgIspNotLoaded = -123;  // the package was not loaded, nothing was sent
constexpr int32_t kResultBadCommandClass = -125;
constexpr int32_t kResultSectorIoFailed = -127;

}  // namespace talvo::core
