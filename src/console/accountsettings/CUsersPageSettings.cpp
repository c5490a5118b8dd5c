/*
 * Holds one profile setting behind a check box. The constructor reads it, OnInitDialog shows it,
 * and OnApply takes the box's state and writes it back, so Cancel leaves the profile as it was.
 */
#include "console/accountsettings/CUsersPageSettings.h"

#include <QCheckBox>

#include "console/Profile.h"
#include "console/accountsettings/DialogItems.h"

using namespace accountui;

// Only a stored 1 counts as on: a 2 shows as off, and the next OnApply writes 0.
CUsersPageSettings::CUsersPageSettings(QWidget* parent)
    : CNSFlexPropertyPage(IDD, QStringLiteral("Users Page"), QSize(440, 200), parent),
      m_bShowGroupDefaults(console::GetProfileInt(kSection, kEntry, 1) == 1) {
  m_check = Check(this, IDC_SHOW_GROUP_DEFAULTS, QStringLiteral("Display Group defaults on Users page"),
                  QRect(14, 14, 412, 22));
  QLabel* what = Label(this, IDC_STATIC,
                       QStringLiteral("Setting this option will cause group defaults configured in the Group "
                                      "Defaults page to be displayed for the appropriate users in the Users "
                                      "List.  "),
                       QRect(34, 44, 392, 60), Qt::AlignLeft | Qt::AlignTop);
  QLabel* note = Label(this, IDC_STATIC,
                       QStringLiteral("Note that setting this option will slow-down the loading of the user-list "
                                      "considerably.  Turn this option off to decrease the load-time of the User "
                                      "Page"),
                       QRect(34, 112, 392, 76), Qt::AlignLeft | Qt::AlignTop);
  what->setWordWrap(true);
  note->setWordWrap(true);
}

void CUsersPageSettings::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  UpdateData(false);
}

// Before the page was shown the box does not carry the setting yet, so reading it would replace
// the value from the profile.
bool CUsersPageSettings::UpdateData(bool save) {
  if (!WasShown()) return true;
  if (save) m_bShowGroupDefaults = m_check->isChecked();
  else m_check->setChecked(m_bShowGroupDefaults);
  return true;
}

// For a page never shown this writes the value the constructor read, so a missing entry becomes 1.
bool CUsersPageSettings::OnApply() {
  UpdateData(true);
  console::WriteProfileInt(kSection, kEntry, m_bShowGroupDefaults ? 1 : 0);
  return true;
}
