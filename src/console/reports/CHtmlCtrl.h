#pragma once
// A local HTML page shown as a child control of a page (the reports home page). Every navigation
// passes one check: a target holding "report:" is not followed but handed to the page as the
// name after "report:"; the pages it is told to show (Navigate) and links within the shown page
// are followed; any other link opens in the desktop's browser, so the control never leaves its
// page for it.
#include <QTextBrowser>

class CHtmlCtrl : public QTextBrowser {
  Q_OBJECT

 public:
  explicit CHtmlCtrl(QWidget* parent = nullptr);

  // Takes the place of the parent's control `placeholderId`: its rectangle and its id. The
  // placeholder is destroyed. False when the parent has no such control.
  bool CreateFromStatic(int placeholderId, QWidget* parent);
  // Shows a page (a local file).
  void Navigate(const QUrl& url);

 signals:
  // A "report:" link: `name` is what follows "report:".
  void reportRequested(const QString& name);

 protected:
  void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;

 private:
  bool m_navigating = false;
};
