#include "uikit/frame/TKFrameWnd.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "uikit/bars/TKDockState.h"
#include "uikit/edits/TKDropEdit.h"
#include "uikit/frame/TKToolBarManager.h"
#include "uikit/menus/TKBmpMenuPlugIn.h"
#include "uikit/menus/TKMenuBarFeature.h"
#include "uikit/menus/TKMenuPopup.h"
#include "uikit/toolbars/TKCmdUI.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNAMIC(TKFrameWnd, TKFrameBase)

namespace {
struct FrameResources {
  std::map<UINT, QString> strings;
  std::map<UINT, std::vector<TKAccel>> accels;
  std::map<UINT, QIcon> icons;
};
FrameResources& Resources() {
  static FrameResources r;
  return r;
}
// The modifiers an accelerator compares: the keypad flag says nothing about the key's meaning.
Qt::KeyboardModifiers KeyModifiers(Qt::KeyboardModifiers m) {
  return m & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

// A field the user types text into (the currency edit draws its own text).
bool IsEditField(const QWidget* w) {
  if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->isEditable();
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const TKDropEdit*>(w);
}

// Whether an edit field with the focus takes the key itself: Enter, and every key it claims before
// shortcuts (copy, cut, paste, undo, Delete, the caret keys, typing).
bool EditFieldTakes(QWidget* w, const QKeyEvent* k) {
  if (!IsEditField(w)) return false;
  const Qt::KeyboardModifiers mods = KeyModifiers(k->modifiers());
  if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && (mods & ~Qt::ShiftModifier) == 0) return true;
  QKeyEvent probe(QEvent::ShortcutOverride, k->key(), k->modifiers(), k->nativeScanCode(), k->nativeVirtualKey(),
                  k->nativeModifiers(), k->text(), k->isAutoRepeat(), k->count());
  probe.ignore();
  QCoreApplication::sendEvent(w, &probe);
  return probe.isAccepted();
}

}  // namespace

void TKRegisterStringResource(UINT id, const QString& text) { Resources().strings[id] = text; }

QString TKLoadStringResource(UINT id) {
  auto it = Resources().strings.find(id);
  return it == Resources().strings.end() ? QString() : it->second;
}

void TKRegisterAcceleratorResource(UINT id, std::vector<TKAccel> table) { Resources().accels[id] = std::move(table); }

BOOL TKLoadAcceleratorResource(UINT id, std::vector<TKAccel>& table) {
  auto it = Resources().accels.find(id);
  if (it == Resources().accels.end()) return FALSE;
  table = it->second;
  return TRUE;
}

void TKRegisterIconResource(UINT id, const QIcon& icon) { Resources().icons[id] = icon; }

QIcon TKLoadIconResource(UINT id) {
  auto it = Resources().icons.find(id);
  return it == Resources().icons.end() ? QIcon() : it->second;
}

void TKUnregisterFrameResources(UINT id) {
  Resources().strings.erase(id);
  Resources().accels.erase(id);
  Resources().icons.erase(id);
}

