/*
 * Builds the Orphan Info page, a button over a memo. A click runs core::ShowOrphanInfo, which
 * writes its report into the memo through a MemoLineSink.
 */
#include "gui/orphan_info_page.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/flash/orphan_info.h"
#include "gui/dbs_dps_page.h"
#include "gui/widgets.h"

namespace talvo::gui {

TOrphanInfoPage::TOrphanInfoPage(core::AppState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName("PN_OrphanInfo");
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  BTN_ReadOrphanInfo = new QPushButton("Show Orphan Info", this);
  BTN_ReadOrphanInfo->setObjectName("BTN_ReadOrphanInfo");
  row->addWidget(BTN_ReadOrphanInfo);
  row->addStretch(1);
  top->addLayout(row);
  MM_ShowOrphanInfo = NewMemo(this, "MM_ShowOrphanInfo");
  top->addWidget(MM_ShowOrphanInfo, 1);
  connect(BTN_ReadOrphanInfo, &QPushButton::clicked, this, [this] { BTN_ReadOrphanInfoClick(); });
}

void TOrphanInfoPage::BTN_ReadOrphanInfoClick() {
  // Disabled for the whole read, so a second click cannot start another one.
  BTN_ReadOrphanInfo->setEnabled(false);
  MemoLineSink memo(MM_ShowOrphanInfo);
  core::ShowOrphanInfo(state_, memo);
  // Flush runs after the read so whatever the sink still holds reaches the memo before the button
  // is enabled again.
  memo.Flush();
  BTN_ReadOrphanInfo->setEnabled(true);
}

}  // namespace talvo::gui
