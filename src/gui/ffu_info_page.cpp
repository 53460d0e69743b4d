/*
 * Builds the Read FFU Info page and fills its list from core::ReadFfuInfo. Each returned text row
 * becomes one tree item, coloured as core::DrawFfuItem chooses. The count edit is created hidden;
 * the click sets it to "0", and nothing in this file changes it afterwards.
 */
#include "gui/ffu_info_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "core/flash/ffu_info.h"
#include "gui/widgets.h"

namespace talvo::gui {

TFfuInfoPage::TFfuInfoPage(core::AppState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName("PN_ReadFFUInfo");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  BTN_ReadFFUInfo = new QPushButton("Read Data", this);
  BTN_ReadFFUInfo->setObjectName("BTN_ReadFFUInfo");
  BTN_ReadFFUInfo->setFixedWidth(120);
  top->addWidget(BTN_ReadFFUInfo);
  EDT_TotalFFUCount = new QLineEdit(this);
  EDT_TotalFFUCount->setObjectName("EDT_TotalFFUCount");
  EDT_TotalFFUCount->setReadOnly(true);
  EDT_TotalFFUCount->setVisible(false);
  top->addWidget(EDT_TotalFFUCount);
  top->addStretch(1);
  l->addLayout(top);

  LV_ReadFFUInfo = new QTreeWidget(this);
  LV_ReadFFUInfo->setObjectName("LV_ReadFFUInfo");
  LV_ReadFFUInfo->setRootIsDecorated(false);
  LV_ReadFFUInfo->setUniformRowHeights(true);
  LV_ReadFFUInfo->setSelectionBehavior(QAbstractItemView::SelectRows);
  QStringList columns;
  for (const char* c : core::kFfuColumns) columns << c;
  LV_ReadFFUInfo->setColumnCount(static_cast<int>(columns.size()));
  LV_ReadFFUInfo->setHeaderLabels(columns);
  // Widths are applied by position over this array's eleven entries, not over the column count, so
  // each width lines up with the kFfuColumns entry at the same index.
  const int widths[] = {70, 50, 50, 50, 60, 50, 90, 90, 100, 100, 140};
  for (int i = 0; i < static_cast<int>(std::size(widths)); ++i) {
    LV_ReadFFUInfo->setColumnWidth(i, widths[i]);
  }
  l->addWidget(LV_ReadFFUInfo, 1);

  connect(BTN_ReadFFUInfo, &QPushButton::clicked, this, [this] { BTN_ReadFFUInfoClick(); });
}

void TFfuInfoPage::PrepareOnPageChange() {
  LV_ReadFFUInfo->clear();
  EDT_TotalFFUCount->clear();
}

void TFfuInfoPage::BTN_ReadFFUInfoClick() {
  LV_ReadFFUInfo->clear();
  EDT_TotalFFUCount->setText("0");
  core::RowList rows;
  core::ReadFfuInfo(state_, rows);
  // Items are gathered in the loop and added to the list in one call at the end.
  QList<QTreeWidgetItem*> items;
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const core::TextRow& row = rows.rows[i];
    auto* item = new QTreeWidgetItem;
    // Each cell's text goes through DriveText before it is shown.
    for (size_t c = 0; c < row.size(); ++c) item->setText(static_cast<int>(c), DriveText(row[c]));
    // DrawFfuItem: the newest record is the last row.
    const core::FfuItemColours colours = core::DrawFfuItem(row, i + 1 == rows.rows.size());
    // Colours are set on every column of the list, not only the cells the row filled; a background
    // is set only when DrawFfuItem returns one.
    for (int c = 0; c < LV_ReadFFUInfo->columnCount(); ++c) {
      item->setForeground(c, QColor::fromRgb(static_cast<QRgb>(colours.text)));
      if (colours.background) {
        item->setBackground(c, QColor::fromRgb(static_cast<QRgb>(*colours.background)));
      }
    }
    items.append(item);
  }
  LV_ReadFFUInfo->addTopLevelItems(items);
}

}  // namespace talvo::gui
