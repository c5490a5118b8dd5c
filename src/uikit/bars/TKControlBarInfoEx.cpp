/*
 * Supplies default hooks that read and write nothing, so a derived type overrides just the forms
 * it uses.
 */
#include "uikit/bars/TKControlBarInfoEx.h"

TK_IMPLEMENT_DYNCREATE(TKControlBarInfoEx, TKObject)

void TKControlBarInfoEx::Serialize(TKArchive&, TKDockState*) {}

BOOL TKControlBarInfoEx::LoadFromTree(TKPersistentTreeNode* node) { return node != nullptr; }

BOOL TKControlBarInfoEx::LoadFromProfile(const std::string&, TKDockState*) { return FALSE; }

// The result depends on the second argument alone; the tree itself is ignored.
BOOL TKControlBarInfoEx::SaveToTree(TKPersistentTreeNode*, TKPersistentTreeNode* node) { return node != nullptr; }

BOOL TKControlBarInfoEx::SaveToProfile(const std::string&) { return FALSE; }
