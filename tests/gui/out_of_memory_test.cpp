// An allocation failure inside a handler ends that action with a message, not the program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <new>

#include "gui/talvo_application.h"

namespace talvo::gui {
namespace {

class Greedy : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::bad_alloc();
    return QObject::event(e);
  }
};

TEST(OutOfMemory, AHandlerThatRunsOutOfMemoryIsToldNotAborted) {
  auto saved = TalvoApplication::OutOfMemoryReporter();
  QString told;
  TalvoApplication::OutOfMemoryReporter() = [&](const QString& text) { told = text; };
  Greedy greedy;
  QEvent event(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&greedy, &event));
  TalvoApplication::OutOfMemoryReporter() = saved;
  EXPECT_EQ(told.toStdString(), "Out of memory: the action was stopped");
}

}  // namespace
}  // namespace talvo::gui
