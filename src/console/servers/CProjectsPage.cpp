/*
 * Lists the document's cached accounts and lets the user add, edit, reset and delete them. Rows
 * hold raw record pointers, while m_held holds the shares that keep those records alive; record
 * fields are read under the cache's lock. Changes go to SaveProjects, and the list follows through
 * notices in OnDocumentUpdate, except that a deletion removes its rows itself. Dialogs run without
 * the lock, so the handlers keep shares across them and look accounts up again with Current before
 * saving.
 */
#include "console/servers/CProjectsPage.h"

#include <QPainter>
#include <algorithm>

#include "console/CHaldconDoc.h"
#include "console/Prompts.h"
#include "console/servers/CAccountEditDlg.h"
#include "console/servers/PageStrings.h"
#include "console/servers/ProjectsPageLogic.h"
#include "console/widgets/CCaptionPanel.h"
#include "console/widgets/CFlatListCtrl.h"
#include "console/widgets/ConsoleImages.h"
#include "db/CProjectData.h"
#include "db/DbHelpers.h"

using namespace listpage;

namespace {

constexpr int kAccountIcon = 164;

// Hints of the account cache.
constexpr quintptr kLoaded = 37, kCleared = 38, kChanged = 39, kAdded = 40, kLoadFailed = 41;

// The account picture, with a small lock for an account that has a password.
QIcon AccountIcon(bool password) {
  // Both icons are built on first use and then shared by all rows. They need a running GUI
  // application, and plain must come first because locked is painted from it.
  static QIcon plain = console::ConsoleIcon(kAccountIcon);
  static QIcon locked = [] {
    QIcon icon;
    for (int size : {16, 32}) {
      QPixmap pm = plain.pixmap(size, size);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      // The lock is laid out on a 16-pixel grid and scaled: at size 32, s is 2 and the body's 6 by
      // 5.5 becomes 12 by 11.
      const qreal s = size / 16.0;
      p.setPen(QPen(QColor(90, 70, 20), 1.2 * s));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, so this is the upper half circle, the
      // shackle; the body painted next covers its ends.
      p.drawArc(QRectF(9 * s, 7 * s, 5 * s, 5 * s), 0, 180 * 16);
      p.setBrush(QColor(230, 180, 40));
      p.drawRect(QRectF(8.5 * s, 9.5 * s, 6 * s, 5.5 * s));
      icon.addPixmap(pm);
    }
    return icon;
  }();
  return password ? locked : plain;
}

QString Str(int id) { return pagestr::Load(id); }

}  // namespace

CProjectsPage::CProjectsPage()
    : CListPageBase(IDD, Str(57351), kAccountIcon, "ProjectsPage", IDC_LIST,
                    {{Str(57352), 210, {}},
                     {Str(57379), 85, QStringLiteral("$ 00,000.00")},
                     {Str(57353), 85, {}},
                     {Str(57628), 85, Str(57562)}}) {
  // The model keeps record pointers and asks for text and icon through these callbacks, so a
  // changed record needs a redraw, not a new row.
  List()->Model()->SetCallbacks(
      [this](const void* r, int column) { return Text(static_cast<const AccountRecord*>(r), column); },
      [this](const void* r) {
        auto* doc = GetDocument();
        if (!r || !doc) return QIcon();
        auto lock = doc->Projects().LockData();
        // The lock is held just to see whether a password is set; the password itself does not
        // leave the callback.
        return AccountIcon(!static_cast<const AccountRecord*>(r)->ProjectPassword.empty());
      });
  connect(List(), &CFlatListCtrl::itemActivated, this, [this] { OnEditAccount(); });
  CommandMap& c = Commands();
  c.On(ID_PROPERTIES, [this] { OnEditAccount(); });
  c.On(ID_RESET, [this] { OnResetCounters(); });
  c.On(ID_NEW_ACCOUNT, [this] { OnNewAccount(); });
  c.On(ID_DELETE_ACCOUNT, [this] { OnDeleteAccount(); });
  // Refresh reads the accounts again: the service charges them while the console shows them.
  // The rows keep their records (m_held) until the load's notices replace them.
  c.On(ID_REFRESH, [this] {
    ProjectList ignored;
    if (CHaldconDoc* doc = GetDocument()) doc->RefreshProjects(ignored, true);
  });
  // Enabled state is asked for when a menu is built, so it follows the selection at that moment.
  // The handler still checks for an empty selection itself.
  c.OnUpdate(ID_RESET, [this](CmdUI& ui) { ui.enabled = !SelectedRows().empty(); });
  // Enabled for the toolbar, though this page has nothing behind them.
  for (int id : {32799, 32776}) c.OnUpdate(id, [](CmdUI& ui) { ui.enabled = true; });
}

