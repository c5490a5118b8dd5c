#pragma once
// TKDockState: the saved layout of a frame's control bars. It takes the layout from a frame
// (which bars exist, where each is docked or floating, its three sizes, row share, styles, class
// and window name, and what a derived bar adds through its extension record), writes it to one
// of three stores and reads it back, and applies it to a frame, making again the bars the frame
// lacks from their saved class name or through the bar manager.
//
// Stores:
//  - the profile (registry user hive): "<name>-Summary" with "Bars", "ScreenCX" and "ScreenCY",
//    and one section "<name>-Bar<n>" per saved bar, numbered without gaps;
//  - an archive (TKArchive);
//  - a persistent tree: the child "DockState" with one child "Bar-<n>" per bar.
// A layout saved on a screen of another size has its positions scaled to this screen.
//
// The records in a dock bar's list name bars by id in row order, 0 ending a row; a bar that sits
// elsewhere now but keeps its place in the row is kept as a placeholder of id + 0x10000.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <string>
#include <vector>

#include "uikit/bars/TKControlBarInfoEx.h"
#include "uikit/bars/TKDockBase.h"

class TKArchive;
class TKControlBar;
class TKControlBarManager;
class TKDockState;
class TKPersistentTreeNode;

// A window's placement: the 44 bytes that are saved as they are.
struct TKWindowPlacement {
  std::uint32_t length = 0;
  std::uint32_t flags = 0;
  std::uint32_t showCmd = 0;
  std::int32_t ptMinPosition[2] = {0, 0};
  std::int32_t ptMaxPosition[2] = {0, 0};
  std::int32_t rcNormalPosition[4] = {0, 0, 0, 0};
};
static_assert(sizeof(TKWindowPlacement) == 44);

constexpr UINT kPlaceholderFlag = 0x10000;

// The placement of a window (its normal rectangle in its parent's coordinates, screen coordinates
// for a top-level window, and whether it is shown, minimised or maximised), and applying one.
TKWindowPlacement TKGetWindowPlacement(QWidget* window);
void TKSetWindowPlacement(QWidget* window, const TKWindowPlacement& placement);
// The window whose placement stands for `window`'s: the sub-window that frames it inside an MDI
// client area, else the window itself.
QWidget* TKPlacedWindow(QWidget* window);

// The saved place of one bar as any bar has it (a dock bar, or a bar in a dock bar).
class TKControlBarInfo {
 public:
  virtual ~TKControlBarInfo() = default;

  UINT m_nBarID = 0;
  BOOL m_bVisible = FALSE;
  BOOL m_bFloating = FALSE;
  BOOL m_bHorz = FALSE;
  BOOL m_bDockBar = FALSE;
  QPoint m_pointPos{-1, -1};
  int m_nMRUWidth = 32767;
  BOOL m_bDocking = FALSE;
  UINT m_uMRUDockID = 0;
  QRect m_rectMRUDockPos;
  DWORD m_dwMRUFloatStyle = 0;
  QPoint m_ptMRUFloatPos;
  std::vector<DWORD> m_arrBarID;  // for a dock bar: ids, placeholders | 0x10000, 0 = row end
  TKBarBase* m_pBar = nullptr;
};

class TKBarSavedInfo : public TKControlBarInfo {
 public:
  explicit TKBarSavedInfo(TKControlBarManager* manager = nullptr) : m_pBarManager(manager) {}
  ~TKBarSavedInfo() override;
  TKBarSavedInfo(const TKBarSavedInfo&) = delete;
  TKBarSavedInfo& operator=(const TKBarSavedInfo&) = delete;

