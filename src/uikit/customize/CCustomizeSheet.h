#pragma once
// CCustomizeSheet: the "Customize" property sheet over a frame's toolbars (a toolbars page and a
// buttons page). It is modal in its own way: while it is up its owner frame is disabled, and the
// page that is active lets the frame's bars take part again (the manager enables the frame and
// disables its other children), so buttons can be dragged between the sheet and the bars.
// Nothing blocks: Create shows the sheet and returns, DoModal waits in an event loop until the
// sheet ends. OK leaves the active page and tells every page OnOK; Cancel (the button, Escape or
// the window's close box) tells every page OnReset.
#include <QDialog>
#include <QPointer>
#include <vector>

#include "uikit/wnd/TKTypes.h"

class QTabWidget;
class QPushButton;
class QEventLoop;
class TKPropertyPage;

constexpr int TKID_OK = 1;
constexpr int TKID_CANCEL = 2;

class CCustomizeSheet : public QDialog {
  Q_OBJECT

 public:
  // The sheet's caption is "Customize"; `owner` is the frame it works on (kept disabled while the
  // sheet runs and no page has it enabled).
  explicit CCustomizeSheet(QWidget* owner = nullptr);
  ~CCustomizeSheet() override;

  // Pages become the sheet's children (deleting the sheet deletes them; a page deleted first
  // leaves the sheet).
  void AddPage(TKPropertyPage* page);
  int GetPageCount() const { return int(m_pages.size()); }
  TKPropertyPage* GetPage(int index) const;
  TKPropertyPage* GetActivePage() const { return GetPage(m_nActive); }
  int GetActiveIndex() const { return m_nActive; }
  BOOL SetActivePage(int index);
  QPushButton* GetButton(int id) const;  // TKID_OK or TKID_CANCEL
  QWidget* GetOwnerWindow() const { return m_owner; }

  // Sets up every page, shows the sheet and activates the first page; FALSE (and nothing shown)
  // when a page cannot be set up.
  BOOL Create();
  // Create, then waits until the sheet ends; the result is TKID_OK, TKID_CANCEL or -1.
  int DoModal();
  BOOL IsRunning() const { return m_bRunning; }
  int GetResult() const { return m_nResult; }

  // The registered message the toolbars page sends its sibling pages when a setting changes the
  // look of buttons: wParam 1 large buttons, 2 cool look.
  static UINT StyleChangingMessage();

  void accept() override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void OnTabChanged(int index);
  void Finish(int code);

  std::vector<QPointer<TKPropertyPage>> m_pages;
  QTabWidget* m_tabs;
  QPushButton* m_ok;
  QPushButton* m_cancel;
  QPointer<QWidget> m_owner;
  int m_nActive = -1;
  int m_nResult = -1;
  BOOL m_bRunning = FALSE;
  BOOL m_bSwitching = FALSE;
  QEventLoop* m_loop = nullptr;
};