CProjectsPage::~CProjectsPage() = default;

QString CProjectsPage::Text(const AccountRecord* record, int column) const {
  CHaldconDoc* doc = GetDocument();
  if (!record || !doc) return {};
  // Held while CellText reads the record, since a load can rewrite cached records in place.
  auto lock = doc->Projects().LockData();
  return accounts::CellText(*record, column);
}

// The model stores const void*, though the rows were inserted from mutable records, so the
// const_cast gives back the original pointer. It carries no ownership: m_held or the cache must
// keep the record alive.
AccountRecord* CProjectsPage::RecordAt(int row) const {
  return static_cast<AccountRecord*>(const_cast<void*>(List()->Model()->GetItemData(row)));
}

int CProjectsPage::RowCount() const { return List()->Model()->rowCount(); }

// Turns selected rows into shares, which stay valid when a reload during a dialog empties m_held.
// A row whose record is not in m_held is left out, so the result can be shorter than
// SelectedRows().
std::vector<std::shared_ptr<AccountRecord>> CProjectsPage::SelectedRecords() const {
  std::vector<std::shared_ptr<AccountRecord>> out;
  for (int row : SelectedRows()) {
    const AccountRecord* r = RecordAt(row);
    // Compares addresses without reading the records, so no lock is needed.
    auto it = std::find_if(m_held.begin(), m_held.end(), [r](const auto& a) { return a.get() == r; });
    if (r && it != m_held.end()) out.push_back(*it);
  }
  return out;
}

// Finds the record the cache now has for the same account id, because a reload may have replaced
// the held one. If the id is no longer cached, the held record is returned, so a non-null argument
// never gives null.
std::shared_ptr<AccountRecord> CProjectsPage::Current(const std::shared_ptr<AccountRecord>& held) const {
  CHaldconDoc* doc = GetDocument();
  if (!doc || !held) return held;
  // Copied out in its own scope, so the lock is released before FindProject is called.
  std::int32_t id;
  {
    auto lock = doc->Projects().LockData();
    id = held->ProjectID;
  }
  std::shared_ptr<AccountRecord> now = doc->Projects().FindProject(id);
  return now ? now : held;
}

void CProjectsPage::OnDocumentUpdate(QObject*, quintptr hint, quintptr item) {
  if (!Initialised()) return;
  switch (hint) {
    // Queued, so the rows and m_held are rebuilt after the notice has returned to its sender, not
    // in the middle of it.
    case kLoaded: QMetaObject::invokeMethod(this, [this] { Reload(); }, Qt::QueuedConnection); break;
    case kCleared:
      // Only the rows go here. m_held keeps its shares until Reload clears them.
      List()->Model()->DeleteAllItems();
      break;
    case kChanged:
      // Values are redrawn in place; the rows are not sorted again, even if the sort column's
      // value changed.
      List()->Model()->RedrawItems();
      RefreshDetails();
      break;
    case kLoadFailed: {
      // The list keeps what it showed; the administrator hears why it was not read again.
      CHaldconDoc* doc = GetDocument();
      console::ShowLoadFailure(window(), QStringLiteral("accounts"), doc ? doc->Projects().LastError() : std::string());
      break;
    }
    case kAdded: {
      // For this notice the item carries the address of the new record.
      auto* record = reinterpret_cast<AccountRecord*>(item);
      CHaldconDoc* doc = GetDocument();
      if (!record || !doc) break;
      std::int32_t id;
      {
        auto lock = doc->Projects().LockData();
        id = record->ProjectID;
      }
      // The row holds a share like every other row (the cache keeps announced accounts anyway).
      if (std::shared_ptr<AccountRecord> shared = doc->Projects().FindProject(id); shared && shared.get() == record)
        m_held.push_back(shared);
      // The new account goes to the top, whatever the sort order, and is selected so that it is
      // seen at once; the next sort or reload puts it in its place.
      List()->Model()->InsertItem(0, record);
      SelectRows({0});
      RefreshDetails();
      break;
    }
    default: break;
  }
}

