/*
 * Edits one account record in a small modal dialog. The constructor copies the record's values
 * into two line edits, and only OnOK writes them back, so the caller's record must outlive the
 * dialog. DoModal shows the dialog through exec() or, when SetRunner has installed one, through
 * the replacement function.
 */
#include "console/servers/CAccountEditDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "console/servers/PageStrings.h"
#include "db/CProjectData.h"

namespace {
std::function<int(CAccountEditDlg&)>& Runner() {
  // Built on first use and shared by all dialogs, so a runner stays in force until SetRunner
  // replaces it.
  static std::function<int(CAccountEditDlg&)> runner;
  return runner;
}
}  // namespace

CAccountEditDlg::CAccountEditDlg(AccountRecord* record, QWidget* parent) : QDialog(parent), m_record(record) {
  setObjectName(QString::number(IDD));
  setWindowTitle(pagestr::Load(57490).arg(record ? QString::fromStdString(record->ProjectName) : QString()));
  m_name = new QLineEdit(this);
  m_name->setObjectName(QString::number(IDC_NAME));
  m_name->setMaxLength(kMaxName);
  m_password = new QLineEdit(this);
  m_password->setObjectName(QString::number(IDC_PASSWORD));
  m_password->setEchoMode(QLineEdit::Password);
  if (record) {
    m_name->setText(QString::fromStdString(record->ProjectName));
    m_password->setText(QString::fromStdString(record->ProjectPassword));
  }
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Account &name:"), m_name);
  form->addRow(QStringLiteral("&Password:"), m_password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CAccountEditDlg::OnOK);
  // Ends with 2, the Cancel result of DoModal, where QDialog's own reject() would give 0.
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(2); });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addWidget(buttons);
  resize(340, 130);
}

void CAccountEditDlg::OnOK() {
  if (m_record) {
    // Both texts are stored as UTF-8, the form the constructor reads them in.
    m_record->ProjectName = m_name->text().toStdString();
    m_record->ProjectPassword = m_password->text().toStdString();
  }
  done(1);
}

int CAccountEditDlg::DoModal() {
  // Comes before the runner is looked at, so without a record neither the runner nor exec() is
  // started.
  if (!m_record) return 2;
  return Runner() ? Runner()(*this) : exec();
}

void CAccountEditDlg::SetRunner(std::function<int(CAccountEditDlg&)> runner) { Runner() = std::move(runner); }
