// A decoded list beside the hex bytes of the record it was decoded from, as hex editors with a
// structure view show them: selecting a row highlights the bytes it was decoded from, clicking a
// byte selects the row that shows it. Every page with a decoded list of a record uses this one
// class; its "Side by side" box (CHKB_SideBySide) shows the hex half, the list stays as it was.
// The view is shown and hidden with its list, so a page that switches its list for its raw memo
// (the Raw Data box) goes on doing so through the list.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTreeWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "core/shell/read_tab.h"

namespace talvo::gui {

class TRowBytesView : public QWidget {
  Q_OBJECT
 public:
  // Takes `list` into its left half.
  TRowBytesView(QTreeWidget* list, QWidget* parent);

  // The list was emptied: no bytes either.
  void Clear();
  // The list's rows were added: where each lies in the records (record 0 is shown in hex).
  void SetRowBytes(const core::RowBytes& bytes);

  // Record-0 offsets of the bytes highlighted in the hex half, read back from the highlight.
  std::vector<size_t> HighlightedBytes() const;
  // The record-0 byte under a point of the hex half's viewport; false off the bytes.
  bool ByteAt(const QPoint& viewportPos, size_t& offset) const;
  // Where byte `offset` is drawn in the hex half's viewport (on its first digit), its line
  // brought into view first.
  QPoint BytePosition(size_t offset);

  QTreeWidget* list() const { return list_; }

  QCheckBox* CHKB_SideBySide = nullptr;
  QPlainTextEdit* MM_RowBytes = nullptr;  // the record's hex view
  QLabel* LB_RowBytes = nullptr;          // where the selected row's bytes lie, in words

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowSideBySide(bool on);
  void Highlight(int row);
  void SelectRowOf(size_t offset);
  void ScrollToLine(int line);

  QTreeWidget* list_;
  QSplitter* split_ = nullptr;
  QWidget* hexPane_ = nullptr;
  core::RowBytes bytes_;
  int firstColumnWidth_ = 0;  // the list's own, while side by side narrows it
};

}  // namespace talvo::gui
