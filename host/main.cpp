// The two host programs: `vantle` (the window application) and `vantle_api_host` (what the
// terminal launcher execs, with "--vantle-api" first). Both load the application library and
// hand it this host's channel; the flag alone decides the mode.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/host_launch.h"
#include "host/linux_host.h"
#include "local/app/app_main.h"
#include "local/process/private_temp.h"

namespace {

// Runs the application's entry on the event loop and gives its exit status. The guard is the one
// place an exception of start-up can reach: it becomes one line on standard error and status 1.
int runApplication(vantle::HostChannel& host) {
  std::optional<int> status;
  auto entry = [&]() -> QCoro::Task<> {
    try {
      status = co_await vantle::appMain(host);
    } catch (const std::exception& e) {
      std::cerr << "vantle: start-up failed: " << e.what() << '\n';
      status = 1;
    } catch (...) {
      std::cerr << "vantle: start-up failed\n";
      status = 1;
    }
    QCoreApplication::exit(*status);
  };
  QCoro::Task<> running = entry();
  // An entry that finished before the loop started has nothing left to wait for.
  if (status) return *status;
  int loopStatus = QCoreApplication::exec();
  return status.value_or(loopStatus);
}

QtMessageHandler qtMessages = nullptr;

// Standard error carries terminal mode's own event lines, and users' scripts read it. Qt's start-up
// asks for the runtime folder and warns when XDG_RUNTIME_DIR is unset, as it is under cron, ssh
// without a session or a service; nothing of ours uses that folder of Qt's, so the line is dropped.
void terminalMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  if (qtMessages) qtMessages(type, context, message);
}

// Terminal mode shows no window and must run where no display exists (ssh, CI, a service).
// Qt gets only the program name: the user's arguments are the terminal's, and Qt would otherwise
// take ones like "-platform" or "-style" for itself.
int runTerminal(char* program, vantle::HostLaunch launch) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qtMessages = qInstallMessageHandler(terminalMessages);
  int qtArgc = 1;
  char* qtArgv[] = {program, nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  vantle::LinuxHost host(std::move(launch));
  return runApplication(host);
}

int runWindow(int argc, char** argv, vantle::HostLaunch launch) {
  QApplication app(argc, argv);
  // The application's entry decides when the program ends, not the last closed window.
  app.setQuitOnLastWindowClosed(false);
  vantle::LinuxHost host(std::move(launch));
  return runApplication(host);
}

}  // namespace

int main(int argc, char** argv) {
  // A run that was killed left its temporary folders; they go before this run makes its own.
  vantle::sweepPrivateTempOnce();
  vantle::HostLaunch launch =
      vantle::parseHostLaunch(std::vector<std::string>(argv + 1, argv + argc));
  if (launch.terminalArguments) return runTerminal(argv[0], std::move(launch));
  return runWindow(argc, argv, std::move(launch));
}
