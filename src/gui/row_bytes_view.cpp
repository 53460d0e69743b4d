/*
 * Moves a list into the left half of a horizontal splitter, with a hex dump of the first record's
 * bytes on the right that stays hidden until Side by side is checked. Each list row has byte
 * ranges. Selecting a row marks its record-0 bytes in the dump and names its ranges in the label.
 * Clicking a byte in the dump selects the narrowest row that covers that byte. The column
 * constants link text positions to byte offsets, so they must match the layout HexDumpText
 * produces.
 */
#include "gui/row_bytes_view.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/decode/hex_dump_view.h"
#include "core/util/format.h"
#include "gui/widgets.h"

namespace talvo::gui {
namespace {

// Columns of a hex dump line: byte i's two digits at kHexColumn + 3i, its character at
// kCharColumn + i; line 0 is the column header, line 1 + r holds bytes 16r..16r+15.
constexpr int kHexColumn = 9;
constexpr int kCharColumn = 60;

// Selects `width` characters from `column` of the dump line holding `offset`; a width of 0 gives a
// bare position for cursorRect.
QTextCursor CellCursor(QPlainTextEdit* edit, size_t offset, int column, int width) {
  QTextBlock line = edit->document()->findBlockByNumber(static_cast<int>(1 + offset / 16));
  QTextCursor c(line);
  c.setPosition(line.position() + column);
  c.setPosition(line.position() + column + width, QTextCursor::KeepAnchor);
  return c;
}

// Record-0 ranges appear bare, and others are prefixed with the record's name or "record N". For
// example, {record 0, offset 4, length 2} becomes "Bytes 0x0004-0x0005", and a one-byte range
// shows a single offset.
std::string RangesText(const core::RowBytes& all, const core::ByteRanges& ranges) {
  if (ranges.empty()) return "No record bytes";
  std::string text;
  for (const core::ByteRange& r : ranges) {
    if (!text.empty()) text += ", ";
    if (r.record != 0) {
      const size_t k = static_cast<size_t>(r.record);
      text += k < all.names.size() && !all.names[k].empty() ? all.names[k]
                                                            : core::format("record %d", r.record);
      text += " ";
    }
    text += r.length == 1 ? core::format("0x%04zX", r.offset)
                          : core::format("0x%04zX-0x%04zX", r.offset, r.offset + r.length - 1);
  }
  return "Bytes " + text;
}

}  // namespace

TRowBytesView::TRowBytesView(QTreeWidget* list, QWidget* parent) : QWidget(parent), list_(list) {
  setObjectName(list->objectName() + "_Bytes");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  CHKB_SideBySide = new QCheckBox("Side by side", this);
  CHKB_SideBySide->setObjectName("CHKB_SideBySide");
  CHKB_SideBySide->setToolTip(
      "Show the record's bytes beside the list: a row's bytes are highlighted, a click on a byte "
      "selects its row");
  layout->addWidget(CHKB_SideBySide);

  split_ = new QSplitter(Qt::Horizontal, this);
  // The list leaves its old parent for the splitter, so this view must be placed where the list
  // used to be.
  list_->setParent(split_);
  split_->addWidget(list_);
  hexPane_ = new QWidget(split_);
  auto* hexLayout = new QVBoxLayout(hexPane_);
  hexLayout->setContentsMargins(0, 0, 0, 0);
  MM_RowBytes = NewMemo(hexPane_, "MM_RowBytes");
  LB_RowBytes = new QLabel(hexPane_);
  LB_RowBytes->setObjectName("LB_RowBytes");
  hexLayout->addWidget(MM_RowBytes, 1);
  hexLayout->addWidget(LB_RowBytes);
  split_->addWidget(hexPane_);
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 1);
  layout->addWidget(split_, 1);
  hexPane_->setVisible(false);

  MM_RowBytes->viewport()->installEventFilter(this);
  list_->installEventFilter(this);
  // The view starts hidden if the list is; the event filter keeps them in step afterwards.
  setVisible(!list_->isHidden());
  connect(CHKB_SideBySide, &QCheckBox::toggled, this, [this](bool on) { ShowSideBySide(on); });
  connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    Highlight(item ? list_->indexOfTopLevelItem(item) : -1);
  });
}

