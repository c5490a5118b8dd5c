// The toolkit's types go before the ODBC headers, which define BOOL as a macro.
#include "uikit/edits/TKCurrencyEdit.h"

#include "console/accountsettings/CAccountSettings_Page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

#include "console/Clock.h"
#include "console/accountsettings/DialogItems.h"

using namespace accountui;

namespace {
// The lower frame ends at 142 + 180 = 322 and both frames at 8 + 424 = 432, which leaves a margin
// of 8 on each side.
constexpr QSize kPageSize(440, 330);
}

CAccountSettings_Page::CAccountSettings_Page(QWidget* parent)
    : CNSFlexPropertyPage(IDD, QStringLiteral("Account"), kPageSize, parent),
      m_balanceEdit(std::make_unique<TKCurrencyEdit>()),
      m_updateEdit(std::make_unique<TKCurrencyEdit>()) {
  Frame(this, IDC_DETAILS_GROUP, QStringLiteral("Account Details"), QRect(8, 6, 424, 128));
  m_unlimited = Radio(this, IDC_UNLIMITED, QStringLiteral("Unlimited &Printing"), QRect(20, 26, 300, 22));
  m_limited = Radio(this, IDC_LIMITED, QStringLiteral("Limit by Account &Balance"), QRect(20, 50, 300, 22));
  Label(this, IDC_BALANCE_LABEL, QStringLiteral("&Account Balance"), QRect(40, 78, 130, 22));
  // A placeholder that marks the place: OnInitDialog puts the currency edit here, and likewise for
  // the update amount.
  Edit(this, IDC_BALANCE, QRect(175, 78, 130, 22));
  Label(this, IDC_NOTE, QStringLiteral("Note: When Account Balance reaches 0, printing will be denied"),
        QRect(40, 104, 384, 22));

  Frame(this, IDC_STATIC, QStringLiteral("Account Update Schedule"), QRect(8, 142, 424, 180));
  m_schedule = Check(this, IDC_SCHEDULE, QStringLiteral("Schedule &Updates to Account Balance"),
                     QRect(20, 162, 380, 22));
  Label(this, IDC_HOW_LABEL, QStringLiteral("How &to update"), QRect(40, 192, 130, 24));
  // The rows follow the values of UpdateBalanceAction: 0 adds, 1 resets.
  m_how = DropList(this, IDC_HOW, QRect(175, 192, 150, 24),
                   {QStringLiteral("Increase Balance by"), QStringLiteral("Reset Balance to")});
  Edit(this, IDC_UPDATE_AMOUNT, QRect(330, 193, 94, 22));
  Label(this, IDC_WHEN_LABEL, QStringLiteral("W&hen to update"), QRect(40, 224, 130, 24));
  // Row plus one is UpdateSchedule, whose 0 means no schedule.
  m_when = DropList(this, IDC_WHEN, QRect(175, 224, 110, 24),
                    {QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("Monthly")});
  m_frequency = DropList(this, IDC_FREQUENCY, QRect(290, 224, 134, 24));
  m_specific = DropList(this, IDC_SPECIFIC, QRect(290, 254, 134, 24));
  Label(this, IDC_HOUR_LABEL, QStringLiteral("At &what time of day"), QRect(40, 288, 130, 24));
  m_hour = DropList(this, IDC_HOUR, QRect(175, 288, 110, 24), HourItems());

  // Only the user's own choices count as changes (CBN_SELCHANGE), not the page's refills.
  connect(m_unlimited, &QRadioButton::clicked, this, [this] { OnRadio(); });
  connect(m_limited, &QRadioButton::clicked, this, [this] { OnRadio(); });
  connect(m_schedule, &QCheckBox::clicked, this, [this] { OnSchedule(); });
  connect(m_how, &QComboBox::activated, this, [this] { OnHow(); });
  connect(m_when, &QComboBox::activated, this, [this] { OnWhen(); });
  connect(m_frequency, &QComboBox::activated, this, [this] { OnFrequency(); });
  connect(m_specific, &QComboBox::activated, this, [this] { OnSpecific(); });
  connect(m_hour, &QComboBox::activated, this, [this] { OnHour(); });
  // Each currency edit has its own connection, so only the notification code needs checking.
  connect(m_balanceEdit.get(), &TKWnd::commandNotified, this, [this](UINT, UINT code) {
    if (code == TKCurrencyEdit::EN_CHANGE) OnBalanceChanged();
  });
  connect(m_updateEdit.get(), &TKWnd::commandNotified, this, [this](UINT, UINT code) {
    if (code == TKCurrencyEdit::EN_CHANGE) OnUpdateAmountChanged();
  });
}

// Defined here, where TKCurrencyEdit is a complete type, as the unique_ptr members need for
// deleting it.
CAccountSettings_Page::~CAccountSettings_Page() = default;

