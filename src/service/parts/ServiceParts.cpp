#include "service/parts/ServiceParts.h"

#include "platform/spooler/CupsSpooler.h"
#include "service/decide/CJobDecisions.h"
#include "service/kit/DebugLog.h"
#include "service/monitor/CPrintMonitorManager.h"
#include "service/parts/ServiceConfig.h"
#include "service/update/CUpdateReceiver.h"

namespace {

class ProgramServiceParts : public IServiceParts {
 public:
  ProgramServiceParts() {
    std::vector<std::string> warnings;
    config_ = ServiceConfig::Load(ServiceConfig::DefaultPath(), &warnings);
    for (const auto& w : warnings) DebugLog("  ServiceParts - %s", w.c_str());
  }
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
    try {
      receiver_->Start(CUpdateReceiver::kPipeName);
    } catch (...) {
      DebugLog("ERROR: ServiceParts - the update receiver could not start");
    }
    if (DWORD err = receiver_->StartRemote()) DebugLog("ERROR: ServiceParts - remote update channel: %lu", (unsigned long)err);
  }

  void StopUpdateReceiver() override {
    if (!receiver_) return;
    receiver_->StopRemote();
    receiver_->Stop();
    receiver_.reset();
  }

  void StartMonitorManager(CCriticalSection& decisionLock) override {
    if (!platform::spooler::GetBackend()) {
      platform::spooler::CupsSpooler::Options o;
      o.server = config_.cupsServer;
      o.requestRoot = config_.cupsRequestRoot;
      platform::spooler::SetBackend(std::make_shared<platform::spooler::CupsSpooler>(o));
    }
    manager_ = std::make_unique<CPrintMonitorManager>();
    manager_->SetDecisionsFactory([](CPrinterJobTrap&) { return std::make_shared<CJobDecisions>(); });
    manager_->Start(&decisionLock);
  }

  void DestroyMonitorManager() override {
    if (!manager_) return;
    manager_->RequestStop();
    manager_.reset();
  }

  void QueryMfpAllHandlers() override {
    if (!manager_) return;
    for (auto& handler : manager_->m_printTrapHandlers) handler->PostQueryMFP();
  }

 private:
  ServiceConfig config_;
  std::unique_ptr<CUpdateReceiver> receiver_;
  std::unique_ptr<CPrintMonitorManager> manager_;
};

}  // namespace

std::unique_ptr<IServiceParts> MakeProgramServiceParts() { return std::make_unique<ProgramServiceParts>(); }
