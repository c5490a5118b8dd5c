/*
 * Runs the pop-ups of a frame's menu bar, one at a time for the whole process. A request arrives
 * as a notification or a system command and ends in OnTrackNotify, which asks the frame for the
 * menu and blocks in a loop while the pop-up is shown. During that time an application-wide event
 * filter watches the pop-up's input, and messages sent from inside the loop come back into this
 * same object. Such a nested request is stored in the shared tracking state and closes the current
 * pop-up, so that the outer loop can serve it next.
 */
#include "uikit/menus/TKMenuBarFeature.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include "uikit/menus/TKMenuPopup.h"
#include "uikit/toolbars/TKCustomToolBar.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNAMIC(TKMenuBarFeature, TKBmpMenuPlugIn)

namespace {

// The process-wide state of the tracking.
struct Tracking {
  TKMenuBarFeature* feature = nullptr;
  // Non-null means that a pop-up is being tracked; it turns null by itself if the widget is
  // destroyed.
  QPointer<QWidget> bar;
  std::optional<TKNMMENUREQUEST> pending;
  // The last position at which a move was handled, kept to tell real motion from repeated move
  // events.
  QPoint lastMouse{-1, -1};
  bool systemMenu = false;
};
Tracking g_track;

}  // namespace

class TKMenuBarFeature::Hook : public QObject {
 public:
  explicit Hook(TKMenuBarFeature* f) : m_feature(f) {}
  bool eventFilter(QObject* target, QEvent* event) override { return m_feature->HookEvent(target, event); }
  TKMenuBarFeature* m_feature;
};

namespace {
// Held as a plain QObject because Hook is a private nested class that cannot be named at this
// scope.
QObject* g_hook = nullptr;
}

UINT TKMenuBarFeature::MenuProdMessage() {
  static const UINT msg = TKRegisterWindowMessage("WM_TK_MENUPROD");
  return msg;
}

UINT TKMenuBarFeature::GetMenuMessage() {
  static const UINT msg = TKRegisterWindowMessage("WM_TKGETMENU");
  return msg;
}

TKMenuBarFeature::TKMenuBarFeature() : TKBmpMenuPlugIn(TRUE) {
  MenuProdMessage();
  GetMenuMessage();
}

TKMenuBarFeature::~TKMenuBarFeature() {
  if (g_track.feature == this) {
    g_track.feature = nullptr;
    g_track.pending.reset();
  }
  // The filter keeps a bare pointer to its feature, so it must not outlive it.
  if (g_hook && static_cast<Hook*>(g_hook)->m_feature == this) SetHook(false);
}

bool TKMenuBarFeature::IsTracking() { return g_track.bar != nullptr; }

void TKMenuBarFeature::Prod(BOOL next) {
  // The message is posted, not sent, so that the pop-up handles the arrow key first. If the key
  // moves the selection, WM_MENUSELECT sets this flag again and the waiting prod does nothing.
  m_bProdCancelled = FALSE;
  m_nProdNext = next;
  if (m_pWnd) m_pWnd->PostMessage(MenuProdMessage(), WPARAM(next), 0);
}

void TKMenuBarFeature::CancelTracking() {
  if (g_track.bar && m_pWnd) m_pWnd->SendMessage(WM_CANCELMODE);
}

void TKMenuBarFeature::SelectMenu(UINT menuId) {
  if (!m_pMenuBar) return;
  m_pMenuBar->SelectMenu(menuId);
  if (m_pWnd) m_pWnd->RecalcLayout();
}

// The box starts inside the window's frame: with a window at (100, 50) and a frame 4 wide and
// high, its corner is (104, 54).
QRect TKMenuBarFeature::SystemMenuBox() const {
  if (!m_pWnd) return {};
  const QPoint tl = m_pWnd->GetWindowRect().topLeft() +
                    QPoint(TKGetSystemMetrics(SM_CXFRAME), TKGetSystemMetrics(SM_CYFRAME));
  return QRect(tl, QSize(TKGetSystemMetrics(SM_CXSIZE), TKGetSystemMetrics(SM_CYSIZE)));
}

