/*
 * Supplies do-nothing defaults for a bar manager: state calls touch no storage, and factory calls
 * create nothing unless a derived class overrides them.
 */
#include "uikit/bars/TKControlBarManager.h"

TK_IMPLEMENT_DYNAMIC(TKControlBarManager, TKObject)

void TKControlBarManager::Serialize(TKArchive&) {}

BOOL TKControlBarManager::LoadState(TKPersistentTreeNode* node) { return node != nullptr; }

BOOL TKControlBarManager::LoadState(const std::string&) { return TRUE; }

BOOL TKControlBarManager::SaveState(TKPersistentTreeNode*, TKPersistentTreeNode* node) { return node != nullptr; }

BOOL TKControlBarManager::SaveState(const std::string&) { return TRUE; }

UINT TKControlBarManager::GetBarTypeID(TKControlBar*) { return 0; }

// Null whatever the type ID, so bars' layout records carry no extension by default.
TKControlBarInfoEx* TKControlBarManager::CreateBarInfoEx(UINT) { return nullptr; }

TKControlBar* TKControlBarManager::CreateControlBar(TKBarSavedInfo*) { return nullptr; }
