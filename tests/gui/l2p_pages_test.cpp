// The L2P mapping, Chunk ECC and Merge S2T pages and the LBA controls of Flash RW, in the main
// window on simulated drives, offscreen. Controls are found by their names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QTreeWidget>

#include "gui/chunk_ecc_page.h"
#include "gui/window_fixture.h"

namespace talvo::gui {
namespace {

constexpr int kChunkEccPage = 6;
constexpr int kFlashRwPage = 7;
constexpr int kL2pPage = 11;
constexpr int kMergePage = 21;

std::string Text(const QString& s) { return s.toStdString(); }

class L2pPages : public testing::WindowTest {
 protected:
  TMainForm& Start(uint8_t codeMode = 2) {
    sim::DriveProfile p;
    p.codeMode = codeMode;
    drive = &AddDrive(1, p);
    return WindowTest::Start();
  }
  // One sector of user data, written as the host writes it; the first 16 bytes read "LBA SECTOR
  // 4321".
  void WriteSector(uint32_t lba) {
    std::array<uint8_t, 512> data{};
    const char tag[] = "LBA SECTOR 4321";
    std::copy(tag, tag + 16, data.begin());
    drive->PokeSector(lba, data.data());
  }
  void Click(const char* button) { Find<QPushButton>(button)->click(); }

