#include "console/CMainFrame.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QProgressBar>
#include <QScreen>
#include <QToolTip>
#include <QWhatsThis>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CommandIds.h"
#include "console/ConsoleStrings.h"
#include "console/Profile.h"
#include "console/Prompts.h"
#include "console/mainframe/CStatusBar.h"
#include "console/mainframe/MainFrameResources.h"
#include "platform/registry/Registry.h"
#include "platform/win32/Win32Error.h"
#include "uikit/bars/TKDockState.h"
#include "uikit/bars/TKProfile.h"
#include "uikit/menus/TKBmpMgr.h"
#include "uikit/frame/TKToolBarManager.h"
#include "uikit/menus/TKMenuBarFeature.h"
#include "uikit/menus/TKMenuPopup.h"
#include "uikit/toolbars/TKCmdUI.h"
#include "uikit/customize/CCustomizeSheet.h"
#include "uikit/customize/TKToolBarCmdPage.h"
#include "uikit/customize/TKToolBarListPage.h"

TK_IMPLEMENT_DYNAMIC(CMainFrame, TKFrameWnd)

namespace {

constexpr UINT kStatusIndicators[] = {CStatusBar::ID_SEPARATOR, CStatusBar::ID_INDICATOR_CAPS,
                                      CStatusBar::ID_INDICATOR_NUM, CStatusBar::ID_INDICATOR_SCRL};

bool IsInputEvent(QEvent::Type t) {
  switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::FocusIn:
    case QEvent::Wheel:
      return true;
    default:
      return false;
  }
}

}  // namespace

CMainFrame::CMainFrame(CHaldconDoc* document, QWidget* parent) : m_document(document) {
  Q_UNUSED(parent);  // the main window is a top-level window
  setObjectName(QStringLiteral("CMainFrame"));
  mainframe::RegisterResources();
  TKSetProfileRoot(console::ProfileRoot());
  // The frame's manager, menu bar and bitmap menus, before the window exists.
  SetToolBarManager(std::make_unique<TKToolBarManager>(this));
  SetMenuBar(new TKMenuBar);
  EnableBitmapMenus(TRUE, TRUE);
  // Every bar's context menu leads to the customize sheet, whatever became of the View menu.
  SetCustomizeCommand(UINT(cmd::ID_CUSTOMIZE_TOOLBAR));
  BuildCommands();

  // The window is made hidden: the application shows it at its saved placement.
  const Placement first;
  m_created = LoadFrame(mainframe::IDR_MAINFRAME, DWORD(0), nullptr, first.normal) != FALSE;
  setMinimumSize(kMinTrackSize);
  setMaximumSize(kMaxTrackSize);

  m_view = new CHaldconView(document);
  m_view->SetOuterCommands(nullptr, &m_frameCommands, &m_appCommands);
  SetView(m_view);
  m_view->OnInitialUpdate();
  RecalcLayout();
  CHaldconDoc::SetMainWindow(this);
}

CMainFrame::~CMainFrame() {
  // No notice may be posted to a window that is going away.
  if (CHaldconDoc::MainWindow() == this) CHaldconDoc::SetMainWindow(nullptr);
}

