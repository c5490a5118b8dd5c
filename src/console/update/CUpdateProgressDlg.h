#pragma once
// The modal "Automatic update" dialog that shows every download and distribution of the server
// update page. Worker threads drive it: their calls post the values to the dialog's thread, and
// they read its cancel flag at each block. Cancel only raises the flag; the dialog stays until
// its worker closes it.
#include <QDialog>
#include <atomic>
#include <cstdint>

#include "console/update/InternetSession.h"

class QLabel;
class QProgressBar;
class QPushButton;

class CUpdateProgressDlg : public QDialog, public update::ProgressSink {
  Q_OBJECT

 public:
  static constexpr int IDD = 212;
  static constexpr int IDC_PROGRESS = 1124;
  static constexpr int IDC_TEXT = 1125;

  explicit CUpdateProgressDlg(QWidget* parent = nullptr);

  // Safe from any thread.
  void SetText(const QString& text);
  void SetCaption(const QString& caption);
  void SetRange(std::uint64_t upper) override;
  void SetPos(std::uint64_t position) override;
  void Close();
  bool IsCancelled() const override { return m_cancelled; }

  QLabel* TextLabel() const { return m_text; }
  QProgressBar* Bar() const { return m_bar; }
  QPushButton* CancelButton() const { return m_cancel; }

 protected:
  void reject() override;

 private:
  void Post(std::function<void()> change);

  QLabel* m_text;
  QProgressBar* m_bar;
  QPushButton* m_cancel;
  std::atomic<bool> m_cancelled{false};
  // Sizes beyond the bar's int range are shown in coarser steps.
  std::atomic<int> m_shift{0};
};