void TRowBytesView::ShowSideBySide(bool on) {
  hexPane_->setVisible(on);
  if (!on) {
    // The first column's width is restored only if ShowSideBySide narrowed it.
    if (firstColumnWidth_ > 0) list_->setColumnWidth(0, firstColumnWidth_);
    firstColumnWidth_ = 0;
    return;
  }
  // The hex half as wide as a whole hex dump line (its text column included), up to three fifths
  // of the room; the list the rest, its first column narrowed while they share the room so the
  // values stay in sight.
  const int line = MM_RowBytes->fontMetrics().horizontalAdvance(QString(78, QLatin1Char('0'))) +
                   MM_RowBytes->verticalScrollBar()->sizeHint().width() +
                   2 * MM_RowBytes->frameWidth() +
                   static_cast<int>(2 * MM_RowBytes->document()->documentMargin()) + 1;
  const int total = split_->width();
  const int hex = std::min(line, total * 3 / 5);
  split_->setSizes({std::max(1, total - hex), std::max(1, hex)});
  if (list_->columnCount() > 1 && list_->columnWidth(0) > (total - hex) / 2) {
    firstColumnWidth_ = list_->columnWidth(0);
    list_->setColumnWidth(0, (total - hex) / 2);
  }
}

void TRowBytesView::Clear() {
  bytes_ = {};
  MM_RowBytes->clear();
  LB_RowBytes->clear();
}

void TRowBytesView::SetRowBytes(const core::RowBytes& bytes) {
  // Only records[0] is dumped; carriage returns and the trailing newline are removed so block
  // numbers match the line layout CellCursor expects.
  bytes_ = bytes;
  QString text;
  if (!bytes_.records.empty()) {
    text = DriveText(core::HexDumpText(bytes_.records[0]));
    text.remove(QLatin1Char('\r'));
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  }
  MM_RowBytes->setPlainText(text);
  QTreeWidgetItem* current = list_->currentItem();
  // The current row is highlighted again against the new bytes.
  Highlight(current ? list_->indexOfTopLevelItem(current) : -1);
}

void TRowBytesView::Highlight(int row) {
  QList<QTextEdit::ExtraSelection> marks;
  // No row, or a row past the byte table, clears both the marks and the label.
  if (row < 0 || static_cast<size_t>(row) >= bytes_.rows.size()) {
    MM_RowBytes->setExtraSelections(marks);
    LB_RowBytes->clear();
    return;
  }
  const size_t size = bytes_.records.empty() ? 0 : bytes_.records[0].size();
  QTextCharFormat mark;
  mark.setBackground(palette().highlight());
  mark.setForeground(palette().highlightedText());
  int firstLine = -1;
  for (const core::ByteRange& r : bytes_.rows[static_cast<size_t>(row)]) {
    // Ranges in other records have no place in this dump; only the label names them.
    if (r.record != 0) continue;
    // Bytes past the end of record 0 are skipped.
    for (size_t at = r.offset; at < r.offset + r.length && at < size; ++at) {
      const int column = static_cast<int>(at % 16);
      marks.append({CellCursor(MM_RowBytes, at, kHexColumn + 3 * column, 2), mark});
      marks.append({CellCursor(MM_RowBytes, at, kCharColumn + column, 1), mark});
      if (firstLine < 0) firstLine = static_cast<int>(1 + at / 16);
    }
  }
  MM_RowBytes->setExtraSelections(marks);
  LB_RowBytes->setText(DriveText(RangesText(bytes_, bytes_.rows[static_cast<size_t>(row)])));
  if (firstLine >= 0) ScrollToLine(firstLine);
}

void TRowBytesView::ScrollToLine(int line) {
  // Brought into view without moving the text cursor, which belongs to the person.
  QScrollBar* bar = MM_RowBytes->verticalScrollBar();
  const int shown = std::max(
      1, MM_RowBytes->viewport()->height() / std::max(1, MM_RowBytes->fontMetrics().lineSpacing()));
  if (line < bar->value() || line >= bar->value() + shown - 1) bar->setValue(std::max(0, line - 1));
}

