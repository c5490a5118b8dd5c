#pragma once
// What the users and groups pages share: the list styles and sort commands with their check
// marks, the "Sort by" pop-up, and menu items that run the page's commands.
#include <QString>
#include <functional>

#include "console/CommandRouting.h"

class CHaldconDoc;
class QMenu;
class QAction;
class QIcon;
class QWidget;

namespace users {

struct ListPageView {
  int style = 1;  // 0 large icons, 1 details, 2 small icons, 3 list
  int sortColumn = 0;
  bool ascending = true;
};

// Commands 32803, 32804, 59410, 59411 (styles), 32809 (next style), 32812 (turn the order),
// 32813 (the "Sort by" pop-up) and 32900 + column. `apply` shows a new style; `resort` sorts.
void AddViewCommands(CommandMap& commands, QWidget* page, ListPageView& view, int columns,
                     std::function<void(int)> apply, std::function<void()> resort,
                     std::function<QString(int)> title);

// A row's picture: the glyph of an icon id with a mark (indexes as the pages number them:
// None, Group defaults, Restricted, Grey (no account), Password).
enum class Mark { None = 0, Group = 1, Restricted = 2, Grey = 3, Password = 4 };
QIcon ListIcon(int glyph, Mark mark);

// A menu item for a command of `commands`, checked and enabled as its update handler says.
QAction* AddCommandItem(QMenu* menu, const CommandMap& commands, int id, const QString& text);

// Whether a new custom user (or group) may take `name`: not when a custom user (group) of that
// name, compared without case, is in the database, or a custom group so named is listed
// without settings yet. Says why not; false also when the database could not be asked.
constexpr int kNameInUseId = 0xE004;
bool CustomNameFree(QWidget* parent, CHaldconDoc* doc, bool group, const QString& name);

}  // namespace users
