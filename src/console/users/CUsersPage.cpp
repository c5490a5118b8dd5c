/*
 * Shows the user accounts of the document's cache as rows and turns the page's commands into
 * saves. Rows hold bare record pointers; drawing, sorting and the single-user commands resolve
 * them through Lookup, which remembers its last answer, so m_lastItem is nulled wherever records
 * are saved or dropped. StartLoad asks the document to read, and the results come back as numbered
 * notices in OnDocumentUpdate; notice 7 ends a load, sorts the rows and catches up on details held
 * back by m_loading. The saving commands share one path: take the selection, ask the user, build a
 * separate source record and call Save with a mask of what to write.
 */
#include "console/users/CUsersPage.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <chrono>

#include "console/CHaldconDoc.h"
#include "console/CMainFrame.h"
#include "console/CommandIds.h"
#include "console/Clock.h"
#include "console/Profile.h"
#include "console/Prompts.h"
#include "console/users/BatchSave.h"
#include "console/users/UserTexts.h"
#include "console/widgets/CFlatHeaderCtrl.h"
#include "console/widgets/CFlatListCtrl.h"
#include "console/widgets/CTaskStackPanel.h"

namespace {

constexpr const char* kSection = "UsersPage";

QString NotSavedText() { return QStringLiteral("Not saved"); }

// A function-local static, so the clock exists from its first use on. It is shared by all pages,
// and while it is empty NowMs reads the steady clock.
std::function<std::int64_t()>& Tick() {
  static std::function<std::int64_t()> tick;
  return tick;
}

// The steady clock has no fixed starting point, so a value means something only when compared with
// another one from here.
std::int64_t NowMs() {
  if (Tick()) return Tick()();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One table for all pages. The commands test an entry before they call it and treat an empty one
// like a cancelled dialog.
UsersPageDialogs& DialogTable() {
  static UsersPageDialogs dialogs;
  return dialogs;
}

// The captions are functions, not strings, so this static object is built without looking up a
// text. Setup takes plain function pointers, so these lambdas cannot capture anything.
const CRecordListPage::Setup kSetup{
    CUsersPage::IDD,     CUsersPage::IDC_LIST,
    [] { return users::Text(57398); },  131,
    kSection,            users::kColumnCount,
    &users::ColumnTitle, &users::ColumnDefaultWidth,
    [] { return users::Text(57532); },  57533,
    [] { return users::Text(57535); }};
}  // namespace

CUsersPage::CUsersPage(QWidget* parent) : CRecordListPage(kSetup, parent) {
  // This is a row number, not a user. It is applied once, after the first load has been sorted, so
  // another sort order may put a different user there.
  m_lastSelected = console::GetProfileInt(kSection, "LastItemSelected", 0);
  m_showAllDomainUsers = console::GetProfileInt(kSection, "ShowAllDomainUsers", 1) != 0;

  // The list is drawn whenever the window is, a load running or not (a list that waited for
  // the load would leave its area undrawn). A load takes the caches' locks to publish what it
  // read: while it holds them a row shows what it showed last, and is drawn again a moment later.
  m_list->Model()->SetCallbacks(
      [this](const void* item, int column) {
        QString text;
        if (WithRecord(item, [&](UserRecord& user) { text = users::CellText(user, column, m_showServer); })) {
          // The texts are kept per record and column, and the list grows only as far as the column
          // asked for: if column 3 is drawn first, there are four entries, the first three still
          // empty.
          QStringList& drawn = m_drawn[item];
          if (drawn.size() <= column) drawn.resize(column + 1);
          drawn[column] = text;
          return text;
        }
        // The record could not be had now, so the cell repeats its last text; a cell that was
        // never drawn stays empty.
        const auto it = m_drawn.constFind(item);
        return it != m_drawn.constEnd() && column < it->size() ? it->at(column) : QString();
      },
      [this](const void* item) {
        // -1 stands for an icon that was never drawn and gives an empty icon below.
        int index = -1;
        if (WithRecord(item, [&](UserRecord& user) { index = users::ImageIndex(user); })) m_drawnIcon[item] = index;
        else index = m_drawnIcon.value(item, -1);
        if (index < 0) return QIcon();
        // The position in this array is the value of users::ImageIndex, so the two must stay in
        // step: 0 gives the group mark, 1 no mark, 4 the password mark.
        static const users::Mark marks[5] = {users::Mark::Group, users::Mark::None, users::Mark::Restricted,
                                            users::Mark::Grey, users::Mark::Password};
        return users::ListIcon(131, marks[index]);
      });

  CommandMap& c = Commands();
  c.On(ID_PROPERTIES, [this] { OnProperties(); });
  c.On(ID_REFRESH, [this] { StartLoad(); });
  c.On(ID_RESET, [this] { OnReset(); });
  c.On(ID_ADD_CREDIT, [this] { OnAddCredit(false); });
  c.On(ID_ADJUST_BALANCE, [this] { OnAddCredit(true); });
  c.On(ID_UNLIMITED, [this] { OnBalanceSwitch(false); });
  c.On(ID_LIMITED, [this] { OnBalanceSwitch(true); });
  c.On(ID_DELETE, [this] { OnDelete(); });
  c.On(ID_PRIMARY_GROUP, [this] { OnPrimaryGroup(); });
  // The switch is flipped before the load starts, because StartLoad hands its value to the
  // document.
  c.On(ID_SHOW_ALL_DOMAIN_USERS, [this] {
    m_showAllDomainUsers = !m_showAllDomainUsers;
    StartLoad();
  });
  c.OnUpdate(ID_SHOW_ALL_DOMAIN_USERS, [this](CmdUI& ui) {
    ui.enabled = true;
    ui.checked = m_showAllDomainUsers;
  });
  c.On(ID_CUSTOM_USER, [this] { OnCustomUser(); });
  c.On(ID_NOTHING, [] {});
  // The Delete and Insert keys of the list: delete the selected accounts, make a custom user.
  c.On(cmd::ID_DELETE, [this] { OnDelete(); });
  c.On(cmd::ID_INSERT, [this] { OnCustomUser(); });
  // Both keys stay enabled with nothing selected; OnDelete then answers with a message, and
  // OnCustomUser needs no selection.
  for (int key : {cmd::ID_DELETE, cmd::ID_INSERT}) c.OnUpdate(key, [](CmdUI& ui) { ui.enabled = true; });
}

// The profile is saved here because a virtual call from the base destructor would no longer reach
// this class's SaveProfile. A page that was never initialised has no selection and would overwrite
// the stored row with 0.
CUsersPage::~CUsersPage() {
  if (m_initialised) SaveProfile();
}

void CUsersPage::SetDialogs(UsersPageDialogs dialogs) { DialogTable() = std::move(dialogs); }
UsersPageDialogs& CUsersPage::Dialogs() { return DialogTable(); }
void CUsersPage::SetTickSource(std::function<std::int64_t()> tick) { Tick() = std::move(tick); }

// OnDocumentUpdate ignores notices until InitList has marked the page initialised, so the load
// must not be started before it.
void CUsersPage::OnInitDialog() {
  CRecordListPage::OnInitDialog();
  InitList();
  // The first load starts once the page has been shown, as a posted message would.
  QMetaObject::invokeMethod(this, [this] { StartLoad(); }, Qt::QueuedConnection);
}

// Runs `use` on the resolved record while both cache locks are held, so `use` should take what it
// needs and end quickly. It returns false without calling `use` when there is no document or item,
// a lock is taken, or the lookup fails; only a taken lock leads to another try.
bool CUsersPage::WithRecord(const void* item, const std::function<void(UserRecord&)>& use) const {
  CHaldconDoc* doc = GetDocument();
  if (!doc || !item) return false;
  // The lookup may copy a group's defaults into the user: both caches, if they are free now.
  auto users = doc->Users().TryLockData();
  // Both locks are tried, never waited for, since this runs while the list is being drawn. If only
  // the first is free, it is released again on return.
  auto groups = doc->Groups().TryLockData();
  if (!users.owns_lock() || !groups.owns_lock()) {
    // One timer serves all cells that fail meanwhile: forty cells missed in one drawing cause one
    // redraw after 50 ms. The flag falls before the redraw, so cells that fail again can start the
    // next timer.
    if (!m_redrawPending) {
      m_redrawPending = true;
      QTimer::singleShot(50, this, [this] {
        m_redrawPending = false;
        m_list->Model()->RedrawItems();
      });
    }
    return false;
  }
  UserRecord* user = nullptr;
  if (!Lookup(item, &user)) return false;
  use(*user);
  return true;
}

// Null forgets every record. The texts are keyed by address, so they must go with the record, or a
// later record at the same address could show the old one's texts.
void CUsersPage::ForgetDrawn(const void* item) {
  if (item) {
    m_drawn.remove(item);
    m_drawnIcon.remove(item);
  } else {
    m_drawn.clear();
    m_drawnIcon.clear();
  }
}

void CUsersPage::StartLoad() {
  CHaldconDoc* doc = GetDocument();
  if (!doc) return;
  // Set before the request, so that a details refresh during the load waits for its end.
  m_loading = true;
  doc->SetReadAllDomainUsers(m_showAllDomainUsers);
  // One loader; when a load runs already, the new one gives way and the running load's notices
  // finish the list.
  UserList ignored;
  // The list filled here is not used; rows reach the page through the notices.
  doc->RefreshUsers(ignored, kAllKinds, true);
}

// Null when the page does not sit in a CMainFrame; the status and progress helpers below then do
// nothing.
CMainFrame* CUsersPage::Frame() const { return qobject_cast<CMainFrame*>(window()); }

void CUsersPage::SetStatus(const QString& text) {
  if (CMainFrame* f = Frame()) f->SetStatusText(text);
}
void CUsersPage::ShowBar(int range) {
  if (CMainFrame* f = Frame()) f->ShowProgress(range);
}
void CUsersPage::MoveBar(int pos) {
  if (CMainFrame* f = Frame()) f->SetProgressPos(pos);
}
void CUsersPage::HideBar() {
  if (CMainFrame* f = Frame()) f->HideProgress();
}

// Only positions pass the throttle. Showing and hiding the bar do not, so a dropped position
// cannot leave a finished bar standing.
void CUsersPage::Progress(int pos) {
  if (m_throttle.Due(NowMs())) MoveBar(pos);
}

// What `item` means depends on the hint: for 3 and 5 it is a record's address, for 9, 10, 12, 13,
// 15 and 16 a range or position for the progress bar.
void CUsersPage::OnDocumentUpdate(QObject*, quintptr hint, quintptr item) {
  if (!m_initialised || hint > 20) return;
  FlatListModel* model = m_list->Model();
  const int n = static_cast<int>(item);
  switch (hint) {
    // Queued, so the load starts after the sender of this notice has finished.
    case 0: QMetaObject::invokeMethod(this, [this] { StartLoad(); }, Qt::QueuedConnection); break;
    case 1:
      // The rows, the remembered record and the drawn texts all refer to records by address, so
      // all three are dropped together.
      m_lastItem = nullptr;
      model->DeleteAllItems();
      ForgetDrawn(nullptr);
      break;
    case 2:
      model->RedrawItems();
      RefreshDetails();
      break;
    case 3: model->InsertItem(0, reinterpret_cast<const void*>(item)); break;
    case 4:
      // During a load the redraw is skipped, as notice 7 redraws the whole list at its end.
      if (!m_loading) model->RedrawItems();
      break;
    case 5: {
      const void* record = reinterpret_cast<const void*>(item);
      // Every trace of the record goes, whether or not it has a row; FindItem gives a negative
      // number when it has none.
      if (m_lastItem == record) m_lastItem = nullptr;
      ForgetDrawn(record);
      const int row = model->FindItem(record);
      if (row >= 0) model->DeleteItem(row);
      break;
    }
    case 6:
      // Override cursors stack in Qt, so each one set here needs its own restore in notice 7.
      QApplication::setOverrideCursor(Qt::WaitCursor);
      // Whoever started it, the page follows the load until it ends.
      m_loading = true;
      break;
    case 7:
      if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
      // This must fall before RefreshDetails is called below, which would otherwise only mark the
      // details as pending again.
      m_loading = false;
      if (CHaldconDoc* doc = GetDocument()) doc->SetUsersLoadedOnce(true);
      m_lastItem = nullptr;
      model->RedrawItems();
      // Sorting comes before the selection is restored, because the stored row number counts in
      // the sorted order.
      SortList();
      if (m_firstLoadPending) {
        // A stored row beyond the end selects nothing: row 12 is ignored when only ten rows were
        // loaded.
        if (m_lastSelected >= 0 && m_lastSelected < model->rowCount()) SelectRows({m_lastSelected});
        RefreshDetails();
        m_firstLoadPending = false;
      } else if (m_detailsPending) {
        RefreshDetails();
      }
      SetStatus(QString());
      // Neither loaded nor loading at the end of a load means that it failed. A load that has
      // begun meanwhile is left to report for itself.
      if (CHaldconDoc* doc = GetDocument(); doc && !doc->Users().IsLoaded() && !doc->Users().IsLoading()) {
        console::ShowLoadFailure(this, QStringLiteral("users"), doc->Users().LastError());
      }
      break;
    case 9:
      // While a batch save runs, the status text and the bar belong to it, so the cache's own save
      // notices are passed over.
      if (!m_busy) {
        SetStatus(users::Text(57376));
        ShowBar(n);
      }
      break;
    case 10:
    case 16:
      if (!m_busy) Progress(n);
      break;
    case 11:
    case 17:
      if (!m_busy) {
        HideBar();
        SetStatus(users::Text(57377));
      }
      break;
    case 12:
      // Smaller loads show no bar. The flag records that this notice raised one, so 13 and 14
      // leave a bar of other work alone.
      if (n > kLargeLoad) {
        m_largeLoadBar = true;
        SetStatus(users::Text(57380));
        ShowBar(n);
      }
      break;
    case 13:
      if (m_largeLoadBar) Progress(n);
      break;
    case 14:
      if (m_largeLoadBar) {
        HideBar();
        SetStatus(users::Text(57377));
        m_largeLoadBar = false;
      }
      break;
    case 15:
      SetStatus(users::Text(57378));
      ShowBar(n);
      m_loading = true;
      break;
    case 18: SetStatus(users::Text(32832)); break;
    case 19: SetStatus(users::Text(32833)); break;
    case 20: SetStatus(users::Text(32834)); break;
    default: break;
  }
}

// Turns a row's pointer into the record to read. Asking again for the same item, as the cells of
// one row do when drawn in turn, is answered from memory; `reread` goes past that and asks the
// document again. On failure `out` is left as it was and the remembered pair stays.
bool CUsersPage::Lookup(const void* item, UserRecord** out, bool reread) const {
  CHaldconDoc* doc = GetDocument();
  if (!doc || !item) return false;
  if (!reread && item == m_lastItem && m_lastRecord) {
    *out = m_lastRecord;
    return true;
  }
  UserRecord* record = nullptr;
  if (!doc->LookupUser(const_cast<UserRecord*>(static_cast<const UserRecord*>(item)), &record, reread) || !record)
    return false;
  m_lastItem = item;
  m_lastRecord = record;
  *out = record;
  return true;
}

UserRecord* CUsersPage::RowRecord(int row) const {
  return const_cast<UserRecord*>(static_cast<const UserRecord*>(RowItem(row)));
}

void CUsersPage::SortList() {
  CHaldconDoc* doc = GetDocument();
  if (!doc) return;
  auto resolve = [this](const void* item) -> void* {
    UserRecord* u = nullptr;
    return Lookup(item, &u) ? u : nullptr;
  };
  // Held over the whole sort: if a record changed between two comparisons, the order would
  // contradict itself.
  auto lock = doc->Users().LockData();
  // Compare already takes the direction into account. Testing for less than 0 makes equal records
  // false both ways, as a sort's ordering requires.
  SortRows(resolve, [this](void* a, void* b) {
    return users::Compare(*static_cast<UserRecord*>(a), *static_cast<UserRecord*>(b), m_view.sortColumn,
                          m_view.ascending, m_showServer) < 0;
  });
}

std::vector<UserRecord*> CUsersPage::SelectedRecords() const {
  std::vector<UserRecord*> out;
  for (const void* item : SelectedItems()) out.push_back(const_cast<UserRecord*>(static_cast<const UserRecord*>(item)));
  return out;
}

// Rebuilds the texts and task links for four cases: nobody selected, one user with page tracking,
// one without, and several. It has to be called after each command that may have changed a record,
// since the links depend on the record's state.
void CUsersPage::RefreshDetails() {
  if (!m_details || !m_tasks) return;
  // The selection's record waits for the load; the details follow when it has ended.
  m_detailsPending = m_loading;
  if (m_loading) return;
  m_tasks->ClearLinks();
  const std::vector<UserRecord*> selected = SelectedRecords();
  QString title, text;
  if (selected.empty()) {
    title = users::Text(57547);
    text = users::Text(57548);
  } else if (selected.size() == 1) {
    UserRecord* user = nullptr;
    if (!Lookup(selected.front(), &user)) {
      title = users::Text(57442);
    } else {
      UserRecord copy;
      {
        // The lock covers only the copy; the texts are then built from the copy, with the cache
        // free for others.
        auto lock = GetDocument()->Users().LockData();
        copy = *user;
      }
      title = QString::fromStdString(copy.UserName);
      const QString domain = users::DisplayForm(copy.DomainName);
      if (copy.TrackPagesEnabled) {
        text = users::Text(57557);
        text = users::Arg(text, domain);
        text = users::Arg(text, users::RestrictionText(copy, users::Form::Pane));
        text = users::Arg(text, users::ScheduleText(copy, users::Form::Pane));
        m_tasks->AddLink(ID_PROPERTIES, 150, users::Text(57558));
        m_tasks->AddLink(ID_PRIMARY_GROUP, 150, users::Text(57611));
        m_tasks->AddLink(ID_DELETE, 151, users::Text(57559));
        // A user with a limited balance gets the balance tasks and the link to lift the limit; an
        // unlimited one gets only the link that sets a limit.
        if (copy.BalanceEnabled) {
          m_tasks->AddLink(ID_UNLIMITED, 169, users::Text(57560));
          m_tasks->AddLink(ID_ADJUST_BALANCE, 153, users::Text(57561));
          m_tasks->AddLink(ID_ADD_CREDIT, 152, users::Text(57537));
          m_tasks->AddLink(ID_RESET, 151, users::Text(57534));
        } else {
          m_tasks->AddLink(ID_LIMITED, 168, users::Text(57563));
        }
      } else {
        const QString name = QString::fromStdString(copy.UserName);
        text = users::Arg(users::Arg(users::Arg(users::Text(57555), domain), name), name);
        m_tasks->AddLink(ID_PROPERTIES, 150, users::Text(57444));
        m_tasks->AddLink(ID_PRIMARY_GROUP, 150, users::Text(57611));
      }
    }
  } else {
    // The text holds a literal %d, which the count replaces: with three users selected it becomes
    // 3.
    title = users::Text(57549).replace(QStringLiteral("%d"), QString::number(selected.size()));
    text = users::Text(57550);
    m_tasks->AddLink(ID_PROPERTIES, 150, users::Text(57551));
    m_tasks->AddLink(ID_PRIMARY_GROUP, 150, users::Text(57611));
    m_tasks->AddLink(ID_DELETE, 151, users::Text(57552));
    m_tasks->AddLink(ID_ADJUST_BALANCE, 153, users::Text(57553));
    m_tasks->AddLink(ID_ADD_CREDIT, 152, users::Text(57538));
    m_tasks->AddLink(ID_RESET, 151, users::Text(57534));
  }
  // Offered in every case, since it does not need a selection.
  m_tasks->AddLink(ID_CUSTOM_USER, 150, users::Text(57627));
  FinishDetails(title, text);
}

void CUsersPage::ShowContextMenu(const QPoint& global) {
  // Add Credit and Properties are greyed without a selection. The handlers of the other commands
  // that need one check for it themselves and answer with a message.
  const bool any = !m_list->SelectedRows().empty();
  QMenu menu(this);
  AddViewMenu(menu);
  auto add = [this](QMenu* m, int id, const QString& text) { return users::AddCommandItem(m, Commands(), id, text); };
  add(&menu, ID_SELECT_ALL, QStringLiteral("&Select All\tCtrl-A"));
  add(&menu, ID_REFRESH, QStringLiteral("&Refresh\tF5"));
  menu.addSeparator();
  add(&menu, ID_ADJUST_BALANCE, QStringLiteral("Ad&just Account Balance..."));
  add(&menu, ID_ADD_CREDIT, QStringLiteral("&Add Credit to Account..."))->setEnabled(any);
  add(&menu, ID_RESET, QStringLiteral("R&eset Pages Printed"));
  menu.addSeparator();
  add(&menu, ID_DELETE, QStringLiteral("&Delete this User's Account\tDel"));
  add(&menu, ID_PRIMARY_GROUP, QStringLiteral("Primary &group"));
  QAction* props = add(&menu, ID_PROPERTIES, QStringLiteral("&Properties...\tEnter"));
  props->setEnabled(any);
  if (any) menu.setDefaultAction(props);
  menu.exec(global);
}

// Makes the record that stands for several selected users at once: the source of a save to all of
// them, or the starting point of the settings dialog. Its name is a general text, which
// OnProperties shows in the title.
std::unique_ptr<UserRecord> CUsersPage::MakeTemplate(bool forSettings) const {
  auto t = std::make_unique<UserRecord>();
  InitUserRecord(*t);
  t->bStored = 1;
  t->DomainName.clear();
  t->UserName = users::Text(57536).toStdString();
  if (forSettings) {
    // Assigns only the QuotaSettings part of the record, so the name and other user fields set
    // above survive.
    static_cast<QuotaSettings&>(*t) = QuotaSettings();
    t->DenyExtensionsList.clear();
  }
  // These come after the assignment above, which could otherwise overwrite them.
  t->UpdateBalanceAction = 0;
  t->UpdateFrequency = 7;
  t->UpdateLastCompleted = console::Now();
  return t;
}

// Writes the parts of `source` named by `mask` to the users in `list`; a delete passes no source.
// An empty list returns false in silence, while a failed save has already been reported to the
// user, so callers need no message of their own.
bool CUsersPage::Save(const std::vector<UserRecord*>& list, const UserRecord* source, std::uint32_t mask, int mode) {
  CHaldconDoc* doc = GetDocument();
  if (!doc || list.empty()) return false;
  // The save may change the records, so the next Lookup has to ask the document again.
  m_lastItem = nullptr;
  if (list.size() > 1) return SaveBesideTheWindow(list, source, mask, mode);
  if (doc->SaveUserRecords(list.data(), source, mask, static_cast<int>(list.size()), mode)) return true;
  // The cache left each user it could not write as the database holds it; the bar's "Ready" of
  // the save's end does not stand.
  m_list->Model()->RedrawItems();
  SetStatus(NotSavedText());
  console::ShowSaveFailure(this, doc->Users().LastError());
  return false;
}

bool CUsersPage::SaveBesideTheWindow(const std::vector<UserRecord*>& list, const UserRecord* source,
                                     std::uint32_t mask, int mode) {
  CHaldconDoc* doc = GetDocument();
  const int count = static_cast<int>(list.size());
  // Raised before the batch starts, so that the notices its saves cause do not touch the bar and
  // the status text set here.
  m_busy = true;
  SetStatus(users::Text(57376));
  ShowBar(count);
  const users::BatchOutcome outcome = users::RunBatch(
      this, QStringLiteral("Changing User Accounts"), count,
      [&](UserBlockProgress& progress) {
        // `list` and `source` are used by reference; they belong to the caller and so outlive the
        // RunBatch call.
        return doc->SaveUserRecordsInBlocks(list.data(), source, mask, count, mode, progress);
      },
      [this](int done) { Progress(done); });
  HideBar();
  m_busy = false;
  m_list->Model()->RedrawItems();
  const bool all = !outcome.result.failed && !outcome.result.cancelled;
  // A failure outranks a cancel: when both are set, the bar says that the changes were not saved.
  SetStatus(all ? users::Text(57377) : outcome.result.failed ? NotSavedText() : QStringLiteral("Cancelled"));
  return users::SayHowBatchEnded(this, outcome, doc->Users().LastError());
}

// The return value is made before the lock is released, so the caller gets a copy that no other
// thread changed halfway.
UserRecord CUsersPage::Copy(const UserRecord& user) const {
  auto lock = GetDocument()->Users().LockData();
  return user;
}

void CUsersPage::OnReset() {
  const std::vector<UserRecord*> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(this, 57454, users::Text(57454));
    return;
  }
  QString question;
  UserRecord* one = nullptr;
  if (selected.size() == 1) {
    if (!Lookup(selected.front(), &one)) return;
    // The lock ends with this block, so it is not held while the question below waits for an
    // answer.
    auto lock = GetDocument()->Users().LockData();
    question = users::Text(57546);
    question = users::Arg(users::Arg(question, QString::fromStdString(one->DomainName)),
                          QString::fromStdString(one->UserName));
  } else {
    question = users::Text(57545);
  }
  const int id = selected.size() == 1 ? 57546 : 57545;
  if (console::MessageBox(this, id, question, console::Buttons::YesNo, console::Icon::Question, users::Text(57544)) ==
      console::IDNO)
    return;
  if (one) {
    // A source of its own: the row holds 0 afterwards, pages counted since the load included.
    UserRecord source = Copy(*one);
    source.TotalPagesPrinted = 0;
    Save(selected, &source, kUserMaskTotalPages, 0);
  } else {
    // The mask names only the page total, so the other values of the template are just filler.
    std::unique_ptr<UserRecord> t = MakeTemplate(false);
    t->TotalPagesPrinted = 0;
    Save(selected, t.get(), kUserMaskTotalPages, 0);
  }
  RefreshDetails();
}

