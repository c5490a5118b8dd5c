#pragma once
// The base of the account dialogs: a fixed-size dialog whose initialisation runs when DoModal
// starts it, with OK (1) and Cancel (2) ending it with those results. Every modal run goes
// through one runner, which tests replace to drive nested dialogs.
#include <QDialog>
#include <functional>

class QPushButton;

namespace accountui {

class ModalDialog : public QDialog {
  Q_OBJECT

 public:
  ModalDialog(int templateId, const QString& caption, QSize size, QWidget* parent);

  int TemplateId() const { return m_templateId; }
  // Initialises the dialog and runs it; IDOK or IDCANCEL.
  int DoModal();
  virtual void OnInitDialog() {}
  // OK: true ends the dialog with IDOK.
  virtual bool OnOK() { return true; }

  void accept() override;
  void reject() override;

 protected:
  // OK and Cancel at the given places (OK is the default button unless `okDefault` is false).
  void AddOkCancel(const QRect& ok, const QRect& cancel, bool okDefault = true);

 private:
  int m_templateId;
};

// Runs a modal dialog and returns its result; tests set another runner (null restores exec()).
int RunModal(QDialog& dialog);
void SetModalRunner(std::function<int(QDialog&)> runner);

}  // namespace accountui
