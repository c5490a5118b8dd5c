#pragma once
// TKMenuBarFeature: the menu plug-in of a frame that has a menu bar. Besides the bitmap menus of
// TKBmpMenuPlugIn it tracks the menu bar's pop-ups: the bar asks for a menu with a notification
// (open, or cancel the tracking); the feature gets the pop-up from the frame ("WM_TKGETMENU" with
// the menu ID and position; ID 0 and position -1 for the frame's system menu) and shows it under
// the bar's button. A request that comes while a pop-up is up is kept (one at most, the newest),
// the shown pop-up is cancelled and the kept request is then served. Left and right arrow keys in
// a pop-up prod the bar to open the neighbouring menu, unless the pop-up moved its selection
// (into or out of a sub-menu) before the prod was handled.
#include <QPoint>
#include <QRect>
#include <optional>

#include "uikit/menus/TKBmpMenuPlugIn.h"
#include "uikit/toolbars/TKBarButton.h"

class TKCustomToolBar;

// Codes of the menu bar's requests (WM_NOTIFY to the frame).
constexpr int TKMBN_OPENMENU = -2120;
constexpr int TKMBN_CANCELTRACKING = -2121;
constexpr UINT HTSYSMENU = 3;

// A menu bar's request: the button's command ID and index, the menu and the item position
// (0 and -1 for the system menu); a kept copy is marked as such.
struct TKNMMENUREQUEST {
  TKNMHDR hdr;
  UINT cmdId = 0;
  int index = -1;
  UINT menuId = 0;
  int pos = -1;
  BOOL storedCopy = FALSE;
};

// What the feature asks of the frame's menu bar; the menu bar implements it.
class TKMenuBarInterface {
 public:
  virtual ~TKMenuBarInterface() = default;
  virtual TKCustomToolBar* GetBar() = 0;
  // Opens the menu beside the current one (FALSE left, TRUE right), wrapping to the system menu.
  virtual void OpenMenuAt(BOOL next) = 0;
  virtual BOOL SelectMenu(UINT menuId) = 0;
  // The tracking ended: the bar's button leaves its pressed state.
  virtual void LeavePressedState() = 0;
  // While a pop-up is up, a mouse move or press over the bar; TRUE when the bar took it.
  virtual BOOL FilterTrackingMouse(QPoint screen, BOOL press) { return FALSE; }
};

class TKMenuBarFeature : public TKBmpMenuPlugIn {
  TK_DECLARE_DYNAMIC(TKMenuBarFeature)

 public:
  TKMenuBarFeature();
  ~TKMenuBarFeature() override;

  void SetMenuBar(TKMenuBarInterface* bar) { m_pMenuBar = bar; }
  TKMenuBarInterface* GetMenuBar() const { return m_pMenuBar; }

  // Posts "WM_TK_MENUPROD" to the frame for the neighbouring menu.
  virtual void Prod(BOOL next);
  // Cancels the shown pop-up (WM_CANCELMODE to the frame) while a bar is tracked.
  virtual void CancelTracking();
  virtual void SelectMenu(UINT menuId);
  virtual BOOL OnSysMenuClick(QPoint screen, BOOL doubleClick);
  virtual void TrackPopup(TKCustomToolBar* bar, TKMenu* menu, const TKNMMENUREQUEST& request);
  virtual void TrackSystemMenu(TKMenu* menu);
  virtual LRESULT OnTrackNotify(const TKNMMENUREQUEST* request);
  // The screen rectangle of the frame's system-menu box.
  QRect SystemMenuBox() const;

  // Process-wide tracking state (one menu bar pop-up at a time).
  static bool IsTracking();
  BOOL IsKeyboardOpen() const { return m_bKeyboard; }
  // The next pop-up opens from the keyboard: its first item is selected.
  void SetKeyboardOpen(BOOL on) { m_bKeyboard = on; }
  BOOL IsProdCancelled() const { return m_bProdCancelled; }

  static UINT MenuProdMessage();  // "WM_TK_MENUPROD"
  static UINT GetMenuMessage();   // "WM_TKGETMENU": wParam menu ID, lParam position; answers TKMenu*

 protected:
  LRESULT OnPlugInMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  TKMenu* MenuFor(const TKNMMENUREQUEST& request, bool* system);
  // The bar whose button asked for the menu (the menu bar when the request names none).
  TKCustomToolBar* RequestingBar(const TKNMMENUREQUEST& request) const;
  bool IsMenuBar(const TKCustomToolBar* bar) const;
  // Whether the pop-up shown now belongs to the menu bar.
  bool TracksMenuBar() const;
  void SetHook(bool on);

  TKMenuBarInterface* m_pMenuBar = nullptr;
  BOOL m_bKeyboard = FALSE;
  BOOL m_bProdCancelled = FALSE;
  BOOL m_nProdNext = FALSE;

 private:
  class Hook;
  friend class Hook;
  bool HookEvent(QObject* target, QEvent* event);
};
