/*
 * Lists the groups, describes the selection in a side pane and changes the groups' settings and
 * balances. Refill puts shared records in m_rows and gives the list their bare addresses as row
 * items; Check turns such an address back into a record through the document's cache. A command
 * collects the selection, builds a source record and passes both to SaveGroups; after an edit or a
 * deletion the user may carry the result on to the members, which needs the users loaded and runs
 * through RunBatch. Record fields of the cache are read under LockData, and the lock is given up
 * before a dialog opens.
 */
#include "console/users/CGroupsPage.h"

#include <QEventLoop>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QProgressDialog>
#include <QTreeView>

#include "console/CHaldconDoc.h"
#include "console/CommandIds.h"
#include "console/Profile.h"
#include "console/Prompts.h"
#include "console/users/BatchSave.h"
#include "console/users/CUsersPage.h"
#include "console/users/UserTexts.h"
#include "console/widgets/CFlatHeaderCtrl.h"
#include "console/widgets/CFlatListCtrl.h"
#include "console/widgets/CTaskStackPanel.h"

namespace {
constexpr int kNotAppliedId = 0xE003;

constexpr const char* kSection = "GroupsPage";

// The captions are functions, so their texts are looked up when the page and its pane are built,
// not while statics are initialised. The non-zero 57419 makes InitList add the second link group
// to the pane.
const CRecordListPage::Setup kSetup{
    CGroupsPage::IDD,         CGroupsPage::IDC_LIST,
    [] { return users::Text(57399); },       185,
    kSection,                 users::kGroupColumnCount,
    &users::GroupColumnTitle, &users::GroupColumnDefaultWidth,
    [] { return users::Text(57417); },       57419,
    [] { return users::Text(57421); }};
}  // namespace

CGroupsPage::CGroupsPage(QWidget* parent) : CRecordListPage(kSetup, parent) {
  // The model holds no text or icons: it asks these two callbacks with the row's item. A record
  // that Check no longer finds gives an empty cell and no icon instead of being read.
  m_list->Model()->SetCallbacks(
      [this](const void* item, int column) {
        GroupRecord* group = nullptr;
        if (!Check(item, &group)) return QString();
        auto lock = GetDocument()->Groups().LockData();
        return users::GroupCellText(*group, column, m_showServer);
      },
      [this](const void* item) {
        GroupRecord* group = nullptr;
        if (!Check(item, &group)) return QIcon();
        auto lock = GetDocument()->Groups().LockData();
        // Indexed by GroupImageIndex, which must stay within 0 to 3; 0 and 3 both show the plain
        // icon.
        static const users::Mark marks[4] = {users::Mark::None, users::Mark::Restricted, users::Mark::Grey,
                                             users::Mark::None};
        return users::ListIcon(185, marks[users::GroupImageIndex(*group)]);
      });

  CommandMap& c = Commands();
  c.On(ID_PROPERTIES, [this] { OnProperties(); });
  c.On(ID_CUSTOM_GROUP, [this] { OnCustomGroup(); });
  c.On(ID_REFRESH, [this] { Refill(true); });
  c.On(ID_ADD_CREDIT, [this] { OnAddCredit(false); });
  c.On(ID_ADJUST_BALANCE, [this] { OnAddCredit(true); });
  c.On(ID_UNLIMITED, [this] { OnBalanceSwitch(false); });
  c.On(ID_LIMITED, [this] { OnBalanceSwitch(true); });
  c.On(ID_DELETE, [this] { OnDelete(); });
  // An empty handler: the command counts as handled and changes nothing.
  c.On(ID_NOTHING_1, [] {});
  // The Delete and Insert keys of the list: delete the selected groups' settings, make a custom
  // group.
  c.On(cmd::ID_DELETE, [this] { OnDelete(); });
  c.On(cmd::ID_INSERT, [this] { OnCustomGroup(); });
  // Both keys stay enabled with nothing selected; OnDelete then tells the user so itself, and
  // OnCustomGroup needs no selection.
  for (int key : {cmd::ID_DELETE, cmd::ID_INSERT}) c.OnUpdate(key, [](CmdUI& ui) { ui.enabled = true; });
}

