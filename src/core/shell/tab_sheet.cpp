#include "core/shell/tab_sheet.h"

#include <cstring>
#include <fstream>

namespace talvo::core {

const std::array<const char*, kTabPageCount> TabNames = {
    "Read Flash ID", "Identify Table", "Smart Data",    "Card Info",     "Erase Count",
    "CID Option",    "Chunk ECC",      "Flash RW",      "Flash Diagnosis", "DBS / DPS",
    "Mark Bad Info", "L2P Mapping",    "Microcode",     "Error Log",       "LBA RW",
    "Memory RW",     "RS232",          "Orphan Info",   "HW Register",     "Read FFU Info",
    "FA CMD",        "Merge S2T",      "SSD Diagnosis", "PMIC Setting",    "WPRO Info",
    "RDT Info"};

const std::array<const char*, kTabPageCount> TabCaptions = {
    "Read Flash ID", "Identify Table", "Smart Info",    "Card Info",       "Erase Count",
    "CID Option",    "Chunk ECC",      "Flash RW",      "Flash Diagnosis", "DBS / DPS",
    "Mark Bad Info", "L2P mapping",    "Microcode",     "Error Log",       "LBA RW",
    "Memory RW",     "RS232",          "Orphan Info",   "HW Register",     "Read FFU Info",
    "FA CMD",        "Merge S2T",      "SSD Diagnosis", "PMIC Setting",    "WPRO Info",
    "RDT Info"};

// Engineering pages the window never shows, whatever TabSheet.ini says: Chunk ECC, HW Register,
// Read FFU Info, Merge S2T and PMIC Setting. The command line reaches their functions, and a
// screenshot run can show one for its picture.
bool IsPageAlwaysHidden(int page) {
  return page == 6 || page == 18 || page == 19 || page == 21 || page == 23;
}

namespace {

// Lines are read in pieces of at most 99 characters, as the window reads them: a longer line
// continues as the next piece, which is matched on its own.
constexpr size_t kMaxLinePiece = 99;

// The file is read as text: a CR LF line end counts as the one character LF, so a line of 98
// characters with its CR LF still fits one piece.
bool ReadPiece(std::istream& in, std::string& piece) {
  piece.clear();
  char c;
  while (piece.size() < kMaxLinePiece && in.get(c)) {
    if (c == '\r' && in.peek() == '\n') continue;
    piece.push_back(c);
    if (c == '\n') break;
  }
  return !piece.empty();
}

}  // namespace

TabSheetResult ApplyTabSheet(std::istream* file, std::array<int32_t, kTabEnabledSlots>& tabEnabled,
                             const std::function<void()>& pump) {
  TabSheetResult result;
  tabEnabled.fill(0);
  if (file == nullptr) return result;
  result.fileOpened = true;

  std::string piece;
  while (true) {
    if (pump) pump();
    if (!ReadPiece(*file, piece)) break;
    // The search covers the piece as a C string: nothing after an embedded NUL counts.
    piece.resize(std::strlen(piece.c_str()));
    // The name runs from the second character to the second quote of the line; a line without a
    // second quote (an empty line included) ends the file.
    size_t first = piece.find('"');
    size_t second = first == std::string::npos ? first : piece.find('"', first + 1);
    if (second == std::string::npos) break;
    std::string name = piece.substr(1, second - 1);
    for (int page = 0; page < kTabPageCount; ++page) {
      if (name == TabNames[page]) tabEnabled[page] = 1;
    }
  }

  for (int page = 0; page < kTabPageCount; ++page) {
    if (pump) pump();
    result.visible[page] = tabEnabled[page] != 0;
    if (tabEnabled[page] != 0 && result.activePage < 0) result.activePage = page;
  }
  for (int page = 0; page < kTabPageCount; ++page) {
    if (IsPageAlwaysHidden(page)) {
      result.visible[page] = false;
      tabEnabled[page] = 0;
    }
  }
  return result;
}

TabSheetResult LoadTabSheet(const std::string& path,
                            std::array<int32_t, kTabEnabledSlots>& tabEnabled,
                            const std::function<void()>& pump) {
  std::ifstream in(path, std::ios::binary);
  return ApplyTabSheet(in.is_open() ? &in : nullptr, tabEnabled, pump);
}

std::array<bool, kTabPageCount> PageVisibilityForDevice(
    const std::array<int32_t, kTabEnabledSlots>& tabEnabled, uint8_t codeMode,
    const uint8_t* flashIdBlock) {
  static constexpr int kBootCodePages[] = {0, 3, 4, 7, 8, 9, 10, 15, 17, 19, 20, 22, 24};
  static constexpr char kMagic[] = "QN5870PARA";
  std::array<bool, kTabPageCount> visible{};
  const bool bootCode = codeMode == 1 || codeMode == 3;
  const bool hasMagic =
      flashIdBlock != nullptr && std::memcmp(flashIdBlock + 336, kMagic, sizeof kMagic - 1) == 0;
  for (int page = 0; page < kTabPageCount; ++page) {
    if (tabEnabled[page] == 0) continue;
    bool show = true;
    if (bootCode) {
      show = false;
      for (int p : kBootCodePages) show = show || p == page;
    } else if (hasMagic) {
      show = page != 13;
    } else {
      show = page == 0;
    }
    if (page == 16) show = true;
    visible[page] = show;
  }
  return visible;
}

}  // namespace talvo::core
