// The Trace view: a dockable window listing every vendor exchange and transfer the tool makes,
// newest at the bottom, filtered by drive and by command, each exchange expandable down to its
// transfers, with a hex view of the selected record's bytes, copy and export (text as `talvo-cli
// trace show` prints it, and JSON Lines as --trace writes it).
//
// It records only while it is shown. The device layer hands finished records to a thread-safe
// sink; the view takes them in batches on a timer, so a DBS of tens of thousands of exchanges
// costs one model update per tick, and the tree draws only the rows in sight.
#pragma once

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <string>
#include <vector>

#include "core/shell/ui.h"
#include "core/trace/trace.h"

namespace talvo::gui {

// The records as a two-level tree: entries (exchanges and lone transfers) at the top, an
// exchange's transfers under it. Only the entries passing the filter are rows.
class TraceModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TraceModel(QObject* parent = nullptr) : QAbstractItemModel(parent) {}

  void Append(std::vector<core::trace::Entry>&& batch);
  void Clear();
  // An empty text lets everything through.
  void SetFilter(const std::string& drive, const std::string& command);

  size_t EntryCount() const { return entries_.size(); }
  size_t VisibleCount() const { return visible_.size(); }
  const core::trace::Entry& VisibleEntry(size_t row) const { return entries_[visible_[row]]; }
  // The entry a row belongs to (its own, or its exchange's), and the transfer a row shows (null
  // for an exchange's row).
  const core::trace::Entry* EntryOf(const QModelIndex& index) const;
  const core::trace::Transfer* TransferOf(const QModelIndex& index) const;
  // What the command filter matches: an exchange's command name, a lone transfer's command.
  static std::string CommandKey(const core::trace::Entry& entry);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  bool Passes(const core::trace::Entry& entry) const;
  // The row of entry `entryIndex` among the visible ones; -1 when filtered out.
  int VisibleRowOf(size_t entryIndex) const;

  std::vector<core::trace::Entry> entries_;
  std::vector<size_t> visible_;  // indexes into entries_, ascending
  std::string drive_, command_;
};

class TTraceView : public QDockWidget {
  Q_OBJECT
 public:
  TTraceView(core::Ui& ui, QWidget* parent);
  ~TTraceView() override;

  // Takes the records finished since the last tick (the timer calls it).
  void Poll();
  bool Recording() const;

  TraceModel& Model() { return model_; }
  QTreeView* LV_Trace = nullptr;
  QComboBox* CMBB_TraceDrive = nullptr;
  QComboBox* CMBB_TraceCommand = nullptr;
  QPlainTextEdit* MM_TraceHex = nullptr;
  QPushButton* BTN_TraceCopy = nullptr;
  QPushButton* BTN_TraceExportText = nullptr;
  QPushButton* BTN_TraceExportJson = nullptr;
  QPushButton* BTN_TraceClear = nullptr;
  QLabel* LB_TraceCount = nullptr;

  void BTN_TraceCopyClick();
  void BTN_TraceExportTextClick();
  void BTN_TraceExportJsonClick();
  void BTN_TraceClearClick();
  // The text Copy puts on the clipboard: the selected rows' entries, each once, in order.
  std::string SelectedText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetRecording(bool on);
  void FilterChanged();
  void ShowSelected();
  void UpdateCount();
  void Export(bool json);

  core::Ui& ui_;
  core::trace::MemorySink sink_;
  TraceModel model_;
  QTimer timer_;
  std::vector<std::string> drives_, commands_;  // filter items in the order first seen
  bool sized_ = false;                          // the first opening's height was given
};

}  // namespace talvo::gui