CGroupsPage::~CGroupsPage() {
  // A page whose list was never set up has only default column widths, and saving those would
  // overwrite the stored ones.
  if (m_initialised) SaveProfile();
  // Rows go before the records they point at.
  m_list->Model()->DeleteAllItems();
}

void CGroupsPage::OnInitDialog() {
  CRecordListPage::OnInitDialog();
  InitList();
  // The first fill waits for the event loop, so this call returns before the groups are fetched.
  // The page is the call's context object, so Qt drops the call if the page is destroyed first.
  QMetaObject::invokeMethod(this, [this] { Refill(false); }, Qt::QueuedConnection);
}

// Notice 21 refills the list, 22 empties it and 23 redraws it, as OnCacheNotice orders its
// arguments.
void CGroupsPage::OnDocumentUpdate(QObject*, quintptr hint, quintptr) { OnCacheNotice(hint, 21, 22, 23); }

// The order matters: the remembered item goes first, since a later record could get the same
// address and be taken for it; then the rows, then the records they point at.
void CGroupsPage::ClearRows() {
  m_lastItem = nullptr;
  CRecordListPage::ClearRows();
  m_rows.clear();
}

// Fills the list from the cache or, with reload, from a fresh read. The old rows are gone before
// RefreshGroups fills m_rows anew, so no row points at a released record. The selection is not
// kept: ShowRows selects the first row after sorting.
void CGroupsPage::Refill(bool reload) {
  CHaldconDoc* doc = GetDocument();
  if (!doc) return;
  ClearRows();
  doc->RefreshGroups(m_rows, kAllKinds, reload);
  std::vector<const void*> items;
  for (const auto& r : m_rows) items.push_back(r.get());
  ShowRows(items);
}

// Looks the item up in the cache and writes *out only when it returns true. The last hit is
// remembered because the list asks for the cells of one row in turn: with six columns, six texts
// and an icon can cost one CheckGroup. Code that may change which records the cache holds must
// reset m_lastItem, or the old answer comes back unchecked.
bool CGroupsPage::Check(const void* item, GroupRecord** out) const {
  CHaldconDoc* doc = GetDocument();
  if (!doc || !item) return false;
  if (item == m_lastItem && m_lastRecord) {
    *out = m_lastRecord;
    return true;
  }
  GroupRecord* record = nullptr;
  if (!doc->Groups().CheckGroup(const_cast<GroupRecord*>(static_cast<const GroupRecord*>(item)), &record) ||
      !record)
    return false;
  m_lastItem = item;
  m_lastRecord = record;
  *out = record;
  return true;
}

GroupRecord* CGroupsPage::RowRecord(int row) const {
  return const_cast<GroupRecord*>(static_cast<const GroupRecord*>(RowItem(row)));
}

void CGroupsPage::SortList() {
  CHaldconDoc* doc = GetDocument();
  if (!doc) return;
  auto resolve = [this](const void* item) -> void* {
    GroupRecord* g = nullptr;
    return Check(item, &g) ? g : nullptr;
  };
  // Held over the whole sort: a record changing between two comparisons could make the order
  // contradict itself.
  auto lock = doc->Groups().LockData();
  SortRows(resolve, [this](void* a, void* b) {
    // The direction goes into GroupCompare instead of turning its result round, so two equal
    // groups are "not less" both ways, as a sort requires.
    return users::GroupCompare(*static_cast<GroupRecord*>(a), *static_cast<GroupRecord*>(b), m_view.sortColumn,
                               m_view.ascending, m_showServer) < 0;
  });
}

// Returns the row items as they are, without asking the cache. Callers pass them through Check
// before reading fields; SaveGroups and ApplyToMembers get them directly.
std::vector<GroupRecord*> CGroupsPage::SelectedRecords() const {
  std::vector<GroupRecord*> out;
  for (const void* item : SelectedItems())
    out.push_back(const_cast<GroupRecord*>(static_cast<const GroupRecord*>(item)));
  return out;
}

