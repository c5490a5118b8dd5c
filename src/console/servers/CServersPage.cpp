/*
 * Lists the servers of a database table and lets the user control a service on them and set their
 * Master flag. Reload fills m_rows, gives the list model raw pointers into it, and starts one
 * query per row through m_tasks; each answer is written into its row and the list and details pane
 * are redrawn. Service commands also go through m_tasks, while Master changes write the table
 * directly under the document lock. Both end in a new Reload, so the page shows what was read
 * back, not what was requested. m_generation ties each answer to the reload that asked for it.
 */
#include "console/servers/CServersPage.h"

#include <QPainter>

#include "console/CHaldconDoc.h"
#include "console/Prompts.h"
#include "console/servers/PageStrings.h"
#include "console/servers/ServiceTasks.h"
#include "console/widgets/CCaptionPanel.h"
#include "console/widgets/CFlatListCtrl.h"
#include "console/widgets/ConsoleImages.h"
#include "db/CPrintServersSet.h"
#include "db/DbHelpers.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"
#include "platform/svcctl/ServiceControl.h"
#include "platform/win32/Win32Error.h"

using namespace listpage;
namespace sc = platform::svcctl;

namespace {

constexpr int kServerIcon = 186;
constexpr const char* kDbContext = "CUSerData::ReadPrintServerNames";

QString Str(int id) { return pagestr::Load(id); }

// Running servers show the server picture, the others a greyed one.
QIcon ServerIcon(bool running) {
  static QIcon on = console::ConsoleIcon(kServerIcon);
  // Drawn from the icon above, so that one has to be initialised first; both are built once and
  // then reused.
  static QIcon off = [] {
    QIcon icon;
    for (int size : {16, 32}) icon.addPixmap(on.pixmap(size, size, QIcon::Disabled));
    return icon;
  }();
  return running ? on : off;
}

// Slack on top of the calls' own time-outs, so that those can run out before the page gives up on
// the answer.
std::chrono::milliseconds Grace() { return std::chrono::milliseconds(2000); }

}  // namespace

CServersPage::CServersPage()
    : CListPageBase(IDD, Str(32835), kServerIcon, "ServersPage", IDC_LIST,
                    {{Str(32836), 210, {}}, {Str(32837), 60, Str(57516)}, {Str(32849), 60, {}}}),
      m_tasks(std::make_unique<ServiceTasks>()) {
  // The profile is read here, on the UI thread; the service calls run on their own threads.
  const console::RemoteSettings remote = console::RemoteSettings::FromProfile();
  m_factory = console::DefaultServiceControlFactory(kServiceName, remote);
  m_timing.queryDeadline = remote.commandTimeout + Grace();
  // Room for three commands and two settle waits. With a 20 s command time-out and a 5 s settle
  // wait, a query gets 22 s and a control 60 + 10 + 2 = 72 s.
  m_timing.controlDeadline = 3 * remote.commandTimeout + 2 * m_timing.waits.settle + Grace();
  List()->Model()->SetCallbacks(
      [](const void* r, int column) -> QString {
        const auto* row = static_cast<const ServerRow*>(r);
        if (!row) return {};
        switch (column) {
          case 0: return QString::fromStdString(row->name);
          // Left blank while the answer is awaited; StateText has no case for kStateAsking and
          // would give its default text.
          case 1: return row->state == kStateAsking ? QString() : StateText(row->state);
          case 2: return Str(row->master ? 57468 : 57469);
          default: return {};
        }
      },
      [](const void* r) {
        const auto* row = static_cast<const ServerRow*>(r);
        return ServerIcon(row && row->state == static_cast<int>(sc::SERVICE_RUNNING));
      });
  CommandMap& c = Commands();
  c.On(ID_START_SERVICE, [this] { OnStartService(); });
  c.On(ID_STOP_SERVICE, [this] { OnStopService(); });
  c.On(ID_RESTART_SERVICE, [this] { OnRestartService(); });
  c.On(ID_MASTER_ON, [this] { SetMaster(true); });
  c.On(ID_MASTER_OFF, [this] { SetMaster(false); });
}

CServersPage::~CServersPage() {
  // The service calls end (each within its time-out) before the rows they answer for go.
  m_tasks.reset();
}

// The start-pending, stop-pending and paused states share the text of a stopped service. A code
// without a case here gets the default text.
QString CServersPage::StateText(int state) {
  switch (state) {
    case static_cast<int>(sc::SERVICE_RUNNING): return Str(57514);
    case static_cast<int>(sc::SERVICE_STOPPED):
    case static_cast<int>(sc::SERVICE_START_PENDING):
    case static_cast<int>(sc::SERVICE_STOP_PENDING):
    case static_cast<int>(sc::SERVICE_PAUSED): return Str(57515);
    case console::kServiceNotInstalled: return Str(57516);
    default: return Str(57517);
  }
}