// Reverses CellCursor: a mark at block 3, column 18 gives (3 - 1) * 16 + (18 - 9) / 3 = 35.
std::vector<size_t> TRowBytesView::HighlightedBytes() const {
  std::vector<size_t> out;
  for (const QTextEdit::ExtraSelection& s : MM_RowBytes->extraSelections()) {
    const QTextBlock line = MM_RowBytes->document()->findBlock(s.cursor.selectionStart());
    const int column = s.cursor.selectionStart() - line.position();
    // The hex digits only: each byte is also marked in the character column.
    if (line.blockNumber() < 1 || column >= kCharColumn || (column - kHexColumn) % 3 != 0) {
      continue;
    }
    out.push_back(static_cast<size_t>(line.blockNumber() - 1) * 16 +
                  static_cast<size_t>((column - kHexColumn) / 3));
  }
  return out;
}

bool TRowBytesView::ByteAt(const QPoint& viewportPos, size_t& offset) const {
  if (bytes_.records.empty()) return false;
  QTextCursor c = MM_RowBytes->cursorForPosition(viewportPos);
  const int line = c.blockNumber();
  // The nearest cursor position lies after the character under the point once the point is
  // past that character's middle: step back to the character the point is on.
  if (c.positionInBlock() > 0 && MM_RowBytes->cursorRect(c).left() > viewportPos.x()) {
    c.movePosition(QTextCursor::PreviousCharacter);
  }
  const int column = c.positionInBlock();
  int index = -1;
  // The space after each pair of digits (remainder 2) belongs to no byte: column 19 gives index 3,
  // and column 20 gives none.
  if (column >= kHexColumn && column < kHexColumn + 3 * 16 && (column - kHexColumn) % 3 != 2) {
    index = (column - kHexColumn) / 3;
  } else if (column >= kCharColumn && column < kCharColumn + 16) {
    index = column - kCharColumn;
  }
  if (line < 1 || index < 0) return false;
  offset = static_cast<size_t>(line - 1) * 16 + static_cast<size_t>(index);
  // A click past the last byte of a short final line is rejected.
  return offset < bytes_.records[0].size();
}

// Scrolls the byte's line into view first, so the point returned is inside the viewport; ByteAt
// maps this point back to the same offset.
QPoint TRowBytesView::BytePosition(size_t offset) {
  ScrollToLine(static_cast<int>(1 + offset / 16));
  const int column = kHexColumn + 3 * static_cast<int>(offset % 16);
  const QRect first = MM_RowBytes->cursorRect(CellCursor(MM_RowBytes, offset, column, 0));
  const QRect second = MM_RowBytes->cursorRect(CellCursor(MM_RowBytes, offset, column + 1, 0));
  // Inside the first digit, a little left of its middle.
  return QPoint((first.left() * 2 + second.left()) / 3, first.center().y());
}

void TRowBytesView::SelectRowOf(size_t offset) {
  // The row that names the fewest bytes wins, as structure views pick the innermost field: a bit
  // row over the heading of its word; among equals the first.
  int best = -1;
  size_t bestSize = 0;
  for (size_t i = 0; i < bytes_.rows.size(); ++i) {
    bool names = false;
    size_t size = 0;
    for (const core::ByteRange& r : bytes_.rows[i]) {
      // Only record-0 ranges decide whether the row covers the byte, but the size adds up every
      // range of the row.
      names = names || (r.record == 0 && offset >= r.offset && offset < r.offset + r.length);
      size += r.length;
    }
    if (names && (best < 0 || size < bestSize)) {
      best = static_cast<int>(i);
      bestSize = size;
    }
  }
  // topLevelItem returns null when the list has fewer rows than the byte table.
  QTreeWidgetItem* item = best < 0 ? nullptr : list_->topLevelItem(best);
  if (item == nullptr) {
    // Clearing the current item makes Highlight(-1) clear the label through currentItemChanged, so
    // the message is set afterwards to stay visible.
    list_->setCurrentItem(nullptr);
    LB_RowBytes->setText(DriveText(core::format("No row shows byte 0x%04zX", offset)));
    return;
  }
  list_->setCurrentItem(item);
  list_->scrollToItem(item);
}

bool TRowBytesView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ &&
      (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
    // The view shows and hides with the list it wraps.
    setVisible(!list_->isHidden());
  }
  if (watched == MM_RowBytes->viewport() && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    size_t offset = 0;
    if (mouse->button() == Qt::LeftButton && ByteAt(mouse->position().toPoint(), offset)) {
      SelectRowOf(offset);
    }
  }
  // Events are always passed on and never consumed here, so the list and the dump still get their
  // clicks.
  return QWidget::eventFilter(watched, event);
}

}  // namespace talvo::gui
