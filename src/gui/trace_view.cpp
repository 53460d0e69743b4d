/*
 * Lists trace records in a filtered two-level tree with a hex pane below it. TraceModel keeps
 * every entry in entries_ and the passing ones as ascending indexes in visible_. Top-level indexes
 * carry internal id 0 and child indexes carry their exchange's position in entries_ plus one, so
 * parent() can find a child's row without stored pointers. TTraceView makes its MemorySink the
 * active trace sink while its view action is on, and drains the sink through Poll() on a timer. It
 * grows the filter combos from the records it sees, and copies or exports only the visible
 * entries.
 */
#include "gui/trace_view.h"

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QColor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMainWindow>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "core/decode/hex_dump_view.h"
#include "core/trace/trace_jsonl.h"
#include "core/trace/trace_text.h"
#include "core/util/file_io.h"
#include "core/util/format.h"

namespace talvo::gui {

namespace trace = core::trace;

namespace {

constexpr int kPollMs = 200;  // new records show within a fifth of a second
// The first opening's height where the window has room: a third of it, at least this much
// (about a dozen rows above the hex pane), at most half.
constexpr int kFirstHeight = 320;
// Rows of the list always in sight, and what a row adds to its text's line spacing.
constexpr int kMinimumRows = 6;
constexpr int kRowPadding = 4;
// Item 0 of each combo; FilterChanged maps a combo index i above 0 to drives_[i - 1] or
// commands_[i - 1].
const char* const kAllDrives = "All drives";
const char* const kAllCommands = "All commands";

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------- model

std::string TraceModel::CommandKey(const trace::Entry& entry) {
  // An entry that is not an exchange is treated as a transfer and keyed by TransferCommandName.
  if (const trace::Exchange* x = entry.AsExchange()) return x->command;
  return trace::TransferCommandName(*entry.AsTransfer());
}

bool TraceModel::Passes(const trace::Entry& entry) const {
  // An empty drive_ or command_ skips that test, so SetFilter("", "") passes every entry.
  if (!drive_.empty() && entry.Drive() != drive_) return false;
  if (!command_.empty() && CommandKey(entry) != command_) return false;
  return true;
}

// Every entry is kept whether it passes or not, but only passing ones become rows. New entries sit
// past all old ones, so appending their indexes keeps visible_ ascending.
void TraceModel::Append(std::vector<trace::Entry>&& batch) {
  std::vector<size_t> shown;
  for (trace::Entry& e : batch) {
    // entries_.size() before the push_back is the index this entry is about to get.
    if (Passes(e)) shown.push_back(entries_.size());
    entries_.push_back(std::move(e));
  }
  // With nothing to show no insert is announced, since beginInsertRows needs last at or above
  // first.
  if (shown.empty()) return;
  const int first = static_cast<int>(visible_.size());
  // Example: with 5 rows visible and 3 new passing entries, rows 5 to 7 are inserted at the end of
  // the top level.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(shown.size()) - 1);
  visible_.insert(visible_.end(), shown.begin(), shown.end());
  endInsertRows();
}

void TraceModel::Clear() {
  beginResetModel();
  entries_.clear();
  visible_.clear();
  endResetModel();
}

// Rows can vanish or appear anywhere, so visible_ is rebuilt from all entries under a model reset
// rather than by row inserts and removals.
void TraceModel::SetFilter(const std::string& drive, const std::string& command) {
  beginResetModel();
  drive_ = drive;
  command_ = command;
  visible_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (Passes(entries_[i])) visible_.push_back(i);
  }
  endResetModel();
}

int TraceModel::VisibleRowOf(size_t entryIndex) const {
  // Binary search relies on visible_ being ascending; for visible_ {2, 5, 9}, entry 5 gives row 1
  // and entry 6 gives -1.
  auto it = std::lower_bound(visible_.begin(), visible_.end(), entryIndex);
  if (it == visible_.end() || *it != entryIndex) return -1;
  return static_cast<int>(it - visible_.begin());
}

const trace::Entry* TraceModel::EntryOf(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  // Id 0 marks a top-level row, mapped through visible_; a row past the end yields null.
  if (index.internalId() == 0) {
    return index.row() < static_cast<int>(visible_.size()) ? &entries_[visible_[index.row()]]
                                                           : nullptr;
  }
  // A child's id is its exchange's position in entries_ plus one.
  return &entries_[index.internalId() - 1];
}

const trace::Transfer* TraceModel::TransferOf(const QModelIndex& index) const {
  const trace::Entry* entry = EntryOf(index);
  if (entry == nullptr) return nullptr;
  // At the top level the transfer is the entry itself, if it is one.
  if (index.internalId() == 0) return entry->AsTransfer();
  const trace::Exchange* x = entry->AsExchange();
  // Under an exchange the row number picks the transfer; rows past the list give null.
  return x != nullptr && index.row() < static_cast<int>(x->transfers.size())
             ? &x->transfers[index.row()]
             : nullptr;
}

QModelIndex TraceModel::index(int row, int column, const QModelIndex& parent) const {
  // Negative coordinates and columns outside kColumnCount give an invalid index.
  if (row < 0 || column < 0 || column >= trace::kColumnCount) return {};
  if (!parent.isValid()) {
    return row < static_cast<int>(visible_.size()) ? createIndex(row, column, quintptr(0))
                                                   : QModelIndex();
  }
  // Only top-level rows have children, so the tree never goes deeper than two levels.
  if (parent.internalId() != 0) return {};
  // The id stores entryIndex + 1 so that 0 stays reserved for top-level rows.
  const size_t entryIndex = visible_[parent.row()];
  const trace::Exchange* x = entries_[entryIndex].AsExchange();
  if (x == nullptr || row >= static_cast<int>(x->transfers.size())) return {};
  return createIndex(row, column, quintptr(entryIndex + 1));
}

QModelIndex TraceModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  // The parent is found by searching visible_ for the stored entry; if a filter has since hidden
  // it, the child gets no parent.
  const int row = VisibleRowOf(child.internalId() - 1);
  return row < 0 ? QModelIndex() : createIndex(row, 0, quintptr(0));
}

int TraceModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(visible_.size());
  // Children hang off column 0 of top-level rows only.
  if (parent.internalId() != 0 || parent.column() != 0) return 0;
  const trace::Exchange* x = entries_[visible_[parent.row()]].AsExchange();
  return x != nullptr ? static_cast<int>(x->transfers.size()) : 0;
}

int TraceModel::columnCount(const QModelIndex&) const { return trace::kColumnCount; }

QVariant TraceModel::data(const QModelIndex& index, int role) const {
  const trace::Entry* entry = EntryOf(index);
  if (entry == nullptr) return {};
  const trace::Transfer* t = TransferOf(index);
  // x is set only on an exchange's own row; child rows and lone transfers are drawn through t.
  const trace::Exchange* x = index.internalId() == 0 ? entry->AsExchange() : nullptr;
  if (role == Qt::DisplayRole) {
    // Cells are formatted when drawn: only the rows in sight cost anything.
    const std::vector<std::string> cells =
        x != nullptr ? trace::ExchangeCells(*x, entry->seq)
                     : trace::TransferCells(*t, entry->seq, index.internalId() != 0);
    // cells has one string per column, and the column is in range because index() checks it.
    return Q(cells[index.column()]);
  }
  if (role == Qt::BackgroundRole && x != nullptr && x->restoreFailed) {
    // A lost sector must not scroll by unnoticed.
    return QBrush(QColor(0xFF, 0xB0, 0xB0));
  }
  if (role == Qt::ForegroundRole) {
    // An exchange fails on a nonzero result and a transfer on !ok; the red text also marks failed
    // transfers under an exchange.
    const bool failed = x != nullptr ? x->result != 0 : (t != nullptr && !t->ok);
    if (failed) return QBrush(QColor(0xC0, 0x00, 0x00));
  }
  return {};
}

QVariant TraceModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal display titles are given; vertical headers and other roles stay empty.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= trace::kColumnCount) {
    return {};
  }
  return QString(trace::kColumnTitles[section]);
}

// ---------------------------------------------------------------- view

