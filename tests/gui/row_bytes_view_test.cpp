// Decoded lists beside their record's bytes, on simulated drives: selecting a row highlights the
// bytes the record layouts give for it, clicking a byte selects the row that shows it, and the
// Raw Data box keeps switching the single view. Controls are found by their names.
#include "gui/row_bytes_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <filesystem>
#include <numeric>

#include "core/shell/read_tab.h"
#include "gui/fa_cmd_page.h"
#include "gui/main_form.h"
#include "gui/window_fixture.h"
#include "gui/wpro_info_page.h"
#include "sim/firmware_records.h"

namespace talvo::gui {
namespace {

sim::DriveProfile Drive() {
  sim::DriveProfile p;
  p.label = "SIMB0001";
  p.serial = "SIMB0001";
  return p;
}

std::vector<size_t> Span(size_t from, size_t length) {
  std::vector<size_t> v(length);
  std::iota(v.begin(), v.end(), from);
  return v;
}

class RowBytesViewTest : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    CopyDataFiles();
    profile = Drive();
    AddDrive(1, profile);
    Start();
    form->resize(1200, 800);
    form->show();
  }
  // The page's side-by-side view, switched on.
  TRowBytesView* SideBySide(int page) {
    QWidget* p = form->PC_Main->widget(page);
    auto* box = p->findChild<QCheckBox*>("CHKB_SideBySide");
    EXPECT_NE(box, nullptr);
    if (box == nullptr) return nullptr;
    if (!box->isChecked()) box->click();
    auto* view = qobject_cast<TRowBytesView*>(box->parentWidget());
    EXPECT_TRUE(view->MM_RowBytes->isVisibleTo(p));
    EXPECT_TRUE(view->list()->isVisibleTo(p));
    return view;
  }
  int RowStarting(QTreeWidget* list, const QString& start, int column = 0) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (list->topLevelItem(i)->text(column).startsWith(start)) return i;
    }
    ADD_FAILURE() << start.toStdString();
    return -1;
  }
  void Select(QTreeWidget* list, int row) { list->setCurrentItem(list->topLevelItem(row)); }
  void ClickByte(TRowBytesView* view, size_t offset) {
    QWidget* target = view->MM_RowBytes->viewport();
    const QPointF at = view->BytePosition(offset);
    size_t back = 0;
    ASSERT_TRUE(view->ByteAt(at.toPoint(), back));
    ASSERT_EQ(back, offset);
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
  }

  sim::DriveProfile profile;
};

// Rows and the bytes the IDENTIFY layout gives them: the serial number is words 10-19 (padded
// with spaces by the drive to all 20 bytes), a heading its word, a bit row the byte of its bit.
TEST_F(RowBytesViewTest, IdentifyRowsHighlightTheirWords) {
  ClickPage(core::kPageIdentifyTable);
  TRowBytesView* view = SideBySide(core::kPageIdentifyTable);
  ASSERT_NE(view, nullptr);
  QTreeWidget* list = form->LV_IdentifyTable;
  ASSERT_EQ(view->list(), list);

  struct Case {
    const char* row;
    int column;
    std::vector<size_t> bytes;
  } cases[] = {
      {"WORD 10-19: Serial Number", 0, Span(20, 20)},
      {"WORD 49: Capabilities", 0, Span(98, 2)},
      {"WORD 60-61: LBA Sector Addressable", 0, Span(120, 4)},
      {"WORD 100-103: Total LBA", 0, Span(200, 8)},
      {"Transport Type:", 1, {445}},
  };
  for (const Case& c : cases) {
    Select(list, RowStarting(list, c.row, c.column));
    EXPECT_EQ(view->HighlightedBytes(), c.bytes) << c.row;
  }

  // A click on a byte selects the row that shows it: the narrowest when several do.
  ClickByte(view, 25);
  EXPECT_EQ(list->currentItem()->text(0), "WORD 10-19: Serial Number");
  EXPECT_EQ(view->HighlightedBytes(), Span(20, 20));
  ClickByte(view, 98);
  EXPECT_EQ(list->currentItem()->text(0), "WORD 49: Capabilities");
  // Word 2 (bytes 4-5) only says whether the record is valid: no row shows it.
  ClickByte(view, 4);
  EXPECT_EQ(list->currentItem(), nullptr);
  EXPECT_TRUE(view->HighlightedBytes().empty());
  EXPECT_EQ(view->LB_RowBytes->text(), "No row shows byte 0x0004");

  // The hex half shows the drive's record, whole dump lines (text column included) in sight.
  EXPECT_EQ(view->MM_RowBytes->horizontalScrollBar()->maximum(), 0);
  const std::vector<uint8_t> identify = sim::BuildIdentify(profile);
  EXPECT_TRUE(view->MM_RowBytes->toPlainText().contains(
      QString::asprintf("00000010 %02X %02X", identify[16], identify[17])));
}

