/*
 * Turns a toolbar's title and button records into three stored forms, an archive stream, a profile
 * section and a tree node, and back again. The archive goes field by field, so the reading half
 * must take the fields in exactly the order the storing half wrote them. The other two pack all
 * records into one binary value. A load empties the button list before it fills it, so an object
 * can be loaded more than once.
 */
#include "uikit/toolbars/TKCustomToolBarInfoEx.h"

#include "uikit/bars/TKArchive.h"
#include "uikit/bars/TKPersistentTreeNode.h"
#include "uikit/bars/TKProfile.h"

TK_IMPLEMENT_DYNCREATE(TKCustomToolBarInfoEx, TKControlBarInfoEx)

void TKCustomToolBarInfoEx::Serialize(TKArchive& ar, TKDockState*) {
  if (ar.IsStoring()) {
    ar << m_strTitle << DWORD(m_buttons.size());
    for (const TKButtonRecord& r : m_buttons) {
      // The length is stored in one BYTE, so a record's data is cut at 255 bytes: 300 bytes go out
      // as the length 255 and the first 255 of them.
      const std::size_t n = std::min<std::size_t>(r.data.size(), 255);
      ar << DWORD(r.id) << BYTE(n);
      if (n) ar.Write(r.data.data(), n);
    }
    return;
  }
  m_buttons.clear();
  DWORD count = 0;
  ar >> m_strTitle >> count;
  // The count comes from the stream: records are read one by one (a short stream throws) rather
  // than room made for all of them first.
  for (DWORD i = 0; i < count; ++i) {
    TKButtonRecord r;
    DWORD id = 0;
    BYTE n = 0;
    ar >> id >> n;
    r.id = id;
    r.data.resize(n);
    if (n) ar.Read(r.data.data(), n);
    m_buttons.push_back(std::move(r));
  }
}

BOOL TKCustomToolBarInfoEx::LoadFromProfile(const std::string& section, TKDockState*) {
  m_strTitle = TKGetProfileString(section, "Title", std::string());
  std::vector<std::uint8_t> bytes;
  m_buttons.clear();
  // With no stored bytes the list stays empty, and the load still answers TRUE.
  if (TKGetProfileBinary(section, "Buttons", bytes)) m_buttons = TKUnpackButtonRecords(bytes.data(), bytes.size());
  return TRUE;
}

BOOL TKCustomToolBarInfoEx::SaveToProfile(const std::string& section) {
  if (!m_strTitle.empty()) TKWriteProfileString(section, "Title", m_strTitle);
  const std::vector<std::uint8_t> bytes = TKPackButtonRecords(m_buttons);
  return TKWriteProfileBinary(section, "Buttons", bytes) ? TRUE : FALSE;
}

BOOL TKCustomToolBarInfoEx::LoadFromTree(TKPersistentTreeNode* node) {
  if (!node) return FALSE;
  TKPersistentTreeNode* child = node->FindChild("ToolBarInfoEx");
  m_buttons.clear();
  m_strTitle.clear();
  // A missing child counts as success with no title and no buttons; only a null node gives FALSE.
  if (!child) return TRUE;
  child->GetString("Title", m_strTitle);
  std::vector<BYTE> bytes;
  child->GetBinary("Buttons", &bytes);
  m_buttons = TKUnpackButtonRecords(bytes.data(), bytes.size());
  return TRUE;
}

BOOL TKCustomToolBarInfoEx::SaveToTree(TKPersistentTreeNode* tree, TKPersistentTreeNode* node) {
  if (!node) return FALSE;
  (void)tree;
  // An existing child is used again, so a second save into the same node replaces the values.
  TKPersistentTreeNode* child = node->FindChild("ToolBarInfoEx");
  if (!child) child = node->CreateChild("ToolBarInfoEx", node);
  if (!child) return FALSE;
  child->SetString("Title", m_strTitle);
  const std::vector<std::uint8_t> bytes = TKPackButtonRecords(m_buttons);
  child->SetBinary("Buttons", bytes.data(), int(bytes.size()));
  return TRUE;
}
