/*
 * Draws the rows of a RowSource in a scroll area whose vertical bar counts rows rather than
 * pixels, so a paint fetches only the rows from the bar's value to the bottom of the viewport. The
 * selection is an anchor row and a current row, both -1 when nothing is selected; the mouse, the
 * keys and SelectRows set them, and SelectedText and CopySelection read the span between them.
 * UpdateScrollRange recomputes both bars on resize and on RowsChanged and keeps the follow state,
 * so a view at its last row stays there as rows arrive. EventLogRows and TLineMemo supply rows for
 * the two views built on it.
 */
#include "gui/row_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <string>

namespace talvo::gui {

namespace {

// A fixed-pitch font gives every row one height and every character one width, which the row
// arithmetic and the horizontal range rely on.
QFont LogFont() {
  QFont font("DejaVu Sans Mono");
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(13);
  return font;
}

// Rows drawn are cut to this many characters: a red line of a long unknown run can hold a quarter
// of a million, and nobody reads that far to the right (copy gives the whole row).
constexpr int kMaxDrawnChars = 4096;

}  // namespace

TRowView::TRowView(const RowSource& rows, QWidget* parent)
    : QAbstractScrollArea(parent), rows_(rows) {
  setFont(LogFont());
  viewport()->setFont(LogFont());
  setFocusPolicy(Qt::StrongFocus);
  setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // The bar's value is a row index, so one step moves one row.
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setSingleStep(fontMetrics().horizontalAdvance('0'));
  // Following the end: on while the view is at its last row, off as soon as the person scrolls
  // up, on again when they come back to the bottom.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int value) { following_ = value >= verticalScrollBar()->maximum(); });
}

int TRowView::LineHeight() const { return std::max(1, fontMetrics().height()); }

int TRowView::RowsPerPage() const { return std::max(1, viewport()->height() / LineHeight()); }

// Example: with 100 rows and 30 per page the maximum is 70, so the last page shows rows 70 to 99.
void TRowView::UpdateScrollRange() {
  const long long rows = static_cast<long long>(rows_.Count());
  const long long max = std::max(0LL, rows - RowsPerPage());
  QScrollBar* bar = verticalScrollBar();
  // setRange can clamp the value and fire valueChanged, which would recompute following_ against
  // the new maximum and could turn following on for a person reading further up; saving the flag
  // and restoring it keeps their choice.
  const bool follow = following_;
  bar->setPageStep(RowsPerPage());
  // The bar takes an int, so the range is capped at INT32_MAX rows.
  bar->setRange(0, static_cast<int>(std::min<long long>(max, INT32_MAX)));
  following_ = follow;
  if (following_) bar->setValue(bar->maximum());
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setRange(
      0, std::max(0, widestChars_ * fontMetrics().horizontalAdvance('0') - viewport()->width()));
}

void TRowView::RowsChanged() {
  const long long rows = static_cast<long long>(rows_.Count());
  // On an emptied source both rows become -1, which also clears the selection.
  if (current_ >= rows) current_ = rows - 1;
  if (anchor_ >= rows) anchor_ = rows - 1;
  UpdateScrollRange();
  viewport()->update();
}

void TRowView::Reset() {
  anchor_ = current_ = -1;
  following_ = true;
  widestChars_ = 0;
  RowsChanged();
}

// Example: bar at 50, y 40 and a 16-pixel line give row 52, then clamped to the last row; callers
// reach it only while the source has rows.
long long TRowView::RowAt(int y) const {
  const long long row = verticalScrollBar()->value() + y / LineHeight();
  return std::clamp(row, 0LL, static_cast<long long>(rows_.Count()) - 1);
}

// Scrolls as little as possible: with the bar at 10 and 20 rows per page, row 35 sets the value to
// 16, making it the bottom line.
void TRowView::EnsureVisible(long long row) {
  QScrollBar* bar = verticalScrollBar();
  if (row < bar->value()) {
    bar->setValue(static_cast<int>(row));
  } else if (row >= bar->value() + RowsPerPage()) {
    bar->setValue(static_cast<int>(row - RowsPerPage() + 1));
  }
  viewport()->update();
}

void TRowView::SelectRows(long long from, long long to) {
  const long long rows = static_cast<long long>(rows_.Count());
  if (rows == 0) return;
  anchor_ = std::clamp(from, 0LL, rows - 1);
  current_ = std::clamp(to, 0LL, rows - 1);
  EnsureVisible(current_);
}

QString TRowView::SelectedText(long long* rowsTaken) const {
  QString out;
  if (current_ < 0 || anchor_ < 0) {
    if (rowsTaken) *rowsTaken = 0;
    return out;
  }
  const long long first = std::min(anchor_, current_);
  // Example: anchor 0 and current 300000 copy rows 0 to 199999 and report 200000 taken.
  const long long last = std::min(std::max(anchor_, current_), first + kMaxCopyRows - 1);
  std::string text;
  for (long long v = first; v <= last; ++v) {
    rows_.Text(static_cast<size_t>(v), text);
    // Latin-1 maps each byte to one character, so no row text can fail to convert.
    out += QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    out += QLatin1Char('\n');
  }
  if (rowsTaken) *rowsTaken = last - first + 1;
  return out;
}

void TRowView::CopySelection() {
  long long taken = 0;
  const QString text = SelectedText(&taken);
  if (taken == 0) return;
  QApplication::clipboard()->setText(text);
  // The selection's true size is compared with what was copied, so the status says when the copy
  // stopped short.
  const long long selected = std::abs(current_ - anchor_) + 1;
  if (onStatus) {
    onStatus(selected > taken ? QString("Copied the first %1 of %2 rows").arg(taken).arg(selected)
                              : QString("Copied %1 rows").arg(taken));
  }
}

void TRowView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const int h = LineHeight();
  const int ascent = fontMetrics().ascent();
  const int x = -horizontalScrollBar()->value() + 2;
  const long long first = verticalScrollBar()->value();
  const long long rows = static_cast<long long>(rows_.Count());
  // The extra row covers a part row at the bottom of the viewport.
  const long long last = std::min(rows, first + viewport()->height() / h + 1);
  const long long selFirst = std::min(anchor_, current_), selLast = std::max(anchor_, current_);
  const QPalette& pal = palette();
  std::string text;
  bool wider = false;
  for (long long v = first; v < last; ++v) {
    const int y = static_cast<int>(v - first) * h;
    const size_t row = static_cast<size_t>(v);
    rows_.Text(row, text);
    // widestChars_ only grows, and only from rows actually painted, so the horizontal range widens
    // as longer rows come into view.
    const int chars = static_cast<int>(std::min<size_t>(text.size(), kMaxDrawnChars));
    if (chars > widestChars_) {
      widestChars_ = chars;
      wider = true;
    }
    // selFirst is non-negative only when anchor and current are both set.
    const bool selected = selFirst >= 0 && v >= selFirst && v <= selLast;
    if (selected) {
      painter.fillRect(0, y, viewport()->width(), h, pal.highlight());
      painter.setPen(pal.highlightedText().color());
    } else {
      uint32_t rgb = 0;
      painter.setPen(rows_.Rgb(row, rgb) ? QColor::fromRgb(static_cast<QRgb>(rgb))
                                         : pal.text().color());
    }
    painter.drawText(x, y + ascent, QString::fromLatin1(text.data(), chars));
  }
  if (wider) {
    horizontalScrollBar()->setRange(
        0, std::max(0, widestChars_ * fontMetrics().horizontalAdvance('0') - viewport()->width()));
  }
}

