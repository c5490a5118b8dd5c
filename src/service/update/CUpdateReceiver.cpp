#include "service/update/CUpdateReceiver.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/archive/Unzip.h"
#include "platform/pipes/SiteKey.h"
#include "platform/svcctl/ServiceControl.h"
#include "platform/win32/Detached.h"
#include "platform/win32/FileIo.h"
#include "service/kit/DebugLog.h"

extern char** environ;

namespace {

DWORD Le32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

// The package of one transfer: a file made with mkstemp inside a private folder of its own made
// with mkdtemp (mode 0700). Unless handed over, both go when the transfer ends.
class PackageFile {
 public:
  ~PackageFile() {
    if (m_fd >= 0) close(m_fd);
    if (!m_path.empty()) unlink(m_path.c_str());
    if (!m_folder.empty()) rmdir(m_folder.c_str());
  }
  bool open() const { return m_fd >= 0; }
  bool Create(const std::string& root, std::uint64_t cap) {
    std::string folder = root + "/zelupdateXXXXXX";
    if (!mkdtemp(folder.data())) return false;
    m_folder = folder;
    std::string path = m_folder + "/zelupdateXXXXXX";
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return false;
    m_path = path;
    m_fd = fd;
    m_cap = cap;
    return true;
  }
  bool Append(const BYTE* data, DWORD size) {
    if (m_size + size > m_cap) return false;
    m_size += size;
    return platform::WriteAll(m_fd, data, size);
  }
  // Closes the file and hands it over; an empty text when it could not be completed.
  std::string Finish() {
    int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) return {};
    std::string path;
    path.swap(m_path);
    m_folder.clear();
    return path;
  }

 private:
  int m_fd = -1;
  std::string m_path, m_folder;
  std::uint64_t m_size = 0, m_cap = 0;
};

}  // namespace

