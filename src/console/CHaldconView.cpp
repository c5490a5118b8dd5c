/*
 * Builds the main window's tab sheet and links its pages to the document and the command route.
 * The constructor makes the pages, gives each the document and adds it to the sheet; from then on
 * dataChanged reaches OnUpdate, which hands the notice to four of the pages. Commands enter
 * through OnCmdMsg, which asks the page on top before the view's own map and the outer maps. The
 * view's own commands end in OpenSettings, which has MakeSettingsDialog build the dialog and then
 * runs it modally.
 */
#include "console/CHaldconView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/CHaldconDoc.h"
#include "console/CommandIds.h"
#include "console/accountsettings/CUsersPageSettings.h"
#include "console/accountsettings/TrustedDomainsDlg.h"
#include "console/printerpages/PrinterSheetPages.h"
#include "console/printers/CPrintersPage.h"
#include "console/reports/CReportsPage.h"
#include "console/servers/CDBMaintenance.h"
#include "console/servers/CDBMaintenanceLog.h"
#include "console/servers/CProjectsPage.h"
#include "console/servers/CServersPage.h"
#include "console/sitesettings/CAdvConfigPages.h"
#include "console/users/CGroupsPage.h"
#include "console/users/CUsersPage.h"
#include "console/widgets/CFlatListCtrl.h"
#include "console/widgets/CTaskStackPanel.h"
#include "console/widgets/ConsoleImages.h"

namespace {

constexpr QSize kPageSize(600, 380);
constexpr int kPaneWidth = 220;

// One runner shared by all views, created on first use. While it is empty, OpenSettings falls back
// to exec().
std::function<int(QDialog&)>& Runner() {
  static std::function<int(QDialog&)> runner;
  return runner;
}

}  // namespace

CPlaceholderPage::CPlaceholderPage(int templateId, const QString& caption, int iconId)
    : CNSFlexPropertyPage(templateId, caption, kPageSize) {
  SetIconId(iconId);
  auto* pane = new CTaskStackPanel(this);
  pane->setObjectName(QString::number(IDC_TASKPANE));
  pane->setGeometry(0, 0, kPaneWidth, kPageSize.height());
  auto* list = new CFlatListCtrl(this);
  list->setObjectName(QString::number(IDC_LIST));
  // With the page 600 wide and the pane 220, the list starts at x = 224 and is 376 wide, leaving a
  // gap of 4. When the page grows, the constraints below keep the pane's width and give the extra
  // to the list.
  list->setGeometry(kPaneWidth + 4, 0, kPageSize.width() - kPaneWidth - 4, kPageSize.height());
  AddConstraint(IDC_TASKPANE, flexHorzFixed, flexVertStretch);
  AddConstraint(IDC_LIST, flexHorzStretch, flexVertStretch);
}

void CPlaceholderPage::OnDocumentUpdate(QObject*, quintptr hint, quintptr item) { emit noticed(hint, item); }

// Rows must stay in the order of the Tab enum, because the constructor indexes them with the tab
// number: row 2 is kProjects, captioned "Client Billing".
const CHaldconView::TabInfo CHaldconView::kTabs[kTabCount] = {
    {107, 57398, "Users", 131},        {108, 57399, "User Group Defaults", 185},
    {163, 0, "Client Billing", 164},   {110, 57400, "Printers", 134},
    {187, 32835, "Print Servers", 186}, {109, 57401, "Reports", 133},
};

// This is not the tab order: Printers (tab 3) hears of a change before Projects (tab 2). Servers
// and Reports are not in the list, so OnUpdate passes them nothing.
const std::vector<CHaldconView::Tab>& CHaldconView::NoticeOrder() {
  static const std::vector<Tab> order{kUsers, kGroups, kPrinters, kProjects};
  return order;
}

