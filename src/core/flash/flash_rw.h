// The Flash RW tab's operations: read one NAND page with its spare sector, write one page or a
// run of pages (optionally from a block image file), erase a block, prepare the data to write,
// and step the address fields. Each takes the tab's field texts as they are at the moment of the
// operation and returns what the tab shows; the page only copies texts in and out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/shell/app_state.h"

namespace talvo::core {

constexpr const char* kTlcWriCmdPackage = "DgISP_TlcWriCmd.bin";

// Items of CMBB_FlashRW_Sector; item i transfers 2^(i+1) data sectors.
extern const char* const kFlashRwSectorItems[6];
uint32_t DataSectors(int sectorItem);

struct FlashRwFields {
  std::string block = "0000";        // EDT_FlashRWBlock
  std::string page = "0000";         // EDT_FlashRWPage
  std::string chunk = "00";          // EDT_FlashRWChunk
  std::string option = "00";         // EDT_FlashRWOption0
  std::string chce = "00";           // EDT_FlashRWchce
  std::string ch, ce, plane;         // STIC_FlashRWCH, STIC_FlashRWCE, STIC_FlashRWPlane
  int sectorItem = 0;                // CMBB_FlashRW_Sector
  bool multiPage = false;            // CHKB_FlashRW_MPProg
  std::string multiPageCount = "1";  // EDT_FlashRWMutiPageWrite
  std::string fillData = "00";       // EDT_FlashRWFillData
  bool fileMap = false;              // CHKB_FlashRW_FileMap
  std::string fileMapName;           // EDT_FlashRWFileMappingName
  // Ask the person (Yes/No) before anything is written or erased. The window asks; a command line
  // that names the erase or write is the request itself.
  bool confirm = false;
};

// What an operation leaves on the tab. Memo texts are hex views; an unset memo is left as it was.
struct FlashRwResult {
  std::string status;                // status-bar text; empty when nothing was shown
  std::optional<std::string> raw;    // MM_FlashRW
  std::optional<std::string> spare;  // MM_FlashRW_Spare ("" clears it)
  bool keepCaret = false;            // a re-read keeps the viewed position of both memos
  int32_t result = 0;                // the command's code (0 when nothing was sent)
};

FlashRwResult FlashRwRead(AppState& state, const FlashRwFields& fields);
// Erase and Write report what they did ("Erase flash successful--Block: 0x0020 ...", "Write flash
// successful--Block: 0x0020 Page: 0x0003"). With fields.confirm they first ask the question
// below; a No sends nothing and says "Erase cancelled" / "Write cancelled".
FlashRwResult FlashRwErase(AppState& state, const FlashRwFields& fields);
FlashRwResult FlashRwWrite(AppState& state, const FlashRwFields& fields);
constexpr const char* kConfirmCaption = "Confirm";
// The questions, naming the drive, the block, the pages and what is written or erased.
std::string FlashRwEraseQuestion(const AppState& state, const FlashRwFields& fields);
std::string FlashRwWriteQuestion(const AppState& state, const FlashRwFields& fields,
                                 uint32_t firstPage, uint32_t endPage);
FlashRwResult FlashRwFillData(AppState& state, const FlashRwFields& fields);
// Asks for the file through the Ui; sets fields.fileMapName to its full path when loaded.
FlashRwResult FlashRwOpenFile(AppState& state, FlashRwFields& fields);

enum class FlashRwStep { Block, Page, Chunk, Channel, Ce, Plane };
// One click of an up/down control: saturates at 0 and at the control's maximum, writes the value
// back into `fields` (and FlashChCe for channel, CE and plane, whose three texts follow it).
// False when the field's text is not hexadecimal: a message says so and nothing changes; the
// caller performs Read only on true.
bool FlashRwStepField(AppState& state, FlashRwFields& fields, FlashRwStep which, bool up);

// The option, selector and CH/CE/plane texts for the process-wide values (Set, page change).
void ShowFlashSettings(const AppState& state, FlashRwFields& fields);
// EDT_FlashRWchce OnChange: the three static texts from the process-wide FlashChCe.
void ShowChCeTexts(const AppState& state, FlashRwFields& fields);

// CMBB_SystemBlk change: points the address fields at SystemBlockTable[item] and
// performs Read. Nothing when no device or no item (-1) is selected, or the translation fails.
std::optional<FlashRwResult> SelectSystemBlock(AppState& state, FlashRwFields& fields, int item);

}  // namespace talvo::core
