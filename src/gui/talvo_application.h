// The program's QApplication. A page's handler that runs out of memory (a file far too large for
// it, a runaway record) ends that one action with a message instead of aborting the program:
// every event a page handles passes through notify().
#pragma once

#include <QApplication>
#include <QString>
#include <functional>

namespace talvo::gui {

class TalvoApplication : public QApplication {
 public:
  TalvoApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // Shows the message of an action stopped for want of memory (a message box unless replaced,
  // as the tests do).
  static std::function<void(const QString& text)>& OutOfMemoryReporter();
};

}  // namespace talvo::gui