TKFrameWnd::TKFrameWnd() {
  m_sysMenu = std::make_unique<TKMenu>();
  m_sysMenu->m_bSystemMenu = TRUE;
  m_sysMenu->AppendMenu(MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
  TKMenuBarFeature::GetMenuMessage();
}

TKFrameWnd::~TKFrameWnd() {
  if (m_bKeysHooked) qApp->removeEventFilter(this);
  m_menuPlugIn.reset();
  m_cmdPlugIn.reset();
  // Bars the saved layout made by class name are the frame's; some may have gone with their window.
  const std::vector<TKWnd*> live = TKWnd::AllWindows();
  for (TKBarBase* bar : m_createdBars)
    if (std::find(live.begin(), live.end(), static_cast<TKWnd*>(bar)) != live.end()) delete bar;
  m_createdBars.clear();
  // A menu bar whose window was never made is not a child: it goes here, once.
  if (m_menuBarAlive && !m_menuBarAlive->IsWindow()) delete m_menuBarAlive.data();
}

BOOL TKFrameWnd::CreateFrameWindow(DWORD style, QWidget* parent, const QRect& rect) {
  if (!CreateEx(0, style, rect, parent, 0)) return FALSE;
  if (OnCreate() == -1) {
    DestroyWindow();
    return FALSE;
  }
  return TRUE;
}

BOOL TKFrameWnd::LoadFrame(UINT menuId, const QString& title, const QRect& rect) {
  m_menu = TKLoadMenuResource(menuId);
  m_nMenuID = m_menu ? menuId : 0;
  if (!CreateFrameWindow(WS_VISIBLE, nullptr, rect)) {
    m_menu.reset();
    return FALSE;
  }
  SetWindowText(title);
  return TRUE;
}

BOOL TKFrameWnd::LoadFrame(UINT id, DWORD style, QWidget* parent, const QRect& rect) {
  m_nMenuID = id;
  const QString title = TKLoadStringResource(id).section('\n', 0, 0);
  const QIcon icon = TKLoadIconResource(id);
  if (!icon.isNull()) setWindowIcon(icon);
  if (!CreateFrameWindow(style, parent, rect)) return FALSE;
  SetWindowText(title);
  m_menu = TKLoadMenuResource(id);
  // Without a menu bar the menu takes its strip at the top.
  if (!m_pMenuBar && m_menu) RecalcFrame();
  if (!m_bAccelSet) {
    std::vector<TKAccel> table;
    if (TKLoadAcceleratorResource(id, table)) SetAccelerators(std::move(table));
  }
  SendMessageToDescendants(WM_INITIALUPDATE);
  return TRUE;
}

void TKFrameWnd::AttachMenuPlugIn() {
  if (m_menuPlugIn) return;
  if (m_pMenuBar) {
    auto feature = std::make_unique<TKMenuBarFeature>();
    feature->SetMenuBar(m_pMenuBar);
    m_menuPlugIn = std::move(feature);
  } else if (m_bBitmapMenus) {
    m_menuPlugIn = std::make_unique<TKBmpMenuPlugIn>(TRUE);
  }
  if (m_menuPlugIn) {
    m_menuPlugIn->AttachWnd(this);
    if (m_bBitmapMenus && m_manager) m_menuPlugIn->SetBmpMgr(m_manager->GetBmpMgr());
  }
}

int TKFrameWnd::OnCreate() {
  AttachMenuPlugIn();
  // Keys typed anywhere in the frame's window pass the accelerators and the menu bar first.
  qApp->installEventFilter(this);
  m_bKeysHooked = true;
  return 0;
}

void TKFrameWnd::EnableBitmapMenus(BOOL bitmapMenus, BOOL second) {
  m_bBitmapMenus = bitmapMenus ? TRUE : FALSE;
  m_bBitmapMenusSecond = second;
}

void TKFrameWnd::SetToolBarManager(std::unique_ptr<TKToolBarManager> manager) { m_manager = std::move(manager); }

TKControlBarManager* TKFrameWnd::GetControlBarManager() const { return m_manager.get(); }

void TKFrameWnd::SetMenuBar(TKMenuBar* bar) {
  m_pMenuBar = bar;
  m_menuBarAlive = bar;
}

TKMenu* TKFrameWnd::GetMenuBarMenu(UINT resourceId) const {
  return m_menu && resourceId == m_nMenuID ? m_menu.get() : nullptr;
}

TKMenu* TKFrameWnd::PopupFor(UINT menuId, int pos) {
  if (menuId == 0 && pos == -1) return m_sysMenu.get();
  TKMenu* menu = GetMenuBarMenu(menuId);
  if (!menu) {
    auto it = m_foreign.find(menuId);
    if (it == m_foreign.end()) {
      std::unique_ptr<TKMenu> loaded = TKLoadMenuResource(menuId);
      if (!loaded) return nullptr;
      it = m_foreign.emplace(menuId, std::move(loaded)).first;
    }
    menu = it->second.get();
  }
  return pos >= 0 ? menu->GetSubMenu(pos) : nullptr;
}

BOOL TKFrameWnd::TranslateAccelerator(int key, Qt::KeyboardModifiers modifiers) {
  modifiers = KeyModifiers(modifiers);
  for (const TKAccel& a : m_accel)
    if (a.key == key && KeyModifiers(a.modifiers) == modifiers) {
      // As with a greyed menu item, a greyed command does not run; its key goes on to the window
      // that has the focus.
      if (!TKIsCommandEnabled(this, a.cmd, FALSE)) return FALSE;
      SendMessage(WM_COMMAND, MAKEWPARAM(WORD(a.cmd), 1), 0);
      return TRUE;
    }
  return FALSE;
}

BOOL TKFrameWnd::OnSysChar(QChar ch) {
  if (!m_pMenuBar) {
    // The menu strip's titles: Alt and a title's letter opens its pop-up.
    TKMenu* menu = StripMenu();
    if (!TKMenu::IsMenu(menu) || (m_manager && m_manager->IsInCustomizeMode())) return FALSE;
    for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
      const QChar mnemonic = TKMenuMnemonic(menu->ItemAt(i)->text);
      if (!mnemonic.isNull() && mnemonic == ch.toLower()) {
        QTimer::singleShot(0, this, [this, i] { TrackMenuTitle(i, true); });
        return TRUE;
      }
    }
    return FALSE;
  }
  if (!m_pMenuBar->IsWindow()) return FALSE;
  // While the bars are customized the menus stay shut.
  if (m_manager && m_manager->IsInCustomizeMode()) return TRUE;
  // A menu opened from the keyboard shows with its first item selected.
  if (auto* feature = dynamic_cast<TKMenuBarFeature*>(m_menuPlugIn.get()))
    if (ch == ' ' || m_pMenuBar->FindMnemonic(ch) >= 0) feature->SetKeyboardOpen(TRUE);
  return m_pMenuBar->OnSysChar(ch);
}