void TRowView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

void TRowView::mousePressEvent(QMouseEvent* event) {
  if (rows_.Count() == 0) return;
  const long long row = RowAt(static_cast<int>(event->position().y()));
  // Shift-click moves only the current row, extending the selection from the existing anchor.
  if (event->modifiers() & Qt::ShiftModifier && anchor_ >= 0) {
    current_ = row;
  } else {
    anchor_ = current_ = row;
  }
  viewport()->update();
}

void TRowView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || anchor_ < 0) return;
  current_ = RowAt(static_cast<int>(event->position().y()));
  EnsureVisible(current_);
}

void TRowView::keyPressEvent(QKeyEvent* event) {
  const long long rows = static_cast<long long>(rows_.Count());
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    if (rows > 0) SelectRows(0, rows - 1);
    return;
  }
  if (rows == 0) return QAbstractScrollArea::keyPressEvent(event);
  // Without a current row, the keys move from the first row shown.
  long long to = current_ < 0 ? verticalScrollBar()->value() : current_;
  switch (event->key()) {
    case Qt::Key_Up:
      --to;
      break;
    case Qt::Key_Down:
      ++to;
      break;
    case Qt::Key_PageUp:
      to -= RowsPerPage();
      break;
    case Qt::Key_PageDown:
      to += RowsPerPage();
      break;
    case Qt::Key_Home:
      to = 0;
      break;
    case Qt::Key_End:
      to = rows - 1;
      break;
    default:
      return QAbstractScrollArea::keyPressEvent(event);
  }
  to = std::clamp(to, 0LL, rows - 1);
  // With Shift the anchor stays, so the selection grows or shrinks; otherwise the selection
  // becomes the single target row.
  SelectRows((event->modifiers() & Qt::ShiftModifier) && anchor_ >= 0 ? anchor_ : to, to);
}

// Always true: every row is drawn in its log colour, with the visible row index first mapped to
// the store's row.
bool EventLogRows::Rgb(size_t row, uint32_t& rgb) const {
  rgb = core::LogColourRgb(store_.RowColour(store_.VisibleRow(row)));
  return true;
}

void TLineMemo::Clear() {
  lines_.clear();
  // Reset drops the selection and the widest width and goes back to following.
  Reset();
}

// No redraw here; EndUpdate calls RowsChanged once for the whole batch.
void TLineMemo::AddLine(std::string_view line) { lines_.emplace_back(line); }

QString TLineMemo::toPlainText() const {
  QString out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += QLatin1Char('\n');
    out += QString::fromLatin1(lines_[i].data(), static_cast<qsizetype>(lines_[i].size()));
  }
  return out;
}

}  // namespace talvo::gui