// Rebuilds the links, title and text for none, one or several selected groups. A single group gets
// links that fit its state, such as Unlimited only while its balance is limited; several get a
// common set, since their states may differ.
void CGroupsPage::RefreshDetails() {
  if (!m_details || !m_tasks) return;
  m_tasks->ClearLinks();
  const std::vector<GroupRecord*> selected = SelectedRecords();
  QString title, text;
  if (selected.empty()) {
    title = users::Text(57434);
    text = users::Text(57435);
  } else if (selected.size() == 1) {
    GroupRecord* group = nullptr;
    if (!Check(selected.front(), &group)) {
      title = users::Text(57442);
    } else {
      // Copied under the lock, so that building the texts below doesn't hold it.
      GroupRecord copy;
      {
        auto lock = GetDocument()->Groups().LockData();
        copy = *group;
      }
      title = QString::fromStdString(copy.GroupName);
      // Custom groups are kept under kCustomDomain, an internal key; the pane shows a display name
      // in its place.
      const QString domain = copy.DomainName == kCustomDomain ? QStringLiteral("Varnholt")
                                                              : QString::fromStdString(copy.DomainName);
      if (copy.TrackPagesEnabled) {
        // One Arg call for each value, from the inside out: domain, restriction, schedule.
        text = users::Arg(users::Arg(users::Arg(users::Text(57445), domain),
                                     users::RestrictionText(copy, users::Form::Pane)),
                   users::ScheduleText(copy, users::Form::Pane));
        m_tasks->AddLink(ID_PROPERTIES, 150, users::Text(57446));
        m_tasks->AddLink(ID_DELETE, 151, users::Text(57447));
        if (copy.BalanceEnabled) {
          m_tasks->AddLink(ID_UNLIMITED, 169, users::Text(57448));
          m_tasks->AddLink(ID_ADJUST_BALANCE, 153, users::Text(57449));
          m_tasks->AddLink(ID_ADD_CREDIT, 152, users::Text(57450));
        } else {
          m_tasks->AddLink(ID_LIMITED, 168, users::Text(57451));
        }
      } else {
        text = users::Arg(users::Arg(users::Text(57443), domain), title);
        m_tasks->AddLink(ID_PROPERTIES, 150, users::Text(57444));
      }
    }
  } else {
    title = users::Text(57436).replace(QStringLiteral("%d"), QString::number(selected.size()));
    text = users::Text(57437);
    m_tasks->AddLink(ID_PROPERTIES, 150, users::Text(57438));
    m_tasks->AddLink(ID_DELETE, 151, users::Text(57439));
    m_tasks->AddLink(ID_ADJUST_BALANCE, 153, users::Text(57440));
    m_tasks->AddLink(ID_ADD_CREDIT, 152, users::Text(57441));
  }
  // Added whatever is selected, since making a custom group needs no selection.
  m_tasks->AddLink(ID_CUSTOM_GROUP, 150, users::Text(57605));
  FinishDetails(title, text);
}

void CGroupsPage::ShowContextMenu(const QPoint& global) {
  // Taken once, so the items that need a group are enabled or greyed together and Properties
  // becomes the default action only when it can run.
  const bool any = !m_list->SelectedRows().empty();
  QMenu menu(this);
  AddViewMenu(menu);
  const CommandMap& c = Commands();
  users::AddCommandItem(&menu, c, ID_SELECT_ALL, QStringLiteral("&Select All\tCtrl-A"));
  users::AddCommandItem(&menu, c, ID_REFRESH, QStringLiteral("&Refresh\tF5"));
  menu.addSeparator();
  users::AddCommandItem(&menu, c, ID_ADD_CREDIT, QStringLiteral("&Add Credits to Account..."))->setEnabled(any);
  menu.addSeparator();
  QAction* props = users::AddCommandItem(&menu, c, ID_PROPERTIES, QStringLiteral("&Properties...\tEnter"));
  props->setEnabled(any);
  if (any) menu.setDefaultAction(props);
  menu.exec(global);
}

bool CGroupsPage::AskApplyToMembers() {
  // Any answer but Yes leaves the members as they are.
  return console::MessageBox(this, 57428, users::Text(57428), console::Buttons::YesNo, console::Icon::Question) ==
         console::IDYES;
}

