#pragma once
// The parts of the service that its main thread starts and stops but that live elsewhere: the
// update receiver, the printer monitor manager (printers, job handlers, peer pipe, TCP listener,
// mailslots) and the multifunction-printer download each job handler runs. Each part fills its
// hook; an unfilled hook does nothing.
#include <memory>
#include <string>
#include <vector>

#include "db/CScopedDbLock.h"

class IServiceParts {
 public:
  struct Problem {
    std::string text;
    bool fatal = false;  // the service cannot do its work and does not start
  };

  virtual ~IServiceParts() = default;
  // Problems of the service's own settings, looked for before anything starts.
  virtual std::vector<Problem> CheckSettings() { return {}; }
  // Starts the update receiver on "\\.\pipe\ZelSrvComUpdate".
  virtual void StartUpdateReceiver() {}
  // Stops it; called when the service object goes away.
  virtual void StopUpdateReceiver() {}
  // Builds and starts the printer monitor manager; every job handler gets `decisionLock`.
  virtual void StartMonitorManager(CCriticalSection& decisionLock) { (void)decisionLock; }
  // Why the monitor manager could not watch the printers at all (the spooler refuses this
  // service the right to hold queues); empty when it could.
  virtual std::string MonitorStartFailure() { return {}; }
  // Looks at the spooler's printers again: one added since the start is watched from now on.
  virtual void RescanPrinters() {}
  // Called from any thread when the service is asked to stop: a start that waits (the monitor
  // manager retrying its database) gives up, now or as soon as it begins.
  virtual void RequestStop() {}
  // Destroys the monitor manager: job handlers, then printer monitors, then the pipe server.
  virtual void DestroyMonitorManager() {}
  // Asks every job handler, in the order they were made, for its printer's log download, and
  // returns when the last one has finished.
  virtual void QueryMfpAllHandlers() {}
};

// The parts the service program runs with.
std::unique_ptr<IServiceParts> MakeServiceParts();
