// The GUI tests need one QApplication for the whole run; without a display they run offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "gui/talvo_application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  talvo::gui::TalvoApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