TTraceView::TTraceView(core::Ui& ui, QWidget* parent)
    : QDockWidget("Trace", parent), ui_(ui), model_(this) {
  setObjectName("TraceView");
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(2, 2, 2, 2);

  auto* bar = new QHBoxLayout();
  CMBB_TraceDrive = new QComboBox(body);
  CMBB_TraceDrive->setObjectName("CMBB_TraceDrive");
  CMBB_TraceDrive->addItem(kAllDrives);
  CMBB_TraceDrive->setToolTip("Show the records of one drive");
  CMBB_TraceCommand = new QComboBox(body);
  CMBB_TraceCommand->setObjectName("CMBB_TraceCommand");
  CMBB_TraceCommand->addItem(kAllCommands);
  CMBB_TraceCommand->setToolTip("Show one vendor command (or one kind of lone transfer)");
  CMBB_TraceCommand->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Creates a named button with its tip and appends it to the bar.
  auto button = [&](QPushButton*& b, const char* name, const char* text, const char* tip) {
    b = new QPushButton(text, body);
    b->setObjectName(name);
    b->setToolTip(tip);
    bar->addWidget(b);
  };
  // The bar reads left to right: drive combo, command combo, the four buttons, then the count
  // label, which takes the spare width.
  bar->addWidget(CMBB_TraceDrive);
  bar->addWidget(CMBB_TraceCommand);
  button(BTN_TraceCopy, "BTN_TraceCopy", "Copy", "Copy the selected records as text");
  button(BTN_TraceExportText, "BTN_TraceExportText", "Export Text...",
         "Save the records shown as text");
  button(BTN_TraceExportJson, "BTN_TraceExportJson", "Export JSON Lines...",
         "Save the records shown as JSON Lines (as talvo-cli --trace writes them)");
  button(BTN_TraceClear, "BTN_TraceClear", "Clear", "Forget the records taken so far");
  LB_TraceCount = new QLabel(body);
  LB_TraceCount->setObjectName("LB_TraceCount");
  bar->addWidget(LB_TraceCount, 1);
  layout->addLayout(bar);

  auto* split = new QSplitter(Qt::Vertical, body);
  LV_Trace = new QTreeView(split);
  LV_Trace->setObjectName("LV_Trace");
  LV_Trace->setModel(&model_);
  LV_Trace->setUniformRowHeights(true);  // lets the tree skip measuring rows out of sight
  LV_Trace->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LV_Trace->setSelectionBehavior(QAbstractItemView::SelectRows);
  LV_Trace->setAllColumnsShowFocus(true);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  LV_Trace->setFont(fixed);
  // Starting pixel widths, one per column; the list must hold exactly kColumnCount values.
  const int widths[trace::kColumnCount] = {90, 110, 120, 420, 150, 110, 80, 130, 80};
  for (int c = 0; c < trace::kColumnCount; ++c) LV_Trace->setColumnWidth(c, widths[c]);
  MM_TraceHex = new QPlainTextEdit(split);
  MM_TraceHex->setObjectName("MM_TraceHex");
  MM_TraceHex->setReadOnly(true);
  MM_TraceHex->setFont(fixed);
  MM_TraceHex->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The window's pages keep most of its height, so the dock often opens at its minimum: that
  // minimum still shows several rows of the list over a few lines of hex.
  const int line = QFontMetrics(fixed).lineSpacing();
  // Allows for both frame edges and the height of a horizontal scroll bar.
  const int frames = 2 * LV_Trace->frameWidth() +
                     LV_Trace->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, LV_Trace);
  // Example: a 24-pixel header, 16-pixel lines and 20 pixels of frames give 24 + 6 * 20 + 20 = 164
  // pixels.
  LV_Trace->setMinimumHeight(LV_Trace->header()->sizeHint().height() +
                             kMinimumRows * (line + kRowPadding) + frames);
  // Three lines of hex at least, plus the same frame allowance.
  MM_TraceHex->setMinimumHeight(3 * line + frames);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  // Neither pane can be dragged down to nothing.
  split->setChildrenCollapsible(false);
  layout->addWidget(split, 1);
  setWidget(body);

  connect(CMBB_TraceDrive, &QComboBox::currentIndexChanged, this, [this] { FilterChanged(); });
  connect(CMBB_TraceCommand, &QComboBox::currentIndexChanged, this, [this] { FilterChanged(); });
  connect(BTN_TraceCopy, &QPushButton::clicked, this, [this] { BTN_TraceCopyClick(); });
  connect(BTN_TraceExportText, &QPushButton::clicked, this, [this] { BTN_TraceExportTextClick(); });
  connect(BTN_TraceExportJson, &QPushButton::clicked, this, [this] { BTN_TraceExportJsonClick(); });
  connect(BTN_TraceClear, &QPushButton::clicked, this, [this] { BTN_TraceClearClick(); });
  // Follows the current row rather than the selection, so the hex pane shows the focused record
  // even inside an extended selection.
  connect(LV_Trace->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { ShowSelected(); });
  timer_.setInterval(kPollMs);
  connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
  // Recording follows the view: shown, it records; closed, the device layer is left alone.
  connect(toggleViewAction(), &QAction::toggled, this, [this](bool on) { SetRecording(on); });
  // Before any toggle this reads "0 of 0 records (not recording)".
  UpdateCount();
}

