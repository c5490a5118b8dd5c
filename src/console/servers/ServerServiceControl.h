#pragma once
// Control of the print-control service on one print server, as the print servers page needs it:
// query its state, start it, stop it. Answers keep the service manager's numbers (state 4
// running, 1 stopped, ...; -1 when there is no such service or the server cannot be reached;
// Win32 error codes for a failed start or stop), so the page's texts do not depend on how the
// server was reached.
//
// This computer's own name goes to the svcctl layer (systemd or our supervisor, whichever
// `haldsvc install` registered the service with). Any other server is reached over SSH: the
// OpenSSH client in batch mode runs the service program's verbs there ("status", "start",
// "stop"), with a connect time-out and a time-out for the whole command. Every call blocks, so
// the page makes them off the UI thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Win32Error.h"

namespace console {

using platform::DWORD;

// The state for a server whose service cannot be opened or asked.
constexpr int kServiceNotInstalled = -1;
// An answer that did not come within its time-out.
constexpr DWORD kErrorServiceRequestTimeout = 1053;
// The server cannot be reached (the remote control channel failed).
constexpr DWORD kErrorServerUnavailable = 1722;
// A server or service name that cannot be passed on safely.
constexpr DWORD kErrorInvalidName = 123;

// What a start or stop came to: 0 or the error code, and the words that came with a failure
// (the service's own reason for ending, the remote program's, ssh's or the service manager's).
struct ControlResult {
  DWORD error = 0;
  std::string reason;
};

class ServerServiceControl {
 public:
  virtual ~ServerServiceControl() = default;
  // The service's current state, or kServiceNotInstalled.
  virtual int Query() = 0;
  // Error 0 when the request was accepted.
  virtual ControlResult Start() = 0;
  virtual ControlResult Stop() = 0;
  // The service's own words on its state, kept after it has ended ("" when it said nothing or
  // cannot be asked), and the code it ended with (0 when none is known).
  virtual std::string StatusText(DWORD* exitCode) = 0;
};

// The service on this computer through the svcctl layer.
class LocalServiceControl : public ServerServiceControl {
 public:
  explicit LocalServiceControl(std::string service) : service_(std::move(service)) {}
  int Query() override;
  ControlResult Start() override;
  ControlResult Stop() override;
  std::string StatusText(DWORD* exitCode) override;

 private:
  std::string service_;
};

// What running a program gave: its exit status, what it wrote (standard output and error), and
// whether it was ended at its time-out or could not be started at all.
struct TransportResult {
  int exitCode = -1;  // -1 when it did not exit by itself
  bool timedOut = false;
  DWORD spawnError = 0;
  std::string output;
};

// Runs a program with arguments (never through a shell) and waits at most `timeout` for it.
class RemoteTransport {
 public:
  virtual ~RemoteTransport() = default;
  virtual TransportResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) = 0;
};

// posix_spawn with standard input from /dev/null and one pipe for output; a program that runs
// past its time-out is ended with its whole process group (SIGTERM, then SIGKILL). At most 64 KiB
// of output are kept.
class SpawnTransport : public RemoteTransport {
 public:
  TransportResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override;
};

struct RemoteSettings {
  std::string sshProgram = "ssh";
  std::string user;                     // empty: ssh's own choice
  std::string remoteCommand = "haldsvc";  // the service program there (may be "sudo -n haldsvc")
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds commandTimeout{20000};

  // From the console profile, section "ServiceControl": "RemoteUser", "RemoteCommand",
  // "ConnectTimeout" and "CommandTimeout" (seconds).
  static RemoteSettings FromProfile();
};

// The service on another computer over SSH.
class SshServiceControl : public ServerServiceControl {
 public:
  SshServiceControl(std::string host, std::string service, RemoteSettings settings,
                    std::shared_ptr<RemoteTransport> transport);
  int Query() override;
  ControlResult Start() override;
  ControlResult Stop() override;
  std::string StatusText(DWORD* exitCode) override;

  // The ssh command line for a verb; empty when the host, user or service name could carry an
  // option or a shell word.
  std::vector<std::string> CommandLine(const std::string& verb) const;

 private:
  ControlResult Control(const std::string& verb);
  // The service program's answer to "status" (empty when none came).
  std::string StatusOutput();

  std::string host_;
  std::string service_;
  RemoteSettings settings_;
  std::shared_ptr<RemoteTransport> transport_;
};

// Whether a [PrintServers] name ("\\NAME" or "NAME") is this computer.
bool IsThisComputer(const std::string& serverName);
// The host name to connect to for a [PrintServers] name (without leading backslashes).
std::string HostOfServer(const std::string& serverName);

// Makes the control for a server: local for this computer, else SSH with the given settings.
// The factory may be called on any thread.
using ServiceControlFactory = std::function<std::unique_ptr<ServerServiceControl>(const std::string& server)>;
ServiceControlFactory DefaultServiceControlFactory(const std::string& service, const RemoteSettings& settings);

// How long a start or stop is followed until the service settles, and how often it is asked.
struct ServiceWaits {
  std::chrono::milliseconds settle{30000};
  std::chrono::milliseconds poll{250};
};

// Starts the service and follows it until it is no longer starting (or the wait ends). A service
// that ended in its start-up failed to start: its exit code (ERROR_SERVICE_SPECIFIC_ERROR when it
// gave none) and its own reason.
ControlResult StartAndSettle(ServerServiceControl& control, const ServiceWaits& waits);
// Stops it and follows it until it has stopped (or the wait ends).
ControlResult StopAndSettle(ServerServiceControl& control, const ServiceWaits& waits);
// Stops the service (a failed stop is not reported), waits until it has stopped, then starts it.
// A service still not stopped at the end of the wait is not started: kErrorServiceRequestTimeout.
ControlResult Restart(ServerServiceControl& control, const ServiceWaits& waits);

// A failed control in the administrator's words: what the code means, "(error N)", and on the
// lines after it the reason that came with it when that says more.
std::string ControlFailureText(const ControlResult& result);

}  // namespace console
