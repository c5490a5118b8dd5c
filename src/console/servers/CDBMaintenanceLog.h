#pragma once
// The page "Add Purge Database Options" of the database maintenance sheet: purge every job-log
// row, or those submitted before a chosen day, behind the progress dialog.
#include <QString>
#include <cstdint>

#include "console/flex/CNSFlexPropertyPage.h"

class QDateEdit;
class QPushButton;
class QRadioButton;

class CDBMaintenanceLog : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 202;
  static constexpr int IDC_PURGE_ALL = 1064;
  static constexpr int IDC_PURGE_BEFORE = 1065;
  static constexpr int IDC_DATE = 1067;
  static constexpr int IDC_PURGE = 1114;

  explicit CDBMaintenanceLog(CHaldconDoc* document);

  QRadioButton* PurgeAll() const { return m_all; }
  QRadioButton* PurgeBefore() const { return m_before; }
  QDateEdit* DateEdit() const { return m_date; }
  QPushButton* PurgeButton() const { return m_purge; }

  void OnInitDialog() override;
  // Asks, then runs the purge and says how many rows went; the cutoff it used, or -1 when the
  // question was cancelled.
  std::int64_t OnPurge();
  static constexpr int kPurgedId = 0xE005;
  // What a purge that ended so ("done", "cancelled", "failed") says of the rows it deleted.
  static QString PurgedText(const QString& outcome, long rows);

 private:
  QRadioButton* m_all;
  QRadioButton* m_before;
  QDateEdit* m_date;
  QPushButton* m_purge;
};
