#pragma once
// TKToolBarListPage: the customize dialog's "Toolbars" tab. It lists every customisable toolbar of
// the frame with a check for its visibility (the menu bar always stays checked), renames user
// toolbars, makes new ones, resets default toolbars and the menu bar and deletes user toolbars,
// and switches tool tips, cool look and large buttons at once (Cancel restores what they were
// when the page was bound to the manager). The list follows the bars through the manager's
// "WM_BARNOTIFY".
#include <QString>

#include "uikit/customize/TKPropertyPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class TKCustomToolBar;
class TKToolBarManager;

// Control IDs of the toolbar pages and the name dialog.
constexpr UINT TKIDD_TOOLBAR_CMDPAGE = 20509;
constexpr UINT TKIDD_TOOLBAR_NAME = 20511;
constexpr UINT TKIDD_TOOLBAR_LISTPAGE = 20513;
constexpr UINT TKIDC_BUTTONS = 43093;
constexpr UINT TKIDC_LIST = 43094;
constexpr UINT TKIDC_DESCRIPTION = 43095;
constexpr UINT TKIDC_NAME_EDIT = 43096;
constexpr UINT TKIDC_NAME_LABEL = 43097;
constexpr UINT TKIDC_NEW = 43098;
constexpr UINT TKIDC_RESET = 43100;
constexpr UINT TKIDC_TOOLTIPS = 43101;
constexpr UINT TKIDC_TITLE = 43102;
constexpr UINT TKIDC_LARGEBUTTONS = 43103;
constexpr UINT TKIDC_COOLLOOK = 43104;

class TKToolBarListPage : public TKPropertyPage {
  Q_OBJECT
  TK_DECLARE_DYNAMIC(TKToolBarListPage)

 public:
  static constexpr int kMaxTitle = 128;

  TKToolBarListPage();
  ~TKToolBarListPage() override;

  // Binds the manager and takes its tool-tip, cool-look and large-button settings as the current
  // and the opening values.
  void SetManager(TKToolBarManager* manager);
  TKToolBarManager* GetManager() const { return m_pManager; }

  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  void OnOK() override;
  void OnCancel() override;
  void OnReset() override;

  // The list's lines: bar ID of a row, the row of a bar ID (-1 when none).
  QListWidget* List() const { return m_list; }
  UINT BarIdAt(int row) const;
  int RowOf(UINT barId) const;
  // What the controls do (also reached through them). New... answers whether it made a toolbar.
  BOOL OnNew();
  void OnResetOrDelete();
  void OnRename();
  void OnCheckChange(int row);
  void OnSelChange();
  void OnToolTips(bool on);
  void OnCoolLook(bool on);
  void OnLargeButtons(bool on);
  // The end of the dialog the page is in: customize mode ends and drops may reach its window again.
  void LeaveCustomizeMode() {
    if (m_pManager) LeaveCustomize(TRUE);
  }

  BOOL m_bToolTips = TRUE, m_bCoolLook = FALSE, m_bLargeButtons = FALSE;
  BOOL m_bOpenToolTips = TRUE, m_bOpenCoolLook = FALSE, m_bOpenLargeButtons = FALSE;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnBarNotify(UINT barId, int code);
  void UpdateNameControls();
  TKCustomToolBar* SelectedBar() const;
  TKCustomToolBar* BarOf(UINT id) const;
  void SetRowCheck(int row, bool checked);
  void InsertLine(int row, const QString& title, UINT barId, bool checked);
  // Customize mode of the page: bars, frame and the page's window (the sheet, or the stand-alone
  // dialog) as the window drops do not reach.
  void EnterCustomize();
  void LeaveCustomize(BOOL clearExclusion);
  void TellSiblings(WPARAM code);

  TKToolBarManager* m_pManager = nullptr;
  QListWidget* m_list = nullptr;
  QLabel* m_nameLabel = nullptr;
  QLineEdit* m_title = nullptr;
  QPushButton* m_new = nullptr;
  QPushButton* m_reset = nullptr;
  QCheckBox* m_tips = nullptr;
  QCheckBox* m_cool = nullptr;
  QCheckBox* m_large = nullptr;
  bool m_bFilling = false;  // checks set by the page itself are no user's change
};