// Returns whether the users are loaded in the end, whichever way the wait finished. Cancel ends
// the wait only; nothing here stops the load itself.
bool CGroupsPage::WaitForUsers() {
  CHaldconDoc* doc = GetDocument();
  if (!doc) return false;
  if (doc->Users().IsLoaded()) return true;
  // The members are among the users, which are still being read (the first load runs while the
  // console starts): wait for that load, or start one, with a progress dialog that can cancel.
  QEventLoop loop;
  // Every user load ends with notice 7, failed ones too.
  auto conn = connect(doc, &CHaldconDoc::dataChanged, &loop, [&](quint32 code, quintptr, QObject*) {
    if (code == 7) loop.quit();
  });
  QProgressDialog progress(QStringLiteral("Reading the users to find the group's members..."),
                           QStringLiteral("Cancel"), 0, 0, this);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  connect(&progress, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
  // The rows are not needed: RefreshUsers is called for the load it starts or joins. The
  // connection above is made first, so a notice sent right after the call is not missed.
  UserList ignored;
  if (doc->RefreshUsers(ignored, kAllKinds, false) == 0 && !doc->Users().IsLoaded()) {
    progress.show();
    loop.exec();
  }
  disconnect(conn);
  // Asked again instead of trusting the reason the loop ended: a failed load also sends notice 7,
  // and Cancel quits the same loop.
  return doc->Users().IsLoaded();
}

// Writes the settings to the members of `count` groups. `source` is the record the settings come
// from, and `mode` goes through to the user save: 0 after an edit, 2 after a deletion.
void CGroupsPage::ApplyToMembers(GroupRecord* const* groups, const GroupRecord* source, int count, int mode) {
  CHaldconDoc* doc = GetDocument();
  if (!doc) return;
  if (!WaitForUsers()) {
    const std::string why = doc->Users().LastError();
    console::MessageBox(this, kNotAppliedId,
                        QStringLiteral("The group's settings were not passed on to its members: the users could "
                                       "not be read.") +
                            (why.empty() ? QString() : QStringLiteral("\n\n") + QString::fromStdString(why)),
                        console::Buttons::Ok, console::Icon::Warning);
    return;
  }
  // Beside the window: a large group's members take a while.
  std::vector<CHaldconDoc::MemberSave> saves = doc->GroupMemberSaves(groups, source, count);
  int total = 0;
  // The bar runs over all groups together: members numbering 40 and 25 give a total of 65.
  for (const auto& save : saves) total += static_cast<int>(save.users.size());
  // Without members there is nothing to report, so no progress dialog appears.
  if (total == 0) return;
  // The work runs on another thread but may use these locals by reference, because RunBatch
  // returns only once it has ended.
  const users::BatchOutcome outcome = users::RunBatch(
      this, QStringLiteral("Changing the Members' Accounts"), total, [&](UserBlockProgress& progress) {
        UserBlockResult all;
        for (CHaldconDoc::MemberSave& save : saves) {
          const UserBlockResult r =
              doc->SaveUserRecordsInBlocks(save.users.data(), &save.source, kUserMaskGroup | kUserMaskSettings,
                                           static_cast<int>(save.users.size()), mode, progress);
          // Counts add up over the groups, while the two flags are simply overwritten: the loop
          // ends at the first one set, so the last value is the one that matters. With 40 saved in
          // the first group and a cancel after 10 of the second, saved is 50 and cancelled is
          // true.
          all.saved += r.saved;
          all.settled += r.settled;
          all.cancelled = r.cancelled;
          all.failed = r.failed;
          if (r.cancelled || r.failed) break;
        }
        return all;
      });
  users::SayHowBatchEnded(this, outcome, doc->Users().LastError());
}

// Edits a new custom group (newGroup given), the one selected group, or several at once through a
// template. The dialog works on a copy; after a successful save the user is asked whether the
// members should follow.
void CGroupsPage::OnProperties(const QString* newGroup) {
  CHaldconDoc* doc = GetDocument();
  std::vector<GroupRecord*> selected = SelectedRecords();
  if (!newGroup && selected.empty()) {
    console::MessageBox(this, 57427, users::Text(57427));
    return;
  }
  std::shared_ptr<GroupRecord> held;  // a new group or the template, for the command's length
  GroupRecord* record = nullptr;
  if (newGroup) {
    held = std::make_shared<GroupRecord>();
    InitGroupRecord(*held);
    // Marks the group as having no stored settings yet.
    held->bStored = 0;
    held->DomainName = kCustomDomain;
    held->GroupName = newGroup->toStdString();
    held->UpdateFrequency = 7;
    held->dwFlags = 128;
    doc->Groups().AddGroup(held);
    record = held.get();
  } else if (selected.size() == 1) {
    if (!Check(selected.front(), &record)) return;
  } else {
    held = std::make_shared<GroupRecord>();
    InitGroupRecord(*held);
    held->GroupName = users::Text(57370).toStdString();
    held->bStored = 1;
    held->UpdateFrequency = 7;
    record = held.get();
  }
  // The dialog gets this copy, so cancelling leaves the record in the cache unchanged.
  GroupRecord edited;
  {
    auto lock = doc->Groups().LockData();
    edited = *record;
  }
  const QString title = users::Arg(users::Text(57466), QString::fromStdString(edited.GroupName));
  UsersPageDialogs& dialogs = CUsersPage::Dialogs();
  if (!dialogs.groupSettings || !dialogs.groupSettings(this, title, edited)) return;
  // A template stands for several groups; one group's record changes only with its row.
  if (held && !newGroup) {
    auto lock = doc->Groups().LockData();
    // Assigns only the QuotaSettings base, so what GroupRecord adds to it keeps the template's own
    // values.
    static_cast<QuotaSettings&>(*record) = static_cast<const QuotaSettings&>(edited);
  }
  // A new group is saved alone, even while other rows are selected.
  std::vector<GroupRecord*> list = newGroup ? std::vector<GroupRecord*>{record} : selected;
  // The save may change the cache, so the next Check must look the record up again.
  m_lastItem = nullptr;
  if (!doc->Groups().SaveGroups(list.data(), static_cast<int>(list.size()), &edited, 0x20, 0)) {
    console::ShowSaveFailure(this, doc->Groups().LastError());
  } else if (AskApplyToMembers()) {
    // The group itself, read back by the save, when one was edited (its members take its key);
    // else the template.
    ApplyToMembers(list.data(), record, static_cast<int>(list.size()), 0);
  }
  // The values changed inside the same records, so the rows stay and need only a repaint.
  m_list->Model()->RedrawItems();
  RefreshDetails();
}

void CGroupsPage::OnCustomGroup() {
  QString name;
  UsersPageDialogs& dialogs = CUsersPage::Dialogs();
  // A name in use is refused and the dialog comes again with what was typed: the new group
  // would take the other one's place in the list and its row at the save.
  do {
    if (!dialogs.customGroup || !dialogs.customGroup(this, name)) return;
    name = name.trimmed();
    // A name of nothing but spaces ends the command like Cancel; "  Staff " goes on as "Staff".
    if (name.isEmpty()) return;
  } while (!users::CustomNameFree(this, GetDocument(), true, name));
  OnProperties(&name);
}

// Deletes the settings of the selected groups after a question, using mode 2 for both the groups
// and their members. The source is the group's own record for one group and blank settings for
// several.
void CGroupsPage::OnDelete() {
  CHaldconDoc* doc = GetDocument();
  const std::vector<GroupRecord*> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(this, 57454, users::Text(57427));
    return;
  }
  const int id = selected.size() == 1 ? 32825 : 32826;
  if (console::MessageBox(this, id, users::Text(id), console::Buttons::YesNo, console::Icon::Question,
                          users::Text(32824)) == console::IDNO)
    return;
  GroupRecord source;
  if (selected.size() == 1) {
    GroupRecord* one = nullptr;
    if (!Check(selected.front(), &one)) return;
    auto lock = doc->Groups().LockData();
    // Copied before the save, so the members' update still has the settings as they were before
    // the deletion.
    source = *one;
  } else {
    InitGroupRecord(source);
    static_cast<QuotaSettings&>(source) = QuotaSettings();
    source.bStored = 0;
    source.UpdateFrequency = 7;
  }
  // The listed rows hold their records, so a custom group that leaves the cache here is still
  // readable for the members' update below.
  std::vector<GroupRecord*> list = selected;
  m_lastItem = nullptr;
  if (!doc->Groups().SaveGroups(list.data(), static_cast<int>(list.size()), &source, 0x20, 2))
    console::ShowSaveFailure(this, doc->Groups().LastError());
  else if (AskApplyToMembers())
    ApplyToMembers(list.data(), &source, static_cast<int>(list.size()), 2);
  RefreshDetails();
}