// Attach must come first: without a settings block the page stays unfilled and its handlers do
// nothing. The edits are replaced once, but the controls are refreshed on each call.
void CAccountSettings_Page::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  if (!m_pSettings) return;
  // Confirming a sheet that shows this page gives the record an account.
  m_pSettings->TrackPagesEnabled = 1;
  if (!m_replaced) {
    // If the first replacement fails the second is not tried, and the flag stays false, so a later
    // call tries again.
    m_replaced = m_balanceEdit->ReplaceDialogItem(this, IDC_BALANCE) && m_updateEdit->ReplaceDialogItem(this, IDC_UPDATE_AMOUNT);
    m_balanceEdit->setObjectName(QString::number(IDC_BALANCE));
    m_updateEdit->setObjectName(QString::number(IDC_UPDATE_AMOUNT));
    // The labels' mnemonics move the focus to their buddies, so the balance label must point to
    // the new edit, not the placeholder.
    Item<QLabel>(this, IDC_BALANCE_LABEL)->setBuddy(m_balanceEdit.get());
    Item<QLabel>(this, IDC_HOW_LABEL)->setBuddy(m_how);
    Item<QLabel>(this, IDC_WHEN_LABEL)->setBuddy(m_when);
    Item<QLabel>(this, IDC_HOUR_LABEL)->setBuddy(m_hour);
  }
  RefreshControls();
}

// Moves values between the widgets and the page's members only; the handlers carry them on to the
// settings block. The two amounts are not part of it and are read from their edits directly.
bool CAccountSettings_Page::UpdateData(bool save) {
  if (save) {
    m_nRadio = m_unlimited->isChecked() ? 0 : m_limited->isChecked() ? 1 : -1;
    m_bSchedule = m_schedule->isChecked();
    m_nHow = ComboIndex(m_how);
    m_nWhen = ComboIndex(m_when);
    m_nFrequency = ComboIndex(m_frequency);
    m_nSpecific = ComboIndex(m_specific);
    m_nHour = ComboIndex(m_hour);
    return true;
  }
  // The radio group: the one of the index is checked, the other not.
  m_unlimited->setAutoExclusive(false);
  // While buttons are exclusive, Qt does not let the checked one be unchecked by itself, so the
  // exclusion is lifted until both are set.
  m_limited->setAutoExclusive(false);
  m_unlimited->setChecked(m_nRadio == 0);
  m_limited->setChecked(m_nRadio == 1);
  m_unlimited->setAutoExclusive(true);
  m_limited->setAutoExclusive(true);
  m_schedule->setChecked(m_bSchedule);
  SetComboIndex(m_how, m_nHow);
  SetComboIndex(m_when, m_nWhen);
  SetComboIndex(m_frequency, m_nFrequency);
  SetComboIndex(m_specific, m_nSpecific);
  SetComboIndex(m_hour, m_nHour);
  return true;
}

// Rebuilds the whole page from the settings block, which is the one source of truth. A handler
// that changes what is enabled or listed must therefore write its value to the block before
// calling this, or the choice is undone. Needs an attached block.
void CAccountSettings_Page::RefreshControls() {
  AccountSettings& s = *m_pSettings;
  m_nRadio = s.BalanceEnabled != 0 ? 1 : 0;
  m_balanceEdit->SetValue(s.Balance, FALSE);
  m_bSchedule = s.UpdateSchedule != 0;
  m_updateEdit->SetValue(s.UpdateBalance, FALSE);
  m_nHow = s.UpdateBalanceAction;
  // With no schedule this is -1, which empties both lists below and leaves the "when" box without
  // a choice.
  m_nWhen = s.UpdateSchedule - 1;
  m_nHour = s.UpdateTimeOfDay;

  const bool limited = s.BalanceEnabled != 0;
  // The schedule controls need both switches: a stored schedule stays in the block but is greyed
  // out while printing is unlimited.
  const bool scheduled = limited && s.UpdateSchedule != 0;
  for (int id : {IDC_BALANCE_LABEL, IDC_BALANCE, IDC_NOTE, IDC_SCHEDULE})
    if (QWidget* w = Item(this, id)) w->setEnabled(limited);
  for (int id : {IDC_HOW_LABEL, IDC_HOW, IDC_UPDATE_AMOUNT, IDC_WHEN_LABEL, IDC_WHEN, IDC_FREQUENCY, IDC_SPECIFIC,
                 IDC_HOUR_LABEL, IDC_HOUR})
    if (QWidget* w = Item(this, id)) w->setEnabled(scheduled);
  // A daily schedule has no specific day to choose. With no schedule the box stays visible but
  // disabled.
  m_specific->setVisible(m_nWhen != 0);

  // The lists must be refilled before UpdateData(false), as a row can only be selected once it
  // exists.
  m_frequency->clear();
  m_specific->clear();
  m_frequency->addItems(FrequencyItems(m_nWhen));
  m_specific->addItems(SpecificItems(m_nWhen));
  // Stored values start at 1 and rows at 0. A stored 0 means not set, and the member then keeps
  // its earlier row.
  if (s.UpdateFrequency != 0) m_nFrequency = s.UpdateFrequency - 1;
  if (s.UpdateFrequencySpecific != 0) m_nSpecific = s.UpdateFrequencySpecific - 1;

  UpdateData(false);
  m_balanceEdit->update();
  m_updateEdit->update();
}

