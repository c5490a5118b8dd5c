#include "support/CupsServer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "support/TestUtil.h"

namespace testutil {

CupsServer* CupsServer::Get(std::string* why) {
  static std::once_flag once;
  static std::unique_ptr<CupsServer> server;
  static std::string failure;
  std::call_once(once, [] {
    if (geteuid() != 0) {
      failure = "a private cupsd needs root";
      return;
    }
    if (access("/usr/sbin/cupsd", X_OK) != 0) {
      failure = "cupsd is not installed";
      return;
    }
    const char* base = std::getenv("HALD_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/cups.XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      failure = "mkdtemp failed";
      return;
    }
    auto s = std::unique_ptr<CupsServer>(new CupsServer);
    s->folder_ = tmpl;
    s->socket_ = tmpl + "/cups.sock";
    s->port_ = FreeLoopbackPort(SOCK_STREAM);
    // Every request logged, and the log never rotated: tests count the requests.
    std::string cmd = "HALD_CUPSD_EXTRA='AccessLogLevel all\\nMaxLogSize 0' " + std::string(HALD_SCRIPTS_DIR) + "/cups-server start " +
                      tmpl + " " + std::to_string(s->port_) + " >/dev/null";
    if (s->port_ == 0 || std::system(cmd.c_str()) != 0) {
      failure = "cupsd did not start; see " + tmpl + "/log";
      return;
    }
    // Over TCP libcups proves root with the scheduler's root certificate, which it looks for
    // under CUPS_STATEDIR; the private scheduler keeps its own. Each thread reads it at its
    // first libcups call, so it is set here, before the tests talk to the scheduler.
    setenv("CUPS_STATEDIR", (tmpl + "/state").c_str(), 1);
    server = std::move(s);
  });
  if (!server && why) *why = failure;
  return server.get();
}

int CupsServer::Run(const std::string& commandLine) const {
  std::string cmd = "CUPS_SERVER='" + socket_ + "' " + commandLine;
  return std::system(cmd.c_str());
}

long CupsServer::Requests(const std::string& operation) const {
  std::ifstream in(folder_ + "/log/access_log");
  long n = 0;
  const std::string suffix = " " + operation + " ";
  for (std::string line; std::getline(in, line);)
    if (operation.empty() || line.find(suffix) != std::string::npos) ++n;
  return n;
}

CupsServer::~CupsServer() {
  std::string cmd = std::string(HALD_SCRIPTS_DIR) + "/cups-server stop " + folder_;
  std::system(cmd.c_str());
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace testutil