// Switches the balance limit on or off for all selected groups in one save. The members are not
// asked about here.
void CGroupsPage::OnBalanceSwitch(bool limited) {
  CHaldconDoc* doc = GetDocument();
  const std::vector<GroupRecord*> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(this, 57452, users::Text(57452));
    return;
  }
  GroupRecord source;
  InitGroupRecord(source);
  source.bStored = 1;
  source.BalanceEnabled = limited ? 1 : 0;
  std::vector<GroupRecord*> list = selected;
  // The source is blank but for the switch, so the mask has to name that field alone; a wider one
  // would write the blank values too.
  if (!doc->Groups().SaveGroups(list.data(), static_cast<int>(list.size()), &source, kGroupMaskBalanceEnabled, 0))
    console::ShowSaveFailure(this, doc->Groups().LastError());
  RefreshDetails();
}

// With adjust the amount becomes the balance, otherwise it is added. For balances of 2 and 10 and
// an amount of 5, adjusting gives 5 and 5, adding gives 7 and 15.
void CGroupsPage::OnAddCredit(bool adjust) {
  CHaldconDoc* doc = GetDocument();
  const std::vector<GroupRecord*> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(this, 57427, users::Text(57427));
    return;
  }
  double amount = 5.0;
  QString caption, label = users::Text(adjust ? 57373 : (selected.size() == 1 ? 57391 : 57372));
  if (adjust) {
    if (selected.size() == 1) {
      GroupRecord* one = nullptr;
      if (!Check(selected.front(), &one)) {
        console::MessageBox(this, 57430, users::Text(57430));
        return;
      }
      auto lock = doc->Groups().LockData();
      if (!one->bStored) {
        // The message box waits for the user; keeping the lock that long would hold up other
        // threads that need the groups.
        lock.unlock();
        console::MessageBox(this, 57431, users::Text(57431));
        return;
      }
      caption = users::Arg(users::Arg(users::Text(57432), QString::fromStdString(one->DomainName)),
                    QString::fromStdString(one->GroupName));
      // Adjusting one group starts from its present balance; the other cases start from 5.
      amount = one->Balance;
    } else {
      caption = users::Text(57429);
    }
  } else {
    caption = users::Text(selected.size() == 1 ? 57450 : 57371);
  }
  UsersPageDialogs& dialogs = CUsersPage::Dialogs();
  if (!dialogs.amount || !dialogs.amount(this, caption, label, amount)) return;
  bool saved = true;
  for (GroupRecord* item : selected) {
    GroupRecord* group = nullptr;
    // Checked again for each group, since a record may have left the cache while the dialog was
    // open.
    if (!Check(item, &group)) continue;
    GroupRecord source;
    {
      auto lock = doc->Groups().LockData();
      if (!group->bStored) continue;  // no settings: nothing to credit
      source = *group;
    }
    source.Balance = adjust ? amount : source.Balance + amount;
    // Saved one by one, because each group's new balance may differ.
    GroupRecord* one[] = {group};
    // A failure doesn't stop the loop: the remaining groups are still saved, and one message
    // follows at the end with the last error.
    saved &= doc->Groups().SaveGroups(one, 1, &source, 0x20, 0);
  }
  if (!saved) console::ShowSaveFailure(this, doc->Groups().LastError());
  m_list->Model()->RedrawItems();
  RefreshDetails();
}
