#pragma once
// The property sheet in which the console shows its settings sheets and sub-sheets (the user and
// group settings, the primary group). Callers add pages and run it modally; by default it has no
// Apply button.
#include "console/flex/CNSFlexPropertySheet.h"

class CAccountSettings_Sheet : public CNSFlexPropertySheet {
  Q_OBJECT

 public:
  static constexpr int IDS_CANCEL = 57565;
  static constexpr int IDS_HELP = 57566;

  explicit CAccountSettings_Sheet(const QString& title, QWidget* parent = nullptr, int selectPage = 0,
                                  int flags = kNoApply);
};
