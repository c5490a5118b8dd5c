/*
 * Two pages that copy public members into controls when shown and back on OK. On the group page
 * the list order and the caller's order differ, so each row carries its index in m_groups, and
 * OnApply turns the selected row back into that index. UpdateData moves only the check box there,
 * and the whole password on the other page. Both do nothing in UpdateData until the page was
 * shown, as the controls hold no caller values before that.
 */
#include "console/accountsettings/CPrimaryGroupPage.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>
#include <algorithm>

#include "console/accountsettings/AccountLogic.h"
#include "console/accountsettings/DialogItems.h"

using namespace accountui;

CPrimaryGroupPage::CPrimaryGroupPage(QWidget* parent)
    : CNSFlexPropertyPage(IDD, QStringLiteral("Primary group"), QSize(460, 320), parent) {
  Frame(this, IDC_STATIC, QStringLiteral("Primary group selection"), QRect(8, 6, 444, 306));
  m_list = Place(new QTreeWidget(this), IDC_GROUPS, QRect(18, 28, 424, 242));
  m_list->setColumnCount(1);
  m_list->setHeaderLabels({QStringLiteral("Group Name")});
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setAllColumnsShowFocus(true);
  m_reset = Check(this, IDC_RESET, QStringLiteral("Reset user quota from the selected primary group profile"),
                  QRect(18, 280, 424, 22));
  AddConstraint(IDC_GROUPS, flexHorzStretch, flexVertStretch);
  AddConstraint(IDC_RESET, flexHorzStretch, flexVertMove);
}

void CPrimaryGroupPage::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  m_list->clear();
  m_list->setColumnWidth(0, 420);
  // The index goes into the item because sorting moves the rows: with "Staff" and "Admins",
  // "Admins" comes first but still carries 1. An m_nSelected of -1 matches no row.
  for (int i = 0; i < m_groups.size(); ++i) {
    auto* item = new QTreeWidgetItem(m_list, {m_groups[i]});
    item->setData(0, Qt::UserRole, i);
    if (i == m_nSelected) item->setSelected(true);
  }
  m_list->sortItems(0, Qt::AscendingOrder);
  // Switching sorting on sorts at once by the header's current indicator, so the ascending order
  // is asked for again after it.
  m_list->setSortingEnabled(true);
  m_list->sortByColumn(0, Qt::AscendingOrder);
  const QList<QTreeWidgetItem*> chosen = m_list->selectedItems();
  if (!chosen.isEmpty()) m_list->scrollToItem(chosen.first());
  UpdateData(false);
}

bool CPrimaryGroupPage::UpdateData(bool save) {
  if (!WasShown()) return true;
  if (save) m_bReset = m_reset->isChecked();
  else m_reset->setChecked(m_bReset);
  return true;
}

// The selection is read here and not in UpdateData, so m_nSelected keeps its old value until OK;
// no selected row gives -1.
bool CPrimaryGroupPage::OnApply() {
  UpdateData(true);
  const QList<QTreeWidgetItem*> chosen = m_list->selectedItems();
  m_nSelected = chosen.isEmpty() ? -1 : chosen.first()->data(0, Qt::UserRole).toInt();
  return true;
}

CUserPasswordPage::CUserPasswordPage(QWidget* parent)
    : CNSFlexPropertyPage(IDD, QStringLiteral("Password"), QSize(360, 90), parent) {
  Frame(this, IDC_STATIC, QStringLiteral("Password"), QRect(8, 6, 344, 72));
  // Shown as typed: the administrator sets it for the user.
  m_edit = Edit(this, IDC_PASSWORD, QRect(20, 36, 320, 22), kPasswordWidth);
  m_edit->setEchoMode(QLineEdit::Password);
}

// The limit must be raised before UpdateData fills the edit, since QLineEdit cuts text beyond its
// maximum length.
void CUserPasswordPage::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  // A longer password the row already holds is shown whole, not cut.
  m_edit->setMaxLength(std::max<int>(kPasswordWidth, m_password.size()));
  UpdateData(false);
}

bool CUserPasswordPage::UpdateData(bool save) {
  if (!WasShown()) return true;
  if (save) m_password = m_edit->text();
  else m_edit->setText(m_password);
  return true;
}
