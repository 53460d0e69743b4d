/*
 * Catches any std::bad_alloc that escapes an event's handling in notify() and passes a message to
 * a replaceable static reporter.
 */
#include "gui/talvo_application.h"

#include <QMessageBox>
#include <new>

namespace talvo::gui {

TalvoApplication::TalvoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

std::function<void(const QString&)>& TalvoApplication::OutOfMemoryReporter() {
  static std::function<void(const QString&)> reporter = [](const QString& text) {
    QMessageBox::critical(nullptr, "Error", text);
  };
  return reporter;
}

bool TalvoApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::bad_alloc&) {
    OutOfMemoryReporter()("Out of memory: the action was stopped");
    // False tells Qt the event went unhandled, and the event loop carries on with the next event.
    return false;
  }
}

}  // namespace talvo::gui