CHaldconView::CHaldconView(CHaldconDoc* document, QWidget* parent)
    : CNSFlexPropertySheetView(parent), m_document(document) {
  setObjectName(QStringLiteral("CHaldconView"));
  PrinterSheetPages::Install();
  for (int i = 0; i < kTabCount; ++i) {
    if (i == kUsers)
      m_pages[i] = std::make_unique<CUsersPage>();
    else if (i == kGroups)
      m_pages[i] = std::make_unique<CGroupsPage>();
    else if (i == kPrinters)
      m_pages[i] = std::make_unique<CPrintersPage>();
    else if (i == kProjects)
      m_pages[i] = std::make_unique<CProjectsPage>();
    else if (i == kServers)
      m_pages[i] = std::make_unique<CServersPage>();
    else if (i == kReports)
      m_pages[i] = std::make_unique<CReportsPage>();
    else
      m_pages[i] = std::make_unique<CPlaceholderPage>(kTabs[i].templateId, QString::fromUtf8(kTabs[i].caption),
                                                      kTabs[i].iconId);
    m_pages[i]->SetDocument(document);
    // The sheet gets a plain pointer while m_pages keeps ownership. Adding in loop order makes a
    // page's position in the sheet equal its Tab value.
    GetSheet()->AddPage(m_pages[i].get());
  }
  // The view is the connection's context object, so the connection ends with the view. The signal
  // carries the sender last, OnUpdate takes it first.
  if (document)
    connect(document, &CHaldconDoc::dataChanged, this,
            [this](quint32 code, quintptr item, QObject* sender) { OnUpdate(sender, code, item); });
  using namespace cmd;
  for (int id : {ID_CONFIGURE_ACTIONS, ID_DATABASE_MAINTENANCE, ID_TRUSTED_DOMAINS, ID_UI_SETTINGS,
                 ID_ADVANCED_SETTINGS})
    m_commands.On(id, [this, id] { OpenSettings(id); });
  for (int id : {ID_DATABASE_MAINTENANCE, ID_TRUSTED_DOMAINS, ID_UI_SETTINGS})
    m_commands.OnUpdate(id, [](CmdUI& ui) { ui.enabled = true; });
}

// Resetting the pages here, in the body, lets them go while m_commands and the other members still
// exist.
CHaldconView::~CHaldconView() {
  // Pages go before the sheet that shows them, in reverse order.
  for (int i = kTabCount - 1; i >= 0; --i) m_pages[i].reset();
}

void CHaldconView::OnInitialUpdate() {
  CNSFlexPropertySheetView::OnInitialUpdate();
  // The result is dropped: missing icons do not stop the window from opening.
  SetTabIcons();
}

// All icons are collected before the first is set, so the tabs get either all of them or none. If
// the fourth is null, the first three tabs stay without icons too.
bool CHaldconView::SetTabIcons() {
  QTabWidget* tabs = GetSheet()->GetTabControl();
  if (!tabs) return false;
  std::vector<QIcon> icons;
  for (int i = 0; i < GetSheet()->GetPageCount(); ++i) {
    QIcon icon = console::ConsoleIcon(GetSheet()->GetPage(i)->IconId());
    if (icon.isNull()) return false;
    icons.push_back(icon);
  }
  tabs->setIconSize(QSize(16, 16));
  for (size_t i = 0; i < icons.size(); ++i) tabs->setTabIcon(static_cast<int>(i), icons[i]);
  return true;
}

void CHaldconView::OnUpdate(QObject* sender, quintptr hint, quintptr item) {
  // Pages whose windows are not made yet still hear of it; they ignore it until they are.
  for (Tab tab : NoticeOrder()) {
    // The signal goes out before the page handles the notice, so a listener sees the page's state
    // from before the change.
    emit pageNotified(tab, hint, item);
    m_pages[tab]->OnDocumentUpdate(sender, hint, item);
  }
}

// The maps are kept as plain pointers and not owned, so they must outlive the view's last command.
// CMainFrame passes its own members and null for the document.
void CHaldconView::SetOuterCommands(const CommandMap* document, const CommandMap* frame, const CommandMap* app) {
  m_docCommands = document;
  m_frameCommands = frame;
  m_appCommands = app;
}

