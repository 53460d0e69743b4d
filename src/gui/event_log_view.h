// The coloured event log of the RS232 page, for a live capture and for a saved log of any size.
// The rows live in a core::EventLogStore (the model); this view draws only the rows that fit in
// its window, all of one height in a fixed-pitch font, so a log of millions of rows scrolls and
// paints as fast as a short one. It follows the newest row while the person is at the bottom and
// stops following while they read further up; rows can be selected and copied.
#pragma once

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QString>
#include <functional>

#include "core/serial/event_log_store.h"

namespace talvo::gui {

class TEventLogView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  TEventLogView(const core::EventLogStore& store, QWidget* parent);

  // After rows were added to the store (or taken away): the scroll range follows, and so does
  // the view when it is following the end.
  void RowsChanged();
  // After the store was emptied or its filter changed: no selection, back to following.
  void Reset();

  // True while the newest row is kept in view.
  bool Following() const { return following_; }
  // Visible rows (numbered as the store's filter gives them).
  long long FirstShownRow() const { return verticalScrollBar()->value(); }
  int RowsPerPage() const;
  long long CurrentRow() const { return current_; }
  // Selects rows [from, to] (either order) with `to` current, and brings it into view.
  void SelectRows(long long from, long long to);
  // The selected rows' text, one line each; at most kMaxCopyRows of them.
  QString SelectedText(long long* rowsTaken = nullptr) const;
  void CopySelection();

  static constexpr long long kMaxCopyRows = 200000;
  // Told what a copy did (the page's status line).
  std::function<void(const QString&)> onStatus;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  long long RowAt(int y) const;
  void UpdateScrollRange();
  void EnsureVisible(long long row);
  int LineHeight() const;

  const core::EventLogStore& store_;
  bool following_ = true;
  long long anchor_ = -1, current_ = -1;
  int widestChars_ = 0;  // longest row drawn so far, for the horizontal range
};

}  // namespace talvo::gui
