// talvo-tools: the desktop program. By default it works on the drives of this machine; with
// --simulate it runs on the simulated drive farm, which is what a new user without a supported
// drive starts with.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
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
#include "sim/sim_platform.h"
#include "sim/uart/sim_uart.h"

namespace {

// A farm of `count` drives running normal firmware, one per disk, for trying the tool (and timing
// it) with a full device table instead of the mixed demo farm.
void BuildUniformFarm(talvo::sim::SimPlatform& platform, int count) {
  for (int i = 0; i < count; ++i) {
    talvo::sim::DriveProfile p;
    p.label = "isp " + std::to_string(i + 1);
    p.serial = "SIMU" + std::to_string(1000001 + i);
    p.scsiPort = i / 4;
    p.scsiTarget = i % 4;
    platform.AddDisk(i + 1, p);
  }
}


}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("talvo-tools");

  QCommandLineParser parser;
  parser.setApplicationDescription("Talvo Tools: engineering and failure analysis for QN5870RB SSDs");
  parser.addHelpOption();
  QCommandLineOption simulate("simulate", "Run on the simulated drive farm.");
  QCommandLineOption simDrives("sim-drives",
                               "With --simulate: N drives running normal firmware instead of the "
                               "demo farm.",
                               "N");
  QCommandLineOption home("home", "The program's folder (configuration and data files).", "DIR");
  QCommandLineOption screenshot("screenshot", "Save the window to FILE after start-up and exit.",
                                "FILE");
  parser.addOption(simulate);
  QCommandLineOption page("page", "With --screenshot: click page INDEX before the grab.", "INDEX");
  parser.addOption(page);
  QCommandLineOption click("click",
                           "With --screenshot, after the page, in order: click button NAME, or "
                           "pick item INDEX of list NAME (NAME=INDEX). Repeatable.",
                           "NAME[=INDEX]");
  parser.addOption(click);
  parser.addOption(simDrives);
  parser.addOption(home);
  parser.addOption(screenshot);
  parser.process(app);

  std::unique_ptr<talvo::core::OsDevice> os;
  // The simulated controller's UART: its pseudo-terminal is offered on the RS232 page.
  std::unique_ptr<talvo::sim::SimUart> uart;
  if (parser.isSet(simulate)) {
    uart = std::make_unique<talvo::sim::SimUart>();
    if (!uart->Start()) {
      std::fprintf(stderr, "The simulated UART could not get a pseudo-terminal\n");
      uart.reset();
    }
    auto platform = std::make_unique<talvo::sim::SimPlatform>();
    if (parser.isSet(simDrives)) {
      bool ok = false;
      const int count = parser.value(simDrives).toInt(&ok);
      if (!ok || count < 0 || count > 32) {
        std::fprintf(stderr, "--sim-drives takes a number from 0 to 32\n");
        return 2;
      }
      BuildUniformFarm(*platform, count);
    } else {
      talvo::sim::BuildDefaultFarm(*platform);
    }
    os = std::move(platform);
  } else {
    os = std::make_unique<talvo::core::LinuxOsDevice>();
  }

  const QString folder = QString::fromStdString(
      talvo::core::ResolveProgramFolder(parser.value(home).toStdString()));
  talvo::gui::TMainForm form(*os, folder.toStdString());
  if (uart) form.Rs232Page->SetExtraPorts({uart->SlavePath()});
  const bool grab = parser.isSet(screenshot);
  // A screenshot run must not stop at a message box nobody will answer.
  form.Ui().SetScripted(grab);
  form.Ui().echoToStderr = grab;
  form.show();
  form.FormCreate();
  if (grab && parser.isSet(page)) {
    const int index = parser.value(page).toInt();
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
  }
  if (grab) {
    // Buttons and lists as the person would use them, in the order given.
    for (const QString& step : parser.values(click)) {
      const QString name = step.section('=', 0, 0);
      if (!step.contains('=')) {
        auto* button = form.findChild<QAbstractButton*>(name);
        if (button == nullptr) {
          std::fprintf(stderr, "No button %s\n", qPrintable(name));
          return 2;
        }
        button->click();
        continue;
      }
      auto* list = form.findChild<QComboBox*>(name);
      const int item = step.section('=', 1).toInt();
      if (list == nullptr || item < 0 || item >= list->count()) {
        std::fprintf(stderr, "No list item %s\n", qPrintable(step));
        return 2;
      }
      list->setCurrentIndex(item);
      emit list->activated(item);
    }
  }

  if (grab) {
    const QString file = parser.value(screenshot);
    // Let the window lay itself out and paint once before grabbing it.
    QTimer::singleShot(0, &form, [&form, file] {
      QApplication::processEvents();
      const bool saved = form.grab().save(file);
      if (!saved) std::fprintf(stderr, "Cannot save the screenshot to %s\n", qPrintable(file));
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return app.exec();
}
