#pragma once
// TKBmpMenuPlugIn: the plug-in that gives a window's pop-up menus the toolbar images of their
// commands. When a pop-up opens it turns the menu's string items into owner-drawn items, each
// with a record of its own (command, text, mnemonic) as item data; it then measures and draws
// them (image box, label, accelerator, every state) and answers their mnemonics, which the
// owner-drawn items no longer get from the system. Items that some other component draws are
// left alone (the foreign map). Deleting the plug-in gives every converted item its text back.
//
// The measuring, drawing and mnemonic messages reach the plug-in from TKMenuPopup, which shows a
// TKMenu and routes each item's measuring and drawing to the menu's owner window.
#include <QFont>
#include <QImage>
#include <QPainter>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "uikit/menus/TKMenu.h"
#include "uikit/menus/TKWndPlugIn.h"

class TKBmpMgr;

constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT WM_DRAWITEM = 0x002B;     // lParam: TKDRAWITEMSTRUCT*
constexpr UINT WM_MEASUREITEM = 0x002C;  // lParam: TKMEASUREITEMSTRUCT*
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_INITMENUPOPUP = 0x0117;  // wParam: TKMenu*, lParam: MAKELONG(index, system menu)
constexpr UINT WM_MENUSELECT = 0x011F;     // wParam: MAKEWPARAM(item, flags), lParam: TKMenu*
constexpr UINT WM_MENUCHAR = 0x0120;       // wParam: MAKEWPARAM(character, flags), lParam: TKMenu*

constexpr UINT ODT_MENU = 1;
constexpr UINT ODA_DRAWENTIRE = 0x1;
constexpr UINT ODS_SELECTED = 0x1;
constexpr UINT ODS_GRAYED = 0x2;
constexpr UINT ODS_DISABLED = 0x4;
constexpr UINT ODS_CHECKED = 0x8;
constexpr UINT ODS_DEFAULT = 0x20;

constexpr WORD MNC_IGNORE = 0;
constexpr WORD MNC_CLOSE = 1;
constexpr WORD MNC_EXECUTE = 2;
constexpr WORD MNC_SELECT = 3;

// The bitmap resource of the toolkit's check mark for menus.
constexpr UINT TKIDB_MENUCHECK = 20525;

struct TKMEASUREITEMSTRUCT {
  UINT CtlType = ODT_MENU;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemWidth = 0;
  UINT itemHeight = 0;
  void* itemData = nullptr;
};

struct TKDRAWITEMSTRUCT {
  UINT CtlType = ODT_MENU;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemAction = ODA_DRAWENTIRE;
  UINT itemState = 0;
  TKMenu* hwndItem = nullptr;  // the menu
  QPainter* hDC = nullptr;
  QRect rcItem;
  void* itemData = nullptr;
};

// The mnemonic of an item's text: the character after the first '&', lower-cased; 0 when none.
QChar TKMenuMnemonic(const QString& text);

// The answer to a typed character among items whose mnemonics are given (0 for an item that takes
// part in no lookup): none, the one match (execute), or several (select the first match after
// the highlighted item, wrapping).
struct TKMnemonicMatch {
  WORD command = MNC_IGNORE;  // MNC_IGNORE when nothing matches
  int pos = -1;
};
TKMnemonicMatch TKFindMnemonic(const std::vector<QChar>& mnemonics, int hilite, QChar key);

class TKBmpMenuItemInfo : public TKObject {
  TK_DECLARE_DYNAMIC(TKBmpMenuItemInfo)

 public:
  UINT m_nID = 0;
  QString m_strText;
  QChar m_cMnemonic;
};

class TKBmpMenuPlugIn : public TKWndPlugIn {
  TK_DECLARE_DYNAMIC(TKBmpMenuPlugIn)

 public:
  struct MenuRecord {
    TKMenu* menu = nullptr;
    std::vector<std::unique_ptr<TKBmpMenuItemInfo>> items;
  };

  explicit TKBmpMenuPlugIn(BOOL imagesOn = TRUE);
  ~TKBmpMenuPlugIn() override;

  virtual void PurgeMenus();
  virtual QFont GetNormalFont();
  virtual QFont GetBoldFont();
  virtual void DrawImageBox(const TKDRAWITEMSTRUCT* dis, QPainter& p, QRect& itemRect, const QImage* strip,
                            int index, int cx, int cy);

  void SetBmpMgr(TKBmpMgr* store);
  TKBmpMgr* GetBmpMgr() const { return m_pBmpMgr; }
  void ExcludeCommand(UINT id) { m_foreign[id] = id; }
  bool IsForeign(UINT id) const { return m_foreign.count(id) != 0; }
  void ConvertPopup(TKMenu* menu, UINT index, BOOL sysMenu);
  const MenuRecord* FindMenuRecord(const TKMenu* menu) const;
  // Whether `data` is one of this plug-in's item records.
  bool IsOwnRecord(const void* data) const;

  // The size an item of this text measures to (small image width + 30 more than the text, at
  // least the menu height and the small image height + 4 high).
  QSize MeasureText(const QString& text);
  // The application framework's radio-dot bitmap (a radio-style check) re-created by the plug-in.
  const QImage& RadioDotBitmap() const { return m_radioDot; }

 protected:
  LRESULT OnPlugInMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnMeasureItem(TKMEASUREITEMSTRUCT* mis);
  LRESULT OnDrawItem(TKDRAWITEMSTRUCT* dis);
  LRESULT OnMenuChar(QChar c, TKMenu* menu);
  void ReadColours();
  // Gives every converted item that still exists its text back and forgets the records.
  void RestoreMenus();

  std::map<const TKMenu*, std::unique_ptr<MenuRecord>> m_menus;
  std::map<UINT, UINT> m_foreign;
  BOOL m_bImagesOn;
  TKBmpMgr* m_pBmpMgr = nullptr;
  std::optional<QFont> m_normalFont, m_boldFont;
  QImage m_dither;  // made on first use
  QImage m_radioDot;
  COLORREF m_clrBtnFace = 0, m_clrBtnHilite = 0, m_clrBtnShadow = 0, m_clrHighlight = 0, m_clrMenu = 0,
           m_clrGrayText = 0, m_clrHighlightText = 0, m_clrMenuText = 0;
};
