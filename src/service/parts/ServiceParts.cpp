/*
 * Connects the settings to the running parts of the service: the update receiver, the pipe server
 * for the workstations and the print monitor manager. Starting the monitor sets up the spooler
 * backend, then the pipe server, then the manager, whose handlers get decision objects that point
 * back at the pipe server. Teardown therefore stops the pipe server first but frees it last. A
 * stop request may come from another thread while the manager is starting, so the manager pointer
 * is made and released under a mutex.
 */
#include "service/parts/ServiceParts.h"

#include <mutex>

#include "platform/pipes/Mailslot.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/spooler/CupsSpooler.h"
#include "service/clientreq/CZelPipeServer.h"
#include "service/counter/PrintedPages.h"
#include "service/decide/CJobDecisions.h"
#include "service/kit/DebugLog.h"
#include "service/monitor/CPrintMonitorManager.h"
#include "service/parts/ServiceConfig.h"
#include "service/update/CUpdateReceiver.h"

namespace {

class ProgramServiceParts : public IServiceParts {
 public:
  // The warnings are logged at once and also kept, so that CheckSettings can report them later.
  ProgramServiceParts() {
    config_ = ServiceConfig::Load(ServiceConfig::DefaultPath(), &warnings_);
    for (const auto& w : warnings_) DebugLog("  ServiceParts - %s", w.c_str());
  }

  std::vector<Problem> CheckSettings() override {
    std::vector<Problem> problems;
    for (const auto& w : warnings_) problems.push_back({w, false});
    // Without its spool files no job can be counted: every job would print free.
    if (!platform::spooler::GetBackend()) {
      std::string why = ServiceConfig::SpoolFolderProblem(config_.cupsRequestRoot);
      if (!why.empty()) problems.push_back({why, true});
    }
    return problems;
  }

  std::string MonitorStartFailure() override {
    if (!manager_ || manager_->StartError() == 0) return {};
    return "The spooler does not let this service hold its print queues (access denied): run haldsvc as root, "
           "or as a member of CUPS's SystemGroup that may read " + config_.cupsRequestRoot + ".";
  }

  void RescanPrinters() override {
    if (manager_) manager_->Rescan();
  }
  // Both calls do nothing when their part is already gone, so an earlier explicit shutdown does no
  // harm.
  ~ProgramServiceParts() override {
    DestroyMonitorManager();
    StopUpdateReceiver();
  }

  void StartUpdateReceiver() override {
    UpdateReceiverConfig u;
    u.adminGroup = config_.updateAdminGroup;
    u.remoteAddresses = config_.updateRemoteAddresses;
    u.remotePort = config_.updateRemotePort;
    u.siteKeyFile = config_.siteKeyFile;
    receiver_ = std::make_unique<CUpdateReceiver>(u);
    // A failure here is logged and not passed on, and the remote channel below is still tried.
    try {
      receiver_->Start(CUpdateReceiver::kPipeName);
    } catch (...) {
      DebugLog("ERROR: ServiceParts - the update receiver could not start");
    }
    if (DWORD err = receiver_->StartRemote()) DebugLog("ERROR: ServiceParts - remote update channel: %lu", (unsigned long)err);
  }

  // Returns early without a receiver, so it can be called before a start or more than once.
  void StopUpdateReceiver() override {
    if (!receiver_) return;
    receiver_->StopRemote();
    receiver_->Stop();
    receiver_.reset();
  }

  // Runs the manager's Start on the calling thread, so it returns only when Start has finished or
  // given up. A backend that is already set is kept.
  void StartMonitorManager(CCriticalSection& decisionLock) override {
    if (!platform::spooler::GetBackend()) {
      platform::spooler::CupsSpooler::Options o;
      o.server = config_.cupsServer;
      o.requestRoot = config_.cupsRequestRoot;
      o.countPages = counter::SpoolerPageCount;
      platform::spooler::SetBackend(std::make_shared<platform::spooler::CupsSpooler>(o));
    }
    StartPipeServer();
    CPrintMonitorManager* manager;
    {
      std::lock_guard lock(stopMx_);
      manager_ = std::make_unique<CPrintMonitorManager>();
      // A stop that came before the manager existed is handed on here; otherwise Start could go on
      // waiting for the database.
      if (stopRequested_) manager_->RequestStop();
      manager = manager_.get();
    }
    // Both callbacks are installed before Start, because Start is what creates the handlers that
    // use them.
    manager->SetHandlerGoing([this](CJobTrapHandler& handler) {
      if (pipeServer_) pipeServer_->ForgetHandler(handler);
    });
    // Each call makes a separate decision object. It receives a bare pointer to the pipe server,
    // which must therefore outlive the handlers.
    manager->SetDecisionsFactory([this](CPrinterJobTrap&) {
      auto decisions = std::make_shared<CJobDecisions>();
      decisions->SetClientRequestService(pipeServer_.get());
      decisions->SetPopupSink(popups_);
      decisions->SetUncountableJobs(config_.uncountableJobs);
      return decisions;
    });
    // Called without holding stopMx_: Start can wait a long time for the database, and RequestStop
    // needs that mutex to end the wait.
    manager->Start(&decisionLock);
  }

