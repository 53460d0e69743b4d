// Diagnostic code packages: the small pieces of controller code that serve most commands while a
// drive runs its normal firmware. A package is built for one firmware revision and kept in a
// folder named after it in the program's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/shell/app_state.h"

namespace talvo::core {

constexpr uint32_t kDgIspLoadAddress = 0xF400;
constexpr uint32_t kDgIspImageSize = 3072;  // 6 sectors
constexpr uint32_t kDgIspPlainImageLoadAddress = 0xE400;

// Makes the entry's controller able to serve the commands of `fileName`: true when the package is
// already in controller memory, was written now, or is not needed in the running code mode. Sets
// CurrentController to the entry and refreshes its CodeModes (and, in ISP mode, FwInfoTables)
// entry. Shows "It can't open %s" / "%s no match ISP version" (caption "Error") through the Ui.
bool LoadDgIspPackage(AppState& state, const std::string& fileName, int entry);

// Reads the image `fileName` for the selected entry (found through "OEMMapping.ini") into
// `buffer`, which holds `bufferSize` bytes; the download is the caller's. An image that does not
// fit the buffer is refused with a message and nothing is written past the buffer.
bool LoadDgIspImage(AppState& state, const std::string& fileName, uint8_t* buffer,
                    size_t bufferSize, uint32_t& loadAddress);

}  // namespace talvo::core
