/*
 * Builds a small modal dialog and hands the typed name back in m_strName. The edit's text runs
 * through OnNameChanged, which limits it and switches OK; only accept copies it to m_strName, so
 * Cancel leaves the old value. DoModal starts with m_strName in the field and then either runs the
 * dialog or lets s_script answer.
 */
#include "uikit/customize/TKToolBarNameDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "uikit/customize/CCustomizeSheet.h"
#include "uikit/customize/TKPropertyPage.h"

std::function<int(TKToolBarNameDialog&)> TKToolBarNameDialog::s_script;

TKToolBarNameDialog::TKToolBarNameDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("New Toolbar"));
  const TKDialogUnits u(font());
  auto place = [&](QWidget* w, int x, int y, int cx, int cy) { w->setGeometry(u.Map(QRect(x, y, cx, cy))); };
  auto* label = new QLabel(QStringLiteral("&Toolbar name:"), this);
  place(label, 7, 7, 130, 8);
  m_edit = new QLineEdit(this);
  m_edit->setObjectName(QStringLiteral("ctl43096"));
  place(m_edit, 7, 18, 130, 13);
  label->setBuddy(m_edit);
  m_ok = new QPushButton(QStringLiteral("&OK"), this);
  m_ok->setObjectName(QStringLiteral("ctl1"));
  place(m_ok, 146, 7, 50, 14);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cancel->setObjectName(QStringLiteral("ctl2"));
  place(cancel, 146, 25, 50, 14);
  auto* help = new QPushButton(QStringLiteral("&Help"), this);
  help->setObjectName(QStringLiteral("ctl57670"));
  place(help, 146, 43, 50, 14);
  help->setEnabled(false);  // the toolkit has no help to show
  m_ok->setDefault(true);
  setFixedSize(u.X(203), u.Y(64));
  connect(m_ok, &QPushButton::clicked, this, &TKToolBarNameDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &TKToolBarNameDialog::reject);
  connect(m_edit, &QLineEdit::textChanged, this, &TKToolBarNameDialog::OnNameChanged);
  // No textChanged has come yet, so OK is disabled for the empty field here.
  OnNameChanged(QString());
}

void TKToolBarNameDialog::OnNameChanged(const QString& text) {
  if (text.size() > kMaxName) {
    // Unblocked, setText would emit textChanged and enter this method again.
    const QSignalBlocker block(m_edit);
    m_edit->setText(text.left(kMaxName));
  }
  m_ok->setEnabled(!m_edit->text().isEmpty());
}

void TKToolBarNameDialog::accept() {
  if (m_edit->text().isEmpty()) return;
  m_strName = m_edit->text();
  QDialog::accept();
}

int TKToolBarNameDialog::DoModal() {
  m_edit->setText(m_strName);
  if (s_script) {
    show();
    const int code = s_script(*this);
    if (code == TKID_OK) accept();
    hide();
    // accept refuses an empty field, so a script that answers OK without a name ends as
    // TKID_CANCEL when m_strName was empty at the start.
    return code == TKID_OK && !m_strName.isEmpty() ? TKID_OK : TKID_CANCEL;
  }
  return exec() == QDialog::Accepted ? TKID_OK : TKID_CANCEL;
}
