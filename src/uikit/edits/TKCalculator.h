#pragma once
// TKCalculator: a four-function calculator window (a display line over a grid of buttons) worked
// with the mouse or the keyboard; TKPopupCalculator: the same dropped under an edit control, which
// gets the result as its new text (WM_SETTEXT) when the pop-up closes with Enter, with equals (style
// bit 0x10) or by losing the focus. Escape closes it without a result.
//
// Calculator style bits (low word): 0x1 the calculator draws its own raised 2-pixel border, 0x2 an
// etched line across its top, 0x10 (pop-up) equals hands the result back and closes.
#include <QFont>
#include <QImage>
#include <memory>
#include <vector>

#include "uikit/edits/CalcEngine.h"
#include "uikit/wnd/TKWnd.h"

// One button of the calculator.
class TKCalcBtn {
 public:
  virtual ~TKCalcBtn() = default;
  virtual void Draw(QPainter& p);

  const QFont* m_font = nullptr;
  const QImage* m_bitmap = nullptr;
  COLORREF m_textColour = 0;
  QString m_caption;
  QString m_keys;      // lower-cased characters that press the button
  int m_extraKey = 0;  // a Qt key that presses it, 0 for none
  int m_cells = 1;     // width in cells
  QRect m_rect;
  int m_flags = 0;     // kBtnPressed, kBtnNewRow
  int m_op = 0;        // CalcEngine::Op
};

constexpr int kBtnPressed = 0x1;
constexpr int kBtnNewRow = 0x2;
constexpr DWORD kCalcOwnBorder = 0x1;
constexpr DWORD kCalcEtchedTop = 0x2;
constexpr DWORD kCalcCloseOnEquals = 0x10;

class TKCalculator : public TKWnd {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKCalculator)

 public:
  TKCalculator();
  ~TKCalculator() override;

  // Creates the calculator with its top-left corner at (x, y) (parent's client coordinates, or
  // the screen for WS_POPUP), sized to its buttons.
  virtual BOOL Create(DWORD exStyle, DWORD style, int x, int y, QWidget* parent, UINT id);
  // Resets and shows the value (kept through creation when set before it).
  void SetValue(double value);
  // The separator the calculator shows and reads; when set, it takes the place of the system's.
  // The pop-up of an edit uses the edit's, so that the edit reads the result as it was meant.
  void SetDecimalSeparator(const QString& separator);

  virtual void CreateButtons(QWidget* fontSource);
  virtual void CreateDisplayFont(QWidget* fontSource);
  virtual void HandleOp(int code);
  // The system's decimal separator (one character, "." when there is none), unless one was set.
  virtual void GetDecimalSeparator(QString& separator);
  virtual void Draw(QPainter& p);

  const CalcEngine& Engine() const { return m_engine; }
  QString GetDisplayText() const { return m_engine.DisplayText(); }
  QRect GetDisplayRect() const { return m_rcDisplay; }
  const std::vector<std::unique_ptr<TKCalcBtn>>& Buttons() const { return m_buttons; }
  QSize CellSize() const { return QSize(m_cellWidth, m_cellHeight); }

 protected:
  // Fonts, buttons, layout; the window size for the style (frame included).
  QSize Prepare(DWORD& exStyle, DWORD& style, QWidget* parent);
  QSize LayOut();
  void PressButton(TKCalcBtn& button);
  int ButtonAt(QPoint client) const;
  void MakeEnterBitmap();

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnNcCalcSize(QRect& rect) override;
  void OnNcPaint(QPainter& p) override;
  void OnPaint(QPainter& p, const QRect& clip) override;
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

  bool m_tracking = false;
  CalcEngine m_engine;
  QRect m_rcDisplay;
  QString m_separator;       // set by SetDecimalSeparator; empty: the system's
  bool m_fontsMade = false;
  QFont m_buttonFont;
  QFont m_displayFont;
  QImage m_enterBitmap;
  int m_cellWidth = 0;
  int m_cellHeight = 0;
  int m_topMargin = 1;
  int m_leftMargin = 4;
  int m_rowGap = 1;
  int m_colGap = 0;
  int m_pressedButton = -1;
  std::vector<std::unique_ptr<TKCalcBtn>> m_buttons;
};

class TKPopupCalculator : public TKCalculator {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKPopupCalculator)

 public:
  explicit TKPopupCalculator(BOOL autoDelete = FALSE);

  // Opens under `below` (the edit's window rectangle, screen coordinates): at its left below its
  // bottom, above it when the work area ends first, aligned to its right when the work area's right
  // edge is reached. Takes the focus. `owner` gets the result.
  virtual BOOL Create(DWORD style, const QRect& below, QWidget* owner);
  virtual void NotifyResult();
  void SetAutoDelete(BOOL autoDelete) { m_bAutoDelete = autoDelete; }
  void HandleOp(int code) override;

 protected:
  void PostNcDestroy() override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

  BOOL m_bAutoDelete;
};
