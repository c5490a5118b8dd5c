#pragma once
// Takes in update packages from the administration console on the update pipe
// "\\.\pipe\ZelSrvComUpdate": answers version queries, stores one package per run of the service,
// unpacks it into a fresh private folder, starts the updater from there and stops the service so
// that the updater can replace its files. A package that cannot be unpacked is removed with
// whatever was unpacked of it, and the service goes on running.
//
// The channel makes the service run a program it receives, so it is guarded: the local socket is
// open to root and one administrators' group only (and each peer's credentials are checked again);
// consoles on other hosts come through a TCP gateway that is off unless configured and lets a peer
// in only after it has proven the site key.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/pipes/NamedPipe.h"
#include "service/kit/KitTypes.h"
#include "service/pipes/CNamedPipeServer.h"

enum UpdateCommand : DWORD { UpdateQuery = 0, UpdateBegin = 1, UpdateData = 2, UpdateEnd = 3 };

// One message on the update pipe, little-endian: command, number of data bytes, the data.
struct UpdatePipeRecord {
  static constexpr DWORD kHeaderSize = 8;
  static constexpr DWORD kBufferSize = 1088;
  DWORD command = 0;
  DWORD length = 0;
  const BYTE* data = nullptr;  // into the buffer the record was read from
};

// How the service stops itself after an update; tests give a fake.
class ServiceStopper {
 public:
  virtual ~ServiceStopper() = default;
  virtual void StopService(const char* name) = 0;
};

// Asks the service control manager of this computer.
class ServiceControlStopper : public ServiceStopper {
 public:
  void StopService(const char* name) override;
};

struct UpdateReceiverConfig {
  // Besides root, members of this group may use the local pipe. No such group: root only.
  std::string adminGroup = "haldadmin";
  // Where the private folders of packages are made (empty: $TMPDIR, else /tmp).
  std::string tempFolder;
  // The updater: a relative name is a program in the unpacked folder.
  std::string updaterProgram = "Relaydock";
  // The remote gateway: off while no address is given.
  std::vector<std::string> remoteAddresses;
  std::uint16_t remotePort = 48105;
  // Places of the remote gateway, how many one peer address may hold, and how long a peer has
  // for its whole handshake (naming the pipe and proving the key).
  std::size_t remoteMaxConnections = 4;
  std::size_t remoteMaxPerAddress = 2;
  DWORD remoteHandshakeTimeoutMs = 5000;
  std::string siteKeyFile = "/etc/haldsvc/site.key";
  // Limits on what one package may bring.
  std::uint64_t maxPackageBytes = 256ull << 20;
  std::uint64_t maxUnpackedBytes = 1ull << 30;
  std::uint32_t maxEntries = 10000;
};

class CUpdateReceiver : public CNamedPipeServer {
 public:
  static constexpr const char* kPipeName = "\\\\.\\pipe\\ZelSrvComUpdate";
  static constexpr const char* kServiceName = "Haldsvc";

  explicit CUpdateReceiver(UpdateReceiverConfig config = {}, std::shared_ptr<ServiceStopper> stopper = nullptr);
  ~CUpdateReceiver() override;

  // Starts the remote gateway when addresses are configured: 0, or why it could not (the site key
  // unreadable or too open: 5; the port taken: its error).
  DWORD StartRemote();
  void StopRemote();
  std::uint16_t RemotePort() const;

  void OnConnection(CPipeConnection& connection) override;

  // "<major>.<minor>.<build>.<revision>,english" of this program.
  static CString VersionAnswer();
  // Parses one message; false when it is shorter than the header.
  static bool ParseRecord(const BYTE* message, DWORD size, UpdatePipeRecord& record);

  // Unpacks and starts the updater; false (and the package, its unpacked files and its private
  // folder removed) when the package was refused.
  bool InstallUpdate(const CString& package);
  void StopOwnService();

 protected:
  platform::pipes::PipeListener::Access PipeAccess() const override;

 private:
  bool PeerAllowed(const CPipeConnection& connection) const;
  std::string TempRoot() const;

  UpdateReceiverConfig m_config;
  std::shared_ptr<ServiceStopper> m_stopper;
  gid_t m_adminGid = static_cast<gid_t>(-1);
  // One transfer at a time, and one update installed per run of the service: a transfer that
  // breaks off or whose package is refused leaves the run's update free for the next one.
  std::atomic<bool> m_transferBusy{false};
  std::atomic<bool> m_installed{false};
  std::unique_ptr<platform::pipes::PipeGateway> m_gateway;
};
