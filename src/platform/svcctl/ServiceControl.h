#pragma once
// The service control manager as the service and its installer use it, on Linux.
//
// Two back ends. Where systemd runs (/run/systemd/system exists), a service is a systemd unit:
// installing writes the unit (Type=notify, after cups.service, Restart=on-failure), starting and
// stopping go through systemctl, and the service reports its states with sd_notify. Elsewhere
// (containers, CI) our own supervisor does the job: installing records the service in the
// registry, starting runs the program detached, the running service holds a pid lock and writes a
// status file, and stopping asks it through its control socket, then with SIGTERM.
// Errors are the Win32 numbers callers compare: 1055 service database locked, 1056 already running,
// 1059 circular dependency, 1060 no such service, 1062 not running, 1063 not started as a service,
// 1073 already installed, 1078 display name taken.
//
// Both back ends record every installed service in the registry (its key under
// SYSTEM\CurrentControlSet\Services with the display name, program path, start type, service type,
// error control and dependencies); enumeration, dependents and name lookups read that record.
// Dependencies are recorded and reported, not enforced: starting a service does not start them.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Win32Error.h"

namespace platform::svcctl {

using platform::DWORD;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 4;

constexpr DWORD SERVICE_KERNEL_DRIVER = 0x1;
constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x2;
constexpr DWORD SERVICE_DRIVER = 0xB;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_WIN32 = 0x30;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;
// A configuration field that a change leaves as it is.
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

// Which services an enumeration lists: those not stopped, those stopped, or all.
constexpr DWORD SERVICE_ACTIVE = 1;
constexpr DWORD SERVICE_INACTIVE = 2;
constexpr DWORD SERVICE_STATE_ALL = 3;

constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_DATABASE_LOCKED = 1055;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_CIRCULAR_DEPENDENCY = 1059;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr DWORD ERROR_INVALID_SERVICE_LOCK = 1071;
constexpr DWORD ERROR_DUPLICATE_SERVICE_NAME = 1078;

struct ServiceStatus {
  DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD currentState = SERVICE_STOPPED;
  DWORD controlsAccepted = 0;
  DWORD win32ExitCode = 0;
  DWORD serviceSpecificExitCode = 0;
  DWORD checkPoint = 0;
  DWORD waitHint = 0;
};

struct ServiceConfig {
  std::string name, displayName, binaryPath;
  DWORD startType = SERVICE_AUTO_START;
  std::vector<std::string> dependencies;
  DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
};

// One service of an enumeration: its key name, display name and current status.
struct EnumServiceStatus {
  std::string serviceName, displayName;
  ServiceStatus status;
};

struct LockStatus {
  bool isLocked = false;
  std::string owner;   // the account that holds the lock
  DWORD duration = 0;  // seconds it has been held
};

struct ScObject;
using SC_HANDLE = ScObject*;
struct StatusObject;
using SERVICE_STATUS_HANDLE = StatusObject*;
struct LockObject;
using SC_LOCK = LockObject*;

enum class Backend { Systemd, Supervisor };
// systemd when it runs this machine, unless HALD_SVCCTL=supervisor says otherwise.
Backend ActiveBackend();
// Folder of the supervisor's pid locks, status files and control sockets (default /run/haldsvc,
// or $HALD_SVCCTL_DIR). Also where systemd units are written: $HALD_SYSTEMD_UNIT_DIR or
// /etc/systemd/system.
std::string StateFolder();
// The unit file written for a service.
std::string SystemdUnitText(const ServiceConfig& config);

DWORD GetLastError();
// The words that came with the last failure on this thread (what systemctl said when it refused a
// start); empty when there were none.
std::string GetLastErrorText();

// --- the manager side ---
SC_HANDLE OpenSCManager(const char* machine, const char* database, DWORD access);
SC_HANDLE CreateService(SC_HANDLE manager, const char* name, const char* displayName, DWORD access, DWORD type,
                        DWORD startType, DWORD errorControl, const char* binaryPath,
                        const std::vector<std::string>& dependencies = {});
SC_HANDLE OpenService(SC_HANDLE manager, const char* name, DWORD access);
bool DeleteService(SC_HANDLE service);
// argv holds the start parameters only; the service's entry routine receives its name first and
// then these, as on Windows. Under the supervisor they reach the program through its environment;
// under systemd, which cannot hand a unit arguments, a start with parameters fails with 50.
bool StartService(SC_HANDLE service, DWORD argc, const char** argv);
bool ControlService(SC_HANDLE service, DWORD control, ServiceStatus* status);
bool QueryServiceStatus(SC_HANDLE service, ServiceStatus* status);
// The service's own words on its state (SetServiceStatusText), kept after it has ended; empty when
// it said nothing.
bool QueryServiceStatusText(SC_HANDLE service, std::string* text);
bool QueryServiceConfig(SC_HANDLE service, ServiceConfig* config);
bool CloseServiceHandle(SC_HANDLE handle);

// The recorded services of the given type mask and state (SERVICE_ACTIVE, SERVICE_INACTIVE,
// SERVICE_STATE_ALL), in name order.
bool EnumServicesStatus(SC_HANDLE manager, DWORD type, DWORD state, std::vector<EnumServiceStatus>* services);
// The services that depend on this one, directly or through others, in the order they are to be
// stopped: a service comes before the ones it depends on.
bool EnumDependentServices(SC_HANDLE service, DWORD state, std::vector<EnumServiceStatus>* services);
// Key name to display name and back; names compare without case, 1060 when no service has it.
bool GetServiceDisplayName(SC_HANDLE manager, const char* keyName, std::string* displayName);
bool GetServiceKeyName(SC_HANDLE manager, const char* displayName, std::string* keyName);

// The service database lock: an exclusive flock on ServicesActive.lock in the state folder, whose
// content names the holder and the time it was taken. The lock is released when its handle is
// unlocked or its process ends. systemd has no such lock; under systemd the same file serves, so it
// orders the configuration changes made through this layer, not what systemctl does by itself.
// A second lock while one is held (in this or another process) fails with 1055.
SC_LOCK LockServiceDatabase(SC_HANDLE manager);
bool UnlockServiceDatabase(SC_LOCK lock);
bool QueryServiceLockStatus(SC_HANDLE manager, LockStatus* status);

// Changes the recorded configuration; SERVICE_NO_CHANGE or a null pointer leaves a field alone, an
// empty dependency list removes all. Under systemd a new path or display name rewrites the unit and
// the start type enables (automatic) or disables it. Load-order groups, tags and service accounts do
// not exist here: asking for one fails with 50 and changes nothing. The caller takes the database
// lock around the change.
bool ChangeServiceConfig(SC_HANDLE service, DWORD type, DWORD startType, DWORD errorControl, const char* binaryPath,
                         const char* loadOrderGroup, DWORD* tagId, const std::vector<std::string>* dependencies,
                         const char* serviceStartName, const char* password, const char* displayName);

// --- the service side ---
using ServiceMainFn = void (*)(DWORD argc, char** argv);
using HandlerFn = void (*)(DWORD control);
struct ServiceTableEntry {
  const char* name;
  ServiceMainFn proc;
};
// Runs the service: its main routine on a thread of its own, controls to the registered handler on
// this thread, until the service reports it has stopped. Fails with 1063 when this process was not
// started by the service manager. The process runs one service, under the name the manager started
// it with (HALD_SERVICE_NAME, which the supervisor and the systemd unit set), whatever name the
// table gives; the main routine gets that name as argv[0], then the start parameters.
bool StartServiceCtrlDispatcher(const ServiceTableEntry* table);
// As for a Windows service that runs in a process of its own, the name is not checked: the handler
// belongs to the process's one service. Fails with 1060 outside a running dispatcher.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* name, HandlerFn handler);
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const ServiceStatus* status);
// One line of the service's own words on its state ("waiting for the database", why it stopped),
// which the manager shows beside the state: systemd's status text, or the supervisor's status file.
bool SetServiceStatusText(SERVICE_STATUS_HANDLE handle, const std::string& text);

}  // namespace platform::svcctl