bool TKFrameWnd::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(watched);
  // Only keys meant for this window (a shown pop-up or dialog is a window of its own).
  if (w->window() != this || !isActiveWindow()) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  // An edit field with the focus gets its editing keys before the frame's shortcuts, also when it
  // lets one go on to the windows around it (as a line edit does with Enter).
  QWidget* focus = focusWidget();
  if (EditFieldTakes(focus && (focus == w || w->isAncestorOf(focus)) ? focus : w, k)) return false;
  if (TranslateAccelerator(k->key(), k->modifiers())) return true;
  const Qt::KeyboardModifiers mods = KeyModifiers(k->modifiers());
  if (mods == Qt::AltModifier || mods == (Qt::AltModifier | Qt::ShiftModifier)) {
    QChar ch;
    if (k->key() == Qt::Key_Space)
      ch = ' ';
    else if (!k->text().isEmpty() && k->text()[0].isPrint())
      ch = k->text()[0];
    else if (k->key() >= 0x20 && k->key() < 0x7F)
      ch = QChar(k->key());
    if (!ch.isNull()) return OnSysChar(ch);
  }
  return false;
}

void TKFrameWnd::DockControlBarEx(TKBarBase* bar, UINT dockBarId, int row, int pos, float rowShare, int length) {
  if (!bar) return;
  TKDockBarBase* dock = dockBarId ? GetDockBar(dockBarId) : nullptr;
  if (dock && dock->GetDockedCount() == 0 && !(dock->GetBarStyle() & bar->m_dwDockStyle & CBRS_ALIGN_ANY))
    dock = nullptr;
  if (!dock)
    for (UINT id : {AFX_IDW_DOCKBAR_TOP, AFX_IDW_DOCKBAR_BOTTOM, AFX_IDW_DOCKBAR_LEFT, AFX_IDW_DOCKBAR_RIGHT})
      if (TKDockBarBase* d = GetDockBar(id); d && (d->GetBarStyle() & bar->m_dwDockStyle & CBRS_ALIGN_ANY)) {
        dock = d;
        break;
      }
  if (!dock) return;
  if (auto* toolkitBar = qobject_cast<TKControlBar*>(bar)) toolkitBar->m_fPctWidth = rowShare;
  const DWORD style = bar->GetBarStyle();
  DWORD mode = LM_COMMIT;
  if ((style & CBRS_SIZE_DYNAMIC) && (style & CBRS_FLOATING))
    mode |= LM_HORZ | LM_MRUWIDTH | LM_LENGTHY;
  else if (style & CBRS_ORIENT_HORZ)
    mode |= LM_HORZ | LM_HORZDOCK | LM_LENGTHY;
  else
    mode |= LM_VERTDOCK;
  bar->CalcDynamicLayout(length, mode);
  // Docked as a new last row first (the dock bar takes the bar over), then moved to its place.
  dock->DockControlBar(bar, nullptr);
  auto* tkDock = qobject_cast<TKDockBar*>(dock);
  std::vector<TKDockEntry>& a = dock->m_arrBars;
  int at = dock->FindBar(bar);
  if (!tkDock || at < 0) {
    RecalcLayout();
    return;
  }
  a.erase(a.begin() + at);
  if (at < int(a.size()) && a[size_t(at)].IsRowEnd() && at > 0 && a[size_t(at - 1)].IsRowEnd())
    a.erase(a.begin() + at);
  std::vector<int> starts;  // first entry of each row that holds one
  for (int j = 1; j < int(a.size()); ++j)
    if (!a[size_t(j)].IsRowEnd() && a[size_t(j - 1)].IsRowEnd()) starts.push_back(j);
  int index;
  if (row < 0) {
    index = tkDock->InsertAsFirstRow(bar);
  } else if (row >= int(starts.size())) {
    if (a.empty() || !a.back().IsRowEnd()) a.push_back({});
    a.push_back({bar, 0});
    a.push_back({});
    index = int(a.size()) - 2;
  } else {
    index = starts[size_t(row)];
    for (int seen = 0; index < int(a.size()) && !a[size_t(index)].IsRowEnd(); ++index) {
      if (!a[size_t(index)].bar) continue;
      if (seen++ == pos) break;
    }
    index = tkDock->InsertEntry(index, bar);
  }
  tkDock->MarkFrom(index);
  RecalcLayout();
}

void TKFrameWnd::LoadBarState(const std::string& profileName) {
  TKDockState state(m_manager.get());
  state.m_pCreatedBars = &m_createdBars;
  state.LoadState(profileName);
  SetDockState(state);
}

BOOL TKFrameWnd::SaveBarState(const std::string& profileName) {
  TKDockState state(m_manager.get());
  if (!state.GetState(this)) return FALSE;
  state.CompactBarLists();
  return state.SaveState(profileName);
}

