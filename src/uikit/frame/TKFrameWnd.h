#pragma once
// TKFrameWnd: the toolkit's top-level frame. It holds the frame's menu (by ID), its menu bar and
// toolbar manager, answers the menu bar's pop-up queries ("WM_TKGETMENU", also for menus of other
// IDs) and refuses to close while its bars are being customized.
#include <QCloseEvent>
#include <map>
#include <memory>

#include "uikit/bars/TKDockBar.h"
#include "uikit/frame/TKMenuBar.h"

class TKToolBarManager;

class TKFrameWnd : public TKFrameBase {
  Q_OBJECT
  TK_DECLARE_DYNAMIC(TKFrameWnd)

 public:
  TKFrameWnd();
  ~TKFrameWnd() override;

  // The window with the title and the menu of `menuId`; FALSE when the window cannot be made.
  virtual BOOL LoadFrame(UINT menuId, const QString& title, const QRect& rect = QRect(40, 40, 640, 480));
  TKMenu* GetMenu() const { return m_menu.get(); }
  UINT GetMenuID() const { return m_nMenuID; }
  TKMenu* GetSystemMenu() const { return m_sysMenu.get(); }

  // The manager and menu bar are the frame's; the manager makes the menu bar's window.
  void SetToolBarManager(std::unique_ptr<TKToolBarManager> manager);
  TKToolBarManager* GetToolBarManager() const { return m_manager.get(); }
  TKControlBarManager* GetControlBarManager() const override;
  void SetMenuBar(TKMenuBar* bar);
  TKMenuBar* GetMenuBar() const { return m_pMenuBar; }

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void closeEvent(QCloseEvent* e) override;
  TKMenu* PopupFor(UINT menuId, int pos);

  std::unique_ptr<TKMenu> m_menu;
  UINT m_nMenuID = 0;
  std::unique_ptr<TKMenu> m_sysMenu;
  std::map<UINT, std::unique_ptr<TKMenu>> m_foreign;  // menus of other IDs asked for
  std::unique_ptr<TKToolBarManager> m_manager;
  TKMenuBar* m_pMenuBar = nullptr;  // the frame's until its window is made, then its child's
  QPointer<TKMenuBar> m_menuBarAlive;
};
