// The main window on a simulated platform, in a scratch program folder of its own (TabSheet.ini
// enabling every page), with message boxes answered by script.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/shell/tab_sheet.h"
#include "gui/main_form.h"
#include "sim/dgisp_packages.h"
#include "sim/sim_platform.h"

namespace talvo::gui::testing {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startDir_ = QDir::currentPath();
    folder = std::filesystem::temp_directory_path() /
             ("talvo_gui_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string all;
    for (const char* name : core::TabNames) all += std::string("\"") + name + "\"\r\n";
    WriteFile("TabSheet.ini", all);
  }
  void TearDown() override {
    form.reset();
    QDir::setCurrent(startDir_);  // the window makes the program folder current
    std::filesystem::remove_all(folder);
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  // Shipped data files the pages decode with.
  void CopyDataFiles() {
    for (const char* name : {"String.ini", "CIDTable.ini", "HWReg.ini"}) {
      const auto from = std::filesystem::path(TALVO_SOURCE_DIR) / "data" / name;
      if (std::filesystem::exists(from)) std::filesystem::copy_file(from, folder / name);
    }
  }
  sim::SimDrive& AddDrive(int disk, const sim::DriveProfile& profile) {
    sim::WriteDgIspPackages(folder.string(), profile.firmwareRevision);
    return platform.AddDisk(disk, profile);
  }
  // The window, not yet started.
  TMainForm& CreateForm() {
    form = std::make_unique<TMainForm>(platform, folder.string());
    form->Ui().SetScripted(true);
    return *form;
  }
  TMainForm& Start() {
    CreateForm();
    form->FormCreate();
    return *form;
  }
  template <typename T>
  T* Find(const char* name) {
    T* widget = form->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // A tab click: the page control's current page changes by the person's hand.
  void ClickPage(int page) {
    ASSERT_TRUE(form->IsPageVisible(page)) << page;
    form->PC_Main->setCurrentIndex(page);
    ASSERT_EQ(form->ActivePageIndex(), page);
  }
  // A page the window never shows, brought forward the way a screenshot run shows it.
  void ShowNeverShownPage(int page) {
    ASSERT_FALSE(form->IsPageVisible(page)) << page;
    form->PC_Main->setTabVisible(page, true);
    form->PC_Main->setCurrentIndex(page);
    ASSERT_EQ(form->ActivePageIndex(), page);
  }
  std::string Status() const { return form->LB_StatusBar->text().toStdString(); }

  std::filesystem::path folder;
  sim::SimPlatform platform;
  std::unique_ptr<TMainForm> form;

 private:
  QString startDir_;
};

}  // namespace talvo::gui::testing