int CMainFrame::OnCreate() {
  if (TKFrameWnd::OnCreate() == -1) return -1;
  TKToolBarManager* manager = GetToolBarManager();
  m_status = new CStatusBar;
  if (!m_status->Create(this) ||
      !m_status->SetIndicators(kStatusIndicators, int(std::size(kStatusIndicators))))
    return -1;
  m_status->SetPaneText(0, strings::Load(strings::IDS_READY));
  m_status->UpdateIndicators();

  const std::vector<unsigned>& images = mainframe::ImageCommands();
  manager->LoadButtonBitmaps(TKResourceId(UINT(mainframe::IDB_TOOLBAR_SMALL)),
                             TKResourceId(UINT(mainframe::IDB_TOOLBAR_LARGE)), images.data(),
                             int(images.size()));
  const UINT menus[] = {mainframe::IDR_MAINFRAME};
  manager->SetMenuBarMenus(1, menus);
  manager->SetButtonTypeMap(mainframe::ButtonTypeMap());
  manager->EnableLargeButtons(TRUE);
  const std::vector<unsigned>& buttons = mainframe::DefaultToolbarButtons();
  manager->AddDefaultToolBar(mainframe::ID_DEFAULT_TOOLBAR, QStringLiteral("DefaultToolbar"), int(buttons.size()),
                             buttons.data(), CBRS_ALIGN_ANY, AFX_IDW_DOCKBAR_TOP, 0, TRUE, TRUE);
  EnableDocking(CBRS_ALIGN_ANY);
  manager->EnableCoolLook(TRUE, 0x300);
  LoadBarState(kBarProfile);
  manager->LoadState(kBarProfile);
  // The toolkit's layout keeps the docking bars; whether the status bar shows is kept beside it.
  if (!TKGetProfileInt(StatusBarSection(), "Visible", 1)) ShowBar(UINT(cmd::ID_VIEW_STATUS_BAR), false);
  NameBars();
  return 0;
}

void CMainFrame::BuildCommands() {
  using namespace cmd;
  // What the application carries out is its part of the route.
  for (int id : {ID_AUTOMATIC_UPDATE, ID_APP_ABOUT}) m_appCommands.On(id, [this, id] { emit command(id); });
  // Every kind of help reaches the application's help, which opens the user guide.
  for (int id : {ID_HELP, ID_HELP_FINDER, ID_DEFAULT_HELP}) m_frameCommands.On(id, [this, id] { emit command(id); });
  m_frameCommands.On(ID_CONTEXT_HELP, [] { QWhatsThis::enterWhatsThisMode(); });
  // Closing takes the view away: it runs once the command's way through the view is done.
  m_frameCommands.On(ID_APP_EXIT, [this] { QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection); });

  // The toolbar and the status bar are switched on and off by their ids.
  for (int id : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}) {
    m_frameCommands.On(id, [this, id] { ShowBar(UINT(id), !IsBarVisible(UINT(id))); });
    m_frameCommands.OnUpdate(id, [this, id](CmdUI& ui) {
      ui.enabled = GetControlBar(UINT(id)) != nullptr;
      ui.checked = IsBarVisible(UINT(id));
    });
  }

  m_frameCommands.On(ID_DATA_SOURCE, [this] { OnDataSource(); });
  m_frameCommands.OnUpdate(ID_DATA_SOURCE, [](CmdUI& ui) { ui.enabled = true; });
  m_frameCommands.On(ID_CHANGE_VIEW_MENU, [this] { OnChangeViewMenu(); });
  m_frameCommands.OnUpdate(ID_CHANGE_VIEW_MENU, [](CmdUI& ui) { ui.enabled = true; });
  // The command itself is the pages'; its button stays usable whichever page is on top.
  m_frameCommands.OnUpdate(ID_CHANGE_VIEW, [](CmdUI& ui) { ui.enabled = true; });
  m_frameCommands.On(ID_CUSTOMIZE_TOOLBAR, [this] { OnCustomize(); });
}

// ---- commands ----

bool CMainFrame::RouteCommand(int id) {
  if (m_view) return m_view->OnCmdMsg(id, nullptr);
  return CommandRoute({&m_frameCommands, &m_appCommands}).Dispatch(id);
}

bool CMainFrame::UpdateCommand(int id, CmdUI& ui) {
  ui = CmdUI{};
  if (m_view) return m_view->OnCmdMsg(id, &ui);
  return CommandRoute({&m_frameCommands, &m_appCommands}).Update(id, ui);
}

CmdUI CMainFrame::CommandState(int id) {
  CmdUI ui;
  UpdateCommand(id, ui);
  return ui;
}

