#pragma once
// The settings sheets and dialogs as the list pages open them: each builds its pages over a copy
// of the caller's values, runs modally and writes the values back only on OK (true). Install
// puts them into the Users page's dialog table where a slot is still empty.
#include <QString>
#include <QStringList>
#include <string>

struct QuotaSettings;
class QWidget;

namespace accountui {

// The account, restrictions and (with `password`) password pages over `settings`.
bool RunQuotaSettingsSheet(QWidget* parent, const QString& title, QuotaSettings& settings, std::string* password);
// The primary group page: `index` preselected in, chosen out (-1 none); `reset` out.
bool RunPrimaryGroupSheet(QWidget* parent, const QString& title, const QStringList& groups, int& index, bool& reset);
// The amount dialog with a caption and a label; `amount` shown in, entered out.
bool RunAmountDialog(QWidget* parent, const QString& caption, const QString& label, double& amount);
// A new custom user's name (trimmed) and password.
bool RunCustomUserDialog(QWidget* parent, QString& name, QString& password);
// A new custom group's name (trimmed).
bool RunCustomGroupDialog(QWidget* parent, QString& name);

// Gives the users and groups pages these dialogs (slots a test filled stay as they are).
void InstallUsersPageDialogs();

}  // namespace accountui
