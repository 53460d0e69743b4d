// What the three script pages (FA CMD, WPRO Info, SSD Diagnosis) share: the DBS / DPS tab as the
// scripted flows drive it, lists whose typing is ignored, and the memo the hex views fill.
#pragma once

#include <QComboBox>
#include <QObject>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode/sinks.h"
#include "core/scripts/script_files.h"

namespace talvo::gui {

class TDbsDpsPage;

// The scripted flows set the DBS / DPS page's fields and click its buttons, so the dump shows on
// that page as if the person had started it.
class TScriptDumpTab : public core::DumpTab {
 public:
  explicit TScriptDumpTab(TDbsDpsPage* page) : page_(page) {}
  void SetFields(const core::DumpFields& fields) override;
  void RunDbs(const std::string& trigger) override;
  void RunDps() override;

 private:
  TDbsDpsPage* page_;
};

// Swallows key presses: a list whose items may only be picked, never typed into or searched.
class TIgnoreTyping : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
QComboBox* NewPickList(QWidget* parent, const char* name);

// A two-column "Item", "Description" list.
QTreeWidget* NewResultList(QWidget* parent, const char* name);
void AddListRows(QTreeWidget* list, const std::vector<core::TextRow>& rows);

// A hex view as the memo shows it: lines without their CR.
void SetMemoText(QPlainTextEdit* memo, const std::string& text);

// A memo fed line by line as a flow writes its report.
class TReportSink : public core::LineSink {
 public:
  explicit TReportSink(QPlainTextEdit* memo) : memo_(memo) {}
  void Clear() override { memo_->clear(); }
  void AddLine(std::string_view line) override {
    memo_->appendPlainText(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
  }

 private:
  QPlainTextEdit* memo_;
};

}  // namespace talvo::gui
