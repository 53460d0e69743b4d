// The page set of the main window: the fixed internal page names, TabSheet.ini (which pages a
// build ships with) and the rule that narrows the pages by the selected drive's code mode.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>

namespace talvo::core {

constexpr int kTabPageCount = 26;
constexpr int kTabEnabledSlots = 63;

// Internal page names by page index; TabSheet.ini must use these (they differ from the captions
// for pages 2 and 11).
extern const std::array<const char*, kTabPageCount> TabNames;
// The captions the page control shows; they differ from TabNames for pages 2 and 11.
extern const std::array<const char*, kTabPageCount> TabCaptions;

// Pages that stay hidden whatever TabSheet.ini says.
bool IsPageAlwaysHidden(int page);

struct TabSheetResult {
  bool fileOpened = false;
  // Visibility of each page after the file was applied.
  std::array<bool, kTabPageCount> visible{};
  // The first page the file enabled (before the always-hidden pages are removed), or -1. The
  // window makes it the active page even when that page itself is hidden.
  int activePage = -1;
};

// Applies the lines of TabSheet.ini to `tabEnabled` (cleared first). `pump` runs before every
// line and before every page, as the window lets messages through while it reads. A null stream
// means the file could not be opened: every page stays hidden.
TabSheetResult ApplyTabSheet(std::istream* file, std::array<int32_t, kTabEnabledSlots>& tabEnabled,
                             const std::function<void()>& pump = {});

// Opens `path` and applies it (missing file: every page hidden, no message).
TabSheetResult LoadTabSheet(const std::string& path,
                            std::array<int32_t, kTabEnabledSlots>& tabEnabled,
                            const std::function<void()>& pump = {});

// Which enabled pages a drive shows: MPISP and ROM-debug code run only a subset of tools; a
// drive whose flash ID block lacks the parameter magic only offers Read Flash ID; the RS232 page
// never depends on the drive. `flashIdBlock` is the 2048-byte block of the selected entry.
std::array<bool, kTabPageCount> PageVisibilityForDevice(
    const std::array<int32_t, kTabEnabledSlots>& tabEnabled, uint8_t codeMode,
    const uint8_t* flashIdBlock);

}  // namespace talvo::core