void CMainFrame::UpdateMenu(TKMenu* menu) {
  if (!TKMenu::IsMenu(menu)) return;
  for (int pos = 0; pos < menu->GetMenuItemCount(); ++pos) {
    const TKMenu::Item* item = menu->ItemAt(pos);
    if (item->flags & (MF_POPUP | MF_SEPARATOR) || item->id == 0) continue;
    const CmdUI ui = CommandState(int(item->id));
    menu->EnableMenuItem(UINT(pos), MF_BYPOSITION | (ui.enabled ? MF_ENABLED : MF_GRAYED));
    menu->CheckMenuItem(UINT(pos), MF_BYPOSITION | (ui.checked ? MF_CHECKED : MF_UNCHECKED));
  }
}

bool CMainFrame::HasMenuCommand(int id) const {
  std::function<bool(const TKMenu*)> has = [&](const TKMenu* menu) {
    for (int pos = 0; menu && pos < menu->GetMenuItemCount(); ++pos) {
      const TKMenu::Item* item = menu->ItemAt(pos);
      if (item->popup ? has(item->popup.get()) : item->id == UINT(id)) return true;
    }
    return false;
  };
  return has(GetMenu());
}

bool CMainFrame::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_COMMAND) {
    // Menus and toolbar buttons send code 0, accelerators 1; controls' notices stay with them.
    const int id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    // As with menu items, a greyed command does not run from its key.
    if ((code == 0 || (code == 1 && CommandState(id).enabled)) && RouteCommand(id)) {
      result = 0;
      return true;
    }
    if (code == 1) {
      result = 0;
      return true;
    }
  } else if (message == TKCmdUI::Message()) {
    auto* ui = reinterpret_cast<TKCmdUI*>(lParam);
    CmdUI state;
    if (!ui || !UpdateCommand(int(ui->m_nID), state)) {
      result = FALSE;
      return true;
    }
    ui->Enable(state.enabled);
    // Only commands that show a check mark make their buttons check boxes.
    if (state.checked) m_checkables.insert(int(ui->m_nID));
    if (m_checkables.count(int(ui->m_nID))) ui->SetCheck(state.checked ? 1 : 0);
    result = TRUE;
    return true;
  } else if (message == WM_INITMENUPOPUP) {
    if (!HIWORD(lParam)) UpdateMenu(reinterpret_cast<TKMenu*>(wParam));
    result = 0;
    return true;
  } else if (message == WM_SETMESSAGESTRING) {
    QString text;
    if (lParam)
      text = *reinterpret_cast<const QString*>(lParam);
    else if (wParam == AFX_IDS_IDLEMESSAGE)
      text = strings::Load(strings::IDS_READY);
    else
      text = mainframe::CommandPrompt(int(wParam));
    SetStatusText(text);
    result = 0;
    return true;
  }
  return TKFrameWnd::OnMessage(message, wParam, lParam, result);
}

bool CMainFrame::event(QEvent* e) {
  if (e->type() == DataChangedEvent::EventType()) {
    auto* change = static_cast<DataChangedEvent*>(e);
    if (m_document) m_document->UpdateAllViews(nullptr, change->code(), change->item());
    // The buttons follow what the notice changed.
    TKWnd::RequestIdle();
    return true;
  }
  return TKFrameWnd::event(e);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* e) {
  // A control that asks for a key (an edit field's Delete, a task link's Enter, a report
  // field's Enter) gets it before the frame's accelerators and menu-bar keys.
  if (e->type() == QEvent::KeyPress && watched->isWidgetType() && WantsKey(static_cast<QWidget*>(watched), e))
    return false;
  if (TKFrameWnd::eventFilter(watched, e)) return true;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return false;
  if (e->type() == QEvent::ToolTip)
    if (auto* bar = qobject_cast<TKCustomToolBar*>(widget)) return ShowButtonTip(bar, e);
  // Input anywhere in the window may change what the commands apply to: the toolbar buttons are
  // brought up to date once the events are done. Lock keys change the indicators.
  if (IsInputEvent(e->type())) {
    TKWnd::RequestIdle();
    if ((e->type() == QEvent::KeyRelease || e->type() == QEvent::FocusIn) && m_status) m_status->UpdateIndicators();
  }
  return false;
}