BOOL TKMenuBarFeature::OnSysMenuClick(QPoint screen, BOOL doubleClick) {
  if (!SystemMenuBox().contains(screen)) return FALSE;
  TKMenuPopup* popup = TKMenuPopup::Current();
  // The menu is taken before the cancel below closes its pop-up. IsMenu is asked only afterwards,
  // because the message could lead to the menu's deletion.
  TKMenu* menu = popup ? popup->Menu() : nullptr;
  if (m_pWnd) m_pWnd->SendMessage(WM_CANCELMODE);
  if (doubleClick && TKMenu::IsMenu(menu) && m_pWnd) {
    const UINT def = menu->GetDefaultItem(FALSE);
    if (def != 0xFFFFFFFF) m_pWnd->PostMessage(WM_SYSCOMMAND, def, 0);
  }
  return TRUE;
}

void TKMenuBarFeature::SetHook(bool on) {
  // One filter serves the process; a second call to install keeps the one in place.
  if (on && !g_hook) {
    g_hook = new Hook(this);
    qApp->installEventFilter(g_hook);
  } else if (!on && g_hook) {
    qApp->removeEventFilter(g_hook);
    delete g_hook;
    g_hook = nullptr;
  }
}

bool TKMenuBarFeature::HookEvent(QObject* target, QEvent* event) {
  // Menu-mode input only: events for the shown pop-ups.
  if (!qobject_cast<TKMenuPopup*>(target)) return false;
  switch (event->type()) {
    case QEvent::KeyPress: {
      // Left and Right move between the menu bar's menus (a title on a toolbar has no neighbours).
      auto* k = static_cast<QKeyEvent*>(event);
      if ((k->key() == Qt::Key_Left || k->key() == Qt::Key_Right) && TracksMenuBar())
        Prod(k->key() == Qt::Key_Right);
      // The key is not swallowed, since the pop-up must still act on it and may thereby cancel the
      // prod.
      return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(event);
      const QPoint screen = m->globalPosition().toPoint();
      const bool press = event->type() != QEvent::MouseMove;
      // While the system menu is up, a left press on its box closes it and a double click also
      // runs its default command; a press elsewhere goes on to the pop-up.
      if (g_track.systemMenu && press && m->button() == Qt::LeftButton)
        return OnSysMenuClick(screen, event->type() == QEvent::MouseButtonDblClick);
      if (!press) {
        // A move event without motion is swallowed, so a mouse at rest over the bar does not
        // switch menus.
        if (screen == g_track.lastMouse) return true;
        g_track.lastMouse = screen;
      }
      if ((!press || m->button() == Qt::LeftButton) && g_track.bar &&
          g_track.bar->rect().contains(g_track.bar->mapFromGlobal(screen))) {
        if (TracksMenuBar()) return m_pMenuBar->FilterTrackingMouse(screen, press);
        // The toolbar expects client coordinates, so the client area's offset within the widget is
        // taken off.
        if (auto* bar = qobject_cast<TKCustomToolBar*>(g_track.bar.data()))
          return bar->WndButtonMouseFilter(bar->mapFromGlobal(screen) - bar->ClientRectInWidget().topLeft(), press);
      }
      return false;
    }
    default:
      return false;
  }
}

bool TKMenuBarFeature::IsMenuBar(const TKCustomToolBar* bar) const { return m_pMenuBar && bar == m_pMenuBar->GetBar(); }

bool TKMenuBarFeature::TracksMenuBar() const {
  return m_pMenuBar && g_track.bar && g_track.bar == m_pMenuBar->GetBar();
}

