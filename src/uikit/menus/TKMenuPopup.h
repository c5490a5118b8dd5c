#pragma once
// TKMenuPopup: shows a TKMenu as a Qt pop-up menu for an owner window. Before it opens, the owner
// gets WM_INITMENUPOPUP (its plug-in converts the items then); the actions are built from the
// model. Owner-drawn items are measured (WM_MEASUREITEM) and drawn (WM_DRAWITEM) by whoever
// answers those messages at the owner; a typed character goes to the owner as WM_MENUCHAR, whose
// answer executes or selects an item. Qt's own mnemonics play no part for owner-drawn items.
// Highlighting an item marks it in the model (MF_HILITE) and tells the owner (WM_MENUSELECT).
#include <QMenu>
#include <QPointer>

#include "uikit/menus/TKMenu.h"
#include "uikit/wnd/TKWnd.h"

// TrackPopup flags.
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RETURNCMD = 0x0100;

// Gives a plain pop-up menu the toolkit's raised edge.
void TKGivePopupEdge(QMenu* menu);

class TKMenuPopup : public QMenu {
  Q_OBJECT

 public:
  // `index`: the menu's position in its parent menu (for WM_INITMENUPOPUP).
  TKMenuPopup(TKMenu* menu, TKWnd* owner, int index = 0, BOOL sysMenu = FALSE, QWidget* parent = nullptr);
  ~TKMenuPopup() override;

  // Shows the menu at a screen point and waits for the choice. With TPM_RETURNCMD the chosen
  // command is answered (0 when none) and nothing is sent; else WM_COMMAND goes to the owner.
  static UINT TrackPopupMenu(TKMenu* menu, UINT flags, QPoint screen, TKWnd* owner);
  // The pop-up being shown by TrackPopupMenu, if any (for tests and for cancelling).
  static TKMenuPopup* Current();

  TKMenu* Menu() const { return m_menu; }
  TKWnd* Owner() const { return m_owner; }
  // Builds the actions from the model again.
  void Rebuild();
  // The command an action stands for (0 for none).
  UINT CommandOf(QAction* action) const;
  QAction* ActionAt(int pos) const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void OnAboutToShow();
  TKMenu* m_menu;
  QPointer<TKWnd> m_owner;
  int m_index;
  BOOL m_bSysMenu;
};
