#pragma once
// TKToolBarNameDialog: asks for the name of a new toolbar ("New Toolbar"). The name is cut to 128
// characters as it is typed; OK is enabled only while it is not empty.
#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;

class TKToolBarNameDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxName = 128;

  explicit TKToolBarNameDialog(QWidget* parent = nullptr);

  // Runs the dialog; TKID_OK (1) or TKID_CANCEL (2). The name is m_strName after OK.
  int DoModal();
  QLineEdit* NameEdit() const { return m_edit; }
  QPushButton* OkButton() const { return m_ok; }

  QString m_strName;

  // Tests answer the dialog here instead of a person: called with the shown dialog, it returns the
  // dialog's result (accepting takes the name as OK does).
  static std::function<int(TKToolBarNameDialog&)> s_script;

  void accept() override;

 protected:
  void OnNameChanged(const QString& text);

  QLineEdit* m_edit;
  QPushButton* m_ok;
};