void TKFrameWnd::SetDockState(TKDockState& state) {
  if (!state.m_pCreatedBars) state.m_pCreatedBars = &m_createdBars;
  state.SetState(this);
  // A floating frame took its caption from its bar before the bar got its saved title back.
  for (TKMiniFrameBase* mini : FloatingFrames()) {
    auto* dock = qobject_cast<TKDockBarBase*>(mini->GetDlgItem(AFX_IDW_DOCKBAR_FLOAT));
    TKBarBase* bar = dock && dock->GetDockedCount() == 1 ? dock->GetFirstBar() : nullptr;
    if (!bar) continue;
    const QString title = bar->GetWindowText();
    dock->SetWindowText(title);
    mini->SetWindowText(title);
    mini->update();
  }
  // Nothing lets a user hide the menu bar: one that comes back hidden was saved after it had gone
  // with its last title. It is shown again, with its titles when it has none.
  if (m_pMenuBar && m_pMenuBar->IsWindow() && !m_pMenuBar->IsVisible()) {
    if (m_pMenuBar->GetButtonCount() == 0) m_pMenuBar->ResetMenuBar(TRUE);
    ShowControlBar(m_pMenuBar, true, false);
  }
}

void TKFrameWnd::GetDockState(TKDockState& state) { state.GetState(this); }

void TKFrameWnd::OnEnterIdleLayout(UINT why, QWidget* who) {
  (void)who;
  if (why == MSGF_DIALOGBOX && m_manager && m_manager->IsInCustomizeMode() && IsLayoutPending()) {
    RecalcLayout();
    update();
  }
}

void TKFrameWnd::OnActivationLook() {
  // Active while the frame or a floating window that keeps its look has the activation; while
  // customizing, not kept looking active for another window.
  const bool customizing = m_manager && m_manager->IsInCustomizeMode();
  const bool active = isEnabled() && (isActiveWindow() || (IsStayActive() && !customizing));
  if ((active ? TRUE : FALSE) == m_bCaptionActive) return;
  m_bCaptionActive = active ? TRUE : FALSE;
  if (m_bCustomCaption) DrawCaption();
}

QFont TKFrameWnd::CreateCaptionAppFont() const {
  QFont f = CreateCaptionTextFont();
  f.setItalic(true);
  return f;
}

QFont TKFrameWnd::CreateCaptionTextFont() const {
  QFont f = QApplication::font("QMdiSubWindowTitleBar");
  f.setBold(true);
  return f;
}

BOOL TKFrameWnd::EnableCustomCaption(BOOL on, BOOL redraw) {
  const BOOL previous = m_bCustomCaption;
  m_bCustomCaption = on ? TRUE : FALSE;
  if (!m_bCustomCaption) m_captionImage = QImage();
  if (previous != m_bCustomCaption && isWindow()) {
    // The frame's own title bar takes the window manager's place (changing that hides the window).
    const bool shown = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, m_bCustomCaption == TRUE);
    if (shown) show();
    RecalcFrame();
  }
  if (m_bCustomCaption && (redraw || IsWindow())) DrawCaption();
  return previous;
}

QSize TKFrameWnd::CaptionSize() const {
  const int box = TKGetSystemMetrics(SM_CXSIZE);
  // Left of the minimize, maximize and close boxes, with the border between them.
  const int right = width() - box - 1 - 3 * box - TKGetSystemMetrics(SM_CXBORDER);
  return QSize(std::max(0, right - TKGetSystemMetrics(SM_CXFRAME)), TKGetSystemMetrics(SM_CYSIZE));
}

// ---- the frame's own title bar and menu strip ----

int TKFrameWnd::FrameBorder() const { return m_bCustomCaption ? TKGetSystemMetrics(SM_CXFRAME) : 0; }

QRect TKFrameWnd::CaptionRect() const {
  if (!m_bCustomCaption) return {};
  return QRect(QPoint(TKGetSystemMetrics(SM_CXFRAME), TKGetSystemMetrics(SM_CYFRAME)), CaptionSize());
}

QRect TKFrameWnd::CaptionBoxRect(int hitTest) const {
  if (!m_bCustomCaption) return {};
  // Three boxes at the right end of the title bar, the close box last with a gap before it.
  const int w = TKGetSystemMetrics(SM_CXSIZE) - 2, h = TKGetSystemMetrics(SM_CYSIZE) - 4;
  const int top = TKGetSystemMetrics(SM_CYFRAME) + 2;
  const int closeLeft = width() - FrameBorder() - 2 - w;
  switch (hitTest) {
    case HTCLOSE: return QRect(closeLeft, top, w, h);
    case HTMAXBUTTON: return QRect(closeLeft - 2 - w, top, w, h);
    case HTMINBUTTON: return QRect(closeLeft - 2 - 2 * w, top, w, h);
    default: return {};
  }
}

