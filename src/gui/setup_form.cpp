/*
 * Builds the settings dialog and converts between its controls and the two flash setting values it
 * holds by reference. The constructor lays out three drop-down lists and one two-button group per
 * option bit. Each showEvent reloads the controls through core::LoadSetupSelection, so every
 * opening starts from the current values. OK passes the lists' texts and the radio choices to
 * core::StoreSetupSelection, which writes the referenced values; only on success is confirmed_ set
 * and the dialog accepted. Cancel clears confirmed_ and rejects without touching either value.
 */
#include "gui/setup_form.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QShowEvent>
#include <QVBoxLayout>

namespace talvo::gui {

namespace {

// One option group: its object name, its caption, and the captions of item 0 and item 1.
struct RadioGroupDef {
  const char* name;
  const char* caption;
  const char* first;
  const char* second;
};

// In FlashOption bit order.
constexpr std::array<RadioGroupDef, core::kOptionGroupCount> kRadioGroups = {{
    {"RG_Randomizer", "Randomizer", "Disable", "Enable"},
    {"RG_EccModeSwitch", "ECC mode Switch", "Disable", "Enable"},
    {"RG_PlaneMode", "Plane Mode", "Force one plane", "M plane operation"},
    {"RG_ReadSpr", "Read Spare", "Disable", "Enable"},
    {"RG_StrongPage", "Strong Page", "Disable", "Enable"},
    {"RG_ReadRetry", "Read Retry", "Disable", "Enable"},
    {"RG_SandiskDumy", "Sandisk Dummy Mode", "Disable", "Enable"},
    {"RG_EnMaxECC", "Enable Max ECC", "Disable", "Enable"},
}};

QComboBox* NewList(QWidget* parent, const char* name) {
  // Drop-down lists: a typed character selects the matching item and nothing else can be
  // entered, so the text read back is always one of the items.
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setEditable(false);
  return combo;
}

}  // namespace

TSetupForm::TSetupForm(uint16_t& flashChCe, uint8_t& flashOption, QWidget* parent)
    : QDialog(parent), flashChCe_(flashChCe), flashOption_(flashOption) {
  setObjectName("TSetupForm");
  setWindowTitle("Setting");
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;
  // Each list sits in its own titled group box in the row of lists; `combo` is a reference, so the
  // member pointer passed in is set here.
  auto listGroup = [&](const char* caption, QComboBox*& combo, const char* name) {
    auto* group = new QGroupBox(caption, this);
    auto* l = new QVBoxLayout(group);
    combo = NewList(group, name);
    l->addWidget(combo);
    lists->addWidget(group);
  };
  listGroup("Channel Selection", CMBB_ChannelSelectin, "CMBB_ChannelSelectin");
  listGroup("IntlvOddA", CMBB_IntlvOddA, "CMBB_IntlvOddA");
  listGroup("Plane Switch", CMBB_PlaneSwitch, "CMBB_PlaneSwitch");
  // Channel and CE items are added only once; the plane list is refilled on every LoadSettings
  // instead.
  for (const char* item : core::kChannelItems) CMBB_ChannelSelectin->addItem(item);
  for (const char* item : core::kCeItems) CMBB_IntlvOddA->addItem(item);
  layout->addLayout(lists);

  auto* grid = new QGridLayout;
  // Eight groups fill a grid four wide: bit 5 goes to row 5/4 = 1, column 5%4 = 1.
  for (int bit = 0; bit < core::kOptionGroupCount; ++bit) {
    const RadioGroupDef& def = kRadioGroups[bit];
    auto* group = new QGroupBox(def.caption, this);
    group->setObjectName(def.name);
    auto* l = new QVBoxLayout(group);
    // Both buttons share the group box as parent, so Qt's auto-exclusive radio buttons allow only
    // one of the pair to be checked.
    radios_[bit][0] = new QRadioButton(def.first, group);
    radios_[bit][1] = new QRadioButton(def.second, group);
    // The object names add "_0" or "_1" to the group name, for example "RG_ReadRetry_1".
    radios_[bit][0]->setObjectName(QString(def.name) + "_0");
    radios_[bit][1]->setObjectName(QString(def.name) + "_1");
    l->addWidget(radios_[bit][0]);
    l->addWidget(radios_[bit][1]);
    radioGroups[bit] = group;
    grid->addWidget(group, bit / 4, bit % 4);
  }
  // The dummy-mode option is kept in the byte but not offered.
  radioGroups[static_cast<int>(core::OptionGroup::SandiskDummy)]->setVisible(false);
  layout->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  BTN_Ok = new QPushButton("OK", this);
  BTN_Ok->setObjectName("BTN_Ok");
  BTN_Ok->setDefault(true);
  BTN_Canel = new QPushButton("Cancel", this);
  BTN_Canel->setObjectName("BTN_Canel");
  buttons->addWidget(BTN_Ok);
  buttons->addWidget(BTN_Canel);
  layout->addLayout(buttons);
  // Fixes the dialog at its layout's size, so it cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(BTN_Ok, &QPushButton::clicked, this, &TSetupForm::StoreSettings);
  connect(BTN_Canel, &QPushButton::clicked, this, &TSetupForm::CancelSettings);
}

// Reports 1 only when the second button is checked, and 0 otherwise, including when neither is
// checked.
int TSetupForm::RadioItem(int bit) const { return radios_[bit][1]->isChecked() ? 1 : 0; }

// Any item other than 1 checks the first button; auto-exclusivity then unchecks its partner.
void TSetupForm::SetRadioItem(int bit, int item) { radios_[bit][item == 1 ? 1 : 0]->setChecked(true); }

void TSetupForm::showEvent(QShowEvent* event) {
  LoadSettings();
  // adjustSize runs first so rect() has its final size, then the dialog is centred over the
  // parent's top-level window.
  if (parentWidget() != nullptr) {
    adjustSize();
    QRect host = parentWidget()->window()->geometry();
    move(host.center() - rect().center());
  }
  QDialog::showEvent(event);
}

void TSetupForm::LoadSettings() {
  core::SetupSelection s = core::LoadSetupSelection(flashChCe_, flashOption_);
  CMBB_IntlvOddA->setCurrentIndex(s.ceItem);
  CMBB_ChannelSelectin->setCurrentIndex(s.channelItem);
  // Clearing first keeps repeated showings from adding the plane items again.
  CMBB_PlaneSwitch->clear();
  for (const char* item : core::kPlaneItems) CMBB_PlaneSwitch->addItem(item);
  CMBB_PlaneSwitch->setCurrentIndex(s.planeItem);
  for (int bit = 0; bit < core::kOptionGroupCount; ++bit) SetRadioItem(bit, s.optionItems[bit]);
}

void TSetupForm::StoreSettings() {
  std::array<int, core::kOptionGroupCount> items{};
  for (int bit = 0; bit < core::kOptionGroupCount; ++bit) items[bit] = RadioItem(bit);
  // The lists are passed by their shown text, not by index.
  if (!core::StoreSetupSelection(CMBB_ChannelSelectin->currentText().toStdString(),
                                 CMBB_IntlvOddA->currentText().toStdString(),
                                 CMBB_PlaneSwitch->currentText().toStdString(), items, flashChCe_,
                                 flashOption_)) {
    // Only reachable if a list lost its items; nothing is changed and the dialog stays open.
    QMessageBox::warning(this, "Warning", "Channel, CE and plane must be hexadecimal digits.");
    return;
  }
  // Set before accept() so the opener can read Confirmed() once the modal dialog returns.
  confirmed_ = true;
  accept();
}

void TSetupForm::CancelSettings() {
  confirmed_ = false;
  reject();
}

}  // namespace talvo::gui
