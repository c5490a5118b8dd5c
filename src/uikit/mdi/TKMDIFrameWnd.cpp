/*
 * Runs a multiple-document frame on a QMdiArea: each child window sits as the widget inside a
 * QMdiSubWindow, which draws its caption and border. An activation signal from the area goes to
 * the frame, which tells the old child and then the new one; the child picks its menu in the
 * frame's menu bar, and the frame refreshes its title and the maximised child's buttons. Commands
 * travel the other way, to the active child first and then to the frame. Bar children are child
 * windows that hold a dock bar instead of a document: they follow the size of their bar, hide
 * instead of closing, and go when their last bar leaves. The kDestroying flag and m_bInLayout keep
 * these steps from calling each other in circles.
 */
#include "uikit/mdi/TKMDIFrameWnd.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <algorithm>

#include "uikit/bars/TKControlBar.h"
#include "uikit/mdi/TKMDIMenuBar.h"
#include "uikit/menus/TKMenuPopup.h"
#include "uikit/toolbars/TKCmdUI.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNCREATE(TKMDIFrameWnd, TKFrameWnd)
TK_IMPLEMENT_DYNCREATE(TKMDIChildWnd, TKWnd)
TK_IMPLEMENT_DYNCREATE(TKControlBarMDIChildWnd, TKMDIChildWnd)

namespace {
TKMDIChildWnd* ChildOf(QMdiSubWindow* sub) { return sub ? qobject_cast<TKMDIChildWnd*>(sub->widget()) : nullptr; }

// A static inside the function is made at its first use, so a handler can be set at any point of
// the program's start.
std::function<BOOL(DWORD)>& HelpHandler() {
  static std::function<BOOL(DWORD)> handler;
  return handler;
}
}  // namespace

void TKSetHelpHandler(std::function<BOOL(DWORD context)> handler) { HelpHandler() = std::move(handler); }

// The search begins with the widget itself. A document child on the way up has no host dock bar
// and is passed over; null means that the widget is in no bar child.
TKMDIChildWnd* TKGetBarChild(QWidget* w) {
  for (QWidget* p = w; p; p = p->parentWidget()) {
    auto* child = qobject_cast<TKMDIChildWnd*>(p);
    if (child && child->GetHostDockBar()) return child;
  }
  return nullptr;
}

// ---- frame ----

TKMDIFrameWnd::TKMDIFrameWnd() : m_pBarChildClass(TK_RUNTIME_CLASS(TKControlBarMDIChildWnd)) {}

TKMDIFrameWnd::~TKMDIFrameWnd() {
  // The children go with the client; none of them may call back into a frame half destroyed.
  if (m_pClient) m_pClient->disconnect(this);
}

BOOL TKMDIFrameWnd::LoadFrame(UINT menuId, const QString& title, const QRect& rect) {
  // Kept apart from the window text, because OnUpdateFrameTitle builds the caption from it anew;
  // starting from the caption would add one child name after another.
  m_strTitle = title;
  if (!TKFrameWnd::LoadFrame(menuId, title, rect)) return FALSE;
  SelectMenuBarMenu(UINT(-1));
  return TRUE;
}

BOOL TKMDIFrameWnd::LoadFrame(UINT id, DWORD style, QWidget* parent, const QRect& rect) {
  if (!TKFrameWnd::LoadFrame(id, style, parent, rect)) return FALSE;
  m_strTitle = GetWindowText();
  SelectMenuBarMenu(UINT(-1));
  return TRUE;
}

int TKMDIFrameWnd::OnCreate() {
  if (TKFrameWnd::OnCreate() == -1) return -1;
  return CreateClient() ? 0 : -1;
}

BOOL TKMDIFrameWnd::CreateClient() {
  // A second call keeps the client that is there.
  if (m_pClient) return TRUE;
  m_pClient = new QMdiArea(this);
  m_pClient->setObjectName("MDIClient");
  m_pClient->setBackground(QColor(128, 128, 128));  // the application workspace colour
  // With a menu bar the maximised child shows no caption of its own: its buttons sit in the bar.
  if (GetMenuBar()) window()->setAttribute(Qt::WA_CanHostQMdiSubWindowTitleBar);
  connect(m_pClient, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) { OnSubWindowActivated(sub); });
  SetView(m_pClient);
  return TRUE;
}

// Asks for the current sub-window, not the active one, so that the child is still found while
// another program has the focus.
TKMDIChildWnd* TKMDIFrameWnd::MDIGetActive() const {
  return m_pClient ? ChildOf(m_pClient->currentSubWindow()) : nullptr;
}

std::vector<TKMDIChildWnd*> TKMDIFrameWnd::Children() const {
  std::vector<TKMDIChildWnd*> children;
  if (!m_pClient) return children;
  // A child that is already destroyed but still sits in its sub-window is left out.
  for (QMdiSubWindow* sub : m_pClient->subWindowList(QMdiArea::CreationOrder))
    if (TKMDIChildWnd* child = ChildOf(sub); child && child->IsWindow()) children.push_back(child);
  return children;
}

