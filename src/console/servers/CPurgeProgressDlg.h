#pragma once
// The job-log purge behind a progress bar (thousandths) with Cancel. The purge runs on a worker
// thread from the moment the dialog is shown; at its end the bar is full and the dialog closes a
// moment later. Cancel (or closing) asks the worker to stop after the row or batch in hand; the
// dialog does not go before its worker has ended.
#include <QDialog>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

class CPurgeProgressDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 204;
  static constexpr int IDC_PROGRESS = 1115;
  static constexpr int IDC_STATUS = 1116;

  CPurgeProgressDlg(std::string connect, std::int64_t cutoff, QWidget* parent = nullptr);
  ~CPurgeProgressDlg() override;

  QProgressBar* Progress() const { return m_progress; }
  QPushButton* CancelButton() const { return m_cancelButton; }
  // What failed, once a purge failed (empty before).
  QLabel* Status() const { return m_status; }
  bool CancelRequested() const { return m_cancel; }
  // Once the worker has ended: the rows it deleted, and how it ended ("done", "cancelled",
  // "failed"; empty while it runs or when it never ran).
  long Deleted() const { return m_deleted; }
  const QString& Outcome() const { return m_outcome; }
  // How long the full bar stays before the dialog closes (one second unless a test sets it).
  static void SetCloseDelayMs(int ms);

 signals:
  // The worker has ended: "done", "cancelled" or "failed".
  void purgeEnded(const QString& how);

 protected:
  void showEvent(QShowEvent* e) override;
  void reject() override;

 private:
  void StartWorker();

  std::string m_connect;
  std::int64_t m_cutoff;
  QProgressBar* m_progress;
  QPushButton* m_cancelButton;
  QLabel* m_status;
  std::atomic<bool> m_cancel{false};
  std::atomic<long> m_deleted{0};
  QString m_outcome;
  std::thread m_worker;
};
