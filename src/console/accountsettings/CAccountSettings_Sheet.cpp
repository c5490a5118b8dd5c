/*
 * Passes title, start page and flags to the base sheet, then words the Cancel and Help buttons,
 * skipping one the sheet does not have.
 */
#include "console/accountsettings/CAccountSettings_Sheet.h"

#include <QPushButton>

CAccountSettings_Sheet::CAccountSettings_Sheet(const QString& title, QWidget* parent, int selectPage, int flags)
    : CNSFlexPropertySheet(title, parent, selectPage, 0, flags) {
  setObjectName(QStringLiteral("CAccountSettings_Sheet"));
  if (QPushButton* b = Button(IDCANCEL)) b->setText(QStringLiteral("Cancel"));
  if (QPushButton* b = Button(IDHELP)) b->setText(QStringLiteral("Help"));
}