void TKMDIFrameWnd::OnSubWindowActivated(QMdiSubWindow* sub) {
  TKMDIChildWnd* child = ChildOf(sub);
  // A null activation also comes when the frame's window loses the focus: the current child
  // stays then.
  if (!child && m_pClient->currentSubWindow() && m_pClient->currentSubWindow()->isVisible()) return;
  if (child == m_pActiveChild) return;
  // Guarded, because the handlers called below may delete the child.
  QPointer<TKMDIChildWnd> previous = m_pActiveChild;
  // Set before the children are told, so that their handlers already see the new child as the
  // active one.
  m_pActiveChild = child;
  if (previous) previous->OnMDIActivate(FALSE, child);
  if (child) child->OnMDIActivate(TRUE, previous);
  if (!child || !child->GetMenuID() || child->GetHostDockBar()) {
    // No document child active: once the last one is gone (a closed one is no window any
    // more) the frame's own menu comes back; a bar child leaves the menu as it is.
    bool documents = false;
    for (TKMDIChildWnd* c : Children())
      if (c->GetMenuID() && !c->GetHostDockBar() && c->GetSubWindow() && c->GetSubWindow()->isVisible())
        documents = true;
    if (!documents) SelectMenuBarMenu(UINT(-1));
  }
  // Without a menu bar the frame shows the menu that StripMenu gives, and that depends on the
  // active child.
  if (!GetMenuBar()) RecalcFrame();
  RefreshChildButtons();
}

// The active document child's menu, or the frame's own when there is no such child, when it is a
// bar child or when its menu can't be loaded. The const_cast is needed because GetMenuForID stores
// the menus it loads.
TKMenu* TKMDIFrameWnd::StripMenu() const {
  TKMDIChildWnd* child = m_pActiveChild;
  if (child && child->GetMenuID() && !child->GetHostDockBar())
    if (TKMenu* menu = const_cast<TKMDIFrameWnd*>(this)->GetMenuForID(child->GetMenuID())) return menu;
  return m_menu.get();
}

void TKMDIFrameWnd::OnUpdateFrameTitle(BOOL addToTitle) {
  if (!IsWindow()) return;
  // An active bar child goes before the document child that the client still holds as current.
  TKMDIChildWnd* active = m_pActiveBarChild ? m_pActiveBarChild.data() : MDIGetActive();
  QString text = m_strTitle;
  const QString child = active && active->IsWindow() && active->GetSubWindow() && active->GetSubWindow()->isVisible()
                            ? active->GetWindowText()
                            : QString();
  // With the title "Editor" and a child "Page1" the caption is "Editor - Page1", and "Editor -
  // [Page1]" while the child is maximised.
  if (addToTitle && !child.isEmpty()) text += active->IsMaximized() ? " - [" + child + "]" : " - " + child;
  if (GetWindowText() != text) SetWindowText(text);
}

TKMDIChildWnd* TKMDIFrameWnd::CreateBarChild(DWORD style, QWidget* owner) {
  TKObject* object = m_pBarChildClass ? m_pBarChildClass->CreateObject() : nullptr;
  auto* child = dynamic_cast<TKMDIChildWnd*>(object);
  auto* host = dynamic_cast<TKBarChildHost*>(object);
  // The class must be both a child window and a bar host; an object that lacks one of the two is
  // deleted and the call gives null.
  if (!child || !host) {
    delete object;
    return nullptr;
  }
  // The child is made without WS_VISIBLE: FitToBars shows it once it holds a visible bar.
  if (!child->LoadFrame(TKIDR_BARCHILD, QString(), this, TKBARCHILD_STYLE & ~WS_VISIBLE) ||
      !host->CreateDockBar(this, style)) {
    // Once the sub-window exists the child is its widget and goes with it; before that the child
    // has to be deleted by itself.
    if (child->GetSubWindow()) delete child->GetSubWindow();
    else delete child;
    return nullptr;
  }
  if (owner) host->m_wndDockBar.SetOwner(owner);
  return child;
}

TKDockBarBase* TKMDIFrameWnd::CreateMDIChildHost(DWORD style) {
  TKMDIChildWnd* child = CreateBarChild(style, this);
  return child ? child->GetHostDockBar() : nullptr;
}

void TKMDIFrameWnd::FloatInMDIChild(TKBarBase* bar, QPoint point, DWORD style) {
  if (!bar || !m_pClient) return;
  const QSize client = m_pClient->viewport()->size();
  QPoint pos;
  // A negative coordinate means that no place was given, and the child takes the next step of a
  // cascade. In a client 400 wide a child placed at x 360 makes the next x 380, which is over 370
  // and so starts again at 30.
  if (point.x() < 0 || point.y() < 0) {
    pos = m_ptNextFloat;
    m_ptNextFloat += QPoint(20, 23);
    if (m_ptNextFloat.x() > client.width() - 30) m_ptNextFloat.setX(30);
    if (m_ptNextFloat.y() > client.height() - 30) m_ptNextFloat.setY(30);
  } else {
    pos = m_pClient->viewport()->mapFromGlobal(point);
  }
  // The upper limits are held at 0 or more, as std::clamp needs them not below the lower one: a
  // client 20 high would give -10. The 30 left at the bottom keep the top of the child in view.
  pos.setX(std::clamp(pos.x(), 0, std::max(0, client.width())));
  pos.setY(std::clamp(pos.y(), 0, std::max(0, client.height() - 30)));

  // Alone in a bar child already: that child only moves.
  if (auto* dock = qobject_cast<TKMDIChildDockBar*>(bar->m_pDockBar);
      dock && dock->GetDockedCount() == 1 && (style & dock->GetBarStyle() & CBRS_ALIGN_ANY)) {
    if (TKMDIChildWnd* child = TKGetBarChild(dock); child && child->GetSubWindow()) {
      child->GetSubWindow()->move(pos);
      if (auto* host = dynamic_cast<TKBarChildHost*>(child)) host->FitToBars();
      return;
    }
  }
  if (bar->GetBarStyle() & CBRS_SIZE_DYNAMIC) {
    style |= CBRS_SIZE_DYNAMIC;
    // A bar that sizes freely is hosted in a horizontal dock bar: CreateDockBar would turn a left
    // or right alignment into a vertical one.
    if (style & CBRS_ORIENT_VERT) style = (style & ~CBRS_ALIGN_ANY) | CBRS_ALIGN_TOP;
  }
  QWidget* owner = bar->GetOwner();
  TKMDIChildWnd* child = CreateBarChild(style, owner ? owner : this);
  auto* host = dynamic_cast<TKBarChildHost*>(child);
  if (!host) return;
  // Read before docking, which gives the bar a new parent. isVisibleTo leaves hidden parents out
  // of account, so a bar in a hidden frame still counts as shown; so does a bar without a window.
  const bool visible = bar->isVisibleTo(bar->parentWidget()) || !bar->IsWindow();
  host->m_wndDockBar.DockControlBar(bar, nullptr);
  if (!visible) bar->DelayShow(false);
  // The child is placed first, so that it appears in its final position when FitToBars shows it.
  child->GetSubWindow()->move(pos);
  host->FitToBars();
  RecalcLayout();
}

