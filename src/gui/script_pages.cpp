/*
 * Helpers shared by the script pages. TScriptDumpTab writes a scripted flow's dump fields into the
 * DBS / DPS page's controls and calls that page's own click handlers, so the dump runs through
 * that page. NewPickList and NewResultList build named, preconfigured widgets, and AddListRows and
 * SetMemoText fill them. A pick list gets a TIgnoreTyping filter parented to the list, so the
 * filter is deleted with it.
 */
#include "gui/script_pages.h"

#include <QEvent>
#include <QHeaderView>

#include "gui/dbs_dps_page.h"

namespace talvo::gui {

// Writes straight into the page's edit and check boxes, replacing whatever the person had entered
// there.
void TScriptDumpTab::SetFields(const core::DumpFields& f) {
  page_->EDT_DbsDpsOption0->setText(QString::fromStdString(f.option));
  page_->EDT_DbsDpschce->setText(QString::fromStdString(f.chce));
  page_->EDT_DbsDpsBlock->setText(QString::fromStdString(f.block));
  page_->EDT_DbsDpsPage->setText(QString::fromStdString(f.page));
  page_->CHK_DbsDpsReadAllCE->setChecked(f.readAllCe);
  page_->CHK_DbsDpsReadAllCH->setChecked(f.readAllCh);
}

void TScriptDumpTab::RunDbs(const std::string& trigger) { page_->BTN_DBSClick(trigger); }

void TScriptDumpTab::RunDps() { page_->BTN_DPSClick(); }

bool TIgnoreTyping::eventFilter(QObject* watched, QEvent* event) {
  // Returning true consumes the event, so neither typed keys nor input-method text reach the list;
  // every other event is passed on.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod) return true;
  return QObject::eventFilter(watched, event);
}

QComboBox* NewPickList(QWidget* parent, const char* name) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  list->setEditable(false);
  list->installEventFilter(new TIgnoreTyping(list));
  list->setMinimumWidth(120);
  return list;
}

QTreeWidget* NewResultList(QWidget* parent, const char* name) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setColumnCount(2);
  list->setHeaderLabels({"Item", "Description"});
  list->setColumnWidth(0, 280);
  return list;
}

void AddListRows(QTreeWidget* list, const std::vector<core::TextRow>& rows) {
  // All items are built first and added in one addTopLevelItems call; each row's cells fill the
  // columns in order.
  QList<QTreeWidgetItem*> items;
  for (const core::TextRow& row : rows) {
    QStringList cells;
    for (const std::string& cell : row) cells << QString::fromStdString(cell);
    items << new QTreeWidgetItem(cells);
  }
  list->addTopLevelItems(items);
}

void SetMemoText(QPlainTextEdit* memo, const std::string& text) {
  // Latin-1 maps each byte to one character, so no byte is lost. For example, "a\r\nb\r\n" becomes
  // "a\nb\n" and then "a\nb", so the memo shows no empty last line.
  QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  shown.remove(QLatin1Char('\r'));
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
  memo->setPlainText(shown);
}

}  // namespace talvo::gui