// `limited` true turns the balance limit on, false lifts it. A single user's change is made on a
// copy, so the cached record is not altered ahead of the save.
void CUsersPage::OnBalanceSwitch(bool limited) {
  const std::vector<UserRecord*> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(this, 57564, users::Text(57564));
    return;
  }
  if (selected.size() == 1) {
    UserRecord* one = nullptr;
    if (!Lookup(selected.front(), &one)) return;
    UserRecord source = Copy(*one);
    source.BalanceEnabled = limited ? 1 : 0;
    Save(selected, &source, kUserMaskBalanceEnabled, 0);
  } else {
    std::unique_ptr<UserRecord> t = MakeTemplate(false);
    t->BalanceEnabled = limited ? 1 : 0;
    Save(selected, t.get(), kUserMaskBalanceEnabled, 0);
  }
  RefreshDetails();
}

void CUsersPage::OnDelete() {
  const std::vector<UserRecord*> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(this, 57454, users::Text(57454));
    return;
  }
  const int id = selected.size() == 1 ? 32816 : 32817;
  if (console::MessageBox(this, id, users::Text(id), console::Buttons::YesNo, console::Icon::Question) ==
      console::IDNO)
    return;
  // Mode 2 without a source is the delete; the other saves of this page pass mode 0.
  Save(selected, nullptr, kUserMaskSettings, 2);
  m_list->Model()->RedrawItems();
  RefreshDetails();
}