void TKMDIFrameWnd::SetActiveBarChild(TKMDIChildWnd* child) {
  if (child == m_pActiveBarChild) return;
  DeactivateBarChild(child == nullptr);
  m_pActiveBarChild = child;
  // A bar child loaded by TKControlBarMDIChildWnd has menu ID 0, so the menu bar keeps the
  // document's menu while such a child is active.
  if (child && GetMenuBar() && child->GetMenuID()) SelectMenuBarMenu(child->GetMenuID());
}

void TKMDIFrameWnd::DeactivateBarChild(BOOL activateClient) {
  (void)activateClient;  // the MDI client keeps its own activation
  m_pActiveBarChild = nullptr;
}

void TKMDIFrameWnd::SelectMenuBarMenu(UINT menuId) {
  TKMenuBar* bar = GetMenuBar();
  if (!bar) return;
  // 0 and -1 both ask for the frame's own menu, so a child without a menu can pass its ID as it
  // is.
  if (menuId == 0) menuId = UINT(-1);
  if (menuId == UINT(-1)) {
    // The frame's own menu; all menus when it has none in the bar.
    if (!bar->SelectMenu(m_nMenuID)) bar->SetMenuMask(0xFFFFFFFF, FALSE);
  } else {
    bar->SelectMenu(menuId);
  }
  if (auto* mdiBar = qobject_cast<TKMDIMenuBar*>(bar)) {
    TKMDIChildWnd* active = MDIGetActive();
    // Only a maximised child has buttons in the menu bar; null takes them away.
    mdiBar->UpdateChildButtons(active && active->IsMaximized() ? active : nullptr);
  }
  if (bar->IsWindow()) bar->AfterChange();
  RefreshMenuBarMenu();
}

// Called after an activation and after a child is maximised, minimised or restored. The title is
// renewed even in a frame without an MDI menu bar, because its brackets depend on the same state.
void TKMDIFrameWnd::RefreshChildButtons() {
  OnUpdateFrameTitle(TRUE);
  auto* bar = qobject_cast<TKMDIMenuBar*>(GetMenuBar());
  if (!bar) return;
  TKMDIChildWnd* active = MDIGetActive();
  // UpdateChildButtons runs whether or not the bar has a window yet; the bar is only laid out
  // again when it reports a change and the window exists.
  if (bar->UpdateChildButtons(active && active->IsMaximized() ? active : nullptr) && bar->IsWindow()) bar->AfterChange();
}

void TKMDIFrameWnd::RefreshMenuBarMenu() {
  // The MDI client has no window menu of its own here; the message still tells whoever listens
  // (the workbook's client) that the active child may have changed.
  if (TKMenuBar* bar = GetMenuBar(); bar && bar->GetCurrentMenuID())
    SendMessage(WM_MDISETMENU, reinterpret_cast<WPARAM>(GetMenuForID(bar->GetCurrentMenuID())), 0);
}

// A menu other than the frame's is loaded on first request and stays in m_foreign, so the pointers
// given out remain valid and belong to the frame. A failed load is not remembered and is tried
// again next time.
TKMenu* TKMDIFrameWnd::GetMenuForID(UINT menuId) {
  if (m_menu && menuId == m_nMenuID) return m_menu.get();
  auto it = m_foreign.find(menuId);
  if (it == m_foreign.end()) {
    std::unique_ptr<TKMenu> loaded = TKLoadMenuResource(menuId);
    if (!loaded) return nullptr;
    it = m_foreign.emplace(menuId, std::move(loaded)).first;
  }
  return it->second.get();
}

TKMDIMenuBar* TKMDIFrameWnd::GetMDIMenuBar() const { return qobject_cast<TKMDIMenuBar*>(m_pMenuBar); }

