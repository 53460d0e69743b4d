/*
 * Builds the Flash Diagnosis page and acts as the core::DiagnosisView that core::DiagnosisRead and
 * core::ShowDiagnosisDie write into. The page owns the grids and lists but never fills them
 * itself: the core calls reach them through SetCell, AddRows, SetDieItems, the progress calls and
 * HideProgramPage. counters_ persists between calls, so changing the die filter redraws from the
 * last read without reading again. One shared delegate paints every grid cell, asking
 * core::DiagnosisCellPopulated whether to highlight it.
 */
#include "gui/flash_diagnosis_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace talvo::gui {

namespace {

// The cell painter shared by all six grids: the window colour, or the population highlight on
// the CEs and channels the selected drive has; the text 2 pixels right of the cell's left edge,
// at its top.
class TDiagnosisCellPainter : public QStyledItemDelegate {
 public:
  TDiagnosisCellPainter(const core::AppState& state, QObject* parent)
      : QStyledItemDelegate(parent), state_(state) {}
  // Paints the whole cell itself and skips the style's drawing, so no selection, focus or item
  // colours appear. The highlight depends only on the cell's column, row and state_, and is worked
  // out again on every repaint.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const bool populated = core::DiagnosisCellPopulated(state_, index.column(), index.row());
    const QColor background =
        populated ? QColor::fromRgb(static_cast<QRgb>(core::kDiagnosisPopulatedColour))
                  : option.palette.color(QPalette::Window);
    painter->fillRect(option.rect, background);
    painter->setPen(option.palette.color(QPalette::WindowText));
    painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                      index.data().toString());
  }

 private:
  const core::AppState& state_;
};

// Makes a 9 x 9 read-only grid with no headers, selection or scroll bars, filled with empty items
// so item(row, column) is never null inside it. Width is 9 x 52 = 468 plus both frame widths plus
// one pixel; height is 9 x 22 = 198 in the same way.
QTableWidget* NewGrid(QWidget* parent, const char* name, QAbstractItemDelegate* painter) {
  auto* grid = new QTableWidget(9, 9, parent);
  grid->setObjectName(name);
  grid->horizontalHeader()->setVisible(false);
  grid->verticalHeader()->setVisible(false);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::NoSelection);
  // In Qt, setItemDelegate does not take ownership; the delegate is parented to the page, so one
  // instance serves every grid.
  grid->setItemDelegate(painter);
  for (int c = 0; c < 9; ++c) grid->setColumnWidth(c, 52);
  for (int r = 0; r < 9; ++r) {
    grid->setRowHeight(r, 22);
    for (int c = 0; c < 9; ++c) grid->setItem(r, c, new QTableWidgetItem);
  }
  grid->setFixedSize(9 * 52 + 2 * grid->frameWidth() + 1, 9 * 22 + 2 * grid->frameWidth() + 1);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return grid;
}

}  // namespace

TFlashDiagnosisPage::TFlashDiagnosisPage(core::AppState& state, QProgressBar* progressBar,
                                         QWidget* parent)
    : QWidget(parent), state_(state), progressBar_(progressBar) {
  setObjectName("PN_FlashDiagnosis");
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  row->addWidget(new QLabel("Show Type:", this));
  CMBB_BadBlockRead_ShowDieList = new QComboBox(this);
  CMBB_BadBlockRead_ShowDieList->setObjectName("CMBB_BadBlockRead_ShowDieList");
  CMBB_BadBlockRead_ShowDieList->setMinimumWidth(100);
  // The filter installed here discards all typing; see eventFilter.
  CMBB_BadBlockRead_ShowDieList->installEventFilter(this);
  row->addWidget(CMBB_BadBlockRead_ShowDieList);
  row->addStretch(1);
  BTN_BadBlockRead = new QPushButton("Read Data", this);
  BTN_BadBlockRead->setObjectName("BTN_BadBlockRead");
  // Kept hidden; PrepareOnPageChange starts the read by calling the handler directly.
  BTN_BadBlockRead->setVisible(false);
  row->addWidget(BTN_BadBlockRead);

  PC_Diagnosis = new QTabWidget(this);
  PC_Diagnosis->setObjectName("PC_Diagnosis");
  PC_Diagnosis->setTabPosition(QTabWidget::South);
  top->addWidget(PC_Diagnosis, 1);

  auto* painter = new TDiagnosisCellPainter(state_, this);
  // The page always refers to these grids through core's kGrid constants, so slot g holds the grid
  // named kDiagnosisGridNames[g].
  for (int g = 0; g < core::kDiagnosisGridCount; ++g) {
    grids_[g] = NewGrid(this, core::kDiagnosisGridNames[g], painter);
  }
  for (int l = 0; l < core::kDiagnosisListCount; ++l) {
    auto* list = new QTreeWidget(this);
    list->setObjectName(core::kDiagnosisListNames[l]);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    QStringList columns;
    for (const char* c : core::kDiagnosisListColumns) columns << c;
    list->setHeaderLabels(columns);
    for (int c = 0; c < 6; ++c) list->setColumnWidth(c, c == 1 ? 70 : 48);
    lists_[l] = list;
  }

  // An inner page: captioned widgets side by side.
  auto page = [&](const char* name, const char* caption,
                  std::initializer_list<std::pair<const char*, QWidget*>> parts) {
    // Created without a parent; addTab below reparents it to PC_Diagnosis, which then owns it.
    auto* p = new QWidget;
    p->setObjectName(name);
    auto* h = new QHBoxLayout(p);
    for (const auto& [text, widget] : parts) {
      auto* v = new QVBoxLayout;
      v->addWidget(new QLabel(text, p));
      v->addWidget(widget, 1);
      v->addStretch(0);
      h->addLayout(v);
    }
    h->addStretch(1);
    PC_Diagnosis->addTab(p, caption);
  };
  using core::kDiagnosisGridCaptions;
  // The order of tabs matters: Program Bad Block is added fifth, at index 4, which HideProgramPage
  // hides.
  page("TS_TotalBadBlock", "Total Bad Block",
       {{kDiagnosisGridCaptions[core::kGridTotal], grids_[core::kGridTotal]},
        {kDiagnosisGridCaptions[core::kGridTotalAndRunTime], grids_[core::kGridTotalAndRunTime]}});
  page("TS_OrgRunTimeBadBlock", "Original/Run Time Bad Block",
       {{kDiagnosisGridCaptions[core::kGridOriginal], grids_[core::kGridOriginal]},
        {kDiagnosisGridCaptions[core::kGridRunTime], grids_[core::kGridRunTime]}});
  page("TS_BadBlockParsing", "Bad Block Parsing",
       {{core::kDiagnosisListCaptions[0], lists_[0]},
        {core::kDiagnosisListCaptions[1], lists_[1]},
        {core::kDiagnosisListCaptions[2], lists_[2]}});
  page("TS_EraseBadBlock", "Erase Bad Block",
       {{kDiagnosisGridCaptions[core::kGridErase], grids_[core::kGridErase]}});
  page("TS_ProgramBadBlock", "Program Bad Block",
       {{kDiagnosisGridCaptions[core::kGridProgram], grids_[core::kGridProgram]}});
  for (QTreeWidget* list : lists_) list->setMinimumSize(330, 300);

  connect(BTN_BadBlockRead, &QPushButton::clicked, this, [this] { BTN_BadBlockReadClick(); });
  connect(CMBB_BadBlockRead_ShowDieList, &QComboBox::currentIndexChanged, this,
          [this] { CMBB_BadBlockRead_ShowDieListChange(); });
}

