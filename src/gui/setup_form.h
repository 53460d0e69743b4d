// The settings dialog: edits FlashChCe (channel, CE, plane) and the FlashOption bits. Created
// once with the main window and shown modally by the flash pages' "Set" buttons; the opener acts
// only when Confirmed() is set afterwards.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <cstdint>

#include "core/settings/flash_settings.h"

namespace talvo::gui {

class TSetupForm : public QDialog {
  Q_OBJECT
 public:
  TSetupForm(uint16_t& flashChCe, uint8_t& flashOption, QWidget* parent = nullptr);

  void LoadSettings();
  void StoreSettings();   // OK
  void CancelSettings();  // Cancel

  bool Confirmed() const { return confirmed_; }
  void ClearConfirmed() { confirmed_ = false; }

  // Selected item of a radio group (0 or 1), groups in FlashOption bit order.
  int RadioItem(int bit) const;
  void SetRadioItem(int bit, int item);

  QComboBox* CMBB_ChannelSelectin = nullptr;
  QComboBox* CMBB_IntlvOddA = nullptr;
  QComboBox* CMBB_PlaneSwitch = nullptr;
  std::array<QGroupBox*, core::kOptionGroupCount> radioGroups{};
  QPushButton* BTN_Ok = nullptr;
  QPushButton* BTN_Canel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  uint16_t& flashChCe_;
  uint8_t& flashOption_;
  bool confirmed_ = false;
  std::array<std::array<QRadioButton*, 2>, core::kOptionGroupCount> radios_{};
};

}  // namespace talvo::gui
