#pragma once
// The print servers page: the servers of [PrintServers] with the state of the print-control
// service on each and their Master flag; start, stop and restart the service, and Master on and
// off for the selected servers. Service states are asked off the UI thread, each with a time-out,
// so a server that does not answer shows "Not Installed" and never holds up the console.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "console/servers/CListPageBase.h"
#include "console/servers/ServerServiceControl.h"

class ServiceTasks;

class CServersPage : public CListPageBase {
  Q_OBJECT

 public:
  static constexpr int IDD = 187;
  static constexpr int IDC_LIST = 1047;
  static constexpr int ID_START_SERVICE = 32827;
  static constexpr int ID_STOP_SERVICE = 32828;
  static constexpr int ID_RESTART_SERVICE = 32930;
  static constexpr int ID_MASTER_ON = 32829;
  static constexpr int ID_MASTER_OFF = 32833;
  static constexpr const char* kServiceName = "Haldsvc";
  // The state of a row whose server has not answered yet.
  static constexpr int kStateAsking = -1000;

  struct ServerRow {
    std::string name;
    bool master = false;
    int state = kStateAsking;
  };
  struct Timing {
    console::ServiceWaits waits;
    std::chrono::milliseconds queryDeadline{22000};
    std::chrono::milliseconds controlDeadline{90000};
  };

  CServersPage();
  ~CServersPage() override;

  // "Running", "Stopped", "Not Installed" or "Unknown" for a service state.
  static QString StateText(int state);

  // Where the service controls come from (tests give fakes) and how long they may take.
  void SetControlFactory(console::ServiceControlFactory factory) { m_factory = std::move(factory); }
  void SetTiming(const Timing& timing) { m_timing = timing; }

  void Reload() override;
  void RefreshDetails() override;
  const ServerRow* RowAt(int row) const;
  int RowCount() const;
  // Service calls whose answers are still awaited.
  int PendingCalls() const;

  void OnStartService();
  void OnStopService();
  void OnRestartService();
  void SetMaster(bool on);

 signals:
  // A reload's rows have all answered, or a control's refresh has been asked for.
  void statesSettled();

 protected:
  void BuildPane() override;
  std::vector<MenuItem> ContextItems() const override;

 private:
  enum class Control { Start, Stop, Restart };
  void RunControl(Control control);
  void SettleCheck();

  std::vector<std::unique_ptr<ServerRow>> m_rows;
  console::ServiceControlFactory m_factory;
  Timing m_timing;
  std::unique_ptr<ServiceTasks> m_tasks;
  unsigned m_generation = 0;
};