bool TFlashDiagnosisPage::eventFilter(QObject* watched, QEvent* event) {
  // The die filter takes no typing: every key press is discarded.
  if (watched == CMBB_BadBlockRead_ShowDieList && event->type() == QEvent::KeyPress) return true;
  return QWidget::eventFilter(watched, event);
}

void TFlashDiagnosisPage::PrepareOnPageChange() {
  core::WriteDiagnosisGridHeaders(*this);
  // The page control is disabled while the page changes, so the hidden button's handler is
  // called directly rather than through a click.
  BTN_BadBlockReadClick();
}

void TFlashDiagnosisPage::BTN_BadBlockReadClick() {
  // The read fills counters_, which later die-filter changes reuse.
  core::DiagnosisRead(state_, counters_, *this);
  // The bar is left full, in the 0..100 range the other pages' progress uses.
  progressBar_->setRange(0, 100);
  progressBar_->setValue(100);
  // Grids are repainted explicitly because the painter's highlight comes from state_, which can
  // change without any cell text changing.
  for (QTableWidget* grid : grids_) grid->viewport()->update();
}

void TFlashDiagnosisPage::CMBB_BadBlockRead_ShowDieListChange() {
  // Redraws from counters_ alone; the index is -1 when the die list is empty.
  core::ShowDiagnosisDie(counters_, CMBB_BadBlockRead_ShowDieList->currentIndex(), *this);
}

// Index 4 is the Program Bad Block tab, the fifth one added in the constructor.
void TFlashDiagnosisPage::HideProgramPage() { PC_Diagnosis->setTabVisible(4, false); }

void TFlashDiagnosisPage::SetDieItems(const std::vector<std::string>& items) {
  // Signals are blocked so that refilling the list and selecting its first entry do not run
  // CMBB_BadBlockRead_ShowDieListChange.
  QSignalBlocker block(CMBB_BadBlockRead_ShowDieList);
  CMBB_BadBlockRead_ShowDieList->clear();
  for (const std::string& item : items) {
    CMBB_BadBlockRead_ShowDieList->addItem(QString::fromStdString(item));
  }
  CMBB_BadBlockRead_ShowDieList->setCurrentIndex(0);
}

// The read sets its own maximum; BTN_BadBlockReadClick sets the range back to 0..100 once the read
// returns.
void TFlashDiagnosisPage::ShowProgress(int maximum) {
  progressBar_->setRange(0, maximum);
  progressBar_->setVisible(true);
}

void TFlashDiagnosisPage::SetProgress(int position) { progressBar_->setValue(position); }

void TFlashDiagnosisPage::SetCell(int grid, int column, int row, const std::string& text) {
  // Expects grid below kDiagnosisGridCount and column and row within 0..8, where NewGrid has
  // placed an item in every cell. The arguments come column first, while item() takes row first.
  grids_[grid]->item(row, column)->setText(QString::fromStdString(text));
}

void TFlashDiagnosisPage::ClearLists() {
  for (QTreeWidget* list : lists_) list->clear();
}

// Each TextRow's cells become one item's columns in order; all items are added to the chosen list
// in one call.
void TFlashDiagnosisPage::AddRows(int list, std::vector<core::TextRow> rows) {
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const core::TextRow& row : rows) {
    QStringList cells;
    for (const std::string& cell : row) cells << QString::fromStdString(cell);
    items << new QTreeWidgetItem(cells);
  }
  lists_[list]->addTopLevelItems(items);
}

}  // namespace talvo::gui