void TKMDIFrameWnd::TrackChildSystemMenu(TKMDIChildWnd* child, QPoint screen) {
  if (!child) return;
  if (GetMenuBar() && dynamic_cast<TKMenuBarFeature*>(GetMenuPlugIn())) {
    // The note is picked up in OnMessage: opening the system menu makes the plug-in ask the frame
    // for menu 0 at position -1, and the frame then answers with this child's menu instead of its
    // own.
    m_pSysMenuRequest = child;
    GetMenuBar()->OpenSystemMenu();
    return;
  }
  // The pop-up runs its own event loop, in which the child may be deleted. With TPM_RETURNCMD the
  // chosen ID comes back as the result, and 0 means that nothing was chosen.
  QPointer<TKMDIChildWnd> alive(child);
  const UINT id = TKMenuPopup::TrackPopupMenu(child->GetSystemMenu(), TPM_LEFTALIGN | TPM_RETURNCMD, screen, this);
  if (id && alive) alive->OnSysCommand(id);
}

// Commands and update requests go to the active child before the frame. A child that takes a
// WM_COMMAND ends it there, whatever its answer.
LRESULT TKMDIFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND || message == TKCmdUI::Message()) {
    TKMDIChildWnd* child = m_pActiveBarChild ? m_pActiveBarChild.data() : MDIGetActive();
    LRESULT answer = 0;
    // An update step counts as taken when the child answers that it has a handler.
    if (child && child->OnCmdMsg(message, wParam, lParam, &answer) && (message == WM_COMMAND || answer))
      return answer;
  }
  return TKFrameWnd::WindowProc(message, wParam, lParam);
}

// The active child is asked first. If it gives no help, context 0 is replaced by one made from the
// frame's menu ID, and the help handler decides; without a handler the answer is FALSE.
BOOL TKMDIFrameWnd::OnCommandHelp(LPARAM context) {
  if (TKMDIChildWnd* child = m_pActiveBarChild ? m_pActiveBarChild.data() : MDIGetActive()) {
    LRESULT given = 0;
    if (child->OnCmdMsg(WM_COMMANDHELP, 0, context, &given) && given) return TRUE;
  }
  if (context == 0) context = LPARAM(HID_BASE_RESOURCE + m_nMenuID);
  return HelpHandler() && HelpHandler()(DWORD(context)) ? TRUE : FALSE;
}

void TKMDIFrameWnd::RecalcLayout() {
  TKFrameWnd::RecalcLayout();
  // Bars shown or hidden through the frame change their bar children too.
  for (TKMDIChildWnd* child : Children())
    if (auto* host = dynamic_cast<TKBarChildHost*>(child)) host->FitToBars();
}

bool TKMDIFrameWnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // Menu 0 at position -1 stands for the system menu; other values are a menu ID and an item
  // position, handled further down.
  if (message == TKMenuBarFeature::GetMenuMessage() && wParam == 0 && int(lParam) == -1) {
    // The system menu: the child's when its icon asked for it, else the frame's.
    m_pSysMenuTracked = m_pSysMenuRequest;
    // The request holds for one opening only. The next system menu opened without a request sets
    // the tracked child to null and so falls through to the frame's own menu.
    m_pSysMenuRequest = nullptr;
    if (m_pSysMenuTracked) {
      result = reinterpret_cast<LRESULT>(m_pSysMenuTracked->GetSystemMenu());
      return true;
    }
  }
  if (message == WM_SYSCOMMAND && m_pSysMenuTracked) {
    QPointer<TKMDIChildWnd> child = m_pSysMenuTracked;
    // Cleared before the command runs, since the command may close the child and belongs to one
    // choice only.
    m_pSysMenuTracked = nullptr;
    child->OnSysCommand(UINT(wParam));
    result = 0;
    return true;
  }
  if (message == TKMenuBarFeature::GetMenuMessage() && !(wParam == 0 && int(lParam) == -1)) {
    TKMenu* menu = GetMenuForID(UINT(wParam));
    // A menu that can't be loaded or a negative position is answered with null.
    result = reinterpret_cast<LRESULT>(menu && int(lParam) >= 0 ? menu->GetSubMenu(int(lParam)) : nullptr);
    return true;
  }
  if (message == WM_COMMANDHELP) {
    result = OnCommandHelp(lParam);
    return true;
  }
  // Help nobody gave as a command becomes a help request.
  if (message == WM_COMMAND && LOWORD(wParam) == ID_HELP) {
    result = 0;
    OnCommandHelp(0);
    return true;
  }
  if (message == WM_BARCONTEXTMENU) {
    auto* bar = reinterpret_cast<TKControlBar*>(wParam);
    auto* menu = reinterpret_cast<QMenu*>(lParam);
    if (!bar || !menu) return true;
    // The MDI entries belong to the bar's own menu; the frame's own come after them.
    if (!(bar->GetExtendedStyle() & TKCBRS_EX_CONTEXTMENU)) return TKFrameWnd::OnMessage(message, wParam, lParam, result);
    const bool inChild = bar->IsInMainWindowChild();
    // Inside a bar child the docking entry is greyed out, while the entry to float in the main
    // window, added below, shows a check mark there.
    for (QAction* a : menu->actions())
      if (a->data().toUInt() == ID_TKBAR_ALLOWDOCKING && inChild) a->setEnabled(false);
    if (bar->GetExtendedStyle() & TKCBRS_EX_FLOATINMAIN) {
      menu->addSeparator();
      QAction* floatIn = menu->addAction("Float In Main Window");
      floatIn->setCheckable(true);
      floatIn->setChecked(inChild);
      // The action may fire after the bar is gone, so the lambda holds a guarded pointer and then
      // does nothing.
      QPointer<TKControlBar> alive(bar);
      connect(floatIn, &QAction::triggered, this, [alive] {
        if (auto* context = alive ? dynamic_cast<TKBarDockContext*>(alive->m_pDockContext) : nullptr)
          context->ToggleMainWindowChild();
      });
    }
    return TKFrameWnd::OnMessage(message, wParam, lParam, result);
  }
  return TKFrameWnd::OnMessage(message, wParam, lParam, result);
}