const CServersPage::ServerRow* CServersPage::RowAt(int row) const {
  return static_cast<const ServerRow*>(List()->Model()->GetItemData(row));
}

int CServersPage::RowCount() const { return List()->Model()->rowCount(); }

int CServersPage::PendingCalls() const { return m_tasks->Pending(); }

void CServersPage::BuildPane() { BuildTaskPane(Str(57519), 187, 188, Str(57520)); }

std::vector<CListPageBase::MenuItem> CServersPage::ContextItems() const {
  return {{0, {}},
          {ID_SELECT_ALL, QStringLiteral("&Select All\tCtrl-A")},
          {ID_REFRESH, QStringLiteral("&Refresh\tF5")},
          {0, {}},
          {ID_START_SERVICE, QStringLiteral("S&tart Service...")},
          {ID_STOP_SERVICE, QStringLiteral("St&op Service...")},
          {ID_RESTART_SERVICE, QStringLiteral("R&estart Service...")}};
}

void CServersPage::Reload() {
  // Raised before any row is freed. An answer asked for under generation 4 that arrives when the
  // counter is 5 is dropped before its row pointer, which by then dangles, is used.
  ++m_generation;
  FlatListModel* model = List()->Model();
  // The model holds raw pointers into m_rows, so it is emptied before the rows are destroyed.
  model->DeleteAllItems();
  m_rows.clear();
  CHaldconDoc* doc = GetDocument();
  if (doc) {
    // Held for the database read only; it is released at the end of this block, before the rows
    // are shown and the servers asked.
    CSingleLock lock(&doc->DocLock());
    lock.Lock();
    // A database error ends the reading but not the reload: the rows read so far are still listed
    // and asked.
    try {
      CPrintServersSet set(nullptr, 3);
      set.SetDefaultConnect(doc->ConnectString());
      set.Open();
      while (!set.IsEOF()) {
        auto row = std::make_unique<ServerRow>();
        row->name = set.m_ServerName;
        row->master = set.m_Master != 0;
        m_rows.push_back(std::move(row));
        set.MoveNext();
      }
    } catch (const odbc::DbException& e) {
      (void)FormatDbException(kDbContext, e);
    }
  }
  for (const auto& row : m_rows) model->InsertItem(model->rowCount(), row.get());
  // Every server is asked at once, each on a thread of its own.
  for (const auto& row : m_rows) {
    // The row is heap-allocated through its unique_ptr, so this address holds until the next
    // Reload clears m_rows. The job itself gets copies of the factory and name and uses no page
    // member; the row is written only in the answer callback.
    ServerRow* target = row.get();
    const unsigned generation = m_generation;
    auto factory = m_factory;
    const std::string name = row->name;
    // The braced answer after the deadline is the one for a server that stays silent, so a
    // time-out ends in the same state as a missing service.
    m_tasks->Run([factory, name] { return ServiceTasks::Answer{factory(name)->Query(), {}}; },
                 m_timing.queryDeadline, {console::kServiceNotInstalled, {}},
                 [this, target, generation](const ServiceTasks::Answer& answer) {
                   if (generation != m_generation) return;  // a later reload replaced the row
                   target->state = answer.code;
                   List()->Model()->RedrawItems();
                   RefreshDetails();
                   SettleCheck();
                 });
  }
  SelectRows({0});
  RefreshDetails();
  SettleCheck();
}

// Runs at the end of Reload and after each accepted answer, and emits once no row is still asking.
// With an empty list the loop has nothing to stop it, so Reload emits at once.
void CServersPage::SettleCheck() {
  for (const auto& row : m_rows)
    if (row->state == kStateAsking) return;
  emit statesSettled();
}

