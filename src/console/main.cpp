// haldcon: the administration console.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdlib>

#include "console/CHaldconApp.h"
#include "console/CMainFrame.h"
#include "console/Prompts.h"
#include "platform/debugchannel/DebugChannel.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnTerminate(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &c, 1);
}

// A request to end (the session ending, kill) closes the main window as the user would.
void CloseOnTerminate(CHaldconApp& app) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [&app] {
    char c;
    [[maybe_unused]] ssize_t n = read(gSignalPipe[0], &c, 1);
    if (app.MainFrame()) app.MainFrame()->close();
    else QApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // HALDCON_DEBUG=1 sends the console's debug texts to standard error.
  if (const char* debug = std::getenv("HALDCON_DEBUG"); debug && std::string(debug) == "1")
    platform::SetDebugSink(platform::DebugSink::Stderr);
  QApplication qapp(argc, argv);
  UseCLocaleForNumbers();
  // Tests answer the console's prompts from a script file instead of a person.
  if (const char* script = std::getenv("HALDCON_PROMPT_SCRIPT"); script && *script)
    console::SetPrompter(console::ScriptPrompter::FromFile(QString::fromLocal8Bit(script)));

  CHaldconApp app;
  if (!app.InitInstance()) return app.ExitInstance(1);
  CloseOnTerminate(app);
  return app.ExitInstance(qapp.exec());
}