// ---- children ----

TKMDIChildWnd::TKMDIChildWnd() = default;

TKMDIChildWnd::~TKMDIChildWnd() {
  // The sub-window may outlive the child for a moment, and its events must not reach a
  // half-destroyed filter.
  if (QMdiSubWindow* sub = GetSubWindow()) sub->removeEventFilter(this);
}

BOOL TKMDIChildWnd::LoadFrame(UINT menuId, const QString& title, TKMDIFrameWnd* frame, DWORD style,
                              const QRect& rect) {
  // The frame must have its client already, and a child can be loaded only once.
  if (!frame || !frame->GetMDIClient() || IsWindow()) return FALSE;
  m_pFrameWnd = frame;
  // With a menu bar in the frame the child keeps its menu by ID; the bar shows it.
  m_bMenuBar = frame->GetMenuBar() != nullptr;
  m_nMenuID = menuId;
  auto* sub = new QMdiSubWindow;
  // Closing deletes the sub-window, and the child, as its widget, goes with it.
  sub->setAttribute(Qt::WA_DeleteOnClose);
  m_pSub = sub;
  // The sub-window draws the caption and the frame: the child itself has no border.
  if (!CreateEx(0, (style & ~(WS_VISIBLE | WS_OVERLAPPEDWINDOW)) | WS_CHILD, QRect(), sub, 0)) {
    delete sub;
    return FALSE;
  }
  sub->setWidget(this);
  show();
  sub->installEventFilter(this);
  connect(sub, &QMdiSubWindow::windowStateChanged, this, [this](Qt::WindowStates before, Qt::WindowStates now) {
    // The window state also holds the activation bit. Comparing only the minimised and maximised
    // bits keeps a plain change of focus from refreshing the frame.
    const Qt::WindowStates sizing = Qt::WindowMinimized | Qt::WindowMaximized;
    if ((before & sizing) != (now & sizing)) OnStateChanged();
  });
  frame->GetMDIClient()->addSubWindow(sub);
  // Goes through WM_SETTEXT, which copies the text to the sub-window's caption, so m_pSub must be
  // set by now.
  SetWindowText(title);
  const QSize client = frame->GetMDIClient()->viewport()->size();
  // Without a valid rectangle the child takes three fifths of the client from its top left corner:
  // 1000 by 600 gives 600 by 360.
  sub->setGeometry(rect.isValid() ? rect : QRect(QPoint(0, 0), QSize(client.width() * 3 / 5, client.height() * 3 / 5)));
  if (style & WS_VISIBLE) sub->show();
  return TRUE;
}

// The view has the first chance, then the child itself; the frame comes after both, in its
// WindowProc.
BOOL TKMDIChildWnd::OnCmdMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (auto* view = qobject_cast<TKWnd*>(m_pView.data()))
    if (view->OnCmdMsg(message, wParam, lParam, result)) return TRUE;
  return TKWnd::OnCmdMsg(message, wParam, lParam, result);
}

void TKMDIChildWnd::SetView(QWidget* view) {
  m_pView = view;
  if (view) {
    view->setParent(this);
    view->setGeometry(ClientRectInWidget());
    view->show();
  }
}

void TKMDIChildWnd::ClientRectChanged() {
  if (m_pView) m_pView->setGeometry(ClientRectInWidget());
}

void TKMDIChildWnd::MDIActivate() {
  TKMDIFrameWnd* frame = GetMDIFrame();
  // Goes through the client, whose activation signal then runs the frame's bookkeeping; calling
  // OnMDIActivate directly would leave m_pActiveChild behind.
  if (GetSubWindow() && frame && frame->GetMDIClient()) frame->GetMDIClient()->setActiveSubWindow(GetSubWindow());
}

void TKMDIChildWnd::MDIMaximize() {
  if (QMdiSubWindow* sub = GetSubWindow()) sub->showMaximized();
}

void TKMDIChildWnd::MDIRestore() {
  QMdiSubWindow* sub = GetSubWindow();
  // showNormal also shows a hidden window, so it is only called when there is a state to undo.
  if (sub && (sub->isMaximized() || sub->isMinimized())) sub->showNormal();
}

bool TKMDIChildWnd::IsMaximized() const {
  QMdiSubWindow* sub = GetSubWindow();
  // A hidden child doesn't count as maximised, or its buttons would show in the menu bar with no
  // child behind them.
  return sub && sub->isVisible() && sub->isMaximized();
}

