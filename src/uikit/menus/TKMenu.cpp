/*
 * Holds a menu as plain data: an ordered list of owned items whose flags word carries both kind
 * and state. Searches by command ID go through Find, whose -1 for no match becomes a null item in
 * ItemAt and then the caller's failure value. Each menu also enters itself in a process-wide set
 * for as long as it lives, and that set is what tells a stale pointer from a live one.
 */
#include "uikit/menus/TKMenu.h"

#include <set>

namespace {
// The set is built by the first constructor that asks for it, so a menu with static storage can
// register and still find the set when it is destroyed.
std::set<const TKMenu*>& LiveMenus() {
  static std::set<const TKMenu*> menus;
  return menus;
}
constexpr UINT kNone = 0xFFFFFFFF;
}  // namespace

TKMenu::TKMenu() { LiveMenus().insert(this); }

TKMenu::~TKMenu() { LiveMenus().erase(this); }

// The pointer is compared and not followed, so asking about a menu that was deleted is allowed.
bool TKMenu::IsMenu(const TKMenu* menu) { return menu && LiveMenus().count(menu) != 0; }

TKMenu::Item* TKMenu::ItemAt(int pos) {
  return pos >= 0 && pos < int(m_items.size()) ? m_items[size_t(pos)].get() : nullptr;
}

const TKMenu::Item* TKMenu::ItemAt(int pos) const {
  return pos >= 0 && pos < int(m_items.size()) ? m_items[size_t(pos)].get() : nullptr;
}

int TKMenu::Find(UINT item, UINT flags) const {
  // A position at or past the end gives -1, and 0xFFFFFFFF becomes -1 in the conversion to int.
  if (flags & MF_BYPOSITION) return int(item) < int(m_items.size()) ? int(item) : -1;
  // Sub-menus and separators have no command of their own and are skipped; when two items share an
  // ID, the first one wins.
  for (size_t i = 0; i < m_items.size(); ++i)
    if (!(m_items[i]->flags & (MF_POPUP | MF_SEPARATOR)) && m_items[i]->id == item) return int(i);
  return -1;
}

BOOL TKMenu::AppendMenu(UINT flags, UINT id, const QString& text) {
  return InsertMenu(UINT(m_items.size()), flags | MF_BYPOSITION, id, text);
}

BOOL TKMenu::AppendPopup(const QString& text, std::unique_ptr<TKMenu> popup, UINT flags) {
  auto item = std::make_unique<Item>();
  item->flags = (flags & ~MF_BYPOSITION) | MF_POPUP;
  item->text = text;
  item->popup = std::move(popup);
  m_items.push_back(std::move(item));
  return TRUE;
}

BOOL TKMenu::InsertMenu(UINT pos, UINT flags, UINT id, const QString& text) {
  auto item = std::make_unique<Item>();
  item->flags = flags & ~MF_BYPOSITION;
  item->id = (flags & MF_SEPARATOR) ? 0 : id;
  item->text = text;
  // A position past the end appends: 9 in a menu of 3 items becomes 3.
  const size_t at = std::min<size_t>(pos, m_items.size());
  m_items.insert(m_items.begin() + std::ptrdiff_t(at), std::move(item));
  return TRUE;
}

BOOL TKMenu::DeleteMenu(UINT item, UINT flags) {
  const int pos = Find(item, flags);
  if (pos < 0) return FALSE;
  // Erasing the item destroys a sub-menu it owns as well, which takes that menu out of the live
  // set.
  m_items.erase(m_items.begin() + pos);
  return TRUE;
}

BOOL TKMenu::ModifyMenu(UINT item, UINT flags, UINT id, const QString& text, void* data) {
  Item* it = ItemAt(Find(item, flags));
  if (!it) return FALSE;
  // The state (checked, greyed, default, ...) stays; the type and the contents change.
  const UINT state = it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
  const UINT type = flags & (MF_BITMAP | MF_OWNERDRAW | MF_SEPARATOR);
  // A checked string item (0x8) modified with MF_BYPOSITION | MF_OWNERDRAW (0x500) ends as 0x108:
  // the lookup bit is masked off and the check stays.
  it->flags = state | type | (it->flags & MF_POPUP);
  if (!(it->flags & MF_POPUP)) it->id = id;
  // An owner-drawn change leaves the text alone, so the label is still in the item if it later
  // becomes a string again.
  if (flags & MF_OWNERDRAW)
    it->data = data;
  else
    it->text = text, it->data = nullptr;
  return TRUE;
}

UINT TKMenu::GetMenuItemID(int pos) const {
  const Item* it = ItemAt(pos);
  if (!it) return 0;
  if (it->flags & MF_POPUP) return kNone;
  return it->id;
}

UINT TKMenu::GetMenuState(UINT item, UINT flags) const {
  const Item* it = ItemAt(Find(item, flags));
  return it ? it->flags : kNone;
}

QString TKMenu::GetMenuString(UINT item, UINT flags) const {
  const Item* it = ItemAt(Find(item, flags));
  return it ? it->text : QString();
}

TKMenu* TKMenu::GetSubMenu(int pos) const {
  const Item* it = ItemAt(pos);
  return it ? it->popup.get() : nullptr;
}

UINT TKMenu::CheckMenuItem(UINT item, UINT check) {
  Item* it = ItemAt(Find(item, check));
  if (!it) return kNone;
  const UINT old = it->flags & MF_CHECKED;
  // `check` both says how to find the item and gives the new state, hence the mask.
  it->flags = (it->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

UINT TKMenu::EnableMenuItem(UINT item, UINT enable) {
  Item* it = ItemAt(Find(item, enable));
  if (!it) return kNone;
  const UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL TKMenu::SetDefaultItem(UINT item, BOOL byPos) {
  const int pos = Find(item, byPos ? MF_BYPOSITION : MF_BYCOMMAND);
  // 0xFFFFFFFF asks for no default item: the loop below clears the flag everywhere and ItemAt(-1)
  // sets none.
  if (pos < 0 && item != kNone) return FALSE;
  for (auto& it : m_items) it->flags &= ~MF_DEFAULT;
  if (Item* it = ItemAt(pos)) it->flags |= MF_DEFAULT;
  return TRUE;
}

UINT TKMenu::GetDefaultItem(BOOL byPos) const {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i]->flags & MF_DEFAULT) return byPos ? UINT(i) : m_items[i]->id;
  return kNone;
}

BOOL TKMenu::SetMenuItemBitmaps(UINT item, UINT flags, const QImage& unchecked, const QImage& checked) {
  Item* it = ItemAt(Find(item, flags));
  if (!it) return FALSE;
  it->uncheckedBitmap = unchecked;
  it->checkedBitmap = checked;
  return TRUE;
}

void* TKMenu::GetItemData(int pos) const {
  const Item* it = ItemAt(pos);
  return it ? it->data : nullptr;
}

int TKMenu::GetHilite() const {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i]->flags & MF_HILITE) return int(i);
  return -1;
}

void TKMenu::SetHilite(int pos) {
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (int(i) == pos)
      m_items[i]->flags |= MF_HILITE;
    else
      m_items[i]->flags &= ~MF_HILITE;
  }
}
