/*
 * Lists orphaned users and groups and purges the chosen ones in two stages. OnInitDialog fetches
 * the orphans from the document into m_orphanUsers and m_orphanGroups, and the Fill methods build
 * the lists from them. A purge button only moves the selected records into m_purgeUserList or
 * m_purgeGroupList and takes their items away. The document is asked to save the purge in OnApply,
 * while OnCancel forgets the marks. After a change to the lists, UpdateCounts must run to bring
 * the labels and buttons into line.
 */
#include "console/servers/CDBMaintenance.h"

#include <set>

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "console/CHaldconDoc.h"
#include "console/Prompts.h"
#include "console/servers/PageStrings.h"

namespace {

constexpr QSize kPageSize(480, 250);

QString Str(int id) { return pagestr::Load(id); }

bool IsCustom(const std::string& domain) {
  // Compares the whole name without regard to case; the Fill methods leave accounts of this domain
  // off the page.
  return QString::fromStdString(domain).compare(QString::fromUtf8(kCustomDomain), Qt::CaseInsensitive) == 0;
}

QTreeWidget* MakeList(QWidget* parent, int id, const QString& title) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::number(id));
  list->setHeaderLabels({title});
  list->header()->resizeSection(0, 230);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return list;
}

QString ItemText(const std::string& domain, const std::string& name, bool showDomain) {
  // With domain "SALES" and name "ann" this gives "SALES\ann", or just "ann" when the domain is
  // hidden.
  return showDomain ? QString::fromStdString(domain + "\\" + name) : QString::fromStdString(name);
}

}  // namespace

CDBMaintenance::CDBMaintenance(CHaldconDoc* document)
    : CNSFlexPropertyPage(IDD, QStringLiteral("Orphaned Users and Groups"), kPageSize) {
  SetDocument(document);
  m_users = MakeList(this, IDC_USERS, QStringLiteral("User Name"));
  m_groups = MakeList(this, IDC_GROUPS, QStringLiteral("Group Name"));
  m_userCount = new QLabel(this);
  m_userCount->setObjectName(QString::number(IDC_USER_COUNT));
  m_groupCount = new QLabel(this);
  m_groupCount->setObjectName(QString::number(IDC_GROUP_COUNT));
  m_purgeUsers = new QPushButton(QStringLiteral("Purge Selected Users"), this);
  m_purgeUsers->setObjectName(QString::number(IDC_PURGE_USERS));
  m_purgeGroups = new QPushButton(QStringLiteral("Purge Selected Groups"), this);
  m_purgeGroups->setObjectName(QString::number(IDC_PURGE_GROUPS));
  m_showDomain = new QCheckBox(QStringLiteral("&Show Domain Name"), this);
  m_showDomain->setObjectName(QString::number(IDC_SHOW_DOMAIN));
  m_showDomain->setChecked(true);
  m_unread = new QLabel(this);
  m_unread->setObjectName(QString::number(IDC_UNREAD));
  m_unread->setWordWrap(true);

  auto* grid = new QGridLayout(this);
  grid->addWidget(m_users, 0, 0);
  grid->addWidget(m_groups, 0, 1);
  grid->addWidget(m_userCount, 1, 0);
  grid->addWidget(m_groupCount, 1, 1);
  grid->addWidget(m_purgeUsers, 2, 0, Qt::AlignLeft);
  grid->addWidget(m_purgeGroups, 2, 1, Qt::AlignLeft);
  grid->addWidget(m_showDomain, 3, 0, 1, 2);
  grid->addWidget(m_unread, 4, 0, 1, 2);

  connect(m_purgeUsers, &QPushButton::clicked, this, &CDBMaintenance::OnPurgeUsers);
  connect(m_purgeGroups, &QPushButton::clicked, this, &CDBMaintenance::OnPurgeGroups);
  // Connected after the box was checked above, so building the page does not trigger a fill. A
  // toggle rebuilds both lists from the orphans already fetched, without asking the document for
  // them again, and the selection is lost with the old items.
  connect(m_showDomain, &QCheckBox::toggled, this, [this] {
    FillUsers();
    FillGroups();
    UpdateCounts();
  });
}

CDBMaintenance::~CDBMaintenance() = default;

void CDBMaintenance::OnInitDialog() {
  if (CHaldconDoc* doc = GetDocument()) {
    // A cache that is not loaded yet starts its load and lists nothing this time.
    doc->RefreshGroups(m_orphanGroups, kKindOrphan, false);
    doc->RefreshUsers(m_orphanUsers, kKindOrphan, false);
    // Accounts of a domain or server that did not answer are not orphans: say which.
    std::set<std::string, NoCaseLess> unread;
    // Both caches feed one set, so a domain that neither could read is named once in the message.
    for (const std::string& d : doc->Users().UnreadDomains()) unread.insert(d);
    for (const std::string& d : doc->Groups().UnreadDomains()) unread.insert(d);
    QStringList names;
    for (const std::string& d : unread) names << QString::fromStdString(d);
    // An empty text clears a message left by an earlier call.
    m_unread->setText(names.isEmpty() ? QString()
                                      : QStringLiteral("These could not be read, so their users and groups were not "
                                                       "checked: %1").arg(names.join(QStringLiteral(", "))));
  }
  FillUsers();
  FillGroups();
  UpdateCounts();
}