void CServersPage::RefreshDetails() {
  if (!Tasks()) return;
  ClearLinks();
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) {
    ShowDetails(Str(57521), Str(57522));
    return;
  }
  // Several rows get only the Master links, because SetMaster works through the whole selection
  // while RunControl acts on the first selected row alone.
  if (rows.size() > 1) {
    AddLink(ID_MASTER_OFF, 151, QStringLiteral("Turn Off Master"));
    AddLink(ID_MASTER_ON, 150, QStringLiteral("Turn On Master"));
    ShowDetails(Str(57523), Str(57524));
    return;
  }
  const ServerRow* row = RowAt(rows.front());
  if (!row) return;
  // The state is the one last asked (every control and Refresh ask again), so the pane never
  // waits for a server.
  QString sentence;
  // A row still asking matches none of these branches: its sentence stays empty and it gets no
  // service link, but the Master link below is still added.
  if (row->state == static_cast<int>(sc::SERVICE_RUNNING)) {
    sentence = Str(57525);
    AddLink(ID_STOP_SERVICE, 188, QStringLiteral("Stop Service"));
    AddLink(ID_RESTART_SERVICE, 222, QStringLiteral("Restart Service"));
  } else if (row->state == console::kServiceNotInstalled) {
    sentence = Str(57529);
  } else if (row->state != kStateAsking) {
    sentence = Str(57528);
    AddLink(ID_START_SERVICE, 187, QStringLiteral("Start Service"));
  }
  if (row->master)
    AddLink(ID_MASTER_OFF, 151, QStringLiteral("Turn Off Master"));
  else
    AddLink(ID_MASTER_ON, 150, QStringLiteral("Turn On Master"));
  // One arg call fills all three places, so a percent sign and digit inside one of the texts is
  // not taken for a placeholder.
  const QString text = QStringLiteral("%1\r\n\r\n%2\r\n\r\n%3")
                           .arg(sentence, Str(row->master ? 57543 : 57556), Str(row->master ? 57468 : 57469));
  ShowDetails(QString::fromStdString(row->name), text);
}

void CServersPage::OnStartService() { RunControl(Control::Start); }
void CServersPage::OnStopService() { RunControl(Control::Stop); }
void CServersPage::OnRestartService() { RunControl(Control::Restart); }

// Controls the service of the first selected row. The name is copied because a Reload may free the
// row while the call is running, and the answer callback needs no row for the same reason.
void CServersPage::RunControl(Control control) {
  const std::vector<int> rows = SelectedRows();
  const ServerRow* row = rows.empty() ? nullptr : RowAt(rows.front());
  if (!row) {
    // Nothing usable is selected, so the list is just read again, from the event loop once this
    // command has returned.
    QMetaObject::invokeMethod(this, [this] { Reload(); }, Qt::QueuedConnection);
    return;
  }
  auto factory = m_factory;
  const std::string name = row->name;
  const console::ServiceWaits waits = m_timing.waits;
  m_tasks->Run(
      [factory, name, waits, control]() -> ServiceTasks::Answer {
        std::unique_ptr<console::ServerServiceControl> ctl = factory(name);
        console::ControlResult r;
        switch (control) {
          case Control::Start: r = console::StartAndSettle(*ctl, waits); break;
          case Control::Stop: r = console::StopAndSettle(*ctl, waits); break;
          case Control::Restart: r = console::Restart(*ctl, waits); break;
        }
        // Code 0 means success and carries no text; any other code brings the failure text for the
        // message box.
        return {static_cast<int>(r.error), r.error ? console::ControlFailureText(r) : std::string()};
      },
      m_timing.controlDeadline,
      {static_cast<int>(console::kErrorServiceRequestTimeout),
       console::ControlFailureText({console::kErrorServiceRequestTimeout, {}})},
      [this, control](const ServiceTasks::Answer& answer) {
        // A failed stop says nothing; a start that failed (also the one of a restart) says why.
        if (answer.code && control != Control::Stop)
          console::MessageBox(window(), 57518, Str(57518).arg(QString::fromStdString(answer.text)),
                              console::Buttons::Ok, console::Icon::Error);
        // Runs after success and failure alike, and after the message box is closed, so the states
        // are asked afresh whatever the control did.
        Reload();
      });
}

void CServersPage::SetMaster(bool on) {
  CHaldconDoc* doc = GetDocument();
  if (!doc) return;
  // Lock, recordset and try block are per row, so an error on one server leaves the others to be
  // updated.
  for (int r : SelectedRows()) {
    const ServerRow* row = RowAt(r);
    if (!row) continue;
    CSingleLock lock(&doc->DocLock());
    lock.Lock();
    try {
      CPrintServersSet set(nullptr, 3);
      set.SetDefaultConnect(doc->ConnectString());
      set.m_strFilter = "[ServerName] = '" + odbc::EscapeSqlText(row->name) + "'";
      set.Open();
      // A server whose table row has gone since the list was read is passed over.
      if (!set.IsEOF()) {
        set.Edit();
        set.m_Master = on ? 1 : 0;
        set.Update();
      }
    } catch (const odbc::DbException& e) {
      (void)FormatDbException(kDbContext, e);
    }
  }
  // Queued, so the rows are replaced only after this command has returned. The flags are read back
  // from the table, so a write that failed shows the old value.
  QMetaObject::invokeMethod(this, [this] { Reload(); }, Qt::QueuedConnection);
}
