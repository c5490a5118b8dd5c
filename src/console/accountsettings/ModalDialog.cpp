/*
 * Runs account dialogs modally through one replaceable function. DoModal fills the dialog through
 * the virtual OnInitDialog before the runner gets it, so a substituted runner sees a filled dialog
 * too. The buttons call the virtual accept() and reject(), so an override in a derived dialog also
 * governs its OK and Cancel.
 */
#include "console/accountsettings/ModalDialog.h"

#include <QPushButton>

#include "console/accountsettings/DialogItems.h"

namespace accountui {

namespace {
std::function<int(QDialog&)>& Runner() {
  static std::function<int(QDialog&)> runner;
  return runner;
}
}  // namespace

int RunModal(QDialog& dialog) { return Runner() ? Runner()(dialog) : dialog.exec(); }

void SetModalRunner(std::function<int(QDialog&)> runner) { Runner() = std::move(runner); }

ModalDialog::ModalDialog(int templateId, const QString& caption, QSize size, QWidget* parent)
    : QDialog(parent), m_templateId(templateId) {
  setObjectName(QString::number(templateId));
  setWindowTitle(caption);
  setFixedSize(size);
}

int ModalDialog::DoModal() {
  OnInitDialog();
  return RunModal(*this);
}

void ModalDialog::accept() {
  // When OnOK returns false the dialog stays open with its contents as they are.
  if (OnOK()) done(IDOK);
}

void ModalDialog::reject() { done(IDCANCEL); }

void ModalDialog::AddOkCancel(const QRect& ok, const QRect& cancel, bool okDefault) {
  QPushButton* okButton = Button(this, IDOK, QStringLiteral("OK"), ok);
  QPushButton* cancelButton = Button(this, IDCANCEL, QStringLiteral("Cancel"), cancel);
  okButton->setDefault(okDefault);
  connect(okButton, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { reject(); });
}

}  // namespace accountui
