#pragma once
// TKMenu: the toolkit's menu, a model of its own that the pop-up (TKMenuPopup) shows through a
// QMenu. Each item keeps the state a menu item has on the desktop: type and state flags, command
// ID, text (with '&' before the mnemonic and an optional "\t" accelerator part), item data, a
// sub-menu, its own check-mark bitmaps. Keeping the model apart from Qt lets owner-drawn items,
// their conversion and restore be state that code and tests can read.
//
// Menus are handles: a deleted menu is no longer a menu (IsMenu), so holders of a stale pointer
// can tell, as with menu handles.
#include <QImage>
#include <QString>
#include <memory>
#include <vector>

#include "uikit/wnd/TKTypes.h"

// Item flags (type and state).
constexpr UINT MF_STRING = 0x0;
constexpr UINT MF_BYCOMMAND = 0x0;
constexpr UINT MF_ENABLED = 0x0;
constexpr UINT MF_UNCHECKED = 0x0;
constexpr UINT MF_GRAYED = 0x1;
constexpr UINT MF_DISABLED = 0x2;
constexpr UINT MF_BITMAP = 0x4;
constexpr UINT MF_CHECKED = 0x8;
constexpr UINT MF_POPUP = 0x10;
constexpr UINT MF_HILITE = 0x80;
constexpr UINT MF_OWNERDRAW = 0x100;
constexpr UINT MF_BYPOSITION = 0x400;
constexpr UINT MF_SEPARATOR = 0x800;
constexpr UINT MF_DEFAULT = 0x1000;
constexpr UINT MFT_OWNERDRAW = MF_OWNERDRAW;
constexpr UINT MFT_STRING = MF_STRING;
// Flags that describe the item's kind rather than its state.
constexpr UINT MF_TYPEMASK = MF_BITMAP | MF_OWNERDRAW | MF_SEPARATOR | MF_POPUP;

// System commands.
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_MOUSEMENU = 0xF090;

class TKMenu {
 public:
  struct Item {
    UINT flags = 0;
    UINT id = 0;
    QString text;
    void* data = nullptr;           // item data (an owner-drawn item's record)
    std::unique_ptr<TKMenu> popup;  // owned sub-menu (MF_POPUP)
    QImage checkedBitmap, uncheckedBitmap;
  };

  TKMenu();
  ~TKMenu();
  TKMenu(const TKMenu&) = delete;
  TKMenu& operator=(const TKMenu&) = delete;

  // Whether `menu` is a live menu.
  static bool IsMenu(const TKMenu* menu);

  BOOL m_bSystemMenu = FALSE;

  int GetMenuItemCount() const { return int(m_items.size()); }
  BOOL AppendMenu(UINT flags, UINT id = 0, const QString& text = QString());
  // A sub-menu item that owns `popup`.
  BOOL AppendPopup(const QString& text, std::unique_ptr<TKMenu> popup, UINT flags = 0);
  BOOL InsertMenu(UINT pos, UINT flags, UINT id, const QString& text);  // MF_BYPOSITION
  BOOL DeleteMenu(UINT item, UINT flags);
  // Type and text (and, for owner-drawn items, the data) of an item.
  BOOL ModifyMenu(UINT item, UINT flags, UINT id, const QString& text, void* data = nullptr);
  UINT GetMenuItemID(int pos) const;  // 0xFFFFFFFF for a sub-menu, 0 for a separator or none
  UINT GetMenuState(UINT item, UINT flags) const;  // 0xFFFFFFFF when no such item
  QString GetMenuString(UINT item, UINT flags) const;
  TKMenu* GetSubMenu(int pos) const;
  UINT CheckMenuItem(UINT item, UINT check);   // answers the former state, 0xFFFFFFFF none
  UINT EnableMenuItem(UINT item, UINT enable);
  BOOL SetDefaultItem(UINT item, BOOL byPos);
  UINT GetDefaultItem(BOOL byPos) const;      // 0xFFFFFFFF when none
  BOOL SetMenuItemBitmaps(UINT item, UINT flags, const QImage& unchecked, const QImage& checked);
  void* GetItemData(int pos) const;
  // The item highlighted now (MF_HILITE), -1 when none.
  int GetHilite() const;
  void SetHilite(int pos);

  Item* ItemAt(int pos);
  const Item* ItemAt(int pos) const;
  // The position of an item given by ID (MF_BYCOMMAND, searching sub-menus is not needed here)
  // or by position; -1 when none.
  int Find(UINT item, UINT flags) const;

 private:
  std::vector<std::unique_ptr<Item>> m_items;
};
