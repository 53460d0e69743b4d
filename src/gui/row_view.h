// Views of text rows that draw only the rows that fit in their window, all of one height in a
// fixed-pitch font, so millions of rows scroll and paint as fast as a few: the coloured event log
// of the RS232 page, and memos that fill with long reports. The view follows the newest row while
// the person is at the bottom and stops following while they read further up; rows can be
// selected and copied.
#pragma once

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/decode/sinks.h"
#include "core/serial/event_log_store.h"

namespace talvo::gui {

// What a row view shows: rows numbered from 0, their text, and optionally their colour.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual size_t Count() const = 0;
  virtual void Text(size_t row, std::string& out) const = 0;
  // False: the row is drawn in the palette's text colour.
  virtual bool Rgb(size_t /*row*/, uint32_t& /*rgb*/) const { return false; }
};

class TRowView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  TRowView(const RowSource& rows, QWidget* parent);

  // After rows were added to the source (or taken away): the scroll range follows, and so does
  // the view when it is following the end.
  void RowsChanged();
  // After the source was emptied or its filter changed: no selection, back to following.
  void Reset();

  // True while the newest row is kept in view.
  bool Following() const { return following_; }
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

  const RowSource& rows_;
  bool following_ = true;
  long long anchor_ = -1, current_ = -1;
  int widestChars_ = 0;  // longest row drawn so far, for the horizontal range
};

// The rows an event log store shows through its filter, in their log colours.
class EventLogRows : public RowSource {
 public:
  explicit EventLogRows(const core::EventLogStore& store) : store_(store) {}
  size_t Count() const override { return store_.VisibleCount(); }
  void Text(size_t row, std::string& out) const override {
    store_.RowText(store_.VisibleRow(row), out);
  }
  bool Rgb(size_t row, uint32_t& rgb) const override;

 private:
  const core::EventLogStore& store_;
};

// The coloured event log of the RS232 page, for a live capture and for a saved log of any size.
class TEventLogView : public TRowView {
  Q_OBJECT
 public:
  TEventLogView(const core::EventLogStore& store, QWidget* parent)
      : TRowView(rows_, parent), rows_(store) {}

 private:
  EventLogRows rows_;
};

// A read-only memo for reports of many lines: a line sink whose lines it keeps and shows. Lines
// added between BeginUpdate and EndUpdate appear together at EndUpdate.
class TLineMemo : public TRowView, public core::LineSink, private RowSource {
  Q_OBJECT
 public:
  explicit TLineMemo(QWidget* parent) : TRowView(*this, parent) {}

  void Clear() override;
  void AddLine(std::string_view line) override;
  void EndUpdate() override { RowsChanged(); }

  const std::vector<std::string>& Lines() const { return lines_; }
  // All lines, each ended by a line feed but the last, as a plain text memo gives them.
  QString toPlainText() const;

 private:
  size_t Count() const override { return lines_.size(); }
  void Text(size_t row, std::string& out) const override { out = lines_[row]; }

  std::vector<std::string> lines_;
};

}  // namespace talvo::gui
