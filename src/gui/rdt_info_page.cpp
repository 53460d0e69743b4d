/*
 * Builds the RDT Info page: a Read RDT button, then a vertical splitter with the result and
 * setting memos side by side above the failure list. A click disables the button and runs
 * core::ReadRdtInfo with text sinks for the two memos and a batching row sink for the list. It
 * then adds the collected rows in one call, scrolls both memos to the top and enables the button
 * again.
 */
#include "gui/rdt_info_page.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "core/flash/rdt_info.h"
#include "gui/script_pages.h"
#include "gui/widgets.h"

namespace talvo::gui {
namespace {

// LV_RDTInfo's rows, added in one go when the read is done (up to 8192 of them).
class TRowBatch : public core::RowSink {
 public:
  explicit TRowBatch(QTreeWidget* list) : list_(list) {}
  void Clear() override { list_->clear(); }
  // Items are built but kept out of the list until Flush, so thousands of rows don't update the
  // list one at a time.
  void AddRow(core::TextRow row) override {
    auto* item = new QTreeWidgetItem;
    for (size_t c = 0; c < row.size(); ++c) item->setText(static_cast<int>(c), DriveText(row[c]));
    items_.append(item);
  }
  // The list takes ownership of the items; clearing the QList only drops the pointers. Without
  // this call the read's rows never reach the list.
  void Flush() {
    list_->addTopLevelItems(items_);
    items_.clear();
  }

 private:
  QTreeWidget* list_;
  QList<QTreeWidgetItem*> items_;
};

}  // namespace

TRdtInfoPage::TRdtInfoPage(core::AppState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName("PN_RDTInfo");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  BTN_RDTInfo = new QPushButton("Read RDT", this);
  BTN_RDTInfo->setObjectName("BTN_RDTInfo");
  BTN_RDTInfo->setFixedWidth(120);
  top->addWidget(BTN_RDTInfo);
  top->addStretch(1);
  l->addLayout(top);

  // The texts above the failure list; the person moves the border between them.
  auto* split = new QSplitter(Qt::Vertical, this);
  auto* memos = new QWidget(split);
  auto* memoRow = new QHBoxLayout(memos);
  memoRow->setContentsMargins(0, 0, 0, 0);
  MM_RDTInfo_Result = NewMemo(memos, "MM_RDTInfo_Result");
  MM_RDTInfo_Setting = NewMemo(memos, "MM_RDTInfo_Setting");
  memoRow->addWidget(MM_RDTInfo_Result, 1);
  memoRow->addWidget(MM_RDTInfo_Setting, 1);
  split->addWidget(memos);
  l->addWidget(split, 1);

  LV_RDTInfo = new QTreeWidget(split);
  LV_RDTInfo->setObjectName("LV_RDTInfo");
  LV_RDTInfo->setRootIsDecorated(false);
  LV_RDTInfo->setUniformRowHeights(true);
  LV_RDTInfo->setSelectionBehavior(QAbstractItemView::SelectRows);
  QStringList columns;
  for (const char* c : core::kRdtColumns) columns << c;
  LV_RDTInfo->setColumnCount(static_cast<int>(columns.size()));
  LV_RDTInfo->setHeaderLabels(columns);
  // Widths for the first 13 columns; any further columns from kRdtColumns keep Qt's default width.
  const int widths[] = {100, 60, 50, 50, 110, 70, 70, 40, 40, 40, 50, 60, 70};
  for (int i = 0; i < static_cast<int>(std::size(widths)); ++i) {
    LV_RDTInfo->setColumnWidth(i, widths[i]);
  }
  split->addWidget(LV_RDTInfo);
  // The memos get three parts of the splitter's height and the list one part.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);

  connect(BTN_RDTInfo, &QPushButton::clicked, this, [this] { BTN_RDTInfoClick(); });
}

void TRdtInfoPage::PrepareOnPageChange() {
  MM_RDTInfo_Result->clear();
  MM_RDTInfo_Setting->clear();
  LV_RDTInfo->clear();
}

void TRdtInfoPage::BTN_RDTInfoClick() {
  // The read lets the window run between pages: no second read starts meanwhile.
  BTN_RDTInfo->setEnabled(false);
  TReportSink result(MM_RDTInfo_Result), setting(MM_RDTInfo_Setting);
  TRowBatch failures(LV_RDTInfo);
  core::ReadRdtInfo(state_, result, setting, failures);
  failures.Flush();
  // Each memo's cursor and scroll bar go back to the start so its first line is showing.
  for (QPlainTextEdit* memo : {MM_RDTInfo_Result, MM_RDTInfo_Setting}) {
    memo->moveCursor(QTextCursor::Start);
    memo->verticalScrollBar()->setValue(0);
  }
  BTN_RDTInfo->setEnabled(true);
}

}  // namespace talvo::gui