void CUsersPage::OnAddCredit(bool adjust) {
  const std::vector<UserRecord*> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(this, 57454, users::Text(57454));
    return;
  }
  // The amount first offered; only adjusting a single user replaces it, with that user's balance.
  double amount = 5.0;
  QString caption;
  if (adjust) {
    if (selected.size() == 1) {
      UserRecord* one = nullptr;
      // Read again, so the amount offered is the balance the database holds now.
      if (!Lookup(selected.front(), &one, true)) {
        console::MessageBox(this, 57540, users::Text(57540));
        return;
      }
      auto lock = GetDocument()->Users().LockData();
      if (!one->bStored) {
        // Released before the message box, which runs its own event loop: holding the lock there
        // would block whoever waits for the cache until the user answers.
        lock.unlock();
        console::MessageBox(this, 57541, users::Text(57541));
        return;
      }
      caption = users::Arg(users::Arg(users::Text(57542), QString::fromStdString(one->DomainName)),
                    QString::fromStdString(one->UserName));
      amount = one->Balance;
    } else {
      caption = users::Text(57539);
    }
  } else {
    caption = users::Text(selected.size() == 1 ? 57537 : 57538);
  }
  if (!Dialogs().amount || !Dialogs().amount(this, caption, users::Text(adjust ? 57373 : 57372), amount)) return;

  // Users without an account get nothing. The amount goes to each row in one statement: a new
  // balance is what the row holds after it, a credit is added to whatever the row holds; the
  // records read their rows back.
  std::vector<UserRecord*> accounts;
  {
    // The account check reads the records under the lock, and the list is finished before Save is
    // called without it.
    auto lock = GetDocument()->Users().LockData();
    for (UserRecord* user : selected)
      if (user && user->bStored) accounts.push_back(user);
  }
  UserRecord source;
  InitUserRecord(source);
  source.Balance = amount;
  if (!accounts.empty()) Save(accounts, &source, adjust ? kUserMaskBalanceValue : kUserMaskCredit, 0);
  m_list->Model()->RedrawItems();
  RefreshDetails();
}

