/*
 * Fills a command map with the list-style and sorting commands and builds the "Sort by" pop-up,
 * the command menu items and the marked row icons. The handlers write the chosen style, column or
 * direction into the caller's ListPageView first and then call back to show the style or sort
 * again, so the callbacks can read the new state. Pop-up items dispatch back into the same map, so
 * a menu choice and the command itself take one path. The name check asks the database first and,
 * for groups, then the cached list.
 */
#include "console/users/ListPageSupport.h"

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <map>
#include <QMenu>

#include "console/CHaldconDoc.h"
#include "console/Prompts.h"
#include "console/users/UserTexts.h"
#include "console/widgets/ConsoleImages.h"
#include "db/CaselessName.h"

namespace users {

// The handlers keep references to `c` and `view` and the bare `page` pointer, so all three must
// live as long as the commands can be run.
void AddViewCommands(CommandMap& c, QWidget* page, ListPageView& view, int columns, std::function<void(int)> apply,
                     std::function<void()> resort, std::function<QString(int)> title) {
  const std::pair<int, int> styles[] = {{32803, 0}, {32804, 2}, {59410, 3}, {59411, 1}};
  for (auto [id, style] : styles) {
    c.On(id, [&view, apply, style = style] {
      view.style = style;
      apply(style);
    });
    c.OnUpdate(id, [&view, style = style](CmdUI& ui) {
      ui.enabled = true;
      ui.checked = view.style == style;
    });
  }
  c.On(32809, [&view, apply] {
    // The mask keeps the index within the four entries whatever number `view.style` holds.
    static const int next[4] = {2, 0, 3, 1};  // 0 -> 2 -> 3 -> 1 -> 0
    view.style = next[view.style & 3];
    apply(view.style);
  });
  c.On(32812, [&view, resort] {
    view.ascending = !view.ascending;
    resort();
  });
  c.On(32813, [&c, page, columns, title, &view] {
    QMenu menu(page);
    for (int i = 0; i < columns; ++i) {
      QAction* a = menu.addAction(Text(57433).replace(QStringLiteral("%s"), title(i)));
      a->setCheckable(true);
      a->setChecked(i == view.sortColumn);
      // The pop-up goes through the map, so column i is sorted by the handler registered below for
      // 32900 + i.
      QObject::connect(a, &QAction::triggered, page, [&c, i] { c.Dispatch(32900 + i); });
    }
    menu.exec(QCursor::pos());
  });
  for (int i = 0; i < columns; ++i) {
    c.On(32900 + i, [&view, resort, i] {
      view.sortColumn = i;
      resort();
    });
    c.OnUpdate(32900 + i, [&view, i](CmdUI& ui) {
      ui.enabled = true;
      ui.checked = view.sortColumn == i;
    });
  }
}

QAction* AddCommandItem(QMenu* menu, const CommandMap& commands, int id, const QString& text) {
  QAction* a = menu->addAction(text);
  // The update handler fills `ui`; the item becomes checkable only when it is checked at this
  // moment, as the menu is built afresh for each showing.
  CmdUI ui;
  commands.Update(id, ui);
  a->setCheckable(ui.checked);
  a->setChecked(ui.checked);
  QObject::connect(a, &QAction::triggered, menu, [&commands, id] { commands.Dispatch(id); });
  return a;
}

// Icons are drawn once for each pair of glyph and mark and then kept for the life of the program.
QIcon ListIcon(int glyph, Mark mark) {
  static std::map<std::pair<int, int>, QIcon> icons;
  const int index = static_cast<int>(mark);
  // The reference points into the map, so filling `icon` below fills the cache entry.
  QIcon& icon = icons[{glyph, index}];
  if (!icon.isNull()) return icon;
  for (int size : {16, 32}) {
    QPixmap pm = console::ConsoleIcon(glyph).pixmap(size, size);
    if (mark == Mark::Grey) {
      QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
          QColor c = img.pixelColor(x, y);
          const int g = qGray(c.rgb());
          // Halving the alpha fades the grey picture while its transparent pixels stay
          // transparent.
          img.setPixelColor(x, y, QColor(g, g, g, c.alpha() / 2));
        }
      pm = QPixmap::fromImage(img);
    }
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The mark takes the lower right 45 percent: at size 16, `m` is 7.2 and the box starts at 8.8.
    const qreal s = size, m = s * 0.45;
    const QRectF box(s - m, s - m, m, m);
    if (mark == Mark::Group) {  // settings from a group: a small second person
      p.setBrush(QColor(120, 160, 220));
      p.setPen(QPen(QColor(60, 90, 150), s / 20));
      p.drawEllipse(box.adjusted(m * 0.25, 0, -m * 0.25, -m * 0.5));
      p.drawRect(box.adjusted(m * 0.1, m * 0.55, -m * 0.1, 0));
    } else if (mark == Mark::Restricted) {  // restricted: a red bar
      p.setBrush(QColor(210, 40, 40));
      p.setPen(QPen(Qt::white, s / 24));
      p.drawEllipse(box);
      p.fillRect(QRectF(box.left() + m * 0.2, box.center().y() - m * 0.1, m * 0.6, m * 0.2), Qt::white);
    } else if (mark == Mark::Password) {  // password: a padlock
      p.setPen(QPen(QColor(120, 90, 10), s / 20));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, so this is the upper half circle.
      p.drawArc(QRectF(box.left() + m * 0.25, box.top(), m * 0.5, m * 0.6), 0, 180 * 16);
      p.setBrush(QColor(230, 180, 40));
      p.drawRect(QRectF(box.left() + m * 0.1, box.top() + m * 0.35, m * 0.8, m * 0.6));
    }
    // The painter must let go of the pixmap before it is handed to the icon.
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

bool CustomNameFree(QWidget* parent, CHaldconDoc* doc, bool group, const QString& name) {
  if (!doc) return false;
  const std::string key = name.toStdString();
  bool taken = false;
  std::string error;
  const bool asked = group ? CustomGroupNameInUse(doc->ConnectString(), key, taken, error)
                           : CustomUserNameInUse(doc->ConnectString(), key, taken, error);
  // A failed query counts as not free, so no name is accepted unchecked.
  if (!asked) {
    console::ShowSaveFailure(parent, error);
    return false;
  }
  if (group && !taken) {
    // A custom group made and not yet saved is only in the list.
    std::vector<std::shared_ptr<GroupRecord>> custom;
    doc->Groups().GetGroups(custom, 128);
    // The records are shared with the cache, so their names are read under its lock.
    auto lock = doc->Groups().LockData();
    for (const auto& g : custom) taken = taken || (g->DomainName == "*Zel" && SameCaseless(g->GroupName, key));
  }
  if (!taken) return true;
  const QString what = group ? QStringLiteral("custom group") : QStringLiteral("custom user");
  console::MessageBox(parent, kNameInUseId,
                      QStringLiteral("There is a %1 named \"%2\" already. Please enter another name.").arg(what, name),
                      console::Buttons::Ok, console::Icon::Warning);
  return false;
}

}  // namespace users
