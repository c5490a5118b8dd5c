#pragma once
// TKSplitButton: a toolbar button in two parts, the button itself and a 15-pixel drop arrow
// beside it that shows the image of its own command and fires its own command (or sends the
// drop-down notification). Docked on a side of the frame the arrow goes and the button is a
// plain one.
#include "uikit/toolbars/TKBarButton.h"

class TKSplitButton : public TKBarButton {
 public:
  static const TKButtonClass classTKSplitButton;
  static TKBarButton* CreateObject();

  BOOL m_bTwoPart = TRUE;
  UINT m_nArrowImageCmd = 0;
  int m_iArrowImage = -1;
  UINT m_nArrowCmd = 0;

  void SetOrientation(DWORD orientation) override;
  void Init(TKCustomToolBar* bar, const DWORD* words) override;
  BOOL Press(int x, int y) override;
  void Track(int x, int y) override;
  UINT CommandOnRelease(int x, int y) override;
  // The arrow part is its own command's tool.
  UINT ToolHitTest(QPoint point, QRect* rect) const override;
  void RecalcSize() override;
  const TKButtonClass* GetButtonClass() const override { return &classTKSplitButton; }

  QRect MainRect() const;   // bar client coordinates
  QRect ArrowRect() const;

 protected:
  void DrawButton(QPainter& p) override;
};