TEST_F(RowBytesViewTest, RawDataStillSwitchesTheSingleView) {
  ClickPage(core::kPageIdentifyTable);
  TRowBytesView* view = SideBySide(core::kPageIdentifyTable);
  ASSERT_NE(view, nullptr);
  QWidget* page = form->PC_Main->widget(core::kPageIdentifyTable);
  form->CHKB_RawData->click();
  EXPECT_TRUE(form->MM_IdentifyTable->isVisibleTo(page));
  EXPECT_FALSE(view->isVisibleTo(page));
  form->CHKB_RawData->click();
  EXPECT_FALSE(form->MM_IdentifyTable->isVisibleTo(page));
  EXPECT_TRUE(view->MM_RowBytes->isVisibleTo(page));
  EXPECT_TRUE(view->list()->isVisibleTo(page));
}

// Card Info rows read the card info record; the runtime bad-block count is the flash ID block's,
// which the hex half does not show, so its place is given in words.
TEST_F(RowBytesViewTest, CardInfoNamesTheFlashIdBlock) {
  ClickPage(core::kPageCardInfo);
  TRowBytesView* view = SideBySide(core::kPageCardInfo);
  ASSERT_NE(view, nullptr);
  QTreeWidget* list = form->LV_CardInfo;
  Select(list, RowStarting(list, "Card Mode 0: "));
  EXPECT_EQ(view->HighlightedBytes(), std::vector<size_t>{0x0B});
  Select(list, RowStarting(list, "      Number of 512Byte per Hblock: "));
  EXPECT_EQ(view->HighlightedBytes(), Span(0x4C, 4));
  Select(list, RowStarting(list, "Runtime Bad Block Count: "));
  EXPECT_TRUE(view->HighlightedBytes().empty());
  EXPECT_EQ(view->LB_RowBytes->text(), "Bytes flash ID block 0x0010-0x0011");
  ClickByte(view, 0x3D);
  EXPECT_EQ(list->currentItem()->text(0).left(26), "Original Bad Block Count: ");
}

// Each SMART row gives its raw value in decimal, read from the drive's own SMART record.
TEST_F(RowBytesViewTest, SmartRowsGiveTheirRawValueInDecimal) {
  ClickPage(core::kPageSmartData);
  const std::vector<uint8_t> smart = sim::BuildSmartData(profile);
  QTreeWidget* list = form->LV_SmartInfo;
  int row = 0;
  for (int entry = 0; entry < 30; ++entry) {
    const uint8_t* e = &smart[2 + 12 * entry];
    if (e[0] == 0) continue;
    unsigned long long raw = 0;
    for (int b = 10; b >= 5; --b) raw = raw << 8 | e[b];
    ASSERT_LT(row, list->topLevelItemCount());
    EXPECT_EQ(list->topLevelItem(row)->toolTip(3), QString("Raw value: %1").arg(raw)) << entry;
    EXPECT_EQ(list->topLevelItem(row)->toolTip(0), list->topLevelItem(row)->toolTip(3));
    ++row;
  }
  EXPECT_EQ(row, list->topLevelItemCount());
}

// The mark-bad page has no raw view of its own; side by side it shows the table's bytes.
TEST_F(RowBytesViewTest, MarkBadRowsHighlightTheirEntry) {
  ClickPage(core::kPageMarkBadInfo);
  TRowBytesView* view = SideBySide(core::kPageMarkBadInfo);
  ASSERT_NE(view, nullptr);
  QTreeWidget* list = form->LV_MarkBadInfo;
  ASSERT_GT(list->topLevelItemCount(), 0);
  // The first block entry (bytes 16..31, after the header): block, page, erase count and
  // addresses at 0..7, the physical channel, chip enable, plane/die and temperature at 12..15;
  // an erase failure has no page (bytes 2-3).
  Select(list, 0);
  std::vector<size_t> expected = Span(16, 8);
  if (list->topLevelItem(0)->text(2) == "Erase Fail") expected = {16, 17, 20, 21, 22, 23};
  for (size_t b : Span(28, 4)) expected.push_back(b);
  EXPECT_EQ(view->HighlightedBytes(), expected);
  // Bytes 8..11 of an entry are shown by no column.
  ClickByte(view, 16 + 9);
  EXPECT_EQ(list->currentItem(), nullptr);
  ClickByte(view, 16 + 13);
  EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
}