std::vector<QRect> TKFrameWnd::MenuTitleRects() const {
  std::vector<QRect> rects;
  TKMenu* menu = m_pMenuBar ? nullptr : StripMenu();
  if (!TKMenu::IsMenu(menu)) return rects;
  const QFontMetrics fm(QApplication::font("QMenu"));
  const int lineHeight = std::max(TKGetSystemMetrics(SM_CYMENU), fm.height() + 6);
  const int left = FrameBorder(), right = width() - FrameBorder();
  int x = left;
  int y = m_bCustomCaption ? TKGetSystemMetrics(SM_CYFRAME) + TKGetSystemMetrics(SM_CYSIZE) : 0;
  for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
    const int w = fm.size(Qt::TextShowMnemonic, menu->ItemAt(i)->text).width() + 14;
    // The titles that do not fit go on in a line below, as a narrow window's menu does.
    if (x > left && x + w > right) {
      x = left;
      y += lineHeight;
    }
    rects.emplace_back(x, y, w, lineHeight);
    x += w;
  }
  return rects;
}

QRect TKFrameWnd::MenuStripRect() const { return StripOf(MenuTitleRects()); }

QRect TKFrameWnd::StripOf(const std::vector<QRect>& titles) const {
  if (titles.empty()) return {};
  const int left = FrameBorder();
  return QRect(QPoint(left, titles.front().top()), QPoint(width() - 1 - left, titles.back().bottom()));
}

QRect TKFrameWnd::MenuTitleRect(int index) const {
  const std::vector<QRect> titles = MenuTitleRects();
  return index >= 0 && index < int(titles.size()) ? titles[size_t(index)] : QRect();
}

void TKFrameWnd::OnNcCalcSize(QRect& rect) {
  TKFrameBase::OnNcCalcSize(rect);
  if (m_bCustomCaption) {
    const int f = TKGetSystemMetrics(SM_CXFRAME), fy = TKGetSystemMetrics(SM_CYFRAME);
    rect.adjust(f, fy + TKGetSystemMetrics(SM_CYSIZE), -f, -fy);
  }
  if (const QRect strip = MenuStripRect(); !strip.isEmpty()) rect.setTop(rect.top() + strip.height() + 1);
}

int TKFrameWnd::OnNcHitTest(QPoint screen) {
  // While the bars are customized the frame's own parts take no mouse (its caption boxes neither).
  if (m_manager && m_manager->IsInCustomizeMode()) return HTERROR;
  const QPoint p = mapFromGlobal(screen);
  if (!rect().contains(p)) return HTNOWHERE;
  if (ClientRectInWidget().contains(p)) return HTCLIENT;
  if (MenuStripRect().contains(p)) return HTMENU;
  if (m_bCustomCaption) {
    for (int box : {HTCLOSE, HTMAXBUTTON, HTMINBUTTON})
      if (CaptionBoxRect(box).contains(p)) return box;
    const int f = FrameBorder();
    if (p.y() >= f && p.y() < f + TKGetSystemMetrics(SM_CYSIZE) && p.x() >= f && p.x() < width() - f) return HTCAPTION;
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return HTBORDER;
    return TKHitTestSizingBorder(p, size(), f, TKGetSystemMetrics(SM_CYSIZE));
  }
  return HTNOWHERE;
}

bool TKFrameWnd::OnNcLButtonDown(int hit, QPoint screen) {
  if (hit == HTMENU) {
    const std::vector<QRect> titles = MenuTitleRects();
    const QPoint p = mapFromGlobal(screen);
    for (int i = 0; i < int(titles.size()); ++i)
      if (titles[size_t(i)].contains(p)) {
        TrackMenuTitle(i, false);
        return true;
      }
    return true;
  }
  if (!m_bCustomCaption || hit == HTERROR || hit == HTNOWHERE || hit == HTBORDER) return hit != HTNOWHERE;
  m_nTrackHit = hit;
  m_ptTrackStart = screen;
  m_rectTrackStart = geometry();
  m_bTrackInside = true;
  if (hit == HTCAPTION || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT)) {
    // The window manager moves and sizes the window where it offers to; else the frame does.
    QWindow* w = windowHandle();
    static const std::map<int, Qt::Edges> edges = {
        {HTLEFT, Qt::LeftEdge},      {HTRIGHT, Qt::RightEdge},   {HTTOP, Qt::TopEdge},
        {HTBOTTOM, Qt::BottomEdge},  {HTTOPLEFT, Qt::TopEdge | Qt::LeftEdge},
        {HTTOPRIGHT, Qt::TopEdge | Qt::RightEdge}, {HTBOTTOMLEFT, Qt::BottomEdge | Qt::LeftEdge},
        {HTBOTTOMRIGHT, Qt::BottomEdge | Qt::RightEdge}};
    const bool bySystem = w && (hit == HTCAPTION ? w->startSystemMove() : w->startSystemResize(edges.at(hit)));
    if (bySystem) {
      m_nTrackHit = 0;
      return true;
    }
  }
  SetCapture();
  if (hit == HTCLOSE || hit == HTMAXBUTTON || hit == HTMINBUTTON) update(CaptionBoxRect(hit));
  return true;
}

