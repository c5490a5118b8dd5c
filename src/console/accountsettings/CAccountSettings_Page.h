#pragma once
// The "Account" page of the user and group sheets: unlimited printing or printing limited by an
// account balance, the balance, and the schedule by which the service tops the balance up or
// resets it. It edits an AccountSettings block the caller owns (Attach) and never touches the
// database; the caller copies the block back to its record when the sheet ends with OK.
#include <QPointer>

#include "console/accountsettings/AccountLogic.h"
#include "console/flex/CNSFlexPropertyPage.h"
#include <memory>

class QCheckBox;
class TKCurrencyEdit;
class QComboBox;
class QRadioButton;

class CAccountSettings_Page : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 136;
  enum : int {
    IDC_DETAILS_GROUP = 1042,
    IDC_UNLIMITED = 1025,
    IDC_LIMITED = 1028,
    IDC_BALANCE_LABEL = 1040,
    IDC_BALANCE = 1009,
    IDC_NOTE = 1006,
    IDC_SCHEDULE = 1029,
    IDC_HOW_LABEL = 1081,
    IDC_HOW = 1073,
    IDC_UPDATE_AMOUNT = 1026,
    IDC_WHEN_LABEL = 1082,
    IDC_WHEN = 1080,
    IDC_FREQUENCY = 1078,
    IDC_SPECIFIC = 1079,
    IDC_HOUR_LABEL = 1083,
    IDC_HOUR = 1075,
  };

  explicit CAccountSettings_Page(QWidget* parent = nullptr);
  ~CAccountSettings_Page() override;

  void Attach(accountui::AccountSettings* settings) { m_pSettings = settings; }

  void OnInitDialog() override;
  bool UpdateData(bool save) override;
  // The sheet's OK: the controls and both amounts once more into the block.
  bool OnApply() override;

  TKCurrencyEdit& BalanceEdit() { return *m_balanceEdit; }
  TKCurrencyEdit& UpdateAmountEdit() { return *m_updateEdit; }

 private:
  void RefreshControls();
  void OnBalanceChanged();
  void OnUpdateAmountChanged();
  void OnRadio();
  void OnSchedule();
  void OnHow();
  void OnWhen();
  void OnFrequency();
  void OnSpecific();
  void OnHour();

  // The currency edits go before the page's children are deleted. (Held by pointer: the
  // toolkit's types and the ODBC headers must not meet in one translation unit's wrong order.)
  std::unique_ptr<TKCurrencyEdit> m_balanceEdit;
  std::unique_ptr<TKCurrencyEdit> m_updateEdit;
  accountui::AccountSettings* m_pSettings = nullptr;
  int m_nRadio = -1;
  bool m_bSchedule = false;
  int m_nHow = -1;
  int m_nWhen = -1;
  int m_nFrequency = -1;
  int m_nSpecific = -1;
  int m_nHour = -1;
  bool m_replaced = false;

  QRadioButton* m_unlimited;
  QRadioButton* m_limited;
  QCheckBox* m_schedule;
  QComboBox* m_how;
  QComboBox* m_when;
  QComboBox* m_frequency;
  QComboBox* m_specific;
  QComboBox* m_hour;
};
