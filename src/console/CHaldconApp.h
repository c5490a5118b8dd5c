#pragma once
// The console's application object: it starts the program in a fixed order (profile root,
// document, main window, database, title), and carries the commands no window handles: About,
// the "Automatic Update" sheet and every help request, which opens the online user guide.
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

class CHaldconDoc;
class CMainFrame;
class QDialog;

// Every number the console stores is written in the C locale: Qt adopted the environment's
// locale for the whole process at start, so the numeric category is put back.
void UseCLocaleForNumbers();

class CHaldconApp : public QObject {
  Q_OBJECT

 public:
  CHaldconApp();
  ~CHaldconApp() override;

  // Opens the document and shows the main window; false when the document could not be opened
  // (whatever it showed on the way is the only message).
  bool InitInstance();
  int ExitInstance(int code);

  // Opens the online user guide, whatever help was asked for.
  void WinHelp(unsigned long data, unsigned command);
  void OnAppAbout();
  void OnAutomaticUpdate();
  // Runs a command of the main window that the application owns; false for another command.
  bool OnCommand(int id);

  CHaldconDoc* Document() const { return m_document.get(); }
  CMainFrame* MainFrame() const { return m_frame.get(); }

  // "Varnholt 6.0.0.107".
  static QString Title();
  // "Varnholt Version 6.0.0.107".
  static QString AboutTitleLine();
  static QUrl UserGuideUrl();
  // The dialogs of About and Automatic Update, made but not run (tests look at them).
  static QDialog* MakeAboutDialog(QWidget* parent);
  static QDialog* MakeAutomaticUpdateSheet(QWidget* parent);

 private:
  std::unique_ptr<CHaldconDoc> m_document;
  std::unique_ptr<CMainFrame> m_frame;
};

// The one application object of the running program, or null.
CHaldconApp* AfxGetApp();
