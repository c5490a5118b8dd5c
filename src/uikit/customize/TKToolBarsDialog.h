#pragma once
// TKToolBarsDialog: the stand-alone "Toolbars" dialog, the toolbars list of the customize sheet
// without the sheet. It lists the frame's customisable toolbars with their visibility, renames,
// resets and deletes them, makes new ones and switches tool tips, cool look and large buttons, on
// the same logic as the sheet's toolbars page. While it is up the frame's bars are in customize
// mode (buttons can be dragged between them and off them). It ends with Close (1: the settings
// are kept), Cancel (2: Escape or the window's close box) or Customize... (43099), which asks the
// program to open the customize sheet; a new toolbar ends it the same way, so that the new bar
// can be filled at once. Like the sheet it is modal in its own way: the frame waits, disabled but
// for its bars.
#include <QDialog>
#include <QPointer>

#include "uikit/wnd/TKTypes.h"

class QEventLoop;
class QPushButton;
class TKToolBarListPage;
class TKToolBarManager;

constexpr UINT TKIDD_TOOLBARS = 20510;
constexpr UINT TKIDC_CUSTOMIZE = 43099;

class TKToolBarsDialog : public QDialog {
  Q_OBJECT

 public:
  // `owner`: the frame whose bars are listed (it waits while the dialog is up).
  TKToolBarsDialog(TKToolBarManager* manager, QWidget* owner);
  ~TKToolBarsDialog() override;

  TKToolBarListPage* Page() const { return m_page; }
  QPushButton* GetButton(UINT id) const;  // 1 Close, TKIDC_CUSTOMIZE, TKID_HELP

  // Shows the dialog and returns at once; FALSE when it runs already.
  BOOL Create();
  // Create, then waits until the dialog ends; its result (1, 2 or TKIDC_CUSTOMIZE).
  int DoModal();
  BOOL IsRunning() const { return m_bRunning; }
  int GetResult() const { return m_nResult; }
  // Ends the dialog with `code`.
  void EndDialog(int code);

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void OnNew();
  void OnHelp();

  TKToolBarManager* m_pManager;
  QPointer<QWidget> m_owner;
  TKToolBarListPage* m_page;
  QPushButton* m_close;
  QPushButton* m_customize;
  QPushButton* m_help;
  BOOL m_bRunning = FALSE;
  int m_nResult = -1;
  QEventLoop* m_loop = nullptr;
};