// Built on the first request and owned by the child. The entries are set anew on each call: a
// maximised child has Restore and Minimize enabled and Maximize greyed.
TKMenu* TKMDIChildWnd::GetSystemMenu() {
  if (!m_sysMenu) {
    m_sysMenu = std::make_unique<TKMenu>();
    m_sysMenu->m_bSystemMenu = TRUE;
    m_sysMenu->AppendMenu(MF_STRING, SC_RESTORE, "&Restore");
    m_sysMenu->AppendMenu(MF_STRING, SC_MINIMIZE, "Mi&nimize");
    m_sysMenu->AppendMenu(MF_STRING, SC_MAXIMIZE, "Ma&ximize");
    m_sysMenu->AppendMenu(MF_SEPARATOR);
    m_sysMenu->AppendMenu(MF_STRING, SC_CLOSE, "&Close\tCtrl+F4");
  }
  // 0xFFFFFFFF means that no default item is set. Only then does Close become the default, so a
  // default chosen elsewhere is kept.
  if (m_sysMenu->GetDefaultItem(FALSE) == 0xFFFFFFFF) m_sysMenu->SetDefaultItem(SC_CLOSE, FALSE);
  QMdiSubWindow* sub = GetSubWindow();
  const bool max = sub && sub->isMaximized(), min = sub && sub->isMinimized();
  m_sysMenu->EnableMenuItem(SC_RESTORE, max || min ? MF_ENABLED : MF_GRAYED);
  m_sysMenu->EnableMenuItem(SC_MAXIMIZE, max ? MF_GRAYED : MF_ENABLED);
  m_sysMenu->EnableMenuItem(SC_MINIMIZE, min ? MF_GRAYED : MF_ENABLED);
  return m_sysMenu.get();
}

void TKMDIChildWnd::OnSysCommand(UINT id) {
  QMdiSubWindow* sub = GetSubWindow();
  if (!sub) return;
  // The low four bits of a system command don't belong to its ID and are masked off: 0xF063 is
  // handled as 0xF060.
  switch (id & 0xFFF0) {
    case SC_MINIMIZE:
      sub->showMinimized();
      break;
    case SC_MAXIMIZE:
      sub->showMaximized();
      break;
    case SC_RESTORE:
      sub->showNormal();
      break;
    case SC_CLOSE:
      sub->close();
      break;
    default:
      break;
  }
}

// Only activation does anything here: the child brings its menu into the bar and ends an active
// bar child's claim on commands and title. A child loaded without a menu ID leaves the menu bar as
// it is.
void TKMDIChildWnd::OnMDIActivate(BOOL activate, TKMDIChildWnd* other) {
  (void)other;
  TKMDIFrameWnd* frame = GetMDIFrame();
  if (!activate || !frame) return;
  if (m_bMenuBar && m_nMenuID) frame->SelectMenuBarMenu(m_nMenuID);
  frame->DeactivateBarChild(FALSE);
}

void TKMDIChildWnd::OnStateChanged() {
  if (TKMDIFrameWnd* frame = GetMDIFrame()) frame->RefreshChildButtons();
}

bool TKMDIChildWnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_SETTEXT:
      result = DefWindowProc(message, wParam, lParam);
      // lParam points to a QString, and null stands for an empty text. The sub-window draws the
      // caption, so it needs a copy.
      if (QMdiSubWindow* sub = GetSubWindow()) sub->setWindowTitle(lParam ? *reinterpret_cast<const QString*>(lParam) : QString());
      if (TKMDIFrameWnd* frame = GetMDIFrame(); frame && frame->MDIGetActive() == this) frame->OnUpdateFrameTitle(TRUE);
      return true;
    case WM_CLOSE:
      result = 0;
      // WM_CLOSE comes twice. A request from outside is passed to the sub-window; Qt then closes
      // the child, and closeEvent sends WM_CLOSE again with m_bInClose set. Only that second
      // message accepts the closing and destroys the window.
      if (!m_bInClose) {
        // Closing goes through the sub-window, which asks this child again.
        if (QMdiSubWindow* sub = GetSubWindow())
          sub->close();
        else
          DestroyWindow();
        return true;
      }
      m_bCloseAccepted = true;
      DestroyWindow();
      return true;
    case WM_SYSCOMMAND:
      OnSysCommand(UINT(wParam));
      result = 0;
      return true;
    default:
      return TKWnd::OnMessage(message, wParam, lParam, result);
  }
}

void TKMDIChildWnd::closeEvent(QCloseEvent* e) {
  // The window is already destroyed, so there is nobody left to ask and the sub-window may close.
  if (!IsWindow()) {
    e->accept();
    return;
  }
  m_bInClose = true;
  // Starts as refused: a derived class that handles WM_CLOSE without passing it on keeps the child
  // open, because the flag then stays false.
  m_bCloseAccepted = false;
  QPointer<TKMDIChildWnd> self(this);
  SendMessage(WM_CLOSE);
  // The handler may have deleted this object, so no member may be touched before this test.
  if (!self) return;
  m_bInClose = false;
  if (m_bCloseAccepted)
    e->accept();
  else
    e->ignore();
}

// Only watches the sub-window and leaves the events to the base class. Showing and hiding matter
// for the title, because OnUpdateFrameTitle leaves out a hidden child's name.
bool TKMDIChildWnd::eventFilter(QObject* obj, QEvent* e) {
  if (obj == m_pSub && e->type() == QEvent::Move) OnSubWindowMoved(m_pSub->mapToGlobal(QPoint(0, 0)));
  if (obj == m_pSub && (e->type() == QEvent::Show || e->type() == QEvent::Hide))
    if (TKMDIFrameWnd* frame = GetMDIFrame()) frame->OnUpdateFrameTitle(TRUE);
  return TKWnd::eventFilter(obj, e);
}

// ---- bar children ----