void ServiceControlStopper::StopService(const char* name) {
  using namespace platform::svcctl;
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return;
  if (SC_HANDLE service = OpenService(manager, name, SERVICE_ALL_ACCESS)) {
    ServiceStatus status;
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

CUpdateReceiver::CUpdateReceiver(UpdateReceiverConfig config, std::shared_ptr<ServiceStopper> stopper)
    : m_config(std::move(config)), m_stopper(std::move(stopper)) {
  if (!m_stopper) m_stopper = std::make_shared<ServiceControlStopper>();
  if (!m_config.adminGroup.empty()) {
    group g{};
    group* found = nullptr;
    std::vector<char> buf(16384);
    if (getgrnam_r(m_config.adminGroup.c_str(), &g, buf.data(), buf.size(), &found) == 0 && found)
      m_adminGid = found->gr_gid;
  }
}

CUpdateReceiver::~CUpdateReceiver() {
  StopRemote();
  Stop();
}

platform::pipes::PipeListener::Access CUpdateReceiver::PipeAccess() const {
  if (m_adminGid == static_cast<gid_t>(-1)) return {0600, static_cast<gid_t>(-1)};
  return {0660, m_adminGid};
}

bool CUpdateReceiver::PeerAllowed(const CPipeConnection& connection) const {
  uid_t uid;
  gid_t gid;
  if (!connection.PeerCredentials(uid, gid)) return false;
  // Our own user covers the remote gateway, which has checked the site key already.
  if (uid == 0 || uid == geteuid()) return true;
  if (m_adminGid == static_cast<gid_t>(-1)) return false;
  if (gid == m_adminGid) return true;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  for (gid_t g : groups)
    if (g == m_adminGid) return true;
  return false;
}

std::string CUpdateReceiver::TempRoot() const {
  if (!m_config.tempFolder.empty()) return m_config.tempFolder;
  if (const char* t = std::getenv("TMPDIR"); t && *t == '/') return t;
  return "/tmp";
}

DWORD CUpdateReceiver::StartRemote() {
  if (m_config.remoteAddresses.empty() || m_gateway) return 0;
  auto key = std::make_shared<platform::pipes::SiteKey>();
  if (DWORD err = key->Load(m_config.siteKeyFile)) {
    DebugLog("  CUpdateReceiver::StartRemote - site key %s not usable, error %u", m_config.siteKeyFile.c_str(), err);
    return err;
  }
  auto gateway = std::make_unique<platform::pipes::PipeGateway>();
  gateway->SetAuthenticator(key);
  platform::pipes::PipePath path;
  platform::pipes::ParsePipePath(kPipeName, path);
  gateway->SetMaxPerAddress(m_config.remoteMaxPerAddress);
  gateway->SetHandshakeTimeout(m_config.remoteHandshakeTimeoutMs);
  if (DWORD err = gateway->Start(m_config.remoteAddresses, m_config.remotePort, {path.name},
                                 m_config.remoteMaxConnections)) {
    DebugLog("  CUpdateReceiver::StartRemote - port %u failed with error %u", m_config.remotePort, err);
    return err;
  }
  m_gateway = std::move(gateway);
  return 0;
}

void CUpdateReceiver::StopRemote() {
  if (m_gateway) m_gateway->Stop();
  m_gateway.reset();
}

std::uint16_t CUpdateReceiver::RemotePort() const { return m_gateway ? m_gateway->port() : 0; }

CString CUpdateReceiver::VersionAnswer() {
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d,english", HALD_VERSION_MAJOR, HALD_VERSION_MINOR, HALD_VERSION_PATCH,
                HALD_VERSION_TWEAK);
  return text;
}

bool CUpdateReceiver::ParseRecord(const BYTE* message, DWORD size, UpdatePipeRecord& record) {
  if (size < UpdatePipeRecord::kHeaderSize) return false;
  record.command = Le32(message);
  record.length = Le32(message + 4);
  record.data = message + UpdatePipeRecord::kHeaderSize;
  return true;
}

void CUpdateReceiver::OnConnection(CPipeConnection& connection) {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  if (!PeerAllowed(connection)) {
    connection.PeerCredentials(uid, gid);
    DebugLog("  CUpdateReceiver::OnConnection - refused user %d", static_cast<int>(uid));
    return;
  }
  PackageFile package;  // a transfer that does not reach its end leaves nothing behind
  // The transfer this connection holds is given back when it ends without an update.
  bool holding = false;
  struct Release {
    std::atomic<bool>& busy;
    bool& holding;
    ~Release() {
      if (holding) busy = false;
    }
  } release{m_transferBusy, holding};
  BYTE buffer[UpdatePipeRecord::kBufferSize];
  for (;;) {
    DWORD size;
    try {
      size = connection.Read(buffer, sizeof buffer);
    } catch (DWORD) {
      return;  // broken, closed, or a message longer than a record can be
    }
    UpdatePipeRecord record;
    if (size == 0 || !ParseRecord(buffer, size, record)) return;
    if (record.command == UpdateQuery) {
      CString answer = VersionAnswer();
      connection.Write(answer.c_str(), static_cast<DWORD>(answer.size() + 1));
      continue;
    }
    if (record.command > UpdateEnd) continue;
    // The data bytes are written to the package only as far as they were received.
    if (record.length != size - UpdatePipeRecord::kHeaderSize) {
      DebugLog("  CUpdateReceiver::OnConnection - record of %u bytes claims %u data bytes", size, record.length);
      return;
    }
    if (record.command == UpdateBegin) {
      // One transfer at a time, and none once this run has installed an update.
      if (holding || m_installed) return;
      bool idle = false;
      if (!m_transferBusy.compare_exchange_strong(idle, true)) return;
      holding = true;
      if (m_installed) return;
      if (!package.Create(TempRoot(), m_config.maxPackageBytes) || !package.Append(record.data, record.length)) return;
      continue;
    }
    if (!package.open()) continue;  // data or end without an accepted begin
    if (!package.Append(record.data, record.length)) return;
    if (record.command == UpdateEnd) {
      std::string path = package.Finish();
      connection.Disconnect();
      if (path.empty() || !InstallUpdate(path)) {
        // Refused: nothing is left of it, and the service goes on, ready for a good package.
        DebugLog("  CUpdateReceiver::OnConnection - package refused, service not stopped");
        return;
      }
      m_installed = true;
      StopOwnService();
      return;
    }
  }
}

bool CUpdateReceiver::InstallUpdate(const CString& package) {
  auto slash = package.rfind('/');
  const std::string privateFolder = slash == std::string::npos ? std::string(".") : package.substr(0, slash);
  std::string folder = privateFolder + "/zelupdateXXXXXX";
  // A refused package goes at once with all that was unpacked of it (a bomb must not fill the
  // disk), and its private folder with it when nothing else is there.
  auto discard = [&](bool unpacked) {
    std::error_code ec;
    if (unpacked) std::filesystem::remove_all(folder, ec);
    unlink(package.c_str());
    rmdir(privateFolder.c_str());
  };
  if (!mkdtemp(folder.data())) {
    discard(false);
    return false;
  }
  if (!platform::UnzipPackage(package, folder, {m_config.maxEntries, m_config.maxUnpackedBytes})) {
    DebugLog("  CUpdateReceiver::InstallUpdate - unpacking %s failed", package.c_str());
    discard(true);
    return false;
  }
  unlink(package.c_str());

  std::string program = m_config.updaterProgram;
  if (program.empty() || program.front() != '/') {
    program = folder + "/" + program;
    // Packages made elsewhere may not carry the execute bit.
    struct stat st {};
    if (lstat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode)) chmod(program.c_str(), st.st_mode | S_IXUSR);
  }
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  std::string pid = std::to_string(getpid());
  // Its own session: the updater outlives the service it replaces.
  const int rc = platform::StartDetached({program, pid, folder, cwd}, folder);
  if (rc != 0) {
    // Without its updater the package cannot be installed: the service must not stop for it.
    DebugLog("  CUpdateReceiver::InstallUpdate - starting %s failed: %s", program.c_str(), std::strerror(rc));
    discard(true);
    return false;
  }
  return true;
}

// Under the name the service runs as (one installed under another name is told so by its service
// manager), else the program's own.
void CUpdateReceiver::StopOwnService() {
  const char* own = std::getenv("HALD_SERVICE_NAME");
  m_stopper->StopService(own && *own ? own : kServiceName);
}
