#pragma once
// TKToolBarManager: the manager of a frame's customisable toolbars. It holds the one image store,
// drawing cache and button-type map its bars share, the frame's default toolbars and the menu
// bar's buttons, keeps the tool-tip, fly-by, cool-look and large-button settings and pushes them
// to every bar, makes the default toolbars and new user toolbars, switches the bars into
// customize mode and relays the bars' notifications ("WM_BARNOTIFY") to listening windows. Its
// settings live in the profile section "<profile>-ToolBarManager".
#include <QPointer>
#include <QString>
#include <string>
#include <vector>

#include "uikit/bars/TKControlBarManager.h"
#include "uikit/toolbars/TKCustomToolBar.h"

class TKBmpMgr;
struct TKResourceId;

// User toolbars take the IDs up to the one before the menu bar's.
constexpr UINT TKID_LAST_USERTOOLBAR = 0xE8FE;
constexpr DWORD TKTBM_BARSTYLE = 0x50002804;

class TKToolBarManager : public TKControlBarManager, public TKToolBarSite {
  TK_DECLARE_DYNAMIC(TKToolBarManager)

 public:
  struct DefaultBar {
    UINT id = 0;
    QString title;
    int count = 0;
    const UINT* buttons = nullptr;  // the caller's, not copied; 0 a separator
    DWORD dockStyle = 0;
    UINT dockBarId = 0;
    UINT dockNextTo = 0;
    BOOL docked = TRUE;
    BOOL visible = TRUE;
  };

  explicit TKToolBarManager(TKFrameBase* frame = nullptr, QWidget* owner = nullptr);
  ~TKToolBarManager() override;
  TKToolBarManager(const TKToolBarManager&) = delete;
  TKToolBarManager& operator=(const TKToolBarManager&) = delete;

  // Set-up, in the order a frame calls it while it is made.
  BOOL LoadButtonBitmaps(const TKResourceId& small, const TKResourceId& large, const UINT* ids, int count);
  // Builds the menu bar's buttons from the top-level items of the menus; 0 when the frame has no
  // menu bar or no item was found.
  int SetMenuBarMenus(int count, const UINT* menuIds);
  void SetButtonTypeMap(const TKButtonTypeEntry* map) { m_pTypeMap = map; }
  void EnableLargeButtons(BOOL on);
  void AddDefaultToolBar(UINT id, const QString& title, int count, const UINT* buttons, DWORD dockStyle,
                         UINT dockBarId, UINT dockNextTo, BOOL docked, BOOL visible);
  void EnableCoolLook(BOOL on, DWORD bits = 0x300);
  void EnableToolTips(BOOL on);

  BOOL IsToolTips() const { return m_bToolTips; }
  BOOL IsFlyBy() const { return m_bFlyBy; }
  BOOL IsCoolLook() const { return m_bCoolLook; }
  BOOL IsLargeButtons() const { return m_bLargeButtons; }
  TKBmpMgr* GetBmpMgr() const { return m_pBmpMgr; }
  TKFrameBase* GetFrame() const { return m_pFrame; }
  const std::vector<UINT>& GetMenuBarCommandIds() const { return m_menuBarIds; }
  void SetMenuBarCommandIds(int count, const UINT* ids);
  // The menu bar's records, a button-type table ended by an empty entry (set by the menu bar).
  void SetMenuButtonTable(std::vector<TKButtonTypeEntry> table) { m_menuTable = std::move(table); }
  BOOL GetDefaultButtons(UINT id, int* count, const UINT** buttons) const;
  const std::vector<DefaultBar>& DefaultBars() const { return m_defaults; }
  DWORD BarStyle() const;
  DWORD BarExStyle() const { return m_bCoolLook ? 0x300 : 0; }

  // The frame's customisable toolbars (its menu bar among them).
  std::vector<TKCustomToolBar*> ToolBars() const;
  TKCustomToolBar* FindToolBar(UINT id) const;

