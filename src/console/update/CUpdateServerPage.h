#pragma once
// The one page of the "Automatic Update" sheet. When it first shows it asks every print server's
// service, over its update pipe, which version and language it runs, asks the update endpoint
// whether a newer service package exists for each distinct version and language, and then the
// same for the console itself. The administrator can send the newer package to the selected
// servers (downloaded once per address, then streamed to each server's service) or update the
// console. Network and pipe work runs on worker threads that post their results to the page.
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/flex/CNSFlexPropertyPage.h"
#include "console/update/InternetSession.h"
#include "console/update/UpdateRecord.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class CUpdateProgressDlg;

struct UpdatePageOptions {
  // The database whose [PrintServers] rows name the servers.
  std::string connect = "ODBC;DSN=Varnholt";
  // The update endpoint; empty: the build's setting HALDCON_UPDATE_URL.
  std::string endpoint;
  // A worker waits this long before it starts, so that its progress dialog is seen.
  int workerDelayMs = 500;
  // After a distribution the list is queried again after this long.
  int requeryDelayMs = 20000;
  // Where packages and unpacked folders go (empty: $TMPDIR, else /tmp).
  std::string tempFolder;
  // The console's own folder, passed to the updater (empty: the program's folder).
  std::string consoleFolder;
};

class CUpdateServerPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 211;
  static constexpr int IDC_LIST = 1093;
  static constexpr int IDC_UPDATE_ADMIN = 1094;
  static constexpr int IDC_UPDATE_SERVERS = 1095;
  static constexpr int IDC_INFO = 1126;
  static constexpr int IDC_CONSOLE_VERSION = 1127;
  static constexpr int IDC_CONSOLE_STATUS = 1128;
  enum Column { kServer, kVersion, kStatus };

  explicit CUpdateServerPage(UpdatePageOptions options = {}, QWidget* parent = nullptr);
  // Cancels the status thread and waits for it: it gives up a server's answer at once, so closing
  // never waits on the network.
  ~CUpdateServerPage() override;

  void OnInitDialog() override;

  // Asks one server's service for its version and language; false (with the error number when
  // the pipe failed) when it gave no usable answer. Once `cancel` is set, the question is given up
  // at once (1223), whatever the server does.
  static bool QueryServerUpdateInfo(const std::string& server, std::string& version, std::string& language,
                                    unsigned long* error = nullptr, const std::atomic<bool>* cancel = nullptr);
  // Streams the package to the server's service: begin, data blocks of at most 1024 bytes (the
  // last shorter, possibly empty), end. False with the error number on any failure or cancel.
  static bool SendUpdateToServer(const std::string& server, const std::string& file, update::ProgressSink* progress,
                                 unsigned long* error = nullptr);
  bool DownloadFile(const std::string& address, const std::string& file, update::ProgressSink* progress) const;
  std::string MakeTempUpdateName() const;

  void StartServerQuery();
  void OnUpdateServers();
  void OnUpdateAdministrator();

  bool IsBusy() const { return m_busy; }
  bool QueryRunning() const { return m_statusThread != nullptr; }
  QTreeWidget* List() const { return m_list; }
  const update::UpdatePairs& Pairs() const { return m_pairs; }

  // What ends the console once its updater runs; tests replace it (null restores the default,
  // which quits the application).
  static void SetQuitHandler(std::function<void()> quit);
  // Tests see each progress dialog as it is about to run.
  static void SetProgressObserver(std::function<void(CUpdateProgressDlg&)> observer);

 signals:
  void queryEnded();
  void distributionEnded();

 private:
  struct ServerRow {
    std::string server;
    std::string version;
    int index = -1;
    unsigned long error = 0;
  };
  void EnumServerStatusThread();
  void Post(std::function<void()> message);
  void OnServerRow(const ServerRow& row);
  void OnPairStatus(int index);
  void OnServersAnswered();
  void OnQueryEnded();
  void EvaluateServersButton();
  void FitColumns();
  void RunWithProgress(const std::function<void(CUpdateProgressDlg&)>& work);

  UpdatePageOptions m_options;
  update::InternetSession m_internet;
  update::UpdatePairs m_pairs;
  QTreeWidget* m_list;
  QPushButton* m_updateServers;
  QPushButton* m_updateAdmin;
  QLabel* m_info;
  QLabel* m_consoleVersion;
  QLabel* m_consoleStatus;
  QTimer* m_requery;
  int m_statusWidth = 200;
  bool m_busy = false;
  bool m_working = false;  // a distribution or the console's update runs
  std::atomic<bool> m_cancel{false};
  std::unique_ptr<std::thread> m_statusThread;
  // The console's download address and status, written by the status thread under the lock.
  std::mutex m_lock;
  std::string m_consoleAddress;
  std::string m_consoleStatusText;
};
