#pragma once
// TKMenuBar: a customisable toolbar in place of a frame's window menu. Its buttons are text
// buttons made from the top-level items of the frame's menus (menus registered by ID); a press, an
// Alt+mnemonic or the Left and Right keys in an open pop-up ask the frame's menu plug-in to show
// the matching pop-up. Each menu has a mask bit, so that a frame can show the items of one menu
// at a time.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "uikit/menus/TKMenu.h"
#include "uikit/menus/TKMenuBarFeature.h"
#include "uikit/toolbars/TKCustomToolBar.h"

// Menus by ID, as a program's resources: each load gives a fresh copy.
void TKRegisterMenuResource(UINT id, std::function<std::unique_ptr<TKMenu>()> make);
void TKUnregisterMenuResource(UINT id);
std::unique_ptr<TKMenu> TKLoadMenuResource(UINT id);

constexpr UINT TKID_FIRST_MENUBUTTON = 0x80000001;
constexpr DWORD TKBBS_MENUBUTTON = 0x30000000;

class TKMenuBar;

// Tells the owner of `bar` that `button` opens its menu (TKBN_ACTIVATE) or that tracking ends
// (TKBN_DEACTIVATE), naming the command, the menu and the item position.
void TKSendMenuRequest(TKCustomToolBar* bar, TKBarButton* button, int code, UINT cmdId, UINT menuId, int pos);

// A menu-bar button: the text of a top-level menu item with its mnemonic.
class TKTextButton : public TKBarButton {
 public:
  static const TKButtonClass classTKTextButton;
  static TKBarButton* CreateObject();
  TKTextButton() { m_nKind = 3; }

  QString m_strText;
  UINT m_nMenuID = 0;
  int m_nPos = 0;
  QChar m_chMnemonic;  // lower case; null when none
  DWORD m_dwMask = 0;

  // Words: menu ID, item position, text index in the bar's texts, mask bit.
  void Init(TKCustomToolBar* bar, const DWORD* words) override;
  void RecalcSize() override;
  BOOL Press(int x, int y) override;
  void SendNotification(int code, int value1 = 0, int value2 = 0) override;
  const TKButtonClass* GetButtonClass() const override { return &classTKTextButton; }
  static QChar MnemonicOf(const QString& text);

 protected:
  void DrawButton(QPainter& p) override;
};

class TKMenuBar : public TKCustomToolBar, public TKMenuBarInterface {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKMenuBar)

 public:
  TKMenuBar();
  ~TKMenuBar() override;

  BOOL Create(QWidget* parent, const QString& title, DWORD style, DWORD exStyle, UINT id) override;

  // Parses the menus into button records (ended by an empty entry) with IDs from the first menu
  // button's on; fills the texts and the menu map. 0 when no menu had an item.
  int BuildMenuRecords(int count, const UINT* menuIds, std::vector<TKButtonTypeEntry>& table);
  // Without a manager: the bar keeps the records and takes the buttons at once.
  int SetMenuBarMenus(int count, const UINT* menuIds);

  virtual void SetMenuMask(DWORD mask, BOOL redraw);
  DWORD GetMenuMask() const { return m_dwMask; }
  DWORD MaskBitOf(UINT menuId) const;
  virtual void ResetMenuBar(BOOL noLayout);
  virtual int FindMnemonic(QChar key) const;
  void OpenSystemMenu();
  // An Alt+character: opens the menu of its mnemonic (Space the system menu); always taken.
  BOOL OnSysChar(QChar ch);
  QFont GetMenuFont() const { return m_menuFont; }
  const QString& TextAt(int index) const;
  UINT GetCurrentMenuID() const { return m_nCurrentMenu; }

  // What the frame's menu plug-in asks.
  TKCustomToolBar* GetBar() override { return this; }
  void OpenMenuAt(BOOL next) override;
  BOOL SelectMenu(UINT menuId) override;
  void LeavePressedState() override;
  BOOL FilterTrackingMouse(QPoint screen, BOOL press) override;

  void InsertButton(int index, UINT id, BOOL separator, BOOL noRecalc = FALSE) override;
  void SetBarStyle(DWORD style) override;
  // The menu font anew (after a settings change), the buttons sized to it and the frame laid out.
  void OnSettingChange();
  // The menu ID that SelectMenu tries when the window list's menu (20514) is not one of the bar's.
  virtual UINT FallbackMenuID() const;
  static constexpr UINT kWindowMenuID = 20514;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnPaint(QPainter& p, const QRect& clip) override;
  bool event(QEvent* e) override;
  // A floating menu bar's frame has no close box: the bar is never hidden that way.
  void DropCloseBox();
  BOOL m_bBecameFloating = FALSE;
  std::map<UINT, DWORD> m_menuMap;
  std::vector<QString> m_texts;
  std::vector<TKButtonTypeEntry> m_ownTable;
  QFont m_menuFont;
  DWORD m_dwMask = 0xFFFFFFFF;
  UINT m_nCurrentMenu = 0;
};
