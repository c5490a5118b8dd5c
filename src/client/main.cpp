// haldclient: the print client of a user's desktop session. It answers the print servers'
// requests about the user's jobs, shows their messages and the user's balance.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/ClientSettings.h"
#include "client/ui/ClientController.h"
#include "client/ui/RequestDialog.h"
#include "platform/pipes/Mailslot.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/win32/ErrorWords.h"

using namespace haldclient;

namespace {

// OnSignal writes a byte to [1] and the timer in main reads it from [0], which moves the signal
// into the event loop.
int g_signalPipe[2] = {-1, -1};

// Does nothing but write, which POSIX allows in a signal handler; Qt calls are not.
void OnSignal(int) {
  char b = 1;
  (void)!write(g_signalPipe[1], &b, 1);
}

// Takes at most the first 1 MiB (1 << 20 bytes). On false, out keeps its old content; an empty
// file gives true and empty text.
bool ReadFile(const QString& path, std::string& out) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  out = f.read(1 << 20).toStdString();
  return true;
}

std::string LoginName() {
  // A uid without a passwd entry gives its number as the name, such as "1000".
  passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : std::to_string(getuid());
}

// The client's own pipe folder: private to the user, apart from the print service's.
std::string OwnPipeFolder() {
  // An unset and an empty variable are treated alike. The uid in the fallback keeps the folders of
  // different users apart.
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return std::string(xdg) + "/haldclient";
  return "/tmp/haldclient-" + std::to_string(getuid());
}

void Usage() {
  std::fputs(
      "usage: haldclient [--config FILE]\n"
      "  --config FILE  read the settings from FILE instead of the administrator's file\n"
      "                 (/etc/xdg/haldclient/haldclient.conf); the user's own file\n"
      "                 (~/.config/haldclient/haldclient.conf) is read after it\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("haldclient");
  // The client waits without a dialog between requests; otherwise closing the last one could end
  // it.
  QApplication::setQuitOnLastWindowClosed(false);

  QString adminFile = "/etc/xdg/haldclient/haldclient.conf";
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) {
      adminFile = args[++i];
    } else {
      Usage();
      return 2;
    }
  }
  const QString userDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/haldclient";

  ClientSettings settings;
  std::vector<std::string> problems;
  std::string text;
  // The administrator's text comes first: Apply can refuse the user's server list only once the
  // fixed one is set. A file that cannot be opened is skipped and the values so far stay.
  if (ReadFile(adminFile, text)) settings.Apply(text, true, problems);
  if (ReadFile(userDir + "/haldclient.conf", text)) settings.Apply(text, false, problems);
  for (const auto& p : problems) std::fprintf(stderr, "haldclient: settings: %s\n", p.c_str());

  // These settings belong to the whole process, so they are made before the controller starts
  // serving.
  platform::pipes::SetPipeFolder(OwnPipeFolder());
  platform::pipes::SetGatewayPort(settings.pipeGatewayPort);
  platform::pipes::SetMailslotPort("ZelServerBroadcast", settings.serverMailslotPort);
  platform::pipes::SetMailslotPort("ZelClientBroadcast", settings.clientMailslotPort);
  platform::pipes::SetMailslotBindAddress(settings.listenAddress);
  platform::pipes::SetAnnouncementTargets(settings.searchTargets);

  ServerDirectory servers;
  if (settings.serversFixed) {
    servers.SetFixed(settings.servers);
  } else {
    servers.SetStore((userDir + "/servers").toStdString());
    // Load must come before AddFound: a new name rewrites the store from the list in memory, and
    // remembered servers not yet loaded would be lost.
    servers.Load();
    for (const auto& s : settings.servers) servers.AddFound(s);
  }

  ChannelOptions options;
  options.listenAddress = settings.listenAddress;
  options.clientTcpPort = settings.clientTcpPort;
  options.replyTcpPort = settings.replyTcpPort;
  options.gatewayPort = settings.pipeGatewayPort;
  options.servicePipeFolder = settings.servicePipeFolder;
  options.computerName = settings.computerName;

  ClientController controller(options, servers, settings.user.empty() ? LoginName() : settings.user);
  const bool verbose = std::getenv("HALDCLIENT_DEBUG") != nullptr;
  controller.SetVerbose(verbose);
  // Pictures of the dialogs as they open, for people checking how they look.
  if (const char* dir = std::getenv("HALDCLIENT_SCREENSHOTS"); dir && *dir) {
    QString folder = dir;
    QObject::connect(&controller, &ClientController::RequestShown, &controller, [folder](RequestDialog* d) {
      // The delay gives the dialog time to be laid out and painted. With d as context, the call is
      // dropped if the dialog is destroyed before then.
      QTimer::singleShot(300, d, [d, folder] {
        QDir().mkpath(folder);
        // The cast keeps a minus sign out of the file name: uid -1 becomes 4294967295.
        d->grab().save(folder + "/haldclient-request-" + QString::number(static_cast<unsigned>(d->Request().uid)) + ".png");
      });
    });
  }
  if (DWORD err = controller.Start()) {
    std::fprintf(stderr, "haldclient: cannot serve the print servers: %s\n",
                 err == 183 ? "another print client runs on this computer (error 183)"
                            : platform::Win32ErrorWords(err).c_str());
    return 1;
  }
  if (verbose) {
    std::string list;
    for (const auto& s : servers.Servers()) list += (list.empty() ? "" : ",") + s;
    std::fprintf(stderr, "haldclient: serving; servers: %s\n", list.c_str());
    QObject::connect(&controller, &ClientController::RequestShown, &controller, [](RequestDialog* d) {
      std::fprintf(stderr, "haldclient: request %d shown\n", d->Request().uid);
    });
    QObject::connect(&controller, &ClientController::ReplySent, &controller, [](int uid, unsigned err) {
      std::fprintf(stderr, "haldclient: reply %d sent: %u\n", uid, err);
    });
  }

  // SIGTERM and SIGINT end the session's client cleanly. exit, not quit: quit first asks every
  // window to close, and the window standing in for the tray refuses.
  if (pipe(g_signalPipe) == 0) {
    // Installed only once the pipe exists, as the handler writes to it.
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, &app, [] {
      char b;
      if (read(g_signalPipe[0], &b, 1) == 1) QCoreApplication::exit(0);
    });
    // Without O_NONBLOCK the first read with no signal pending would block the user interface.
    // With it, the read returns -1 and the timer tries again 200 ms later.
    fcntl(g_signalPipe[0], F_SETFL, O_NONBLOCK);
    poll->start(200);
  }
  int rc = QApplication::exec();
  // QCoreApplication::exit only ends the event loop, so a signal also comes through here, and the
  // controller is stopped before it and the server list are destroyed.
  controller.Stop();
  return rc;
}
