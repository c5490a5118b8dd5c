#pragma once
// TKDropEdit: an edit field that can show a small push button with a picture inside its border, at
// the right (or left) edge, and that runs a drop action when the button is clicked or when F4 or
// Alt+Down is pressed. The button lives in the non-client area: the control takes its width off the
// client area, paints it and tracks the mouse on it (press, drag off and back, release). Without a
// picture there is no button, and the keys still run the drop action. The drop action tells the
// parent (WM_COMMAND with the control's id and code 0); derived controls replace it, as the
// currency edit does with its pop-up calculator.
#include <QImage>
#include <QPointer>

#include "uikit/wnd/TKWnd.h"

#include <QLineEdit>

class TKDropEdit : public TKWnd {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKDropEdit)

 public:
  TKDropEdit();
  ~TKDropEdit() override;

  // An ordinary edit field with the drop button. `rect` in the parent's client coordinates.
  virtual BOOL Create(DWORD style, const QRect& rect, QWidget* parent, UINT id);
  virtual BOOL CreateEx(DWORD exStyle, DWORD style, const QRect& rect, QWidget* parent, UINT id);
  virtual void OnDropButton();
  // Draws the button (face and picture) into `r`.
  virtual void DrawButton(QPainter& p, const QRect& r);
  // Whether the point is on the button: client coordinates when `clientCoordinates`, else screen.
  virtual BOOL HitTestButton(QPoint point, BOOL clientCoordinates);

  // The button's picture, in the classic toolbar colours (mapped to the current colours when it is
  // loaded and again when they change). A null image removes the button.
  void SetButtonBitmap(const QImage& picture);
  BOOL HasBitmap() const { return !m_bitmap.isNull(); }
  // Where the button stands, in the parent's client coordinates; empty without a picture.
  QRect GetButtonRect() const { return m_rcButton; }
  bool IsButtonPressed() const { return m_nFlags & kPressed; }
  bool IsButtonTracking() const { return m_nFlags & kTracking; }
  // The text field of an edit made by Create/CreateEx; null in controls that draw their own text.
  QLineEdit* GetEditField() const { return m_edit; }

 protected:
  static constexpr WORD kPressed = 0x1;
  static constexpr WORD kTracking = 0x2;
  static constexpr WORD kRightEdge = 0x4;

  // Creates the window; `textField` adds the ordinary text field that fills the client area.
  BOOL CreateControl(DWORD exStyle, DWORD style, const QRect& rect, QWidget* parent, UINT id,
                     bool textField);
  void InvalidateButton();
  QRect ButtonRectInWidget() const;
  // F4, or Down with Alt.
  static bool IsDropKey(const QKeyEvent* e);

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnNcCalcSize(QRect& rect) override;
  int OnNcHitTest(QPoint screen) override;
  bool OnNcLButtonDown(int hitTest, QPoint screen) override;
  void OnNcPaint(QPainter& p) override;
  void ClientRectChanged() override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

  QRect m_rcButton;        // in the parent's client coordinates, as the last frame calculation left it
  QImage m_bitmap;         // the picture in the current colours
  QImage m_bitmapSource;   // the picture as given, mapped again when the colours change
  WORD m_nFlags = kRightEdge;
  WORD m_nLeftGap = 1;
  WORD m_nRightGap = 1;

 private:
  void ApplyPalette();
  void EndTracking();
  QPointer<QLineEdit> m_edit;
};
