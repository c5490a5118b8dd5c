#include "console/CMainFrame.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>

#include "console/CHaldconDoc.h"
#include "console/CHaldconView.h"
#include "console/CommandIds.h"
#include "console/ConsoleStrings.h"

CMainFrame::CMainFrame(CHaldconDoc* document, QWidget* parent) : QMainWindow(parent), m_document(document) {
  setObjectName(QStringLiteral("CMainFrame"));
  BuildMenus();

  m_message = new QLabel(strings::Load(strings::IDS_READY));
  statusBar()->addWidget(m_message, 1);
  m_progress = new QProgressBar;
  m_progress->setTextVisible(false);
  m_progress->setMaximumWidth(200);
  m_progress->hide();
  statusBar()->addPermanentWidget(m_progress);

  m_view = new CHaldconView(document);
  m_view->SetOuterCommands(nullptr, &m_frameCommands, &m_appCommands);
  setCentralWidget(m_view);
  m_view->OnInitialUpdate();

  // Placement of a first run (left 100, top 100, right 1109, bottom 757) and the smallest size.
  setMinimumSize(800, 600);
  setMaximumSize(2048, 2048);
  setGeometry(100, 100, 1109 - 100, 757 - 100);
  CHaldconDoc::SetMainWindow(this);
}

CMainFrame::~CMainFrame() {
  // No notice may be posted to a window that is going away.
  if (CHaldconDoc::MainWindow() == this) CHaldconDoc::SetMainWindow(nullptr);
}

QAction* CMainFrame::AddCommand(QMenu* menu, int id, const QString& text, bool handled) {
  auto* action = menu->addAction(text);
  action->setData(id);
  action->setEnabled(handled);
  // What the application carries out is its part of the route.
  if (handled) m_appCommands.On(id, [this, id] { emit command(id); });
  connect(action, &QAction::triggered, this, [this, id] { RouteCommand(id); });
  m_commands[id] = action;
  return action;
}

void CMainFrame::BuildMenus() {
  using namespace cmd;
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  AddCommand(file, ID_AUTOMATIC_UPDATE, QStringLiteral("Check for &Updates..."), true);
  file->addSeparator();
  QAction* exit = AddCommand(file, ID_APP_EXIT, QStringLiteral("E&xit"), false);
  exit->setEnabled(true);
  m_frameCommands.On(ID_APP_EXIT, [this] { close(); });

  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  AddCommand(edit, ID_PROPERTIES, QStringLiteral("&Properties...\tEnter"), false);
  edit->addSeparator();
  AddCommand(edit, ID_SELECT_ALL, QStringLiteral("S&elect All\tCtrl+A"), false);

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  AddCommand(view, ID_VIEW_TOOLBAR, QStringLiteral("&Toolbar"), false);
  AddCommand(view, ID_CUSTOMIZE_TOOLBAR, QStringLiteral("&Customize Toolbar..."), false);
  QAction* bar = AddCommand(view, ID_VIEW_STATUS_BAR, QStringLiteral("&Status Bar"), false);
  bar->setEnabled(true);
  bar->setCheckable(true);
  bar->setChecked(true);
  m_frameCommands.On(ID_VIEW_STATUS_BAR, [this] { statusBar()->setVisible(statusBar()->isHidden()); });
  m_frameCommands.OnUpdate(ID_VIEW_STATUS_BAR, [this](CmdUI& ui) {
    ui.enabled = true;
    ui.checked = !statusBar()->isHidden();
  });
  view->addSeparator();
  AddCommand(view, ID_VIEW_LARGEICON, QStringLiteral("&Large Icons"), false);
  AddCommand(view, ID_VIEW_SMALLICON, QStringLiteral("&Small Icons"), false);
  AddCommand(view, ID_VIEW_LIST, QStringLiteral("L&ist"), false);
  AddCommand(view, ID_VIEW_DETAILS, QStringLiteral("&Details"), false);
  view->addSeparator();
  AddCommand(view, ID_SHOW_DOMAIN, QStringLiteral("Show &Domain Name"), false);
  AddCommand(view, ID_SHOW_ALL_DOMAIN_USERS, QStringLiteral("Show All Domain Users"), false);
  view->addSeparator();
  AddCommand(view, ID_REFRESH, QStringLiteral("&Refresh\tF5"), false);

  QMenu* settings = menuBar()->addMenu(QStringLiteral("&Settings"));
  AddCommand(settings, ID_CONFIGURE_ACTIONS, QStringLiteral("&Configure Varnholt Actions..."), false);
  AddCommand(settings, ID_TRUSTED_DOMAINS, QStringLiteral("Define &Trusted Domains..."), false);
  settings->addSeparator();
  AddCommand(settings, ID_DATABASE_MAINTENANCE, QStringLiteral("&Database Maintenance..."), false);
  settings->addSeparator();
  AddCommand(settings, ID_UI_SETTINGS, QStringLiteral("Varnholt - User Interface Settings..."), false);
  AddCommand(settings, ID_ADVANCED_SETTINGS, QStringLiteral("Advanced Settings"), false);

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  AddCommand(help, ID_HELP_FINDER, QStringLiteral("&Help Topics"), true);
  help->addSeparator();
  AddCommand(help, ID_APP_ABOUT, QStringLiteral("&About Varnholt..."), true);

  // F1 asks for help from anywhere in the window.
  auto* f1 = new QAction(this);
  f1->setShortcut(QKeySequence(Qt::Key_F1));
  f1->setShortcutContext(Qt::WindowShortcut);
  f1->setData(ID_HELP);
  connect(f1, &QAction::triggered, this, [this] { emit command(cmd::ID_HELP); });
  addAction(f1);
  m_commands[ID_HELP] = f1;

  for (QMenu* menu : {file, edit, view, settings, help})
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommands(); });
}

bool CMainFrame::RouteCommand(int id) {
  if (m_view) return m_view->OnCmdMsg(id, nullptr);
  return CommandRoute({&m_frameCommands, &m_appCommands}).Dispatch(id);
}

void CMainFrame::UpdateCommands() {
  for (auto& [id, action] : m_commands) {
    if (id == cmd::ID_HELP) continue;
    CmdUI ui;
    if (m_view) m_view->OnCmdMsg(id, &ui);
    else CommandRoute({&m_frameCommands, &m_appCommands}).Update(id, ui);
    action->setEnabled(ui.enabled);
    if (action->isCheckable()) action->setChecked(ui.checked);
  }
}

QAction* CMainFrame::Command(int id) const {
  auto it = m_commands.find(id);
  return it == m_commands.end() ? nullptr : it->second;
}

void CMainFrame::ShowProgress(int range) {
  m_progress->setRange(0, range);
  m_progress->setValue(0);
  m_progress->show();
}

void CMainFrame::SetProgressPos(int pos) { m_progress->setValue(pos); }

void CMainFrame::HideProgress() { m_progress->hide(); }

void CMainFrame::SetStatusText(const QString& text) { m_message->setText(text); }

bool CMainFrame::event(QEvent* e) {
  if (e->type() == DataChangedEvent::EventType()) {
    auto* change = static_cast<DataChangedEvent*>(e);
    if (m_document) m_document->UpdateAllViews(nullptr, change->code(), change->item());
    return true;
  }
  return QMainWindow::event(e);
}