TKCustomToolBar* TKMenuBarFeature::RequestingBar(const TKNMMENUREQUEST& r) const {
  if (auto* bar = qobject_cast<TKCustomToolBar*>(r.hdr.hwndFrom)) return bar;
  return m_pMenuBar ? m_pMenuBar->GetBar() : nullptr;
}

TKMenu* TKMenuBarFeature::MenuFor(const TKNMMENUREQUEST& r, bool* system) {
  *system = false;
  if (!m_pWnd) return nullptr;
  // The frame's answer is returned unchecked, so callers must ask IsMenu before using it.
  if (r.menuId != 0 && r.pos >= 0)
    return reinterpret_cast<TKMenu*>(m_pWnd->SendMessage(GetMenuMessage(), r.menuId, r.pos));
  if (r.menuId == 0 && r.pos == -1) {
    auto* menu = reinterpret_cast<TKMenu*>(m_pWnd->SendMessage(GetMenuMessage(), 0, -1));
    if (TKMenu::IsMenu(menu)) {
      *system = true;
      // A double click on the system-menu box posts the default command, so a menu without one
      // gets SC_CLOSE if it has that item.
      if (menu->GetDefaultItem(FALSE) == 0xFFFFFFFF) menu->SetDefaultItem(SC_CLOSE, FALSE);
    }
    return menu;
  }
  return nullptr;
}

void TKMenuBarFeature::TrackPopup(TKCustomToolBar* bar, TKMenu* menu, const TKNMMENUREQUEST& request) {
  QPoint at = m_pWnd ? m_pWnd->GetWindowRect().topLeft() : QPoint();
  QRect r;
  // bottomLeft is the button's last row of pixels, so one more puts the pop-up just below: a
  // button 22 high at 0 ends at 21 and the menu opens at 22.
  if (bar && bar->GetItemRect(request.index, &r)) at = bar->ClientToScreen(r.bottomLeft() + QPoint(0, 1));
  SetHook(true);
  TKMenuPopup::TrackPopupMenu(menu, TPM_LEFTALIGN, at, m_pWnd);
  SetHook(false);
}

void TKMenuBarFeature::TrackSystemMenu(TKMenu* menu) {
  const QRect box = SystemMenuBox();
  g_track.systemMenu = true;
  SetHook(true);
  // The command is returned instead of posted because it must reach the window as WM_SYSCOMMAND,
  // not WM_COMMAND.
  const UINT id = TKMenuPopup::TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RETURNCMD, box.bottomLeft() + QPoint(0, 1), m_pWnd);
  SetHook(false);
  g_track.systemMenu = false;
  if (id && m_pWnd) m_pWnd->PostMessage(WM_SYSCOMMAND, id, 0);
}

LRESULT TKMenuBarFeature::OnTrackNotify(const TKNMMENUREQUEST* request) {
  if (!request) return 0;
  if (request->hdr.code == TKMBN_CANCELTRACKING) {
    CancelTracking();
    return 0;
  }
  if (request->hdr.code != TKMBN_OPENMENU) return 0;
  bool system = false;
  TKMenu* menu = MenuFor(*request, &system);
  if (!TKMenu::IsMenu(menu)) {
    if (g_track.bar && m_pWnd) m_pWnd->SendMessage(WM_CANCELMODE);
    return 0;
  }
  // A nested call, made while the loop below is blocked in a pop-up. The request is copied because
  // the sender's need not last, and a newer one replaces it. The cancel then makes the outer call
  // return from its pop-up and pick the copy up.
  if (g_track.bar) {
    TKNMMENUREQUEST copy = *request;
    copy.storedCopy = TRUE;
    g_track.pending = copy;
    if (m_pWnd) m_pWnd->SendMessage(WM_CANCELMODE);
    return 0;
  }
  // The menu's own event loop can destroy the frame, so this is tested before any member is
  // touched again.
  QPointer<TKWnd> frame(m_pWnd);
  TKNMMENUREQUEST current = *request;
  QPointer<TKCustomToolBar> bar;
  for (;;) {
    // The bar that asked: the menu bar, or a toolbar that a menu's title was dragged onto.
    bar = RequestingBar(current);
    g_track.feature = this;
    // Without a bar the window itself stands in, so that IsTracking still answers true.
    g_track.bar = bar ? static_cast<QWidget*>(bar.data()) : static_cast<QWidget*>(m_pWnd.data());
    if (system)
      TrackSystemMenu(menu);
    else
      TrackPopup(bar, menu, current);
    g_track.feature = nullptr;
    g_track.bar = nullptr;
    if (!frame) return 0;
    if (!g_track.pending) break;
    // A title of another bar leaves its pressed state as the next menu opens.
    if (bar && RequestingBar(*g_track.pending) != bar && !IsMenuBar(bar)) bar->ReleaseWndButton();
    current = *g_track.pending;
    g_track.pending.reset();
    menu = MenuFor(current, &system);
    if (!TKMenu::IsMenu(menu)) break;
  }
  if (bar && !IsMenuBar(bar)) bar->ReleaseWndButton();
  if (m_pMenuBar) m_pMenuBar->LeavePressedState();
  return 0;
}