  sim::SimDrive* drive = nullptr;
};

TEST_F(L2pPages, LbaToPhyFillsTheAddressAndReadsThePage) {
  Start();
  // Two sectors, so the second sits at sector 1 of the page: chunk 0, second sector of the view.
  WriteSector(4000);
  WriteSector(4321);
  ClickPage(kFlashRwPage);
  auto* box = Find<QCheckBox>("L2PChkBox");
  auto* lba = Find<QLineEdit>("EDT_LBAIn");
  auto* button = Find<QPushButton>("BTN_LtoP");
  EXPECT_EQ(Text(box->text()), "LBA:");
  EXPECT_EQ(Text(button->text()), "LBA to Phy ");
  ASSERT_TRUE(box->isEnabled());
  EXPECT_FALSE(lba->isEnabled());
  EXPECT_EQ(Text(lba->text()), "N/A");
  box->click();
  EXPECT_TRUE(lba->isEnabled());
  EXPECT_EQ(Text(lba->text()), "0");
  EXPECT_TRUE(button->isEnabled());
  for (const char* name : {"EDT_FlashRWBlock", "EDT_FlashRWPage", "EDT_FlashRWChunk"}) {
    EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
  }
  for (const char* name : {"UDwn_FlashRWBlock", "UDwn_FlashRWPage", "UDwn_FlashRWChunk",
                           "UDwn_FlashRWCH", "UDwn_FlashRWIntlv", "UDwn_FlashRWPlane"}) {
    EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
  }

  lba->setText("4321");
  button->click();
  // The first block of the SLC cache, which follows the system area 0x10..0x1F.
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWBlock")->text()), "20");
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWPage")->text()), "0");
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_FlashRWChunk")->text()), "0");
  EXPECT_EQ(Status(), "Read flash successful");
  // The hex view's second sector (line 0x20 of the view) starts with the tag.
  const QString raw = Find<QPlainTextEdit>("MM_FlashRW")->toPlainText();
  EXPECT_TRUE(raw.contains("LBA SECTOR 4321")) << Text(raw.left(400));
  EXPECT_TRUE(form->PC_Main->isEnabled());

  // Unmapped: nothing changes but the status.
  lba->setText("77");
  button->click();
  EXPECT_EQ(Status(), "LBA does not exits");

  box->click();
  EXPECT_EQ(Text(lba->text()), "N/A");
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(Find<QWidget>("EDT_FlashRWBlock")->isEnabled());
}

TEST_F(L2pPages, LbaBoxIsOfferedOnlyInIspMode) {
  Start(/*codeMode=*/1);
  ClickPage(kFlashRwPage);
  auto* box = Find<QCheckBox>("L2PChkBox");
  EXPECT_FALSE(box->isEnabled());
  EXPECT_FALSE(box->isChecked());
}

TEST_F(L2pPages, L2pMappingListsTheTenFields) {
  Start();
  WriteSector(4321);
  ClickPage(kL2pPage);
  auto* list = Find<QTreeWidget>("LV_L2P");
  EXPECT_EQ(Text(list->headerItem()->text(0)), "Item");
  EXPECT_EQ(Text(list->headerItem()->text(1)), "Data");
  Find<QLineEdit>("EDT_L2P_LBA")->setText("4321");
  Click("BTN_L2P");
  ASSERT_EQ(list->topLevelItemCount(), 10);
  EXPECT_EQ(Text(list->topLevelItem(0)->text(0)), "FBlock");
  EXPECT_EQ(Text(list->topLevelItem(0)->text(1)), "0x0020");  // the cache's first block
  EXPECT_EQ(Text(list->topLevelItem(9)->text(0)), "CE");
  EXPECT_EQ(Status(), "Complete");
  Find<QLineEdit>("EDT_L2P_LBA")->setText("5");
  Click("BTN_L2P");
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(Status(), "LBA does not exits");
  // The field takes digits only.
  EXPECT_FALSE(Find<QLineEdit>("EDT_L2P_LBA")->validator() == nullptr);
}

TEST_F(L2pPages, ChunkEccFillsTheMemoForTheRange) {
  Start();
  ShowNeverShownPage(kChunkEccPage);
  Find<QLineEdit>("EDT_ChunkECC_StartBlock")->setText("20");
  Find<QLineEdit>("EDT_ChunkECC_EndBlock")->setText("21");
  Find<QLineEdit>("EDT_ChunkECC_EndPage")->setText("2");
  EXPECT_EQ(Text(Find<QLineEdit>("EDT_ChunkECC_StartPage")->text()), "000");
  Click("BTN_ChunkECC");
  EXPECT_EQ(Status(), "Read chunk successful");
  const QString memo = Find<TLineMemo>("MM_ChunkECC")->toPlainText();
  EXPECT_EQ(memo.count('\n') + 1, 2 * 3 * 10);
  EXPECT_TRUE(memo.startsWith("Block:0020, Page:000\nChunk :   0  1"));
  EXPECT_TRUE(form->PC_Main->isEnabled());  // the long operation ended

  // An emptied range field runs nothing.
  Find<QLineEdit>("EDT_ChunkECC_EndBlock")->setText("");
  Click("BTN_ChunkECC");
  EXPECT_EQ(Status(), "EDT_ChunkECC_EndBlock: enter a hexadecimal value");
}

TEST_F(L2pPages, MergeSearchesTheCacheAndShowsTheVerdict) {
  Start();
  // Host data fills the cache a page stripe (512 sectors) at a time in turn into a lower-,
  // middle- and upper-page block: 0x20, 0x21, 0x22, the first three of the cache (0x20 to 0x4F,
  // after the system area 0x10 to 0x1F).
  for (uint32_t lba = 0x10000; lba < 0x10000 + 1025; ++lba) WriteSector(lba);
  ShowNeverShownPage(kMergePage);
  auto* tlc = Find<QLineEdit>("EDT_MerageS2T_TLCBlk");
  auto* result = Find<QLineEdit>("MEDT_MerageS2T_Result");
  // Typing into the TLC field: hex digits only.
  QString text = "4G";
  int pos = 0;
  EXPECT_EQ(tlc->validator()->validate(text, pos), QValidator::Invalid);
  Click("BTN_MerageS2T_SendCmd");
  EXPECT_EQ(Text(result->text()), "Parameter Error");
  EXPECT_EQ(result->palette().color(QPalette::Text), QColor(255, 0, 0));

  Click("BTN_MerageS2T_SearchSLC");
  EXPECT_EQ(Text(Find<QLineEdit>("MEDT_MerageS2T_TLCStart")->text()), "0x50");
  EXPECT_EQ(Text(Find<QLineEdit>("MEDT_MerageS2T_SeedOffset")->text()), "0x40060000");
  QComboBox* lists[] = {Find<QComboBox>("CMBB_MergeS2T_SLC0"),
                        Find<QComboBox>("CMBB_MergeS2T_SLC1"),
                        Find<QComboBox>("CMBB_MergeS2T_SLC2")};
  ASSERT_EQ(lists[0]->count(), 1);
  ASSERT_EQ(lists[1]->count(), 1);
  // The system area's blocks hold no host data: unassigned, listed with the blank cache blocks.
  ASSERT_EQ(lists[2]->count(), 0x50 - 0x22 + 0x10);
  EXPECT_EQ(Text(lists[0]->itemText(0)), "20");
  EXPECT_EQ(Text(lists[1]->itemText(0)), "21");
  EXPECT_EQ(Text(lists[2]->itemText(0)), "10");
  EXPECT_EQ(Text(lists[2]->itemText(0x10)), "22");
  // A typed character does not pick an item.
  lists[2]->setCurrentIndex(0);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, "2");
  QApplication::sendEvent(lists[2], &key);
  EXPECT_EQ(lists[2]->currentIndex(), 0);
  for (QComboBox* list : lists) list->setCurrentIndex(0);
  lists[2]->setCurrentIndex(0x10);  // 0x22

  tlc->setText("4F");
  Click("BTN_MerageS2T_SendCmd");
  EXPECT_EQ(Text(result->text()), "TLC Block Error");

  // Declined: nothing is sent, nothing shown.
  tlc->setText("51");
  form->Ui().messageAnswers = {core::MsgAnswer::No};
  Click("BTN_MerageS2T_SendCmd");
  EXPECT_EQ(Text(result->text()), "");
  ASSERT_FALSE(form->Ui().shownMessages.empty());
  EXPECT_NE(form->Ui().shownMessages.back().text.find("0x20, 0x21, 0x22 into TLC block 0x51"),
            std::string::npos);

  form->Ui().messageAnswers = {core::MsgAnswer::Yes};
  Click("BTN_MerageS2T_SendCmd");
  EXPECT_EQ(Text(result->text()), "Success");
  EXPECT_EQ(result->palette().color(QPalette::Text), QColor(0, 128, 0));
  // The lists keep the last search.
  EXPECT_EQ(lists[0]->count(), 1);
}

}  // namespace
}  // namespace talvo::gui