  virtual BOOL LoadFromTree(TKPersistentTreeNode* node, TKDockState* dockState);
  // FALSE when the bar's section is missing or names no bar.
  virtual BOOL LoadFromProfile(const std::string& profileName, int index, TKDockState* dockState);
  // FALSE when the record declines to be saved (a docked, visible, empty dock bar).
  virtual BOOL SaveToTree(TKPersistentTreeNode* tree, TKPersistentTreeNode* parentNode, int index);
  virtual BOOL SaveToProfile(const std::string& profileName, int index);
  virtual BOOL LoadBaseFromTree(TKPersistentTreeNode* node, TKDockState* dockState);
  virtual void LoadOwnFromTree(TKPersistentTreeNode* node);
  virtual void SaveBaseToTree(TKPersistentTreeNode* node);
  virtual void SaveOwnToTree(TKPersistentTreeNode* node);
  void Serialize(TKArchive& ar, TKDockState* dockState);

  // Whether the platform part declines: a docked, visible dock bar at the default position with
  // at most one entry in its list says nothing worth saving.
  bool Declines() const;
  // The section of bar `index` of a profile.
  static std::string SectionName(const std::string& profileName, int index);

  QSize m_szHorz;
  QSize m_szUnused;
  QSize m_szVert;
  QSize m_szFloat;
  DWORD m_dwMRUDockingState = 0;
  DWORD m_dwDockStyle = 0;
  float m_fPctWidth = 0.0f;
  DWORD m_dwStyle = 0;
  DWORD m_dwExStyle = 0;
  BOOL m_bPrevFloating = FALSE;
  BOOL m_bMDIChild = FALSE;
  TKWindowPlacement m_wpMDIChild;
  std::string m_strClassName;
  std::string m_strWindowName;
  UINT m_nResourceID = 0;
  TKControlBarInfoEx* m_pBarInfoEx = nullptr;  // owned
  UINT m_nTypeID = 0;
  TKControlBarManager* m_pBarManager;  // not owned

 private:
  void CreateExtension();
};

class TKDockState : public TKObject {
  TK_DECLARE_DYNCREATE(TKDockState)

 public:
  TKDockState();
  explicit TKDockState(TKControlBarManager* manager);
  ~TKDockState() override;
  TKDockState(const TKDockState&) = delete;
  TKDockState& operator=(const TKDockState&) = delete;

  // Archive form; loading replaces the records.
  virtual void Serialize(TKArchive& ar);
  virtual BOOL SaveState(TKPersistentTreeNode* tree, TKPersistentTreeNode* node);
  // FALSE when the profile could not be written.
  virtual BOOL SaveState(const std::string& profileName);
  virtual BOOL LoadState(TKPersistentTreeNode* tree, TKPersistentTreeNode* node);
  virtual void LoadState(const std::string& profileName);
  virtual BOOL GetState(TKFrameBase* frame);
  virtual BOOL SetState(TKFrameBase* frame);
  virtual TKBarSavedInfo* CreateBarInfo();
  virtual void ResolveBars(TKFrameBase* frame, BOOL mdiFrame);
  virtual void ShowFloatingFrames(TKFrameBase* frame);
  virtual void RestoreMDIChildPlacements(TKFrameBase* frame);
  virtual TKControlBar* CreateBar(const std::string& className, TKFrameBase* frame, TKBarSavedInfo* info);
  virtual const TKRuntimeClass* FindRuntimeClass(const std::string& name);

  void Clear();
  // Clears placeholders that only their bar's last dock bar needs elsewhere, repeats within a
  // list, and trailing row ends (one is kept), before saving.
  void CompactBarLists();

  // Screen scaling: positions saved on a screen of `saved` size are scaled to the current one.
  void SetScreenSize(QSize saved);
  QSize GetScreenSize() const;  // the current screen
  void ScalePoint(QPoint& pt) const;
  void ScaleRectPos(QRect& rect) const;

  std::vector<TKBarSavedInfo*> m_arrBarInfo;  // owned
  DWORD m_dwVersion = 2;
  TKControlBarManager* m_pBarManager = nullptr;       // not owned
  std::vector<TKBarBase*>* m_pCreatedBars = nullptr;  // not owned; bars made here are added

 private:
  QSize m_sizeLogical;
  bool m_bScaling = false;
};