// Detaches sink_ from the device layer before the member is destroyed, so the layer is not left
// holding a pointer to it.
TTraceView::~TTraceView() { SetRecording(false); }

void TTraceView::showEvent(QShowEvent* event) {
  QDockWidget::showEvent(event);
  // Left to itself the dock area gives the view what the pages leave over, two rows. Only the
  // first opening is sized: later the dock keeps whatever height the person gave it.
  auto* window = qobject_cast<QMainWindow*>(parentWidget());
  // A floating dock, or one not inside a QMainWindow, keeps its own size and is never resized
  // here.
  if (sized_ || isFloating() || window == nullptr) return;
  sized_ = true;
  const int half = window->height() / 2;
  // Example: a 900-pixel window gives max(300, 320) = 320, under its half of 450; a 500-pixel
  // window gives 320, cut to its half of 250.
  window->resizeDocks({this}, {std::min(std::max(window->height() / 3, kFirstHeight), half)},
                      Qt::Vertical);
}

// True only while this view's sink is the active one; any other active sink makes it false.
bool TTraceView::Recording() const { return trace::Active() == &sink_; }

void TTraceView::SetRecording(bool on) {
  if (on) {
    // A different sink that is already active is not replaced, and Recording() then stays false.
    if (trace::Active() == nullptr) trace::SetActive(&sink_);
    timer_.start();
  } else {
    if (trace::Active() == &sink_) trace::SetActive(nullptr);
    timer_.stop();
    // One last drain takes the records finished before the sink was detached.
    Poll();
  }
  UpdateCount();
}

void TTraceView::Poll() {
  // TakeNew hands over the records gathered since the previous call.
  std::vector<trace::Entry> batch = sink_.TakeNew();
  if (batch.empty()) return;
  for (const trace::Entry& e : batch) {
    const std::string& drive = e.Drive();
    // A new drive or command is added at the end of both the vector and the combo, so combo item i
    // + 1 always matches element i.
    if (std::find(drives_.begin(), drives_.end(), drive) == drives_.end()) {
      drives_.push_back(drive);
      CMBB_TraceDrive->addItem(Q(drive));
    }
    const std::string command = TraceModel::CommandKey(e);
    if (std::find(commands_.begin(), commands_.end(), command) == commands_.end()) {
      commands_.push_back(command);
      CMBB_TraceCommand->addItem(Q(command));
    }
  }
  // Newest at the bottom; the view follows it while the person is at the bottom.
  QScrollBar* bar = LV_Trace->verticalScrollBar();
  // Checked before Append: the inserted rows raise the maximum, so afterwards the bar would no
  // longer read as at the bottom.
  const bool following = bar->value() >= bar->maximum();
  model_.Append(std::move(batch));
  if (following) LV_Trace->scrollToBottom();
  UpdateCount();
}

void TTraceView::UpdateCount() {
  const std::string text = core::format("%zu of %zu records%s", model_.VisibleCount(),
                                        model_.EntryCount(), Recording() ? "" : " (not recording)");
  LB_TraceCount->setText(Q(text));
}

void TTraceView::FilterChanged() {
  const int d = CMBB_TraceDrive->currentIndex(), c = CMBB_TraceCommand->currentIndex();
  // Index 0 is the "All ..." item, which maps to the empty, match-everything filter.
  model_.SetFilter(d > 0 ? drives_[d - 1] : std::string(),
                   c > 0 ? commands_[c - 1] : std::string());
  // The reset drops the current row, and the record it showed may now be hidden.
  MM_TraceHex->clear();
  UpdateCount();
}