void TKFrameWnd::mouseMoveEvent(QMouseEvent* e) {
  if (!m_nTrackHit) {
    TKFrameBase::mouseMoveEvent(e);
    return;
  }
  const QPoint d = e->globalPosition().toPoint() - m_ptTrackStart;
  const int hit = m_nTrackHit;
  if (hit == HTCLOSE || hit == HTMAXBUTTON || hit == HTMINBUTTON) {
    const bool inside = CaptionBoxRect(hit).contains(e->position().toPoint());
    if (inside != m_bTrackInside) {
      m_bTrackInside = inside;
      update(CaptionBoxRect(hit));
    }
    return;
  }
  if (hit == HTCAPTION) {
    move(m_rectTrackStart.topLeft() + d);
    return;
  }
  QRect r = m_rectTrackStart;
  const QSize least = minimumSize().expandedTo(QSize(100, FrameBorder() * 2 + TKGetSystemMetrics(SM_CYSIZE)));
  if (hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT) r.setLeft(std::min(r.left() + d.x(), r.right() + 1 - least.width()));
  if (hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT) r.setRight(std::max(r.right() + d.x(), r.left() + least.width() - 1));
  if (hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT) r.setTop(std::min(r.top() + d.y(), r.bottom() + 1 - least.height()));
  if (hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT) r.setBottom(std::max(r.bottom() + d.y(), r.top() + least.height() - 1));
  setGeometry(r);
}

void TKFrameWnd::mouseReleaseEvent(QMouseEvent* e) {
  const int hit = m_nTrackHit;
  if (!hit || e->button() != Qt::LeftButton) {
    TKFrameBase::mouseReleaseEvent(e);
    return;
  }
  m_nTrackHit = 0;
  if (TKWnd::GetCapture() == this) TKWnd::ReleaseCapture();
  if (hit != HTCLOSE && hit != HTMAXBUTTON && hit != HTMINBUTTON) return;
  update(CaptionBoxRect(hit));
  if (!CaptionBoxRect(hit).contains(e->position().toPoint())) return;
  if (hit == HTCLOSE)
    SendMessage(WM_SYSCOMMAND, SC_CLOSE);
  else if (hit == HTMINBUTTON)
    showMinimized();
  else if (windowState() & Qt::WindowMaximized)
    showNormal();
  else
    showMaximized();
}

void TKFrameWnd::TrackMenuTitle(int index, bool keyboard) {
  TKMenu* menu = m_pMenuBar ? nullptr : StripMenu();
  const QRect title = MenuTitleRect(index);
  TKMenu* popup = TKMenu::IsMenu(menu) ? menu->GetSubMenu(index) : nullptr;
  if (!popup || title.isEmpty() || m_nOpenTitle >= 0) return;
  m_nOpenTitle = index;
  update(title);
  if (keyboard)
    QTimer::singleShot(0, this, [] {
      if (TKMenuPopup* shown = TKMenuPopup::Current(); shown && !shown->actions().isEmpty())
        shown->setActiveAction(shown->actions().front());
    });
  QPointer<TKFrameWnd> self(this);
  TKMenuPopup::TrackPopupMenu(popup, TPM_LEFTALIGN, mapToGlobal(title.bottomLeft() + QPoint(0, 1)), this);
  if (!self) return;
  m_nOpenTitle = -1;
  update(title);
}