bool CMainFrame::WantsKey(QWidget* widget, QEvent* e) {
  if (widget->window() != this) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  QKeyEvent ask(QEvent::ShortcutOverride, k->key(), k->modifiers(), k->text(), k->isAutoRepeat(), k->count());
  ask.ignore();
  QCoreApplication::sendEvent(widget, &ask);
  return ask.isAccepted();
}

bool CMainFrame::ShowButtonTip(TKCustomToolBar* bar, QEvent* e) {
  if (qobject_cast<TKMenuBar*>(bar) || !(bar->GetBarStyle() & CBRS_TOOLTIPS)) return false;
  auto* help = static_cast<QHelpEvent*>(e);
  QRect rect;
  const int index = bar->HitTest(bar->WidgetToClient(help->pos()), &rect);
  const TKBarButton* button = bar->GetButton(index);
  if (!button) return false;
  // The arrow of a two-part button has its own command.
  UINT id = button->m_nID;
  for (const TKButtonTypeEntry* t = mainframe::ButtonTypeMap(); t->cls; ++t)
    if (t->id == id && bar->WidgetToClient(help->pos()).x() >= rect.left() + bar->ImageSize().width() + 7 &&
        rect.width() > bar->ImageSize().width() + 14)
      id = t->words[1];
  const QString tip = mainframe::CommandTip(int(id));
  if (tip.isEmpty()) return false;
  QToolTip::showText(help->globalPos(), tip, bar, rect.translated(bar->ClientRectInWidget().topLeft()));
  return true;
}

// ---- bars ----

TKCustomToolBar* CMainFrame::GetDefaultToolBar() const {
  return GetToolBarManager() ? GetToolBarManager()->FindToolBar(mainframe::ID_DEFAULT_TOOLBAR) : nullptr;
}

void CMainFrame::NameBars() {
  // Names that tests and tools find the bars by.
  if (TKMenuBar* menuBar = GetMenuBar()) menuBar->setObjectName(QStringLiteral("MenuBar"));
  if (!GetToolBarManager()) return;
  for (TKCustomToolBar* bar : GetToolBarManager()->ToolBars()) {
    if (bar == GetMenuBar()) continue;
    const UINT id = bar->GetDlgCtrlID();
    bar->setObjectName(id == mainframe::ID_DEFAULT_TOOLBAR ? QStringLiteral("DefaultToolbar")
                                                           : QStringLiteral("ToolBar%1").arg(id, 4, 16, QLatin1Char('0')));
  }
}

std::string CMainFrame::StatusBarSection() { return std::string(kBarProfile) + "-StatusBar"; }

bool CMainFrame::IsBarVisible(UINT id) const {
  TKBarBase* bar = GetControlBar(id);
  return bar && bar->IsVisible();
}

void CMainFrame::ShowBar(UINT id, bool show) {
  if (TKBarBase* bar = GetControlBar(id)) ShowControlBar(bar, show, false);
}

// ---- status bar ----

QProgressBar* CMainFrame::Progress() const { return m_status ? m_status->Progress() : nullptr; }

void CMainFrame::ShowProgress(int range) {
  if (m_status) m_status->ShowProgress(range);
}

void CMainFrame::SetProgressPos(int pos) {
  if (m_status) m_status->SetProgressPos(pos);
}

void CMainFrame::HideProgress() {
  if (m_status) m_status->HideProgress();
}

void CMainFrame::SetStatusText(const QString& text) {
  if (m_status) m_status->SetPaneText(0, text);
}

QString CMainFrame::StatusText() const { return m_status ? m_status->GetPaneText(0) : QString(); }

// ---- frame commands ----