BOOL TKMDIChildDockBar::RemoveControlBar(TKBarBase* bar, int exclude, bool placeholder) {
  // A bar without a dock context is being taken apart itself; its removal doesn't close the host.
  const bool shuttingDown = !bar->m_pDockContext;
  // Removed first, so that the count below covers only the bars that remain.
  const BOOL gone = TKDockBar::RemoveControlBar(bar, exclude, placeholder);
  if (shuttingDown || GetDockedCount() > 0) return gone;
  auto* host = dynamic_cast<TKBarChildHost*>(TKGetBarChild(this));
  // A host already on its way out must not be closed a second time.
  if (!host || (host->m_dwFlags & TKBarChildHost::kDestroying)) return gone;
  host->DestroyHost();
  return TRUE;
}

BOOL TKBarChildHost::CreateDockBar(TKMDIFrameWnd* frame, DWORD barStyle) {
  // A left or right style gives a dock bar aligned left, anything else one aligned top.
  const DWORD align = (barStyle & CBRS_ORIENT_VERT) ? CBRS_ALIGN_LEFT : CBRS_ALIGN_TOP;
  if (!m_wndDockBar.CreateBar(frame, WS_VISIBLE | align | (barStyle & CBRS_FLOAT_MULTI), AFX_IDW_DOCKBAR_FLOAT))
    return FALSE;
  // The dock bar moves into the child window, but the frame stays its dock site.
  m_wndDockBar.m_pDockSite = frame;
  m_wndDockBar.setParent(m_pChild);
  // setParent hides a widget, so it has to be shown again.
  m_wndDockBar.show();
  if (QMdiSubWindow* sub = m_pChild->GetSubWindow()) sub->setWindowIcon(BarChildIcon());
  return TRUE;
}

QIcon TKBarChildHost::BarChildIcon() {
  // A small bar with three buttons.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  const TKGlobals& g = TKGlobalData();
  p.fillRect(QRect(0, 4, 16, 9), TKColor(g.clrBtnShadow));
  p.fillRect(QRect(0, 4, 15, 8), TKColor(g.clrBtnFace));
  // The buttons are 3 pixels wide and start at x 2, 7 and 12.
  for (int i = 0; i < 3; ++i) p.fillRect(QRect(2 + i * 5, 6, 3, 4), TKColor(g.clrWindowFrame));
  return QIcon(pm);
}

void TKBarChildHost::FitToBars() {
  QMdiSubWindow* sub = m_pChild->GetSubWindow();
  // Resizing and showing the sub-window can lead back here or to SizeBar, and m_bInLayout stops
  // that. Each way out below has to clear it again.
  if (m_bInLayout || (m_dwFlags & kDestroying) || !sub) return;
  m_bInLayout = true;
  QSize total;
  const QRect huge(0, 0, 32767, 32767);
  // This pass only measures: in a rectangle with practically no limit it gives in total the size
  // the bars would like.
  TKRepositionBars(m_pChild, 0, 0xFFFF, nullptr, true, &huge, false, &total);
  if (m_wndDockBar.GetDockedVisibleCount() == 0) {
    // Nothing to show: the child waits hidden until its bar is shown again.
    TKRepositionBars(m_pChild, 0, 0xFFFF, nullptr, false, &huge, false);
    if (sub->isVisible()) sub->hide();
    m_bInLayout = false;
    return;
  }
  if (!sub->isVisible()) {
    // A bar that is shown again must not take the activation from the document being worked on.
    sub->setAttribute(Qt::WA_ShowWithoutActivating);
    sub->show();
  }
  // A maximised or minimised child keeps its size. Otherwise the frame's share is taken off the
  // caption's need: a need of 180 with a sub-window of 210 and a child of 200 leaves 170, which
  // wins over a bar 120 wide.
  if (!sub->isMaximized() && !sub->isMinimized()) {
    // The child is as wide as its caption needs to show the bar's name whole (a bar narrower
    // than its name sits at the left of the child).
    const QSize want(std::max(total.width(), CaptionNeed() - (sub->width() - m_pChild->width())), total.height());
    // The sub-window's frame and caption come on top; a second step catches a layout that was
    // not up to date at the first.
    for (int i = 0; i < 2 && m_pChild->size() != want; ++i) sub->resize(sub->size() + want - m_pChild->size());
  }
  const QRect client = m_pChild->GetClientRect();
  // Now the bars are really placed, in the size the child ended up with.
  TKRepositionBars(m_pChild, 0, 0xFFFF, nullptr, false, &client, false);
  const QString title = m_wndDockBar.GetWindowText();
  // Setting an unchanged text would still send WM_SETTEXT and could renew the frame's title for
  // nothing.
  if (m_pChild->GetWindowText() != title) m_pChild->SetWindowText(title);
  m_bInLayout = false;
}

int TKBarChildHost::CaptionNeed() const {
  QMdiSubWindow* sub = m_pChild->GetSubWindow();
  const QString title = const_cast<TKMDIChildDockBar&>(m_wndDockBar).GetWindowText();
  if (!sub || title.isEmpty()) return 0;
  // What the title bar keeps beside its text (icon, buttons, margins) at the width it has now,
  // and the text itself in the caption's font.
  QStyleOptionTitleBar opt;
  opt.initFrom(sub);
  opt.text = title;
  opt.titleBarFlags = sub->windowFlags();
  opt.titleBarState = sub->windowState();
  opt.subControls = QStyle::SC_All;
  opt.rect = QRect(0, 0, sub->width(), sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &opt, sub));
  const QRect label = sub->style()->subControlRect(QStyle::CC_TitleBar, &opt, QStyle::SC_TitleBarLabel, sub);
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  // The present width less the label is what the title bar uses for itself: 200 wide with a label
  // of 120 and a text of 150 needs 80 + 150 + 8 = 238. The 8 is room to spare.
  return sub->width() - label.width() + QFontMetrics(font).horizontalAdvance(title) + 8;
}

