#pragma once
// TKMDIMenuBar: the menu bar of an MDI frame. While a child is maximised it carries that child's
// icon as its first button (a press opens the child's system menu) and, at the far end, the
// child's minimise, restore and close boxes; the frame adds and removes them as children are
// maximised, restored or closed.
#include <QPointer>

#include "uikit/frame/TKMenuBar.h"

class TKMDIChildWnd;

// The maximised child's icon (button kind 4, 16 x 16).
class TKMDIChildIconButton : public TKBarButton {
 public:
  static const TKButtonClass classTKMDIChildIconButton;
  static TKBarButton* CreateObject();
  TKMDIChildIconButton();
  QPointer<TKMDIChildWnd> m_pChild;
  void RecalcSize() override;
  BOOL CanDrag() const override { return FALSE; }
  BOOL Press(int x, int y) override;
  // Activated as the bar's window button: asks the frame's menu plug-in for the system menu.
  void SendNotification(int code, int value1 = 0, int value2 = 0) override;
  const TKButtonClass* GetButtonClass() const override { return &classTKMDIChildIconButton; }

 protected:
  void DrawButton(QPainter& p) override;
};

// The maximised child's caption boxes (button kind 5: a stretched bar puts it at its far end).
class TKMDIChildControlButton : public TKBarButton {
 public:
  static const TKButtonClass classTKMDIChildControlButton;
  static TKBarButton* CreateObject();
  TKMDIChildControlButton();
  enum Box { kNone = -1, kMinimize = 0, kRestore = 1, kClose = 2 };
  // The maximised child's window style: without WS_SYSMENU nothing is drawn or hit; without
  // WS_MINIMIZEBOX minimise and restore are inactive.
  DWORD m_dwChildStyle = 0x000B0000;
  QPointer<TKMDIChildWnd> m_pChild;
  int m_nPressedBox = kNone;
  bool m_bPushed = false;

  static QSize BoxSize();
  // The box under a point of the bar's client area; kNone when none can be hit.
  int BoxAt(int x, int y) const;
  QRect BoxRect(int box) const;  // in the bar's client coordinates
  static UINT CommandOf(int box);
  void RecalcSize() override;
  BOOL CanDrag() const override { return FALSE; }
  BOOL Press(int x, int y) override;
  void Track(int x, int y) override;
  void Release() override;
  UINT CommandOnRelease(int x, int y) override;
  const TKButtonClass* GetButtonClass() const override { return &classTKMDIChildControlButton; }

 protected:
  void DrawButton(QPainter& p) override;
};

class TKMDIMenuBar : public TKMenuBar {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKMDIMenuBar)

 public:
  TKMDIMenuBar();
  ~TKMDIMenuBar() override;

  // Shows the buttons of `maximised` (none when null); TRUE when the bar's buttons changed.
  virtual BOOL UpdateChildButtons(TKMDIChildWnd* maximised);
  TKMDIChildIconButton* GetChildIconButton() const;
  TKMDIChildControlButton* GetChildControlButton() const;
  void ResetMenuBar(BOOL noLayout) override;
  // The saved form leaves the child's buttons out: they belong to the maximised child.
  void GetBarInfoEx(TKControlBarInfoEx* info) override;

 protected:
  void RemoveChildButtons();
  void AddChildButtons(TKMDIChildWnd* child);
  QPointer<TKMDIChildWnd> m_pChild;
};
