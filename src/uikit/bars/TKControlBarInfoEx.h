#pragma once
// TKControlBarInfoEx: what a derived bar saves beside its place in a saved layout (a toolbar's
// title and buttons, say). The layout record of a bar (TKBarSavedInfo, TKDockState.h) owns one
// when the bar's manager made one for the bar's type; the layout's three stores hand it the
// section, archive or tree node of its bar, so that one section describes one bar completely.
// The base saves nothing.
#include <string>

#include "uikit/wnd/TKWnd.h"

class TKArchive;
class TKDockState;
class TKPersistentTreeNode;

class TKControlBarInfoEx : public TKObject {
  TK_DECLARE_DYNCREATE(TKControlBarInfoEx)

 public:
  TKControlBarInfoEx() = default;
  ~TKControlBarInfoEx() override = default;

  // Archive form: nothing in the base.
  virtual void Serialize(TKArchive& ar, TKDockState* dockState);
  // Tree form, in the bar's own node: TRUE when a node is given.
  virtual BOOL LoadFromTree(TKPersistentTreeNode* node);
  // Profile form: `section` is the bar's full section name ("<profile>-Bar<n>"). FALSE in the base.
  virtual BOOL LoadFromProfile(const std::string& section, TKDockState* dockState);
  virtual BOOL SaveToTree(TKPersistentTreeNode* tree, TKPersistentTreeNode* node);
  virtual BOOL SaveToProfile(const std::string& section);
};