void TKFrameWnd::OnNcPaint(QPainter& p) {
  TKFrameBase::OnNcPaint(p);
  const TKGlobals& g = TKGlobalData();
  if (m_bCustomCaption) {
    QRect border = rect();
    TKFillSolidRect(p, border, g.clrBtnFace);
    TKDrawEdge(p, border, EDGE_RAISED, BF_RECT);
    const QRect caption = CaptionRect();
    // The strip behind the boxes continues the caption's last colour.
    const int f = FrameBorder();
    const QRect bar(QPoint(f, TKGetSystemMetrics(SM_CYFRAME)),
                    QPoint(width() - 1 - f, TKGetSystemMetrics(SM_CYFRAME) + TKGetSystemMetrics(SM_CYSIZE) - 1));
    TKFillSolidRect(p, bar, TKGetSysColor(m_bCaptionActive ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    if (!m_captionImage.isNull()) p.drawImage(caption.topLeft(), m_captionImage);
    for (int box : {HTMINBUTTON, HTMAXBUTTON, HTCLOSE}) {
      const UINT kind = box == HTCLOSE       ? DFCS_CAPTIONCLOSE
                        : box == HTMINBUTTON ? DFCS_CAPTIONMIN
                        : (windowState() & Qt::WindowMaximized) ? DFCS_CAPTIONRESTORE
                                                                : DFCS_CAPTIONMAX;
      const bool pushed = m_nTrackHit == box && m_bTrackInside;
      TKDrawFrameControl(p, CaptionBoxRect(box), DFC_CAPTION, kind | (pushed ? DFCS_PUSHED : 0));
    }
  }
  const std::vector<QRect> titles = MenuTitleRects();
  if (titles.empty()) return;
  TKMenu* menu = StripMenu();
  const QRect strip = StripOf(titles);
  TKFillSolidRect(p, strip.adjusted(0, 0, 0, 1), TKGetSysColor(COLOR_MENU));
  // A line between the menu and the client area.
  TKFillSolidRect(p, QRect(strip.left(), strip.bottom() + 1, strip.width(), 1), g.clrBtnShadow);
  p.setFont(QApplication::font("QMenu"));
  for (int i = 0; i < int(titles.size()); ++i) {
    const TKMenu::Item* item = menu->ItemAt(i);
    const bool open = i == m_nOpenTitle;
    if (open) TKFillSolidRect(p, titles[size_t(i)], TKGetSysColor(COLOR_HIGHLIGHT));
    const bool grey = item->flags & (MF_GRAYED | MF_DISABLED);
    p.setPen(TKColor(TKGetSysColor(open ? COLOR_HIGHLIGHTTEXT : grey ? COLOR_GRAYTEXT : COLOR_MENUTEXT)));
    p.drawText(titles[size_t(i)], Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, item->text);
  }
}

void TKFrameWnd::DrawCaption() {
  if (!m_bCustomCaption) return;
  const QSize size = CaptionSize();
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull() || size.isEmpty()) {
    // No image to paint into: the plain caption.
    m_bCustomCaption = FALSE;
    m_captionImage = QImage();
    return;
  }
  QPainter p(&image);
  const QRect r(QPoint(0, 0), size);
  const COLORREF end = TKGetSysColor(m_bCaptionActive ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
  if (m_bCaptionActive) {
    // From black to the caption colour in at most 60 bands, steps in 8.8 fixed point.
    const int bands = std::min(60, r.width());
    const int target[3] = {GetRValue(end), GetGValue(end), GetBValue(end)};
    int step[3], value[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) step[c] = (target[c] << 8) / bands;
    for (int i = 0; i < bands; ++i) {
      const int x0 = r.width() * i / bands;
      const int x1 = i == bands - 1 ? r.width() : r.width() * (i + 1) / bands;
      int rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = std::min(value[c] >> 8, target[c]);
      p.fillRect(QRect(x0, 0, x1 - x0, r.height()), QColor(rgb[0], rgb[1], rgb[2]));
      for (int c = 0; c < 3; ++c) value[c] += step[c];
    }
  } else {
    p.fillRect(r, TKColor(end));
  }
  int x = 3;
  const QIcon icon = windowIcon();
  if (!icon.isNull()) {
    const int s = r.height();
    p.fillRect(QRect(0, 0, s, s), m_bCaptionActive ? QColor(Qt::black) : TKColor(end));
    icon.paint(&p, QRect(1, 1, s - 2, s - 2));
    x = s + 3;
  }
  const QString text = const_cast<TKFrameWnd*>(this)->GetWindowText();
  const int dash = text.indexOf('-');
  const QString app = dash < 0 ? text : text.left(dash);
  const QString rest = dash < 0 ? QString() : text.mid(dash);
  const QFont appFont = CreateCaptionAppFont(), textFont = CreateCaptionTextFont();
  const int appWidth = QFontMetrics(appFont).horizontalAdvance(app);
  const int restWidth = QFontMetrics(textFont).horizontalAdvance(rest);
  const int room = r.width() - x;
  if (m_nCaptionAlign == 1)
    x = std::max(x, x + (room - appWidth - restWidth) / 2);
  else if (m_nCaptionAlign != 0)
    x = std::max(x, r.width() - appWidth - restWidth - 3);
  p.setPen(Qt::white);
  p.setFont(appFont);
  const QFontMetrics fa(appFont);
  p.drawText(QRect(x, 0, r.width() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
             fa.elidedText(app, Qt::ElideRight, r.width() - x));
  x += appWidth;
  if (!rest.isEmpty() && x < r.width()) {
    if (!m_bCaptionActive) p.setPen(TKColor(TKGetSysColor(COLOR_INACTIVECAPTIONTEXT)));
    p.setFont(textFont);
    p.drawText(QRect(x, 0, r.width() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               QFontMetrics(textFont).elidedText(rest, Qt::ElideRight, r.width() - x));
  }
  p.end();
  m_captionImage = image;
  update(QRect(0, 0, width(), TKGetSystemMetrics(SM_CYFRAME) + TKGetSystemMetrics(SM_CYSIZE)));
}

namespace {
// The workspace commands: their menu items and prompts exist, no function stands behind them.
bool IsWorkspaceCommand(UINT id) {
  return (id >= 43007 && id <= 43009) || (id >= 43012 && id <= 43014) || (id >= 43031 && id <= 43039);
}
// Those whose items are left as they are (the rest of the range has no update step).
bool HasWorkspaceUpdate(UINT id) { return (id >= 43007 && id <= 43009) || (id >= 43012 && id <= 43014) || id == 43031; }
}  // namespace

bool TKFrameWnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == TKCmdUI::Message() && lParam && HasWorkspaceUpdate(reinterpret_cast<TKCmdUI*>(lParam)->m_nID)) {
    result = TRUE;
    return true;
  }
  if (message == WM_COMMAND && IsWorkspaceCommand(LOWORD(wParam))) {
    result = 0;
    return true;
  }
  if (message == TKMenuBarFeature::GetMenuMessage()) {
    result = reinterpret_cast<LRESULT>(PopupFor(UINT(wParam), int(lParam)));
    return true;
  }
  if (message == WM_BARCONTEXTMENU) {
    if (auto* menu = reinterpret_cast<QMenu*>(lParam); menu && m_nCustomizeCmd) {
      if (!menu->actions().isEmpty()) menu->addSeparator();
      QAction* customize = menu->addAction(QStringLiteral("&Customize..."));
      customize->setObjectName(QStringLiteral("Customize"));
      // Once only: the dialog is up while the bars are customized.
      customize->setEnabled(!(m_manager && m_manager->IsInCustomizeMode()));
      const UINT id = m_nCustomizeCmd;
      QPointer<TKFrameWnd> self(this);
      // After the menu has gone: the dialog runs modally.
      connect(customize, &QAction::triggered, this, [self, id] {
        if (self) self->PostMessage(WM_COMMAND, MAKEWPARAM(WORD(id), 0), 0);
      });
    }
    result = 0;
    return true;
  }
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        // The customize dialog works on the frame's bars: a close from the system menu waits.
        if (!(m_manager && m_manager->IsInCustomizeMode())) close();
        result = 0;
        return true;
      }
      break;
    case WM_SYSCHAR:
      result = OnSysChar(QChar(char16_t(LOWORD(wParam))));
      return true;
    case WM_ENTERIDLE:
      OnEnterIdleLayout(UINT(wParam), reinterpret_cast<QWidget*>(lParam));
      result = 0;
      return true;
    case WM_SETTINGCHANGE:
      // The menu bar follows the menu font; a floating one is not among the frame's children.
      if (m_pMenuBar && m_pMenuBar->IsWindow() && !isAncestorOf(m_pMenuBar))
        m_pMenuBar->SendMessage(WM_SETTINGCHANGE, wParam, lParam);
      break;
    default:
      break;
  }
  return TKFrameBase::OnMessage(message, wParam, lParam, result);
}