bool CHaldconView::OnCmdMsg(int id, CmdUI* ui) {
  CNSFlexPropertyPage* page = GetSheet()->GetActivePage();
  // The route is built anew for each call because the page on top can change between commands.
  CommandRoute route({page ? page->OwnCommands() : nullptr, &m_commands, m_docCommands, m_frameCommands,
                      m_appCommands});
  return ui ? route.Update(id, *ui) : route.Dispatch(id);
}

// The caller owns the result. The document may be null. A failed reread of the settings does not
// stop the sheet: it opens with the values the cache already held.
std::unique_ptr<QDialog> CHaldconView::MakeSettingsDialog(int commandId, CHaldconDoc* document, QWidget* parent) {
  struct SheetInfo {
    int id;
    const char* caption;
    bool apply;
  };
  static const SheetInfo sheets[] = {
      {cmd::ID_CONFIGURE_ACTIONS, "Configure Varnholt Actions", false},
      {cmd::ID_ADVANCED_SETTINGS, "Advanced settings options", true},
      {cmd::ID_DATABASE_MAINTENANCE, "Database Maintenace", false},
      {cmd::ID_UI_SETTINGS, "User Interface Settings", false},
  };
  for (const SheetInfo& s : sheets) {
    if (s.id != commandId) continue;
    // The settings as they are now, not the values read at start.
    if (document && (commandId == cmd::ID_CONFIGURE_ACTIONS || commandId == cmd::ID_ADVANCED_SETTINGS))
      document->RereadSettings();
    auto sheet = std::make_unique<CNSFlexPropertySheet>(QString::fromUtf8(s.caption), parent, 0, 0,
                                                        s.apply ? 0 : CNSFlexPropertySheet::kNoApply);
    sheet->setObjectName(QStringLiteral("SettingsSheet%1").arg(commandId));
    if (commandId == cmd::ID_UI_SETTINGS) sheet->AddPage(new CUsersPageSettings(sheet.get()));
    if (commandId == cmd::ID_DATABASE_MAINTENANCE) {
      sheet->AddPage(new CDBMaintenance(document));
      sheet->AddPage(new CDBMaintenanceLog(document));
    }
    if (commandId == cmd::ID_ADVANCED_SETTINGS) settings::AddAdvancedPages(*sheet, document);
    if (commandId == cmd::ID_CONFIGURE_ACTIONS) settings::AddActionPages(*sheet, document);
    return sheet;
  }
  // This one is a plain dialog, not a sheet, so it is not in the table. Without a document it uses
  // the default connect string.
  if (commandId == cmd::ID_TRUSTED_DOMAINS) {
    auto dlg = std::make_unique<TrustedDomainsDlg>(parent, document ? document->ConnectString()
                                                                     : std::string(CHaldconDoc::kConnect));
    // Called here so that a caller who never runs the dialog still gets it initialised.
    dlg->OnInitDialog();
    return dlg;
  }
  return nullptr;
}

void CHaldconView::SetDialogRunner(std::function<int(QDialog&)> runner) { Runner() = std::move(runner); }

void CHaldconView::OpenSettings(int commandId) {
  std::unique_ptr<QDialog> dlg = MakeSettingsDialog(commandId, m_document, window());
  if (!dlg) return;
  // The refresh below is queued, so it runs after this function has returned and the dialog is
  // destroyed. With the view as its context, it is dropped if the view goes first.
  const int result = Runner() ? Runner()(*dlg) : dlg->exec();
  // A changed list of trusted domains changes who may be listed: the page on top reloads.
  if (commandId == cmd::ID_TRUSTED_DOMAINS && result == CNSFlexPropertySheet::IDOK)
    QMetaObject::invokeMethod(
        this, [this] { OnCmdMsg(cmd::ID_REFRESH, nullptr); }, Qt::QueuedConnection);
}
