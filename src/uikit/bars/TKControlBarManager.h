#pragma once
// TKControlBarManager: the base of a frame's control-bar manager. A saved layout asks it which
// kind of bar a bar is (its type identifier), which extension record saves that kind's own data,
// and to make a bar again for a saved record that the frame no longer has. The base knows no
// kinds: type 0, no extension, no bar; its own settings load and save nothing.
#include <string>

#include "uikit/wnd/TKWnd.h"

// Type identifiers of the toolkit's own bar kinds in saved layouts ("TypeID").
constexpr UINT TKBARTYPE_CUSTOMTOOLBAR = 14946;
constexpr UINT TKBARTYPE_MENUBAR = 14947;

class TKArchive;
class TKBarSavedInfo;
class TKControlBar;
class TKControlBarInfoEx;
class TKFrameBase;
class TKPersistentTreeNode;

class TKControlBarManager : public TKObject {
  TK_DECLARE_DYNAMIC(TKControlBarManager)

 public:
  explicit TKControlBarManager(TKFrameBase* frame = nullptr) : m_pFrame(frame) {}
  ~TKControlBarManager() override = default;

  virtual void Serialize(TKArchive& ar);
  virtual BOOL LoadState(TKPersistentTreeNode* node);
  virtual BOOL LoadState(const std::string& profileName);
  virtual BOOL SaveState(TKPersistentTreeNode* tree, TKPersistentTreeNode* node);
  virtual BOOL SaveState(const std::string& profileName);
  // The type identifier saved as "TypeID" for `bar` (0: no kind of the manager's).
  virtual UINT GetBarTypeID(TKControlBar* bar);
  // A new extension record for a type identifier, owned by the caller; null when the type has none.
  virtual TKControlBarInfoEx* CreateBarInfoEx(UINT typeId);
  // Makes the bar of a saved record that the frame lacks; null when the manager cannot.
  virtual TKControlBar* CreateControlBar(TKBarSavedInfo* info);

  TKFrameBase* m_pFrame;  // not owned
};