void CDBMaintenance::FillUsers() {
  // Cleared before the document is checked, so a refill adds no duplicates and a page without a
  // document shows an empty list.
  m_users->clear();
  CHaldconDoc* doc = GetDocument();
  if (!doc) return;
  const bool showDomain = m_showDomain->isChecked();
  for (const auto& shared : m_orphanUsers) {
    UserRecord* user = nullptr;
    if (std::find(m_purgeUserList.begin(), m_purgeUserList.end(), shared.get()) != m_purgeUserList.end()) continue;
    // An orphan is listed only if the lookup succeeds and yields a record; from here on that
    // record is used, not the fetched entry.
    if (!doc->LookupUser(shared.get(), &user, false) || !user) continue;
    // The guard lives to the end of this turn of the loop, so the record's names are read while it
    // is held.
    auto lock = doc->Users().LockData();
    if (IsCustom(user->DomainName)) continue;
    auto* item = new QTreeWidgetItem(m_users, {ItemText(user->DomainName, user->UserName, showDomain)});
    // The item carries a plain pointer and does not own the record. OnPurgeUsers casts it back
    // from void*, so the type stored here and the one cast to there must stay the same.
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(user)));
  }
}

void CDBMaintenance::FillGroups() {
  m_groups->clear();
  CHaldconDoc* doc = GetDocument();
  if (!doc) return;
  const bool showDomain = m_showDomain->isChecked();
  for (const auto& shared : m_orphanGroups) {
    GroupRecord* group = nullptr;
    if (std::find(m_purgeGroupList.begin(), m_purgeGroupList.end(), shared.get()) != m_purgeGroupList.end())
      continue;
    // Works as in FillUsers, but the lookup goes to the group cache itself.
    if (!doc->Groups().CheckGroup(shared.get(), &group) || !group) continue;
    auto lock = doc->Groups().LockData();
    if (IsCustom(group->DomainName)) continue;
    auto* item = new QTreeWidgetItem(m_groups, {ItemText(group->DomainName, group->GroupName, showDomain)});
    // Read back by OnPurgeGroups, which must cast to this same record type.
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(group)));
  }
}

void CDBMaintenance::UpdateCounts() {
  const int users = m_users->topLevelItemCount();
  const int groups = m_groups->topLevelItemCount();
  m_userCount->setText(Str(57407).arg(users));
  m_groupCount->setText(Str(57408).arg(groups));
  // The buttons follow the number of items listed, not the selection.
  m_purgeUsers->setEnabled(users > 0);
  m_purgeGroups->setEnabled(groups > 0);
}

void CDBMaintenance::OnPurgeUsers() {
  // Any answer but OK leaves the list and the marks as they were.
  if (console::MessageBox(this, 57601, Str(57601), console::Buttons::OkCancel, console::Icon::Warning, Str(57600)) !=
      console::IDOK)
    return;
  // selectedItems() returns a list of its own, so deleting items does not disturb the loop. The
  // pointer has to be taken out before the delete, which also removes the item from the tree.
  for (QTreeWidgetItem* item : m_users->selectedItems()) {
    m_purgeUserList.push_back(static_cast<UserRecord*>(item->data(0, Qt::UserRole).value<void*>()));
    delete item;
  }
  UpdateCounts();
}

void CDBMaintenance::OnPurgeGroups() {
  // The group purge has its own question but shares its title text with the user purge.
  if (console::MessageBox(this, 57602, Str(57602), console::Buttons::OkCancel, console::Icon::Warning, Str(57600)) !=
      console::IDOK)
    return;
  for (QTreeWidgetItem* item : m_groups->selectedItems()) {
    m_purgeGroupList.push_back(static_cast<GroupRecord*>(item->data(0, Qt::UserRole).value<void*>()));
    delete item;
  }
  UpdateCounts();
}

bool CDBMaintenance::OnApply() {
  CHaldconDoc* doc = GetDocument();
  if (!doc) return true;
  // Users and groups are saved separately, and a kind with nothing marked is neither saved nor
  // reloaded.
  if (!m_purgeUserList.empty()) {
    if (!doc->SaveUserRecords(m_purgeUserList.data(), nullptr, 0, static_cast<int>(m_purgeUserList.size()), 2))
      console::ShowSaveFailure(this, doc->Users().LastError());
    // Emptied before the reload starts, so the page keeps no pointers to the records just handed
    // over and a second Apply does not send them again.
    m_purgeUserList.clear();
    doc->StartUserLoader();
  }
  if (!m_purgeGroupList.empty()) {
    if (!doc->Groups().SaveGroups(m_purgeGroupList.data(), static_cast<int>(m_purgeGroupList.size()), nullptr, 0,
                                  2))
      console::ShowSaveFailure(this, doc->Groups().LastError());
    // Same order as for the users: drop the pointers, then start the loader.
    m_purgeGroupList.clear();
    doc->StartGroupLoader();
  }
  return true;
}

void CDBMaintenance::OnCancel() {
  // Nothing has been sent to the document for these marks yet, so emptying the two lists is enough
  // to drop the pending purge.
  m_purgeUserList.clear();
  m_purgeGroupList.clear();
}