// BuildTaskPane finishes with Reload, so this also performs the page's first load.
void CProjectsPage::BuildPane() { BuildTaskPane(Str(57496), 165, 179, Str(57509)); }

// Rows are deleted before m_held is cleared, because they point at records m_held may be the last
// to own. The new rows are then made from the refilled m_held.
void CProjectsPage::Reload() {
  FlatListModel* model = List()->Model();
  model->DeleteAllItems();
  m_held.clear();
  if (CHaldconDoc* doc = GetDocument()) doc->RefreshProjects(m_held, false);
  for (const auto& r : m_held) model->InsertItem(model->rowCount(), r.get());
  SortItems();
  // After sorting, so the top row as displayed is selected. With no accounts nothing is selected,
  // and RefreshDetails shows its text for an empty selection.
  SelectRows({0});
  RefreshDetails();
}

void CProjectsPage::SortItems() {
  CHaldconDoc* doc = GetDocument();
  FlatListModel* model = List()->Model();
  if (!doc || model->rowCount() < 2) return;
  std::vector<AccountRecord*> rows;
  for (int i = 0; i < model->rowCount(); ++i) rows.push_back(RecordAt(i));
  // The selection is remembered by record, since positions change. With B selected in the order B,
  // A, sorting gives A, B and reselects row 1.
  std::vector<const AccountRecord*> selected;
  for (int row : SelectedRows()) selected.push_back(RecordAt(row));
  {
    auto lock = doc->Projects().LockData();
    // Stable, so accounts that compare equal keep the order they had on screen. The lock covers
    // the comparisons and is released before the list is rebuilt.
    std::stable_sort(rows.begin(), rows.end(), [this](const AccountRecord* a, const AccountRecord* b) {
      return accounts::Compare(*a, *b, SortColumn(), SortAscending()) < 0;
    });
  }
  model->DeleteAllItems();
  std::vector<int> reselect;
  for (size_t i = 0; i < rows.size(); ++i) {
    model->InsertItem(static_cast<int>(i), rows[i]);
    if (std::find(selected.begin(), selected.end(), rows[i]) != selected.end()) reselect.push_back(static_cast<int>(i));
  }
  SelectRows(reselect);
}

std::vector<CListPageBase::MenuItem> CProjectsPage::ContextItems() const {
  // The leading separator divides these items from the View submenu that the base class puts
  // first. Text after a tab is shown in the shortcut column and does not bind the key.
  return {{0, {}},
          {ID_SELECT_ALL, QStringLiteral("&Select All\tCtrl-A")},
          {ID_REFRESH, QStringLiteral("&Refresh")},
          {0, {}},
          {ID_RESET, QStringLiteral("R&eset Pages Printed/Expense")},
          {0, {}},
          {ID_NEW_ACCOUNT, QStringLiteral("&New Account...\tIns")},
          {ID_DELETE_ACCOUNT, QStringLiteral("&Delete Account\tDel")},
          {0, {}},
          {ID_PROPERTIES, QStringLiteral("&Properties...\tEnter")}};
}

