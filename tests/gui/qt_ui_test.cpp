// What QtUi hands to Qt's file dialogs.
#include <gtest/gtest.h>

#include "gui/qt_ui.h"

namespace talvo::gui {
namespace {

TEST(QtFileFilter, PairsBecomeQtFilterEntries) {
  struct Case {
    const char* tool;
    const char* qt;
  } cases[] = {
      {"bin|*.bin|*.*|*.*", "bin (*.bin);;*.* (*.*)"},
      {"Text files|*.txt;*.log", "Text files (*.txt *.log)"},
      {"lonely", ""},  // a description without patterns offers nothing
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QtFileFilter(c.tool).toStdString(), c.qt) << c.tool;
  }
}

}  // namespace
}  // namespace talvo::gui
