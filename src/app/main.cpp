// talvo-tools: the desktop program. By default it works on the drives of this machine; with
// --simulate it runs on the simulated drive farm, which is what a new user without a supported
// drive starts with.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/platform/linux/linux_os_device.h"
#include "core/shell/tab_sheet.h"
#include "core/util/program_folder.h"
#include "gui/main_form.h"
#include "gui/rs232_page.h"
#include "gui/talvo_application.h"
#include "sim/sim_farm.h"
#include "sim/sim_faults.h"
#include "sim/sim_platform.h"
#include "sim/sim_state.h"
#include "sim/uart/sim_uart.h"

// Reads the options first in a short-lived core application, then builds either the simulated
// platform (farm, faults, UART, optional state folder) or the Linux device layer and opens the
// main window. In a screenshot run it also scripts the drive, page, edits and clicks before
// grabbing. Bad options and setup failures return 2. Otherwise it returns the event loop's result,
// which becomes 1 when a state save failed during a run that would have returned 0.
int main(int argc, char** argv) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Talvo Tools: engineering and failure analysis for QN5870RB SSDs");
  parser.addHelpOption();
  QCommandLineOption simulate("simulate", "Run on the simulated drive farm.");
  QCommandLineOption simDrives("sim-drives",
                               "With --simulate: N drives running normal firmware instead of the "
                               "demo farm.",
                               "N");
  QCommandLineOption simFarm("sim-farm",
                             "Run on the simulated drives FILE describes (JSON; see data/sim/). "
                             "Implies --simulate.",
                             "FILE");
  QCommandLineOption simFault("sim-fault",
                              "A fault on the simulated drives: KIND[=VALUE][@DISK], repeatable "
                              "(see talvo-cli --help).",
                              "FAULT");
  QCommandLineOption simState("sim-state",
                              "Keep the simulated drives' state in DIR from one run to the next "
                              "(implies --simulate; one program at a time).",
                              "DIR");
  QCommandLineOption home("home", "The program's folder (configuration and data files).", "DIR");
  QCommandLineOption screenshot("screenshot", "Save the window to FILE after start-up and exit.",
                                "FILE");
  parser.addOption(simulate);
  QCommandLineOption page("page", "With --screenshot: click page INDEX (0 to 25) before the grab.",
                          "INDEX");
  parser.addOption(page);
  QCommandLineOption set("set", "With --page: set the edit NAME to TEXT before the clicks.",
                         "NAME=TEXT");
  parser.addOption(set);
  QCommandLineOption click("click",
                           "With --screenshot, after the page, in order: click button NAME, or "
                           "pick item INDEX of list NAME (NAME=INDEX; a combo box or a "
                           "decoded list). Repeatable.",
                           "NAME[=INDEX]");
  parser.addOption(click);
  QCommandLineOption device("device", "With --screenshot: select drive INDEX of the device list.",
                            "INDEX");
  parser.addOption(device);
  QCommandLineOption choose("choose",
                            "With --screenshot: the answer of the next file or folder dialog "
                            "(repeatable, in order).",
                            "PATH");
  parser.addOption(choose);
  parser.addOption(simDrives);
  parser.addOption(simFarm);
  parser.addOption(simFault);
  parser.addOption(simState);
  parser.addOption(home);
  parser.addOption(screenshot);

  // The options are read before the window system starts, so --help and a bad option are answered
  // on a machine without a display too.
  int pageIndex = -1;
  // The simulated drives: a farm file, the uniform farm of --sim-drives, or the demo farm.
  talvo::sim::Farm farm;
  bool simulated = false;
  {
    // This application lives only for this block and is destroyed before TalvoApplication is
    // created below. Qt allows one application object at a time.
    QCoreApplication early(argc, argv);
    QCoreApplication::setApplicationName("talvo-tools");
    if (!parser.parse(QCoreApplication::arguments())) {
      std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
      return 2;
    }
    if (parser.isSet("help")) {
      std::fputs(qPrintable(parser.helpText()), stdout);
      return 0;
    }
    if (parser.isSet(page)) {
      bool ok = false;
      pageIndex = parser.value(page).toInt(&ok);
      // The index must lie in 0 .. kPageCount-1. Text that is not a number fails through ok ==
      // false rather than becoming page 0.
      if (!ok || pageIndex < 0 || pageIndex >= talvo::core::kPageCount) {
        std::fprintf(stderr, "--page takes a page index from 0 to %d, not '%s'\n",
                     talvo::core::kPageCount - 1, qPrintable(parser.value(page)));
        return 2;
      }
    }
    // --sim-farm and --sim-state each imply --simulate. --sim-drives alone does not, and is read
    // only inside this branch, so without one of the three it has no effect.
    simulated = parser.isSet(simulate) || parser.isSet(simFarm) || parser.isSet(simState);
    if (simulated) {
      // A farm file takes precedence over --sim-drives when both are given. The demo farm is used
      // only when neither is.
      if (parser.isSet(simFarm)) {
        const std::string error =
            talvo::sim::LoadFarmFile(parser.value(simFarm).toStdString(), farm);
        if (!error.empty()) {
          std::fprintf(stderr, "--sim-farm: %s\n", error.c_str());
          return 2;
        }
      } else if (parser.isSet(simDrives)) {
        bool ok = false;
        const int count = parser.value(simDrives).toInt(&ok);
        if (!ok || count < 0 || count > 32) {
          std::fprintf(stderr, "--sim-drives takes a number from 0 to 32\n");
          return 2;
        }
        farm = talvo::sim::UniformFarm(count);
      } else {
        farm = talvo::sim::DefaultFarm();
      }
      // Faults change the farm description in command-line order, before BuildFarm turns it into
      // drives. A fault that cannot be applied ends the run before any window opens.
      for (const QString& fault : parser.values(simFault)) {
        const std::string error = talvo::sim::ApplySimFault(fault.toStdString(), farm);
        if (!error.empty()) {
          std::fprintf(stderr, "--sim-fault: %s\n", error.c_str());
          return 2;
        }
      }
    } else if (parser.isSet(simFault)) {
      std::fprintf(stderr, "--sim-fault needs --simulate or --sim-farm\n");
      return 2;
    }
  }
  talvo::gui::TalvoApplication app(argc, argv);
  QApplication::setApplicationName("talvo-tools");

  // Declared before the platform, whose requests it saves, so it outlives it.
  std::unique_ptr<talvo::sim::SimStateFolder> state;
  std::unique_ptr<talvo::core::OsDevice> os;
  // The simulated controller's UART: its pseudo-terminal is offered on the RS232 page.
  std::unique_ptr<talvo::sim::SimUart> uart;
  if (simulated) {
    talvo::sim::SimUart::Options uartOptions;
    // The farm description decides whether the UART line hangs up; 0 keeps it up for the whole
    // run.
    uartOptions.hangUpAfterBytes = farm.uartHangUpAfter;
    uart = std::make_unique<talvo::sim::SimUart>(uartOptions);
    // A missing pseudo-terminal is not fatal. The UART is dropped, and the RS232 page then gets no
    // extra port (see the SetExtraPorts call below).
    if (!uart->Start()) {
      std::fprintf(stderr, "The simulated UART could not get a pseudo-terminal\n");
      uart.reset();
    }
    auto platform = std::make_unique<talvo::sim::SimPlatform>();
    talvo::sim::BuildFarm(*platform, farm);
    // Lock must succeed before Load runs, so two programs never load or save the same folder. Load
    // gets the number of every disk in the farm.
    if (parser.isSet(simState)) {
      state = std::make_unique<talvo::sim::SimStateFolder>();
      const std::string dir = parser.value(simState).toStdString();
      std::string error = state->Lock(dir);
      if (error.empty()) {
        std::vector<int> disks;
        for (const talvo::sim::FarmDisk& d : farm.disks) disks.push_back(d.number);
        error = state->Load(*platform, disks);
      }
      if (!error.empty()) {
        std::fprintf(stderr, "--sim-state: %s\n", error.c_str());
        // In a screenshot run nobody could answer the dialog, so only the stderr line reports the
        // error. Either way the program ends with 2.
        if (!parser.isSet(screenshot)) {
          QMessageBox::critical(nullptr, "Talvo Tools",
                                QString::fromStdString("The simulated drives' state folder "
                                                       "cannot be used: " +
                                                       error));
        }
        return 2;
      }
    }
    // The platform is handed over only after the folder's state is loaded into it. The form
    // therefore sees the restored drives from its first request.
    os = std::move(platform);
  } else {
    os = std::make_unique<talvo::core::LinuxOsDevice>();
  }

  // Without --home an empty string goes to ResolveProgramFolder.
  const QString folder =
      QString::fromStdString(talvo::core::ResolveProgramFolder(parser.value(home).toStdString()));
  talvo::gui::TMainForm form(*os, folder.toStdString());
  if (uart) form.Rs232Page->SetExtraPorts({uart->SlavePath()});
  const bool grab = parser.isSet(screenshot);
  // A screenshot run must not stop at a message box nobody will answer.
  form.Ui().SetScripted(grab);
  form.Ui().echoToStderr = grab;
  form.show();
  form.FormCreate();
  // --device only acts in a screenshot run. After the index is set, the form's change handler is
  // called directly so the selected drive is taken up before any page is opened.
  if (grab && parser.isSet(device)) {
    const int index = parser.value(device).toInt();
    if (index < 0 || index >= form.CMBB_DeviceList->count()) {
      std::fprintf(stderr, "There is no drive %d\n", index);
      return 2;
    }
    form.CMBB_DeviceList->setCurrentIndex(index);
    form.CMBB_DeviceListChange();
  }
  // Each --choose answer is queued for both file and folder dialogs. It is not tied to
  // --screenshot.
  for (const QString& answer : parser.values(choose)) {
    form.Ui().openFileAnswers.push_back(answer.toStdString());
    form.Ui().folderAnswers.push_back(answer.toStdString());
  }
  // --page and its --set edits only act in a screenshot run.
  if (grab && pageIndex >= 0) {
    const int index = pageIndex;
    // A page hidden only because of the current drive still fails with exit code 2. Only
    // always-hidden pages are forced visible.
    if (!form.IsPageVisible(index)) {
      // A page the window never shows (PMIC Setting among them) is shown for the picture only.
      const bool neverShown =
          index >= 0 && index < talvo::core::kPageCount && talvo::core::IsPageAlwaysHidden(index);
      if (!neverShown) {
        std::fprintf(stderr, "Page %d is not shown for this drive\n", index);
        return 2;
      }
      form.PC_Main->setTabVisible(index, true);
    }
    // As a tab click: the page is prepared and read.
    form.PC_Main->setCurrentIndex(index);
    for (const QString& assignment : parser.values(set)) {
      // The edit is found by object name anywhere in the form. The text is everything after the
      // first '=', so "NAME=a=b" sets "a=b".
      auto* edit = form.findChild<QLineEdit*>(assignment.section('=', 0, 0));
      if (edit == nullptr) {
        std::fprintf(stderr, "No edit %s\n", qPrintable(assignment.section('=', 0, 0)));
        return 2;
      }
      edit->setText(assignment.section('=', 1));
    }
  }
  if (grab) {
    // Buttons and lists as the person would use them, in the order given.
    for (const QString& step : parser.values(click)) {
      // A step without '=' is a button, looked up first on the current page, then in the whole
      // form, then as a menu action. Anything else with a name ends the run with 2.
      const QString name = step.section('=', 0, 0);
      // Controls of the current page first: several pages have a control of the same name.
      QWidget* current = form.PC_Main->currentWidget();
      if (!step.contains('=')) {
        auto* button = current ? current->findChild<QAbstractButton*>(name) : nullptr;
        if (button == nullptr) button = form.findChild<QAbstractButton*>(name);
        if (button == nullptr) {
          // A menu item (View > Trace) is clicked the same way.
          if (auto* action = form.findChild<QAction*>(name)) {
            action->trigger();
            continue;
          }
          std::fprintf(stderr, "No button %s\n", qPrintable(name));
          return 2;
        }
        button->click();
        continue;
      }
      // QString::toInt gives 0 for text that is not a number, so "NAME=x" picks item 0.
      const int item = step.section('=', 1).toInt();
      // A tree widget of that name is tried before a combo box. For a tree, the row is selected by
      // setting the current item.
      if (auto* rows = form.findChild<QTreeWidget*>(name)) {
        if (item < 0 || item >= rows->topLevelItemCount()) {
          std::fprintf(stderr, "No list item %s\n", qPrintable(step));
          return 2;
        }
        rows->setCurrentItem(rows->topLevelItem(item));
        continue;
      }
      auto* list = form.findChild<QComboBox*>(name);
      if (list == nullptr || item < 0 || item >= list->count()) {
        std::fprintf(stderr, "No list item %s\n", qPrintable(step));
        return 2;
      }
      list->setCurrentIndex(item);
      // setCurrentIndex does not emit activated, which is the signal of a user's pick. It is
      // emitted by hand so the page reacts as to a click.
      emit list->activated(item);
    }
  }

  if (grab) {
    const QString file = parser.value(screenshot);
    // Let the window lay itself out and paint once before grabbing it.
    QTimer::singleShot(0, &form, [&form, file] {
      QApplication::processEvents();
      // A window a click opened (a chart window) is the picture; otherwise the main window.
      QWidget* shown = QApplication::activeModalWidget();
      const bool saved = (shown ? shown : static_cast<QWidget*>(&form))->grab().save(file);
      if (!saved) std::fprintf(stderr, "Cannot save the screenshot to %s\n", qPrintable(file));
      // Leaving the event loop makes exec return this code: 0 when the picture was saved, 1 when
      // not.
      QApplication::exit(saved ? 0 : 1);
    });
  }
  const int result = app.exec();
  // A save that failed while the program ran is reported after the window closes. It turns a
  // result of 0 into 1 and keeps any other nonzero result.
  if (state && !state->SaveError().empty()) {
    std::fprintf(stderr, "--sim-state: the drives' state could not be saved: %s\n",
                 state->SaveError().c_str());
    return result == 0 ? 1 : result;
  }
  return result;
}