// Edits one of three things: a new custom user when `newUser` is given, the single selected user,
// or a template whose settings go to all selected users. The selection is ignored for a new user.
void CUsersPage::OnProperties(const QString* newUser, const QString* password) {
  std::vector<UserRecord*> selected = SelectedRecords();
  if (!newUser && selected.empty()) {
    console::MessageBox(this, 57454, users::Text(57454));
    return;
  }
  // Owns the new user or the template until the function ends, since `record` and the list given
  // to Save may point at it.
  std::unique_ptr<UserRecord> owned;
  UserRecord* record = nullptr;
  bool oneUser = true;
  if (newUser) {
    owned = std::make_unique<UserRecord>();
    InitUserRecord(*owned);
    owned->bStored = 0;
    owned->DomainName = kCustomDomain;
    owned->UserName = newUser->toStdString();
    owned->UpdateFrequency = 7;
    owned->dwFlags = 128;
    if (password && !password->isEmpty()) owned->Password = password->toStdString();
    record = owned.get();
  } else if (selected.size() == 1) {
    if (!Lookup(selected.front(), &record)) return;
  } else {
    owned = MakeTemplate(true);
    record = owned.get();
    oneUser = false;
  }
  // The pages edit a copy; the record changes only on OK.
  UserRecord edited;
  {
    auto lock = GetDocument()->Users().LockData();
    edited = *record;
  }
  const QString title = users::Arg(users::Text(57466), QString::fromStdString(edited.UserName));
  if (!Dialogs().settings || !Dialogs().settings(this, title, edited, oneUser)) return;
  // The edited copy is the source: a record changes only with its row, read back by the save.
  UserRecord source = edited;
  // Several users never receive a common password: it is cleared here, and its bit is left out of
  // the mask below.
  if (!oneUser) source.Password.clear();
  std::vector<UserRecord*> list = newUser ? std::vector<UserRecord*>{record} : selected;
  Save(list, &source, oneUser ? (kUserMaskSettings | kUserMaskPassword) : kUserMaskSettings, 0);
  m_list->Model()->RedrawItems();
  RefreshDetails();
}