void TTraceView::ShowSelected() {
  const QModelIndex current = LV_Trace->currentIndex();
  const trace::Entry* entry = model_.EntryOf(current);
  // No current row, for example after a reset, clears the pane.
  if (entry == nullptr) {
    MM_TraceHex->clear();
    return;
  }
  std::string text;
  // Appends a transfer's detail lines, then its bytes as a hex dump, or a note when no bytes were
  // kept.
  auto dataText = [&text](const trace::Transfer& t) {
    for (const std::string& d : trace::TransferDetails(t)) text += d + "\n";
    if (t.data.empty()) {
      text += "no data kept\n";
    } else {
      text +=
          core::format("%s data, %zu bytes:\n", trace::DirectionName(t.direction), t.data.size());
      text += core::HexDumpText(t.data);
    }
  };
  // A transfer row, lone or under an exchange, shows that transfer; an exchange row shows its
  // command block and each of its transfers whose role is "data".
  if (const trace::Transfer* t = model_.TransferOf(current)) {
    // The role is added in parentheses only when it is set.
    text += trace::TransferCommandName(*t) + (t->role.empty() ? "" : " (" + t->role + ")") + "\n";
    dataText(*t);
  } else if (const trace::Exchange* x = entry->AsExchange()) {
    text += "command block:\n" + core::HexDumpText(x->block);
    for (const trace::Transfer& t : x->transfers) {
      if (t.role != "data") continue;
      text += "\ndata phase: ";
      dataText(t);
    }
  }
  MM_TraceHex->setPlainText(Q(text));
}

std::string TTraceView::SelectedText() const {
  std::vector<int> rows;
  for (const QModelIndex& i : LV_Trace->selectionModel()->selectedRows()) {
    // A selected child counts as its exchange's top-level row.
    const QModelIndex top = i.parent().isValid() ? i.parent() : i;
    rows.push_back(top.row());
  }
  // Sort then unique gives each entry once, in display order; rows {4, 1, 4} copy entries 1 and 4.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::string text;
  for (int row : rows) text += trace::EntryText(model_.VisibleEntry(row));
  return text;
}

void TTraceView::BTN_TraceCopyClick() {
  const std::string text = SelectedText();
  // An empty selection gives empty text.
  if (text.empty()) {
    ui_.SetStatus("Trace: select the records to copy");
  } else {
    QApplication::clipboard()->setText(Q(text));
    ui_.SetStatus("Trace: records copied");
  }
  // The status is cleared later whichever message was set.
  ui_.StartStatusClearTimer();
}

void TTraceView::BTN_TraceExportTextClick() { Export(false); }
void TTraceView::BTN_TraceExportJsonClick() { Export(true); }

void TTraceView::Export(bool json) {
  // Drains the sink first so the file also holds records finished since the last tick.
  Poll();
  std::string path = json ? "trace.jsonl" : "trace.txt";
  // path goes in as the suggested name and holds the chosen one after; a cancelled dialog ends the
  // export with no message.
  if (!ui_.SaveFileDialog(json ? "JSON Lines|*.jsonl" : "Text files|*.txt", path)) {
    return;
  }
  core::OutputFile file;
  bool ok = file.Open(path);
  // The loop stops at the first failed write, leaving the rest unwritten.
  for (size_t row = 0; ok && row < model_.VisibleCount(); ++row) {
    const trace::Entry& e = model_.VisibleEntry(row);
    // JSON Lines gets one line per entry; the text form is written as EntryText gives it.
    ok = file.Write(json ? trace::ToJsonLine(e) + "\n" : trace::EntryText(e));
  }
  // Close() is evaluated first, so it runs even after a failed open or write, and its own failure
  // also counts.
  ok = file.Close() && ok;
  if (ok) {
    ui_.SetStatus(
        core::format("Trace: %zu records saved to %s", model_.VisibleCount(), path.c_str()));
  } else {
    ui_.MessageBox(
        core::format("The trace was not saved to %s: %s", path.c_str(), file.Error().c_str()),
        "Error", core::MsgIcon::Error, core::MsgButtons::Ok);
  }
  ui_.StartStatusClearTimer();
}

void TTraceView::BTN_TraceClearClick() {
  // Polling first means records already taken by the sink are cleared too, instead of showing up
  // on the next tick; the combos keep their items.
  Poll();
  model_.Clear();
  MM_TraceHex->clear();
  UpdateCount();
}

}  // namespace talvo::gui
