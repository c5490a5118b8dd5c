#pragma once
// The pages of the actions sheet: what the service does with a job that breaks a restriction,
// the user's balance or the print security rules (delete, pause or, where offered, allow it) and
// whether it sends the user a pop-up, plus the low-balance warning. Each page reads its settings
// when first shown and, on OK, writes those that the administrator changed.
#include <QString>
#include <memory>
#include <string>

#include "console/flex/CNSFlexPropertyPage.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QPlainTextEdit;
class QVBoxLayout;
class TKCurrencyEdit;

// The settings of one page of the common shape.
struct ActionKeys {
  const char* action;
  const char* popupEnable;
  const char* popupText;
};

// The common shape: an action radio group, a pop-up check box and the pop-up text.
class CActionPageBase : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDC_DELETE = 1066;
  static constexpr int IDC_PAUSE = 1067;

  struct Shape {
    int templateId;
    const char* caption;
    const char* group;
    const char* explanation;  // under the group title, or null
    ActionKeys keys;
    int allowId;  // 0: no third choice
    const char* allowText;
    int checkId = 1055;
    int textId = 1068;
  };
  explicit CActionPageBase(const Shape& shape);

  void OnInitDialog() override;
  bool UpdateData(bool save) override;
  bool OnApply() override;

  // The page's values (the action is -1 until read, and when no choice is checked).
  int m_nAction = -1;
  bool m_bPopup = false;
  QString m_strPopupText;

 protected:
  // Reads the page's own further settings and fills their controls (after the common ones).
  virtual void ReadMore() {}
  virtual bool UpdateMore(bool) { return true; }
  virtual void WriteMore() {}
  QVBoxLayout* Body() const { return m_body; }
  bool Read() const { return m_read; }

 private:
  Shape m_shape;
  QAbstractButton* m_radios[3] = {};
  int m_radioCount = 2;
  QButtonGroup* m_group;
  QCheckBox* m_check;
  QPlainTextEdit* m_text;
  QVBoxLayout* m_body;
  bool m_read = false;
  // What the controls showed when the page opened; only values that differ are written.
  int m_shownAction = -1;
  bool m_shownPopup = false;
  QString m_shownText;
};

class CQuotaActionPageFileSize : public CActionPageBase {
  Q_OBJECT
 public:
  CQuotaActionPageFileSize();
};

class CQuotaActionPageFileName : public CActionPageBase {
  Q_OBJECT
 public:
  CQuotaActionPageFileName();
};

class CQuotaActionPagePageCount : public CActionPageBase {
  Q_OBJECT
 public:
  CQuotaActionPagePageCount();
};

class CQuotaActionPageColor : public CActionPageBase {
  Q_OBJECT
 public:
  CQuotaActionPageColor();
};

class CSecurityPagePrintSecurity : public CActionPageBase {
  Q_OBJECT
 public:
  static constexpr int IDC_ALLOW = 1099;
  CSecurityPagePrintSecurity();
};

// What happens when the authentication module is missing on a workstation.
class CAuthenticationDefaultPage : public CActionPageBase {
  Q_OBJECT
 public:
  static constexpr int IDC_ALLOW = 1069;
  CAuthenticationDefaultPage();
};

// The balance page: the common shape plus the low-balance warning.
class CQuotaActionPageQuota : public CActionPageBase {
  Q_OBJECT

 public:
  static constexpr int IDC_WARN_CHECK = 1057;
  static constexpr int IDC_THRESHOLD = 1058;
  static constexpr int IDC_WARN_TEXT = 1059;
  CQuotaActionPageQuota();
  ~CQuotaActionPageQuota() override;

  bool m_bWarning = false;
  QString m_strWarningText;
  double m_dThreshold = 0;
  std::unique_ptr<TKCurrencyEdit> m_Threshold;

 protected:
  void ReadMore() override;
  bool UpdateMore(bool save) override;
  void WriteMore() override;

 private:
  QCheckBox* m_warnCheck;
  QPlainTextEdit* m_warnText;
  QWidget* m_thresholdHolder;
  bool m_shownWarning = false;
  QString m_shownWarningText;
  double m_shownThreshold = 0;
};
