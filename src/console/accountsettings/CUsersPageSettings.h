#pragma once
// The "Users Page" page of the user-interface settings sheet: whether the Users page shows group
// defaults for users without an account. It keeps the choice in the profile value
// "Settings"/"ShowGroupDefaults" (1 when missing); the next user load takes it up.
#include "console/flex/CNSFlexPropertyPage.h"

class QCheckBox;

class CUsersPageSettings : public CNSFlexPropertyPage {
  Q_OBJECT

 public:
  static constexpr int IDD = 186;
  static constexpr int IDC_SHOW_GROUP_DEFAULTS = 1062;
  static constexpr const char* kSection = "Settings";
  static constexpr const char* kEntry = "ShowGroupDefaults";

  explicit CUsersPageSettings(QWidget* parent = nullptr);

  bool m_bShowGroupDefaults;

  void OnInitDialog() override;
  bool UpdateData(bool save) override;
  // Writes the choice to the profile.
  bool OnApply() override;

 private:
  QCheckBox* m_check;
};
