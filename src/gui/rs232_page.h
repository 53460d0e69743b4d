// The RS232 page: pick a serial port and its line settings, capture the controller's UART event
// log, watch it decoded in colour (or as a hex dump), and open a saved log again. The capture
// itself (buffer, rollover, log files, decoding) is core::Rs232Capture; this page only turns
// clicks into its calls and shows what comes back.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/serial/event_log_store.h"
#include "core/serial/rs232_capture.h"
#include "gui/row_view.h"

namespace talvo::core {
class Ui;
}

namespace talvo::gui {

// Index of this page in the page control.
constexpr int kPageRs232 = 16;

class TRs232Page : public QWidget, private core::Rs232View {
  Q_OBJECT
 public:
  // The page goes inside `parent` (the TS_RS232 tab). Captures go to the current directory.
  TRs232Page(core::Ui& ui, std::string programFolder, QWidget* parent);
  ~TRs232Page() override;

  // Ports a scan offers besides the system's serial devices, such as the simulated UART's
  // pseudo-terminal. A path typed into EDT_RS232_PortPath is offered as well.
  void SetExtraPorts(std::vector<std::string> paths);

  // The page's part of a tab click on it (before nothing is read).
  void PrepareOnPageChange();

  // --- handlers
  void BTN_RS232_ScanClick();
  void BTN_RS232_StartStopClick();
  void TM_RS232UpdateTimer();
  void CHK_CommandList_RS232Click();
  void BTN_RS232_OpenFileClick();

  // Opens a saved log (what the open dialog's answer leads to); false when it cannot be read.
  // The first rows show at once; a large log goes on being read in slices between window events,
  // with progress and Cancel (OpeningLog() until it is done).
  bool OpenCaptureFile(const std::string& path);
  bool OpeningLog() const { return openReader_ != nullptr; }
  void BTN_RS232_OpenCancelClick();

  // Find in the log (the text of EDT_RS232_Find) from the current row on, or back; wraps round.
  void BTN_RS232_FindNextClick();
  void BTN_RS232_FindPrevClick();
  // Shows only the rows of the colour chosen in CMBB_RS232_Kind (its item data; -1 all).
  void CMBB_RS232_KindChange();

  const core::EventLogStore& LogStore() const { return *store_; }

  // The open dialog of Open Log File: fills the path, false on cancel. Tests answer it.
  std::function<bool(std::string& path)> chooseLogFile;

  core::Rs232Capture& Capture() { return *capture_; }

 protected:
  // Closing the window ends a running capture as Stop does, so its folder is complete.
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  // Controls, named as the page names them.
  QGroupBox* GB_RS232_SerialOptions = nullptr;
  QComboBox* CMBB_RS232_COMList = nullptr;
  QComboBox* CMBB_RS232_Baudrate = nullptr;
  QComboBox* CMBB_RS232_Parity = nullptr;
  QComboBox* CMBB_RS232_Databit = nullptr;
  QComboBox* CMBB_RS232_StopBit = nullptr;
  QLineEdit* EDT_RS232_PortPath = nullptr;
  QPushButton* BTN_RS232_Scan = nullptr;
  QPushButton* BTN_RS232_StartStop = nullptr;
  QPushButton* BTN_RS232_OpenFile = nullptr;
  QCheckBox* CHK_CommandList_RS232 = nullptr;
  QLabel* LBL_RS232_RecByte = nullptr;
  QLabel* LBL_RS232_TotalByte = nullptr;
  TEventLogView* RichEditRS232 = nullptr;
  QLineEdit* EDT_RS232_Find = nullptr;
  QPushButton* BTN_RS232_FindNext = nullptr;
  QPushButton* BTN_RS232_FindPrev = nullptr;
  QComboBox* CMBB_RS232_Kind = nullptr;
  QProgressBar* PB_RS232_Open = nullptr;
  QPushButton* BTN_RS232_OpenCancel = nullptr;
  QPlainTextEdit* MM_ShowRS232Log = nullptr;
  QTimer* TM_RS232Update = nullptr;

 private:
  struct Gate;

  void StartCapture();
  void StopCapture();
  void FinishStop();
  void SetIdleControls(bool idle);
  void OnComData(const uint8_t* chunk, uint32_t lParam);
  core::Rs232Capture::Route MakeRoute();
  void ShowHexDump();
  void FlushLines();
  void RunOpenSlice();
  void FinishOpen(bool cancelled);
  void FindInLog(bool forward);

  // core::Rs232View
  void AddEventBytes(int record, const uint8_t* bytes, size_t length) override;
  void AddLine(int colour, std::string_view colourName, std::string_view text) override;
  void ClearEventLog() override;
  void EventLogRolledOver() override;
  void SetRecByteText(const std::string& text) override;
  void SetTotalByteText(const std::string& text) override;

  core::Ui& ui_;
  std::unique_ptr<core::Rs232Capture> capture_;
  std::shared_ptr<Gate> gate_;
  std::vector<std::string> extraPorts_;
  bool stopPending_ = false;
  // The whole capture's (or the opened log's) rows; RichEditRS232 draws them.
  std::unique_ptr<core::EventLogStore> store_;
  // Open Log File in progress, and the first bytes of the opened log for the hex view.
  std::unique_ptr<core::EventLogFileReader> openReader_;
  QTimer* openTimer_ = nullptr;
  std::string openPath_;
  bool showingFile_ = false;
  std::vector<uint8_t> fileHead_;
  uint64_t fileSize_ = 0;
  bool startWasEnabled_ = false;
  bool finding_ = false;
};

}  // namespace talvo::gui
