#include "support/CupsServer.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unistd.h>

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
    std::string cmd = std::string(HALD_SCRIPTS_DIR) + "/cups-server start " + tmpl + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      failure = "cupsd did not start; see " + tmpl + "/log";
      return;
    }
    server = std::move(s);
  });
  if (!server && why) *why = failure;
  return server.get();
}

int CupsServer::Run(const std::string& commandLine) const {
  std::string cmd = "CUPS_SERVER='" + socket_ + "' " + commandLine;
  return std::system(cmd.c_str());
}

CupsServer::~CupsServer() {
  std::string cmd = std::string(HALD_SCRIPTS_DIR) + "/cups-server stop " + folder_;
  std::system(cmd.c_str());
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace testutil
