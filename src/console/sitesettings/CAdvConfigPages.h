#pragma once
// The pages of the advanced settings sheet: the service's and the database's settings, the
// authentication module's time-out and the paper types. Settings are shown in minutes and
// stored in the units the service reads (milliseconds, seconds); only values the administrator
// changed are written, and a value too large for its stored unit is refused.
#include <QString>

#include "console/flex/CNSFlexPropertyPage.h"

class QAbstractButton;
class QButtonGroup;
class QLineEdit;

class CAdvConfigPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDC_MAX_LOG_RECORDS = 1067;
  static constexpr int IDC_SLEEP_TIMER = 1068;
  static constexpr int IDC_CLEANUP_INTERVAL = 1069;
  static constexpr int IDC_NEGATIVE_YES = 1064;
  static constexpr int IDC_NEGATIVE_NO = 1065;
  static constexpr int IDC_RESET = 1094;
  CAdvConfigPage();

  void OnInitDialog() override;
  bool OnApply() override;
  void OnResetDefaults();

 private:
  void RememberShown();
  QLineEdit* m_maxLog;
  QLineEdit* m_sleep;
  QLineEdit* m_cleanup;
  QAbstractButton* m_radios[2];
  QButtonGroup* m_group;
  bool m_modifiedOwn = false;
  // What the controls showed when the page opened (or was last written).
  QString m_shownMaxLog, m_shownSleep, m_shownCleanup;
  int m_shownNegative = -1;
};

class CAdvConfigCBMPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDC_TIMEOUT = 1132;
  static constexpr int IDC_RESET = 1094;
  CAdvConfigCBMPage();

  void OnInitDialog() override;
  bool OnApply() override;
  void OnResetDefaults();

 private:
  QLineEdit* m_timeout;
  bool m_modifiedOwn = false;
  QString m_shown;
};

// The paper types page: its one button opens the paper costs of all printers.
class CAdvConfigPaperPage : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDC_CUSTOMIZE = 1097;
  CAdvConfigPaperPage();
  void OnCustomize();
};

class CHaldconDoc;
class CNSFlexPropertySheet;

namespace settings {
// The pages of the advanced settings sheet and of the actions sheet, in their order, each given
// the document.
void AddAdvancedPages(CNSFlexPropertySheet& sheet, CHaldconDoc* document);
void AddActionPages(CNSFlexPropertySheet& sheet, CHaldconDoc* document);
}  // namespace settings
