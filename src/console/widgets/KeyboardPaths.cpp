#include "console/widgets/KeyboardPaths.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

namespace console {

namespace {

class KeyboardMenuFilter : public QObject {
 public:
  KeyboardMenuFilter(QAbstractItemView* view, std::function<void(const QPoint&)> show)
      : QObject(view), m_view(view), m_show(std::move(show)) {}

  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      const Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
      if (k->key() == Qt::Key_F10 && mods == Qt::ShiftModifier) {
        Open();
        return true;
      }
      if (k->key() == Qt::Key_Menu && mods == Qt::NoModifier) {
        // Some window systems follow the key with a context-menu event of their own; the menu
        // opens once, on whichever comes first.
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
          if (m_pending) Open();
        });
        return true;
      }
    } else if (e->type() == QEvent::ContextMenu &&
               static_cast<QContextMenuEvent*>(e)->reason() == QContextMenuEvent::Keyboard) {
      Open();
      return true;
    }
    return false;
  }

 private:
  // Where the menu opens: at the current row, inside the list; at the list's corner without one.
  QPoint At() const {
    QWidget* viewport = m_view->viewport();
    const QRect row = m_view->visualRect(m_view->currentIndex());
    if (row.isValid() && viewport->rect().intersects(row))
      return viewport->mapToGlobal(QPoint(row.left() + std::min(16, row.width() / 2), row.center().y()));
    return viewport->mapToGlobal(QPoint(4, 4));
  }

  // Selects the first usable item of the menu on show (as the Down key does, so a sub-menu
  // stays shut until asked for).
  static void SelectFirst() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || menu->activeAction()) return;
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &down);
  }

  void Open() {
    m_pending = false;
    // A menu run with exec() shows inside `m_show`; one opened with popup() is up when it returns.
    QTimer::singleShot(0, this, &SelectFirst);
    m_show(At());
    SelectFirst();
  }

  QAbstractItemView* m_view;
  std::function<void(const QPoint&)> m_show;
  bool m_pending = false;
};

class EnterFilter : public QObject {
 public:
  EnterFilter(QObject* parent, std::function<void()> run) : QObject(parent), m_run(std::move(run)) {}

  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::ShortcutOverride && e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) ||
        (k->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
      return false;
    k->accept();
    if (e->type() == QEvent::KeyPress) m_run();
    return true;
  }

 private:
  std::function<void()> m_run;
};

}  // namespace

void RunOnEnter(QWidget* field, std::function<void()> run) {
  auto* filter = new EnterFilter(field, std::move(run));
  field->installEventFilter(filter);
  for (QWidget* inner : field->findChildren<QWidget*>()) inner->installEventFilter(filter);
}

void EnableKeyboardContextMenu(QAbstractItemView* view, std::function<void(const QPoint&)> show) {
  view->installEventFilter(new KeyboardMenuFilter(view, std::move(show)));
}

}  // namespace console