  // Settings in the profile; loading also attaches the frame's bars or makes the defaults.
  BOOL LoadState(const std::string& profileName) override;
  BOOL SaveState(const std::string& profileName) override;
  BOOL LoadState(TKPersistentTreeNode* node) override;
  BOOL SaveState(TKPersistentTreeNode* tree, TKPersistentTreeNode* node) override;
  static std::string SectionName(const std::string& profileName);

  UINT GetBarTypeID(TKControlBar* bar) override;
  TKControlBarInfoEx* CreateBarInfoEx(UINT typeId) override;
  TKControlBar* CreateControlBar(TKBarSavedInfo* info) override;

  virtual BOOL CreateDefaultToolBars();
  virtual void AttachOrCreateBars();
  virtual void RelayoutForButtonSize();
  // The bar's buttons take the store's current image size.
  void SizeButtons(TKCustomToolBar* bar);

  // Customize mode.
  void EnterCustomizeMode();
  void LeaveCustomizeMode();
  BOOL IsInCustomizeMode() const { return m_bCustomizeDialog; }
  void SetBarsCustomizeMode(BOOL on);
  void AddNotifyWindow(QWidget* w);
  void RemoveNotifyWindow(QWidget* w);
  void SendBarNotify(UINT barId, int code);
  void SetExclusionWindow(QWidget* w) { m_pExclusion = w; }
  static UINT BarNotifyMessage();  // "WM_BARNOTIFY": wParam bar ID, lParam code
  QRect GetCommandSource() const { return m_commandSource; }

  // What the bars ask of their manager.
  const TKButtonTypeEntry* GetButtonTypeMap() const override { return m_pTypeMap; }
  const TKButtonTypeEntry* GetMenuButtonTable() const override;
  TKBarDrawCache* GetDrawCache() override { return &m_cache; }
  void BarNotify(TKCustomToolBar* bar, int code) override { SendBarNotify(bar->GetDlgCtrlID(), code); }
  TKCustomToolBar* GetSelectionBar() const override { return m_pSelection; }
  void SetSelectionBar(TKCustomToolBar* bar) override { m_pSelection = bar; }
  void BroadcastStyleChange(UINT id, int code, DWORD mask, DWORD bits) override;
  TKCustomToolBar* FindDropTarget(const QRect& screen) override;
  TKCustomToolBar* NewUserToolBar(const QString& name) override;
  QRect ExclusionRect() const override;
  BOOL IsCustomizeDialogUp() const override { return m_bCustomizeDialog; }
  void SetCommandSource(const QRect& screen) override { m_commandSource = screen; }

 protected:
  // The frame's menu bar (made by the frame, its window by the manager); none in a plain frame.
  virtual TKCustomToolBar* FrameMenuBar() const;
  // A new toolbar of the manager's kind, with the owner, the manager and the store; not created.
  virtual TKCustomToolBar* NewToolBarObject();
  void Attach(TKCustomToolBar* bar);
  BOOL CreateBar(TKCustomToolBar* bar, UINT id, const QString& title);

  std::vector<QPointer<QWidget>> m_disabled;
  std::vector<DefaultBar> m_defaults;
  std::vector<QPointer<QWidget>> m_notify;
  QPointer<QWidget> m_pExclusion;
  BOOL m_bCustomizeDialog = FALSE;
  BOOL m_bBarsCustomize = FALSE;
  BOOL m_bToolTips = TRUE;
  BOOL m_bFlyBy = TRUE;
  BOOL m_bCoolLook = FALSE;
  BOOL m_bLargeButtons = FALSE;
  TKCustomToolBar* m_pSelection = nullptr;
  const TKButtonTypeEntry* m_pTypeMap = nullptr;
  std::vector<TKButtonTypeEntry> m_menuTable;
  QRect m_commandSource;
  std::vector<UINT> m_menuBarIds;
  TKBmpMgr* m_pBmpMgr = nullptr;  // one reference held
  TKBarDrawCache m_cache;
  QPointer<QWidget> m_pOwner;
  QPointer<TKFrameBase> m_frameAlive;  // the frame may go first
};
