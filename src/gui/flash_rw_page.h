// The "Flash RW" page: raw access to one NAND page of the selected drive, and the system block
// selector that points it at one of the firmware's system blocks. The page reads its controls,
// calls the core operation and shows what comes back.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <optional>

#include "core/flash/flash_rw.h"
#include "core/flash/system_dump.h"
#include "core/shell/app_state.h"

namespace talvo::gui {

class TSetupForm;
class TM_Distribution;

// An up/down control: the upper arrow is "next" (increment), the lower one "previous".
class TUpDown : public QWidget {
  Q_OBJECT
 public:
  TUpDown(const char* name, QWidget* parent);
  void ClickUp() { emit Clicked(true); }
  void ClickDown() { emit Clicked(false); }
  QToolButton* up = nullptr;
  QToolButton* down = nullptr;
 signals:
  void Clicked(bool up);
};

class TFlashRwPage : public QWidget {
  Q_OBJECT
 public:
  // `pageControl` is disabled while a command runs.
  TFlashRwPage(core::AppState& state, TSetupForm* setupForm, QWidget* pageControl,
               QWidget* parent = nullptr);

  // Handlers, named after their controls.
  void BTN_FlashRW_ReadClick();
  void BTN_FlashRW_WriteClick();
  void BTN_FlashRW_EraseClick();
  void BTN_FlashRW_FillDataClick();
  void BTN_FlashRW_OpenFileClick();
  void BTN_FlashRWSetClick();
  void StepClick(core::FlashRwStep which, bool up);
  void EDT_FlashRWchceChange();
  void CHK_ReadSysBlockClick();
  void CMBB_SystemBlkChange();
  // Read Distribution: the word line of the address fields, shown in the distribution window.
  void BTN_DistributionClick();
  void SetDistributionWindow(TM_Distribution* window) { distributionWindow_ = window; }
  void L2PChkBoxClick();
  void BTN_LtoPClick();
  // DumpISP / DumpInfo: the four ISP (or Info) Blocks into a new dated folder.
  void BTN_Dump_ISPClick();
  void BTN_Dump_InfoClick();
  // On page entry: the LBA check box is offered only while the drive runs its normal firmware.
  void PrepareL2pOnPageChange(uint8_t codeMode);

  // The page became the active one: option, selector and CH/CE/plane texts from the process-wide
  // values (a changed option text performs Read).
  void PrepareOnPageChange();

  QLineEdit* EDT_FlashRWBlock = nullptr;
  QLineEdit* EDT_FlashRWPage = nullptr;
  QLineEdit* EDT_FlashRWChunk = nullptr;
  QLineEdit* EDT_FlashRWOption0 = nullptr;
  QLineEdit* EDT_FlashRWchce = nullptr;
  QLabel* STIC_FlashRWCH = nullptr;
  QLabel* STIC_FlashRWCE = nullptr;
  QLabel* STIC_FlashRWPlane = nullptr;
  TUpDown* UDwn_FlashRWBlock = nullptr;
  TUpDown* UDwn_FlashRWPage = nullptr;
  TUpDown* UDwn_FlashRWChunk = nullptr;
  TUpDown* UDwn_FlashRWCH = nullptr;
  TUpDown* UDwn_FlashRWIntlv = nullptr;
  TUpDown* UDwn_FlashRWPlane = nullptr;
  QComboBox* CMBB_FlashRW_Sector = nullptr;
  QCheckBox* CHKB_FlashRW_MPProg = nullptr;
  QLineEdit* EDT_FlashRWMutiPageWrite = nullptr;
  QLineEdit* EDT_FlashRWFillData = nullptr;
  QCheckBox* CHKB_FlashRW_FileMap = nullptr;
  QLineEdit* EDT_FlashRWFileMappingName = nullptr;
  QPushButton* BTN_FlashRW_Read = nullptr;
  QPushButton* BTN_FlashRW_Write = nullptr;
  QPushButton* BTN_FlashRW_Erase = nullptr;
  QPushButton* BTN_FlashRW_FillData = nullptr;
  QPushButton* BTN_FlashRW_OpenFile = nullptr;
  QPushButton* BTN_FlashRWSet = nullptr;
  QPushButton* BTN_Distribution = nullptr;
  QCheckBox* CHK_FlashRW_Confirm = nullptr;
  QCheckBox* CHK_ReadSysBlock = nullptr;
  QComboBox* CMBB_SystemBlk = nullptr;
  QPlainTextEdit* MM_FlashRW = nullptr;
  QPlainTextEdit* MM_FlashRW_Spare = nullptr;
  QCheckBox* L2PChkBox = nullptr;
  QLineEdit* EDT_LBAIn = nullptr;
  QPushButton* BTN_LtoP = nullptr;
  QPushButton* BTN_Dump_ISP = nullptr;
  QPushButton* BTN_Dump_Info = nullptr;
  // The L2P mapping page's list, which LBA to Phy clears.
  QTreeWidget* l2pList = nullptr;

 private:
  core::FlashRwFields Fields() const;
  void SetFields(const core::FlashRwFields& f);
  void ShowResult(const core::FlashRwResult& r);
  // The common frame of Read, Write and Erase: the page control is disabled while it runs.
  void Framed(const std::function<core::FlashRwResult(const core::FlashRwFields&)>& op);
  // False (with a status text naming the field) when an edit does not hold a whole value.
  bool FieldsReady(std::initializer_list<QLineEdit*> edits);
  void DumpSystemBlocks(core::SystemDumpKind kind);

  core::AppState& state_;
  TSetupForm* setupForm_;
  QWidget* pageControl_;
  // The block whose page the memos show from a Read; unset when they show prepared data.
  std::optional<int32_t> shownReadBlock_;
  TM_Distribution* distributionWindow_ = nullptr;
};

}  // namespace talvo::gui
