/*
 * Edits the trusted domains through one recordset that OnInitDialog opens and OnClose closes. The
 * list box mirrors the rows: it changes only after the table operation has run without an
 * exception. Since adds and removes are written at once, closing undoes nothing, and m_changed
 * just picks the result the caller gets. The small name dialog cleans the typed text, which OnAdd
 * then stores in upper case.
 */
#include "console/accountsettings/TrustedDomainsDlg.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "console/accountsettings/AccountLogic.h"
#include "console/accountsettings/DialogItems.h"
#include "db/CTrustedDomainsSet.h"
#include "db/DbHelpers.h"

using namespace accountui;

TrustedDomainsDlg::TrustedDomainsDlg(QWidget* parent, const std::string& connectString)
    : ModalDialog(IDD, QStringLiteral("Define Trusted Domains"), QSize(420, 300), parent),
      m_set(std::make_unique<CTrustedDomainsSet>(nullptr)) {
  // Must precede the Open in OnInitDialog, which passes no connection of its own.
  m_set->SetDefaultConnect(connectString);
  QLabel* text = Label(this, IDC_STATIC,
                       QStringLiteral("Varnholt automatically determines domains based on the print servers "
                                      "running the Varnholt service.\n\nUse this list to define additional "
                                      "domains which Varnholt will use to read user and group information. "),
                       QRect(12, 10, 396, 92), Qt::AlignLeft | Qt::AlignTop);
  text->setWordWrap(true);
  m_list = Place(new QListWidget(this), IDC_LIST, QRect(12, 108, 290, 180));
  QPushButton* add = Button(this, IDC_ADD, QStringLiteral("&Add"), QRect(314, 108, 94, 25));
  m_remove = Button(this, IDC_REMOVE, QStringLiteral("&Remove"), QRect(314, 140, 94, 25));
  QPushButton* close = Button(this, IDC_CLOSE, QStringLiteral("&Close"), QRect(314, 263, 94, 25));
  close->setDefault(true);
  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(m_remove, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(close, &QPushButton::clicked, this, [this] { OnClose(); });
  connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { OnSelChange(); });
}

TrustedDomainsDlg::~TrustedDomainsDlg() = default;

void TrustedDomainsDlg::OnInitDialog() {
  m_list->clear();
  try {
    m_set->Open();
    while (!m_set->IsEOF()) {
      m_list->addItem(QString::fromStdString(m_set->m_DomainName));
      m_set->MoveNext();
    }
  } catch (const odbc::DbException& e) {
    // A failure here is not passed on: the dialog still opens, with whatever rows were read before
    // it.
    FormatDbException("TrustedDomainsDlg::OnInitDialog", e);
  }
  if (m_list->count() > 0) m_list->setCurrentRow(0);
  // Called directly because an empty list selects nothing and so may send no selection signal;
  // Remove must still end up disabled.
  OnSelChange();
}

void TrustedDomainsDlg::OnSelChange() { m_remove->setEnabled(!m_list->selectedItems().isEmpty()); }

void TrustedDomainsDlg::OnAdd() {
  CDomainNameDlg dlg(this);
  if (dlg.DoModal() != IDOK) return;
  // A name of nothing names no domain: nothing to add.
  if (dlg.m_name.isEmpty()) return;
  // The same upper-case text goes to the table and to the list, because OnRemove finds the row by
  // comparing the two exactly.
  const QString name = dlg.m_name.toUpper();
  try {
    m_set->AddNew();
    m_set->m_DomainName = name.toStdString();
    m_set->Update();
  } catch (const odbc::DbException& e) {
    FormatDbException("TrustedDomainsDlg::OnAdd", e);
    // Leaves before the list and m_changed are touched, so a refused insert neither shows a row
    // nor reports a change.
    return;
  }
  m_list->addItem(name);
  m_list->setCurrentRow(m_list->count() - 1);
  m_changed = true;
  OnSelChange();
}

void TrustedDomainsDlg::OnRemove() {
  const QList<QListWidgetItem*> chosen = m_list->selectedItems();
  if (chosen.isEmpty()) return;
  // The row number and the text are taken first, as the item itself is deleted further down.
  const int row = m_list->row(chosen.first());
  const std::string text = chosen.first()->text().toStdString();
  try {
    // The table has no key: the first row of that name goes, one per click.
    m_set->MoveFirst();
    while (!m_set->IsEOF()) {
      if (m_set->m_DomainName == text) {
        m_set->Delete();
        m_changed = true;
        break;
      }
      m_set->MoveNext();
    }
  } catch (const odbc::DbException& e) {
    FormatDbException("TrustedDomainsDlg::OnRemove", e);
    return;
  }
  // takeItem hands the item over to the caller, so it has to be deleted here.
  delete m_list->takeItem(row);
  // The selection stays at the same position, or moves to the new last row: removing row 2 of 3
  // leaves 2 rows, and min(2, 1) selects row 1.
  if (m_list->count() > 0) m_list->setCurrentRow(std::min(row, m_list->count() - 1));
  OnSelChange();
}

void TrustedDomainsDlg::OnClose() {
  // The set is not open if Open failed, hence the test.
  if (m_set->IsOpen()) m_set->Close();
  // Ends through done() because reject() is overridden to call OnClose and would come straight
  // back here.
  done(m_changed ? IDOK : IDCANCEL);
}

CDomainNameDlg::CDomainNameDlg(QWidget* parent)
    : ModalDialog(IDD, QStringLiteral("Enter New Domain Name"), QSize(330, 110), parent) {
  Label(this, IDC_STATIC, QStringLiteral("Enter Trusted Domain Name to Add."), QRect(12, 12, 306, 20));
  m_edit = Edit(this, IDC_NAME, QRect(12, 36, 306, 22), kDomainNameWidth);
  AddOkCancel(QRect(142, 74, 84, 25), QRect(234, 74, 84, 25));
}

bool CDomainNameDlg::OnOK() {
  m_name = StripLeadingBackslashes(m_edit->text().trimmed()).trimmed();
  return true;
}