// An FA command's decoded reply: the firmware revision is the reply's first 16 bytes as text
// (FA_FwInfo.ini), shown up to the zero that ends it.
TEST_F(RowBytesViewTest, FaReplyRowsHighlightTheirItem) {
  std::filesystem::copy(std::filesystem::path(TALVO_SOURCE_DIR) / "data" / "FA", folder / "FA",
                        std::filesystem::copy_options::recursive);
  ClickPage(core::kPageFaCmd);
  TFaCmdPage* p = form->FaCmdPage;
  p->CMBB_FACmdTypeList->setCurrentIndex(p->CMBB_FACmdTypeList->findText("Read Firmware Info"));
  p->BTN_FACmd_Run->click();
  ASSERT_EQ(Status(), "Command Successful");
  TRowBytesView* view = SideBySide(core::kPageFaCmd);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view, p->LV_ShowFAData_Bytes);
  QTreeWidget* list = p->LV_ShowFAData;
  const int row = RowStarting(list, "Firmware Revision");
  const QString revision = list->topLevelItem(row)->text(1);
  ASSERT_FALSE(revision.isEmpty());
  Select(list, row);
  EXPECT_EQ(view->HighlightedBytes(), Span(0, static_cast<size_t>(revision.size()) + 1));
  ClickByte(view, 1);
  EXPECT_EQ(list->currentItem(), list->topLevelItem(row));
  // The Raw Data box switches to the reply's hex dump alone.
  form->CHKB_RawData->setChecked(true);
  EXPECT_TRUE(p->MM_ShowFAData->isVisibleTo(p));
  EXPECT_FALSE(view->isVisibleTo(p));
}

// A WPRO system-log page found by the page's own search: its rows highlight the fields
// WPRO_SysLog.ini gives them, a click on a byte selects the row of its field, and a byte between
// fields selects none.
TEST_F(RowBytesViewTest, WproSystemLogRowsHighlightTheirFields) {
  std::filesystem::copy(std::filesystem::path(TALVO_SOURCE_DIR) / "data" / "WPRO", folder / "WPRO",
                        std::filesystem::copy_options::recursive);
  ClickPage(core::kPageWproInfo);
  TWproInfoPage* p = form->WproInfoPage;
  p->BTN_WPROInfo_SearchDBS->click();
  ASSERT_EQ(Status(), "Dump DPS Sucess");
  QComboBox* types = p->CMBB_WPROInfo_TypeList;
  const int type = types->findText("System Log");
  ASSERT_GE(type, 0);
  types->setCurrentIndex(type);
  emit types->activated(type);
  form->CHKB_RawData->setChecked(false);
  TRowBytesView* view = SideBySide(core::kPageWproInfo);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view, p->LV_ShowWPROInfo_Data_Bytes);
  QTreeWidget* list = p->LV_ShowWPROInfo_Data;
  EXPECT_TRUE(view->MM_RowBytes->toPlainText().contains("53 59 53 4C 4F 47"));  // "SYSLOG"

  // WPRO_SysLog.ini: offset and length of each field.
  const struct {
    const char* row;
    std::vector<size_t> bytes;
  } fields[] = {
      {"Log Generation", Span(8, 4)},           {"Voltage Drop Record Tag", Span(176, 2)},
      {"VDT40 Drop Count", Span(184, 4)},       {"SATA Write Error Count", Span(3076, 2)},
      {"SATA Error Record Tag", Span(3088, 2)},
  };
  for (const auto& f : fields) {
    const int row = RowStarting(list, f.row);
    ASSERT_GE(row, 0);
    Select(list, row);
    EXPECT_EQ(view->HighlightedBytes(), f.bytes) << f.row;
  }
  for (const auto& f : fields) {
    Select(list, 0);
    ClickByte(view, f.bytes.back());
    ASSERT_NE(list->currentItem(), nullptr) << f.row;
    EXPECT_EQ(list->currentItem()->text(0), f.row);
    EXPECT_EQ(view->HighlightedBytes(), f.bytes) << f.row;
  }
  // Bytes 178-179 lie between the voltage-drop tag and the VDT27 count.
  ClickByte(view, 178);
  EXPECT_EQ(list->currentItem(), nullptr);
  EXPECT_TRUE(view->HighlightedBytes().empty());
}

}  // namespace
}  // namespace talvo::gui