// The opposite of FitToBars: the child was resized and the bar follows. Bars without
// CBRS_SIZE_DYNAMIC are left alone, and when both sides changed the width decides.
void TKBarChildHost::SizeBar(QSize client) {
  if (m_bInLayout || (m_dwFlags & kDestroying)) return;
  TKBarBase* bar = HostedBar();
  if (!bar || !(bar->GetBarStyle() & CBRS_SIZE_DYNAMIC)) return;
  m_bInLayout = true;
  const TKGlobals& g = TKGlobalData();
  // The side that changed decides: a new width lays the bar out by width, a new height by
  // height (laying out by both, the second would undo the first).
  const QSize now = bar->size();
  if (client.width() != now.width())
    bar->CalcDynamicLayout(client.width() + 2 * g.cxBorder2, LM_HORZ | LM_COMMIT);
  else if (client.height() != now.height())
    bar->CalcDynamicLayout(client.height() + 2 * g.cyBorder2, LM_HORZ | LM_COMMIT | LM_LENGTHY);
  const QRect rect(QPoint(0, 0), client);
  TKRepositionBars(m_pChild, 0, 0xFFFF, nullptr, false, &rect, false);
  m_bInLayout = false;
  // The child then snaps to what the bar took.
  m_pChild->DelayRecalcLayout();
}

// FALSE means that there is no bar to hide or that the host is being destroyed, and the caller
// goes on with a real close.
BOOL TKBarChildHost::HideBarInsteadOfClose() {
  if (m_dwFlags & kDestroying) return FALSE;
  TKBarBase* bar = HostedBar();
  if (!bar) return FALSE;
  // Restored first, because FitToBars sizes only a child in its normal state; left maximised, it
  // would not fit the bar when shown again.
  m_pChild->MDIRestore();
  if (TKMDIFrameWnd* frame = m_pChild->GetMDIFrame())
    frame->ShowControlBar(bar, false, false);
  else
    bar->DelayShow(false);
  // No visible bar is left in the host now, and so this hides the child.
  FitToBars();
  return TRUE;
}

void TKBarChildHost::RememberPosition(QPoint screen) {
  if (m_dwFlags & kDestroying) return;
  // Kept in the bar's dock context, which outlasts this child, as the place where the bar last
  // floated.
  if (TKBarBase* bar = HostedBar(); bar && bar->m_pDockContext) bar->m_pDockContext->m_ptMRUFloatPos = screen;
}

void TKBarChildHost::DestroyHost() {
  // Set before closing: without it WM_CLOSE would only hide the bar, and a bar leaving during the
  // teardown would start another close.
  m_dwFlags |= kDestroying;
  if (QMdiSubWindow* sub = m_pChild->GetSubWindow())
    sub->close();
  else
    m_pChild->DestroyWindow();
}

TKControlBarMDIChildWnd::TKControlBarMDIChildWnd() : TKBarChildHost(this) {}

// The dock bar is destroyed after this body, and calls that come back from it then find the flag
// and do nothing.
TKControlBarMDIChildWnd::~TKControlBarMDIChildWnd() { m_dwFlags |= kDestroying; }

BOOL TKControlBarMDIChildWnd::LoadFrame(UINT menuId, const QString& title, TKMDIFrameWnd* frame, DWORD style,
                                        const QRect& rect) {
  // A bar child has no menu of its own.
  (void)menuId;
  return TKMDIChildWnd::LoadFrame(0, title, frame, style, rect);
}

// The child adapts to its bars here, while ClientRectChanged makes the bar adapt to the child;
// m_bInLayout keeps one from setting off the other.
void TKControlBarMDIChildWnd::RecalcLayout() { FitToBars(); }

// The base version is not called: it would end the bar child's active state at once through
// DeactivateBarChild.
void TKControlBarMDIChildWnd::OnMDIActivate(BOOL activate, TKMDIChildWnd* other) {
  TKMDIFrameWnd* frame = GetMDIFrame();
  if (!frame) return;
  if (activate)
    frame->SetActiveBarChild(this);
  else if (frame->GetActiveBarChild() == this)
    frame->DeactivateBarChild(other == nullptr);
}

bool TKControlBarMDIChildWnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // A close from the user hides the bar and keeps the child for later. Once kDestroying is set, or
  // when no bar is hosted, the message goes on to the normal closing.
  if (message == WM_CLOSE && !(m_dwFlags & kDestroying) && HideBarInsteadOfClose()) {
    result = 0;
    return true;
  }
  // Set before the base class handles the message, so that layout calls during destruction are
  // ignored.
  if (message == WM_DESTROY) m_dwFlags |= kDestroying;
  return TKMDIChildWnd::OnMessage(message, wParam, lParam, result);
}

void TKControlBarMDIChildWnd::ClientRectChanged() { SizeBar(GetClientRect().size()); }

void TKControlBarMDIChildWnd::OnSubWindowMoved(QPoint screen) { RememberPosition(screen); }