void CMainFrame::OnChangeViewMenu() {
  TKCustomToolBar* bar = GetDefaultToolBar();
  if (!bar) return;
  QRect r;
  if (!bar->GetItemRect(bar->CommandToIndex(cmd::ID_CHANGE_VIEW), &r)) return;
  r.setLeft(r.left() - 2);
  // The button's rectangle is in the toolbar's client coordinates: it goes to the screen from
  // the toolbar, wherever the toolbar sits in the frame (or floats).
  const QPoint at = bar->ClientToScreen(QPoint(r.left(), r.bottom() + 1));
  auto* menu = reinterpret_cast<TKMenu*>(SendMessage(TKMenuBarFeature::GetMenuMessage(), mainframe::IDR_VIEWSTYLE, 0));
  if (!TKMenu::IsMenu(menu)) return;
  // The chosen style goes the normal way, to the page on top.
  TKMenuPopup::TrackPopupMenu(menu, TPM_LEFTALIGN, at, this);
}

void CMainFrame::OnCustomize() {
  TKToolBarManager* manager = GetToolBarManager();
  CCustomizeSheet sheet(this);
  sheet.setObjectName(QStringLiteral("CustomizeSheet"));
  auto* toolbars = new TKToolBarListPage;
  toolbars->SetManager(manager);
  sheet.AddPage(toolbars);
  auto* buttons = new TKToolBarCmdPage(20509);
  buttons->SetManager(manager);
  const std::vector<unsigned>& defaults = mainframe::DefaultToolbarButtons();
  buttons->AddButtonGroup(QStringLiteral("Toolbar"), int(defaults.size()), defaults.data());
  buttons->AddMenuButtonGroup(QStringLiteral("Menu"));
  sheet.AddPage(buttons);
  sheet.DoModal();
  // Bars the user made while the sheet ran get their names.
  NameBars();
}

void CMainFrame::OnDataSource() {
  if (m_document) {
    m_document->SetDialogParent(this);
    m_document->SetUpDataSource();
  }
  console::MessageBox(this, strings::IDS_RESTART, strings::Load(strings::IDS_RESTART));
}

// ---- placement ----

CMainFrame::Placement CMainFrame::ReadPlacement() {
  const Placement defaults;
  Placement p;
  const std::string s = kPlacementSection;
  p.flags = console::GetProfileInt(s, "FLAG", defaults.flags);
  p.showCmd = console::GetProfileInt(s, "SHOWCMD", defaults.showCmd);
  const int left = console::GetProfileInt(s, "LEFT", 100), top = console::GetProfileInt(s, "TOP", 100);
  const int right = console::GetProfileInt(s, "RIGHT", 1109), bottom = console::GetProfileInt(s, "BOTTOM", 757);
  p.normal = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  // A damaged rectangle, or one on no screen of this display, gives the first run's placement.
  bool onScreen = false;
  for (const QScreen* screen : QGuiApplication::screens())
    onScreen = onScreen || screen->availableGeometry().intersects(p.normal);
  if (p.normal.width() <= 0 || p.normal.height() <= 0 || p.normal.width() > 32767 || p.normal.height() > 32767 ||
      (!onScreen && !QGuiApplication::screens().isEmpty()))
    p.normal = defaults.normal;
  return p;
}

QRect CMainFrame::FitToScreen(const QRect& normal, const QRect& available) {
  if (available.isEmpty()) return normal;
  QRect fit(normal.topLeft(), normal.size().boundedTo(available.size()));
  if (fit.right() > available.right()) fit.moveRight(available.right());
  if (fit.bottom() > available.bottom()) fit.moveBottom(available.bottom());
  if (fit.left() < available.left()) fit.moveLeft(available.left());
  if (fit.top() < available.top()) fit.moveTop(available.top());
  return fit;
}

void CMainFrame::WritePlacement(const Placement& p) {
  const std::string s = kPlacementSection;
  console::WriteProfileInt(s, "FLAG", p.flags);
  console::WriteProfileInt(s, "SHOWCMD", p.showCmd);
  console::WriteProfileInt(s, "LEFT", p.normal.left());
  console::WriteProfileInt(s, "TOP", p.normal.top());
  console::WriteProfileInt(s, "RIGHT", p.normal.right() + 1);
  console::WriteProfileInt(s, "BOTTOM", p.normal.bottom() + 1);
}