// Rebuilds the links for none, one or several selected accounts. Each path past the pane check
// ends in ShowDetails, which makes the links visible and restacks the pane.
void CProjectsPage::RefreshDetails() {
  if (!Tasks()) return;
  ClearLinks();
  AddLink(ID_NEW_ACCOUNT, 165, QStringLiteral("Create a new Account"));
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) {
    ShowDetails(Str(57500), Str(57501));
    return;
  }
  if (rows.size() > 1) {
    AddLink(ID_RESET, 151, QStringLiteral("Reset Counters"));
    AddLink(ID_DELETE_ACCOUNT, 151, QStringLiteral("Delete these Accounts"));
    ShowDetails(Str(57502), Str(57503));
    return;
  }
  AccountRecord* record = RecordAt(rows.front());
  CHaldconDoc* doc = GetDocument();
  if (!record || !doc) {
    ShowDetails(Str(57442), QString());
    return;
  }
  // The texts are copied under the lock, and the widgets are updated after it is released.
  QString name, text;
  {
    auto lock = doc->Projects().LockData();
    name = QString::fromStdString(record->ProjectName);
    text = Str(57497).arg(QString::fromStdString(FormatCurrency(record->Expense))).arg(record->TotalPagesPrinted);
  }
  AddLink(ID_PROPERTIES, 150, QStringLiteral("Edit this Account"));
  AddLink(ID_DELETE_ACCOUNT, 151, QStringLiteral("Delete this Account"));
  AddLink(ID_RESET, 151, QStringLiteral("Reset Counters"));
  ShowDetails(name, text);
}

// Asks until the name is usable, the user cancels or the database fails. The record lives outside
// the loop, so a rejected entry is still there when the dialog opens again.
void CProjectsPage::OnNewAccount() {
  CHaldconDoc* doc = GetDocument();
  if (!doc) return;
  AccountRecord record;
  record.ProjectName = Str(57510).toStdString();
  for (;;) {
    CAccountEditDlg dlg(&record, window());
    if (dlg.DoModal() != 1) return;
    const QString name = QString::fromStdString(record.ProjectName).trimmed();
    // The suggested name does not count as a name, and spaces alone trim to an empty one; both
    // lead back to the dialog.
    if (name.isEmpty() || name == Str(57510)) {
      console::MessageBox(window(), 57410, Str(57410), console::Buttons::Ok, console::Icon::Warning);
      continue;
    }
    // The database decides, without case: another console or the workstations may have added
    // an account since the list was read.
    bool taken = false;
    // The return value says whether the query worked, and taken holds its answer. A failed query
    // ends the attempt, since asking for another name would not help.
    if (!doc->Projects().NameTaken(name.toStdString(), taken)) {
      console::ShowSaveFailure(window(), doc->Projects().LastError());
      return;
    }
    if (taken) {
      console::MessageBox(window(), 57411, Str(57411), console::Buttons::Ok, console::Icon::Warning);
      continue;
    }
    record.ProjectName = name.toStdString();
    AccountRecord* one = &record;
    // The last argument tells the saves apart: 1 here for a new account, 0 for changes and 2 for
    // deletion. No row is inserted here; that happens on the kAdded notice.
    if (!doc->Projects().SaveProjects(&one, 1, nullptr, 0xFFFFFFFFu, 1))
      console::ShowSaveFailure(window(), doc->Projects().LastError());
    return;
  }
}

void CProjectsPage::OnEditAccount() {
  CHaldconDoc* doc = GetDocument();
  const std::vector<std::shared_ptr<AccountRecord>> selected = SelectedRecords();
  // Editing takes exactly one account, so none and several each get their own message.
  if (selected.empty()) {
    console::MessageBox(window(), 57454, Str(57454));
    return;
  }
  if (selected.size() > 1) {
    console::MessageBox(window(), 57491, Str(57491));
    return;
  }
  if (!doc) return;
  // The dialog edits a copy: a load may rewrite or replace the cached record while it is open.
  AccountRecord edited;
  {
    auto lock = doc->Projects().LockData();
    edited = *selected.front();
  }
  CAccountEditDlg dlg(&edited, window());
  if (dlg.DoModal() != 1) return;
  // The account as the cache holds it now (a reload during the dialog replaced the record) takes
  // what the dialog edits, the name and the password; its expense is the one it holds, so the
  // charges a reload brought in are not taken back.
  const std::shared_ptr<AccountRecord> account = Current(selected.front());
  AccountRecord source;
  {
    auto lock = doc->Projects().LockData();
    source = *account;
  }
  // Only these two fields come from the dialog's copy. If the expense was 10 when it opened and a
  // reload made it 12, source keeps 12 although the mask includes the expense.
  source.ProjectName = edited.ProjectName;
  source.ProjectPassword = edited.ProjectPassword;
  AccountRecord* one = account.get();
  if (!doc->Projects().SaveProjects(&one, 1, &source, kProjectMaskNameAndExpense | kProjectMaskNameAndPassword, 0))
    console::ShowSaveFailure(window(), doc->Projects().LastError());
}