  void RequestStop() override {
    std::lock_guard lock(stopMx_);
    // Stays set for the life of this object, so a manager made later is told to stop at once.
    stopRequested_ = true;
    if (manager_) manager_->RequestStop();
  }

  // The pipe server goes first, so that no reply reaches a handler that is going away.
  void DestroyMonitorManager() override {
    if (pipeServer_) pipeServer_->StopServer();
    if (manager_) {
      manager_->RequestStop();
      // The pipe server forgets each handler while the handlers still exist; after the manager is
      // destroyed the references would dangle.
      if (pipeServer_)
        for (auto& handler : manager_->m_printTrapHandlers) pipeServer_->ForgetHandler(*handler);
      // The pointer is moved out under the lock, but the manager is destroyed at the end of the
      // outer block, after the lock is released. A stop request from another thread then finds a
      // null pointer instead of waiting for the whole teardown.
      std::unique_ptr<CPrintMonitorManager> gone;
      {
        std::lock_guard lock(stopMx_);
        gone = std::move(manager_);
      }
    }
    // Freed only now, because the decision objects of the handlers held a bare pointer to it until
    // the manager was gone.
    pipeServer_.reset();
  }

  void QueryMfpAllHandlers() override {
    // Reads the manager without the mutex, so this belongs on the thread that starts and destroys
    // it.
    if (!manager_) return;
    for (auto& handler : manager_->m_printTrapHandlers) handler->PostQueryMFP();
  }

 private:
  // Pop-ups of the decisions go to the owner's workstation through the pipe server.
  class PopupSink : public IPopupSink {
   public:
    // Keeps the owner rather than the pipe server, because this sink is made before the pipe
    // server and remains after it. A pop-up that comes while there is none is dropped.
    explicit PopupSink(ProgramServiceParts* parts) : parts_(parts) {}
    void PostPopup(const CString& host, const CString& user, const CString& text) override {
      if (parts_->pipeServer_) parts_->pipeServer_->PostPopup(host, user, text);
    }

   private:
    ProgramServiceParts* parts_;
  };

  void StartPipeServer() {
    ZelPipeOptions o;
    o.clientTcpPort = config_.clientTcpPort;
    o.replyTcpPort = config_.replyTcpPort;
    o.replyBindAddress = config_.replyBindAddress;
    o.serverMailslotPort = config_.serverMailslotPort;
    o.clientMailslotPort = config_.clientMailslotPort;
    o.messengerCommand = config_.messengerCommand;
    o.peerGatewayAddresses = config_.peerGatewayAddresses;
    o.peerGatewayPort = config_.pipeGatewayPort;
    // The gateway port and the mailslot settings belong to the pipe layer, not to the server
    // object, and are put in place before the server starts its threads.
    platform::pipes::SetGatewayPort(config_.pipeGatewayPort);
    platform::pipes::SetMailslotBindAddress(config_.mailslotBindAddress);
    if (!config_.announcementTargets.empty()) platform::pipes::SetAnnouncementTargets(config_.announcementTargets);
    pipeServer_ = std::make_unique<CZelPipeServer>(o);
    // If starting throws, the error is logged, the server object is kept and StartMonitorManager
    // goes on to the printers.
    try {
      pipeServer_->StartServer();
      pipeServer_->StartBroadcastThreads();
    } catch (...) {
      DebugLog("ERROR: ServiceParts - the peer pipe server could not start");
    }
  }

  ServiceConfig config_;
  std::vector<std::string> warnings_;
  std::shared_ptr<IPopupSink> popups_ = std::make_shared<PopupSink>(this);
  std::unique_ptr<CZelPipeServer> pipeServer_;
  std::unique_ptr<CUpdateReceiver> receiver_;
  // Guards manager_ against a stop request from another thread while it is made or destroyed.
  std::mutex stopMx_;
  bool stopRequested_ = false;
  std::unique_ptr<CPrintMonitorManager> manager_;
};

}  // namespace

std::unique_ptr<IServiceParts> MakeProgramServiceParts() { return std::make_unique<ProgramServiceParts>(); }
