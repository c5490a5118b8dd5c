#pragma once
// TKCustomToolBarInfoEx: what a customisable toolbar saves beside its place in a saved layout:
// its title and its buttons (command ID, 0 for a separator, and the button's own bytes). In the
// profile the bar's section gets "Title" (only when not empty) and "Buttons" (the packed records
// of TKButtonRecords.h); an archive holds the title, a record count and the records; a tree node
// gets a child "ToolBarInfoEx" with "Title" and "Buttons".
#include <string>
#include <vector>

#include "uikit/bars/TKControlBarInfoEx.h"
#include "uikit/toolbars/TKButtonRecords.h"

class TKCustomToolBarInfoEx : public TKControlBarInfoEx {
  TK_DECLARE_DYNCREATE(TKCustomToolBarInfoEx)

 public:
  std::string m_strTitle;  // UTF-8
  std::vector<TKButtonRecord> m_buttons;

  void Serialize(TKArchive& ar, TKDockState* dockState) override;
  BOOL LoadFromTree(TKPersistentTreeNode* node) override;
  BOOL LoadFromProfile(const std::string& section, TKDockState* dockState) override;
  BOOL SaveToTree(TKPersistentTreeNode* tree, TKPersistentTreeNode* node) override;
  BOOL SaveToProfile(const std::string& section) override;
};