void CProjectsPage::OnResetCounters() {
  CHaldconDoc* doc = GetDocument();
  const std::vector<std::shared_ptr<AccountRecord>> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(window(), 57454, Str(57454));
    return;
  }
  if (!doc) return;
  QString question;
  int id = 57494;
  if (selected.size() == 1) {
    // This lock ends with the branch, before the question opens, so the cache is not locked while
    // the user thinks.
    auto lock = doc->Projects().LockData();
    id = 57495;
    question = Str(57495).arg(QString::fromStdString(selected.front()->ProjectName));
  } else {
    question = Str(57494);
  }
  if (console::MessageBox(window(), id, question, console::Buttons::YesNo, console::Icon::Question, Str(57493)) !=
      console::IDYES)
    return;
  std::vector<std::shared_ptr<AccountRecord>> accounts;
  std::vector<AccountRecord*> list;
  for (const auto& held : selected) {
    // Looked up after the question, during which a reload may have run. accounts owns the shares
    // behind the raw pointers in list until SaveProjects has returned.
    accounts.push_back(Current(held));
    list.push_back(accounts.back().get());
  }
  // One source serves all the selected accounts; the mask limits the change to expense and pages,
  // both set to zero.
  AccountRecord source;
  source.ProjectName = Str(57492).toStdString();
  source.Expense = 0;
  source.TotalPagesPrinted = 0;
  if (!doc->Projects().SaveProjects(list.data(), static_cast<int>(list.size()), &source,
                                    kProjectMaskExpense | kProjectMaskPages, 0))
    console::ShowSaveFailure(window(), doc->Projects().LastError());
}

void CProjectsPage::OnDeleteAccount() {
  CHaldconDoc* doc = GetDocument();
  const std::vector<std::shared_ptr<AccountRecord>> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(window(), 57454, Str(57454));
    return;
  }
  if (!doc) return;
  const int id = selected.size() == 1 ? 32822 : 32823;
  if (console::MessageBox(window(), id, Str(id), console::Buttons::YesNo, console::Icon::Question, Str(32818)) !=
      console::IDYES)
    return;
  std::vector<std::shared_ptr<AccountRecord>> accounts;
  std::vector<AccountRecord*> list;
  for (const auto& held : selected) {
    accounts.push_back(Current(held));
    list.push_back(accounts.back().get());
  }
  // The result is kept for the end: a failed call may still have deleted some accounts, and their
  // rows must go before the failure is shown.
  const bool removed = doc->Projects().SaveProjects(list.data(), static_cast<int>(list.size()), nullptr, 0, 2);
  // The rows of the accounts that left the database (and so the cache) go, wherever a reload put
  // them; the others stay.
  std::vector<const AccountRecord*> gone;
  {
    auto lock = doc->Projects().LockData();
    // Both the current record and the one held before the question are noted, since a row may
    // point at either, depending on whether a reload has rebuilt the list.
    for (size_t i = 0; i < accounts.size(); ++i)
      if (!accounts[i]->bStored) gone.insert(gone.end(), {accounts[i].get(), selected[i].get()});
  }
  // Runs from the bottom up, so that deleting row 3 leaves the numbers of rows 0 to 2 unchanged.
  for (int row = RowCount() - 1; row >= 0; --row)
    if (std::find(gone.begin(), gone.end(), RecordAt(row)) != gone.end()) List()->Model()->DeleteItem(row);
  // The shares are dropped after the rows that pointed at them. Those in accounts and selected
  // keep the compared addresses valid until the method returns.
  m_held.erase(std::remove_if(m_held.begin(), m_held.end(),
                              [&](const auto& a) { return std::find(gone.begin(), gone.end(), a.get()) != gone.end(); }),
               m_held.end());
  RefreshDetails();
  if (!removed) console::ShowSaveFailure(window(), doc->Projects().LastError());
}