void CUsersPage::OnCustomUser() {
  QString name, password;
  // A name in use is refused and the dialog comes again with what was typed: saving it would
  // take over the other user's row.
  do {
    if (!Dialogs().customUser || !Dialogs().customUser(this, name, password)) return;
    name = name.trimmed();
    // A name of blanks only is empty after trimming and ends the command like a cancel.
    if (name.isEmpty()) return;
  } while (!users::CustomNameFree(this, GetDocument(), false, name));
  OnProperties(&name, &password);
  // The new user has no row in the list yet; the load brings in what was saved. It also runs when
  // the settings dialog was cancelled.
  StartLoad();
}

void CUsersPage::OnPrimaryGroup() {
  const std::vector<UserRecord*> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(this, 57454, users::Text(57454));
    return;
  }
  CHaldconDoc* doc = GetDocument();
  QString title;
  std::string current;
  if (selected.size() == 1) {
    UserRecord* one = nullptr;
    // Read again, so that the group marked in the dialog is the one stored now.
    if (!Lookup(selected.front(), &one, true)) return;
    auto lock = doc->Users().LockData();
    title = users::Arg(users::Text(57609), QString::fromStdString(one->UserName));
    current = one->Group;
  } else {
    title = users::Arg(users::Text(57609), users::Text(57536));
  }
  GroupList groups;
  doc->RefreshGroups(groups, kAllKinds, false);
  QStringList texts;
  // -1 marks no group: several users are selected, the user has none, or it is not among those
  // listed.
  int index = -1;
  {
    auto lock = doc->Groups().LockData();
    // Each text is added at its group's position, so the index that comes back from the dialog
    // also picks the record in `groups`.
    for (size_t i = 0; i < groups.size(); ++i) {
      const std::string key = groups[i]->Key();
      texts << users::DisplayForm(key);
      if (!current.empty() && key == current) index = static_cast<int>(i);
    }
  }
  bool reset = false;
  if (!Dialogs().primaryGroup || !Dialogs().primaryGroup(this, title, texts, index, reset)) return;
  if (index < 0 || index >= static_cast<int>(groups.size())) return;
  GroupRecord* chosen = nullptr;
  if (!doc->Groups().CheckGroup(groups[static_cast<size_t>(index)].get(), &chosen) || !chosen) return;
  // The question comes only when the dialog asked for the reset. Answering No still saves the new
  // group, but leaves the users' settings alone.
  const bool resetQuota =
      reset && console::MessageBox(this, 57610, QStringLiteral("Do you want to apply this change to current users?"),
                                   console::Buttons::YesNo, console::Icon::Question) == console::IDYES;
  // The group's key, and with the reset its settings, go to every selected user.
  UserRecord source;
  if (doc->GroupAsUserSource(chosen, source))
    Save(selected, &source, resetQuota ? (kUserMaskGroup | kUserMaskSettings) : kUserMaskGroup, 0);
  m_list->Model()->RedrawItems();
  RefreshDetails();
}

void CUsersPage::SaveProfile() {
  CRecordListPage::SaveProfile();
  const std::vector<int> rows = m_list->SelectedRows();
  // Only one row is kept: with rows 4 and 7 given, 4 is stored. No selection stores 0, which
  // selects the first row next time.
  console::WriteProfileInt(kSection, "LastItemSelected", rows.empty() ? 0 : rows.front());
  console::WriteProfileInt(kSection, "ShowAllDomainUsers", m_showAllDomainUsers ? 1 : 0);
}