LRESULT TKMenuBarFeature::OnPlugInMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MenuProdMessage()) {
    if (!m_bProdCancelled && m_pMenuBar) {
      // Set first: the neighbouring menu may open (and its loop run) within OpenMenuAt.
      m_bKeyboard = TRUE;
      m_pMenuBar->OpenMenuAt(m_nProdNext);
    }
    SetHandled();
    return 0;
  }
  switch (message) {
    // The selection moved, for instance into a sub-menu, so an arrow key's waiting prod no longer
    // applies.
    case WM_MENUSELECT:
      if (m_pMenuBar) m_bProdCancelled = TRUE;
      break;
    case WM_INITMENUPOPUP:
      if (m_bKeyboard) {
        // The first item of a menu opened from the keyboard is selected.
        m_bKeyboard = FALSE;
        // This message comes before the pop-up is filled and shown, so the Down key is queued
        // until it is the active one. The lambda captures nothing and so does not depend on this
        // feature still existing.
        QMetaObject::invokeMethod(
            qApp,
            [] {
              if (QWidget* popup = QApplication::activePopupWidget()) {
                QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                QApplication::sendEvent(popup, &down);
              }
            },
            Qt::QueuedConnection);
      }
      break;
    case WM_CANCELMODE:
      // The shown pop-up goes; the window still gets the message.
      if (g_track.feature == this)
        if (TKMenuPopup* popup = TKMenuPopup::Current()) popup->close();
      return 0;
    case WM_SYSCOMMAND:
      // SC_MOUSEMENU | HTSYSMENU is 0xF093; other system commands pass through.
      if (wParam == (SC_MOUSEMENU | HTSYSMENU)) {
        TKNMMENUREQUEST r;
        r.hdr.code = TKMBN_OPENMENU;
        r.menuId = 0;
        r.pos = -1;
        OnTrackNotify(&r);
        SetHandled();
        return 0;
      }
      return 0;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const TKNMHDR*>(lParam);
      // From the menu bar, or from a menu's title that was dragged onto another of the frame's toolbars.
      if (hdr && (hdr->code == TKMBN_OPENMENU || hdr->code == TKMBN_CANCELTRACKING) &&
          ((m_pMenuBar && hdr->hwndFrom == m_pMenuBar->GetBar()) || qobject_cast<TKCustomToolBar*>(hdr->hwndFrom))) {
        // The header is the request's first member, and only after its code is known may lParam be
        // read as the whole request.
        const LRESULT r = OnTrackNotify(reinterpret_cast<const TKNMMENUREQUEST*>(lParam));
        SetHandled();
        return r;
      }
      return 0;
    }
    default:
      break;
  }
  return TKBmpMenuPlugIn::OnPlugInMessage(message, wParam, lParam);
}