void CAccountSettings_Page::OnBalanceChanged() {
  if (m_pSettings) m_balanceEdit->GetValue(m_pSettings->Balance);
}

// A new amount restarts the period, so the update counts from now and not from the last one made
// under the old amount.
void CAccountSettings_Page::OnUpdateAmountChanged() {
  if (!m_pSettings) return;
  m_updateEdit->GetValue(m_pSettings->UpdateBalance);
  m_pSettings->UpdateLastCompleted = console::Now();
}

void CAccountSettings_Page::OnRadio() {
  if (!m_pSettings) return;  // nothing attached: nothing to edit
  UpdateData(true);
  // Only the switch is written; the balance and the schedule are kept, so going back to the limit
  // shows them again.
  m_pSettings->BalanceEnabled = m_nRadio > 0 ? 1 : 0;
  RefreshControls();
}

void CAccountSettings_Page::OnSchedule() {
  if (!m_pSettings) return;
  UpdateData(true);
  AccountSettings& s = *m_pSettings;
  if (m_bSchedule) {
    // Switching on starts with a monthly schedule, every month on the 1st day. The hour is left as
    // it was in both branches.
    s.UpdateSchedule = 3;
    s.UpdateFrequency = 1;
    s.UpdateFrequencySpecific = 1;
  } else {
    s.UpdateSchedule = s.UpdateFrequency = s.UpdateFrequencySpecific = 0;
  }
  // A schedule switched on or off is a changed schedule: its period starts now.
  s.UpdateLastCompleted = console::Now();
  RefreshControls();
}

// Changes neither what is listed nor what is enabled, so no refresh is needed; the schedule's
// period is not restarted.
void CAccountSettings_Page::OnHow() {
  if (!m_pSettings) return;
  UpdateData(true);
  if (m_nHow >= 0) m_pSettings->UpdateBalanceAction = static_cast<std::uint8_t>(m_nHow);
}

void CAccountSettings_Page::OnWhen() {
  if (!m_pSettings) return;
  UpdateData(true);
  if (m_nWhen < 0) return;
  AccountSettings& s = *m_pSettings;
  s.UpdateSchedule = static_cast<std::uint8_t>(m_nWhen + 1);
  // The lists differ in length, so the old row may not exist in the new one: "Every 20 Days" has
  // no match among 8 weeks. The frequency therefore goes back to 1.
  s.UpdateFrequency = 1;
  // Weekly starts at Sunday and monthly at the 1st. Daily does not use this field, so its old
  // value stays.
  if (m_nWhen == 1 || m_nWhen == 2) s.UpdateFrequencySpecific = 1;
  s.UpdateLastCompleted = console::Now();
  RefreshControls();
}

void CAccountSettings_Page::OnFrequency() {
  if (!m_pSettings) return;
  UpdateData(true);
  if (m_nFrequency < 0) return;
  // Row 0 is "Every Day", "Every Week" or "Every Month", hence plus one; a row of 2 stores 3.
  m_pSettings->UpdateFrequency = static_cast<std::uint8_t>(m_nFrequency + 1);
  m_pSettings->UpdateLastCompleted = console::Now();
}

void CAccountSettings_Page::OnSpecific() {
  if (!m_pSettings) return;
  UpdateData(true);
  if (m_nSpecific < 0) return;
  m_pSettings->UpdateFrequencySpecific = static_cast<std::uint8_t>(m_nSpecific + 1);
  m_pSettings->UpdateLastCompleted = console::Now();
}

void CAccountSettings_Page::OnHour() {
  if (!m_pSettings) return;
  UpdateData(true);
  if (m_nHour < 0) return;
  // Stored without an offset, unlike the other lists, because row 0 is midnight.
  m_pSettings->UpdateTimeOfDay = static_cast<std::uint8_t>(m_nHour);
  m_pSettings->UpdateLastCompleted = console::Now();
}

// The list and switch choices are already in the block from their handlers; the amounts are read
// once more so that it holds what the edits show. It does not refuse, so it cannot keep the sheet
// open.
bool CAccountSettings_Page::OnApply() {
  if (!m_pSettings) return true;
  UpdateData(true);
  m_balanceEdit->GetValue(m_pSettings->Balance);
  m_updateEdit->GetValue(m_pSettings->UpdateBalance);
  return true;
}