CMainFrame::Placement CMainFrame::GetWindowPlacement() const {
  Placement p;
  const Qt::WindowStates state = windowState();
  p.normal = (state & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) ? normalGeometry()
                                                                                           : geometry();
  if (!p.normal.isValid()) p.normal = geometry();
  if (state & Qt::WindowMinimized) {
    p.showCmd = SW_SHOWMINIMIZED;
    p.flags = (state & Qt::WindowMaximized) ? WPF_RESTORETOMAXIMIZED : 0;
  } else {
    p.showCmd = (state & Qt::WindowMaximized) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  }
  return p;
}

void CMainFrame::ActivateFrame(int showCmd) {
  const bool first = m_firstActivation;
  if (m_firstActivation) {
    m_firstActivation = false;
    const Placement p = ReadPlacement();
    // A scaled desktop may be smaller than the window was: it opens whole on the screen it is
    // on (the smallest size gives way when the screen is smaller still).
    const QScreen* screen = QGuiApplication::screenAt(p.normal.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRect available = screen ? screen->availableGeometry() : QRect();
    // At a scale that is not whole the last row and column may be half pixels off the screen.
    if (screen && screen->devicePixelRatio() != int(screen->devicePixelRatio()))
      available.adjust(0, 0, -1, -1);
    if (!available.isEmpty()) setMinimumSize(kMinTrackSize.boundedTo(available.size()));
    setGeometry(FitToScreen(p.normal, available));
    RecalcLayout();
    showCmd = p.showCmd;
    // A window closed while minimised comes back as it was before: the console is not started
    // to sit in the task bar.
    if (showCmd == SW_SHOWMINIMIZED || showCmd == 6 || showCmd == 7)
      showCmd = (p.flags & WPF_RESTORETOMAXIMIZED) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  }
  if (showCmd == SW_SHOWMAXIMIZED)
    showMaximized();
  else
    show();
  raise();
  activateWindow();
  // The keyboard starts in the list of the page on top, where the keys of the window work.
  if (first && m_view)
    if (QWidget* page = m_view->GetSheet()->GetActivePage()) {
      QWidget* start = nullptr;
      for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
        if (page->isAncestorOf(w) && w->isVisibleTo(page) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
          if (!start) start = w;
          if (qobject_cast<QAbstractItemView*>(w)) {
            start = w;
            break;
          }
        }
      if (start) start->setFocus(Qt::OtherFocusReason);
    }
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  // The customize sheet works on the bars: the frame stays until it is done.
  if (GetToolBarManager() && GetToolBarManager()->IsInCustomizeMode()) {
    e->ignore();
    return;
  }
  // Everything the window keeps in the profile goes there in one write: its placement, its bars,
  // and the lists' columns, which the pages keep as their windows go (the frame's windows go at
  // closing).
  TKProfileBatch batch;
  WritePlacement(GetWindowPlacement());
  SaveBarState(kBarProfile);
  GetToolBarManager()->SaveState(kBarProfile);
  TKWriteProfileInt(StatusBarSection(), "Visible", IsBarVisible(UINT(cmd::ID_VIEW_STATUS_BAR)) ? 1 : 0);
  TKFrameWnd::closeEvent(e);
  if (e->isAccepted() && m_view) {
    CHaldconView* view = m_view;
    m_view = nullptr;
    delete view;
  }
  if (const std::uint32_t error = batch.Commit()) {
    QString reason = QString::fromStdString(platform::Win32MessageText(error));
    if (reason.isEmpty()) reason = QStringLiteral("Error %1.").arg(error);
    console::MessageBox(this, strings::IDS_PROFILE_NOT_SAVED,
                        strings::Load(strings::IDS_PROFILE_NOT_SAVED)
                            .arg(reason, QString::fromStdString(platform::RegistryUserFolder())));
  }
}