TKWndPlugIn* TKFrameWnd::CreateCommandPlugIn(const TKRuntimeClass* cls) {
  m_cmdPlugIn.reset();
  if (!cls) return nullptr;
  TKObject* object = cls->CreateObject();
  auto* plugIn = dynamic_cast<TKWndPlugIn*>(object);
  if (!plugIn) {
    delete object;
    return nullptr;
  }
  // Attached for the commands only: the window's message filter stays the menu plug-in.
  TKMessageFilter* filter = GetMessageFilter();
  plugIn->AttachWnd(this);
  SetMessageFilter(filter);
  if (!plugIn->IsAttached()) {
    delete plugIn;
    return nullptr;
  }
  m_cmdPlugIn.reset(plugIn);
  return plugIn;
}

LRESULT TKFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    TKWndPlugIn* plugIn = m_cmdPlugIn.get();
    if (!plugIn)
      if (auto* top = qobject_cast<TKFrameWnd*>(window()); top && top != this) plugIn = top->GetCommandPlugIn();
    LRESULT answer = 0;
    if (plugIn && plugIn->OnWndMsg(message, wParam, lParam, &answer) && plugIn->IsHandled()) return answer;
  }
  const LRESULT result = TKFrameBase::WindowProc(message, wParam, lParam);
  if (message == WM_SETTEXT && lParam) {
    // The window manager shows the title; the custom caption paints it again.
    if (isWindow()) setWindowTitle(*reinterpret_cast<const QString*>(lParam));
    if (m_bCustomCaption) DrawCaption();
  }
  return result;
}

bool TKFrameWnd::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ApplicationFontChange:
      SendMessage(WM_SETTINGCHANGE);
      SendMessageToDescendants(WM_SETTINGCHANGE);
      break;
    case QEvent::ActivationChange:
      OnActivationLook();
      break;
    case QEvent::Resize:
      if (m_bCustomCaption) DrawCaption();
      // A narrower window may need more lines of menu titles (or fewer).
      if (!m_pMenuBar && m_menu) RecalcFrame();
      break;
    case QEvent::Show:
      // A closed frame (hidden, not destroyed) that is shown again gets its menus back.
      if (m_bPlugInClosed) {
        m_bPlugInClosed = false;
        AttachMenuPlugIn();
      }
      break;
    default:
      break;
  }
  return TKFrameBase::event(e);
}

void TKFrameWnd::closeEvent(QCloseEvent* e) {
  // The customize dialog works on the frame's bars: the frame stays until it is done.
  if (m_manager && m_manager->IsInCustomizeMode()) {
    e->ignore();
    return;
  }
  TKFrameBase::closeEvent(e);
  if (e->isAccepted() && m_menuPlugIn) {
    m_menuPlugIn.reset();
    m_bPlugInClosed = true;
  }
}
