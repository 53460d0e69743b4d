/*
 * The L2P mapping page: a decimal LBA edit and a button whose click passes the edit's text,
 * unparsed, to core::L2pMapping along with a row sink that fills a two-column list. The sink is
 * the only path from the core to the list. The memo beside the list is laid out here but nothing
 * in this file writes to it.
 */
#include "gui/l2p_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/flash/l2p_mapping.h"
#include "gui/widgets.h"

namespace talvo::gui {

namespace {

// The list shows rows as they are added.
class ListRows : public core::RowSink {
 public:
  explicit ListRows(QTreeWidget* list) : list_(list) {}
  // Lets the core empty the list before it reports a new mapping, so rows from an earlier LBA do
  // not pile up.
  void Clear() override { list_->clear(); }
  // Each string of a row becomes one cell, in order, and rows are appended in the order the core
  // reports them.
  void AddRow(core::TextRow columns) override {
    QStringList cells;
    for (const std::string& c : columns) cells << QString::fromStdString(c);
    list_->addTopLevelItem(new QTreeWidgetItem(cells));
  }

 private:
  QTreeWidget* list_;
};

}  // namespace

TL2pPage::TL2pPage(core::AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName("PN_L2P");
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  row->addWidget(new QLabel("LBA(D):", this));
  EDT_L2P_LBA = NewDecimalEdit(this, "EDT_L2P_LBA", "0", 10);
  EDT_L2P_LBA->setMaximumWidth(110);
  row->addWidget(EDT_L2P_LBA);
  BTN_L2P = new QPushButton("L2P Mapping", this);
  BTN_L2P->setObjectName("BTN_L2P");
  row->addWidget(BTN_L2P);
  row->addStretch(1);

  auto* body = new QHBoxLayout;
  top->addLayout(body, 1);
  LV_L2P = new QTreeWidget(this);
  LV_L2P->setObjectName("LV_L2P");
  LV_L2P->setRootIsDecorated(false);
  LV_L2P->setColumnCount(2);
  LV_L2P->setHeaderLabels({"Item", "Data"});
  LV_L2P->setColumnWidth(0, 180);
  // Report style with grid lines.
  LV_L2P->setStyleSheet("QTreeView::item { border: 1px solid #d0d0d0; }");
  body->addWidget(LV_L2P, 1);
  MM_L2P = NewMemo(this, "MM_L2P");
  body->addWidget(MM_L2P, 2);

  connect(BTN_L2P, &QPushButton::clicked, this, [this] { BTN_L2PClick(); });
}

void TL2pPage::BTN_L2PClick() {
  ListRows rows(LV_L2P);
  // The sink lives only for this call; the items it added stay owned by the list.
  core::L2pMapping(state_, EDT_L2P_LBA->text().toStdString(), rows);
}

}  // namespace talvo::gui
