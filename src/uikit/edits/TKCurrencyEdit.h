#pragma once
// TKCurrencyEdit: the single-line money field of the console's dialogs. It is not a line edit: it
// keeps the amount as a magnitude and a sign, draws its own text, caret and selection, and handles
// typing, clipboard, undo and the keyboard itself. The text on screen is always the formatted
// amount; every edit builds a candidate text, reads it with the format and, when it reads, takes
// the amount and shows it formatted again. A candidate that does not read is refused: the old
// text and amount stay. F4 or Alt+Down (and the drop button, when it has a picture) open the
// pop-up calculator, whose result comes back as a new text.
//
// A dialog lays out an ordinary QLineEdit and replaces it with ReplaceDialogItem, which keeps the
// item's id, place among its siblings (drawing and tab order), font, alignment and read-only
// state. Dialog items carry their id in the Qt property kDlgCtrlIdProperty (toolkit windows also
// answer it through GetDlgCtrlID).
#include <QFont>
#include <QMenu>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include "uikit/edits/CurrencyFormat.h"
#include "uikit/edits/TKCalculator.h"
#include "uikit/edits/TKDropEdit.h"

class TKCurrencyEdit : public TKDropEdit {
  Q_OBJECT

 public:
  // The Qt property in which a dialog item keeps its control id.
  static constexpr const char* kDlgCtrlIdProperty = "dlgCtrlId";

  // Messages of an edit control. WM_SETFONT's wParam is a const QFont* (null: the widget's own
  // font); WM_GETFONT answers the font set so, or 0. The mouse message carries the client point
  // in lParam (x low word, y high word).
  static constexpr UINT WM_SETFONT = 0x0030;
  static constexpr UINT WM_GETFONT = 0x0031;
  static constexpr UINT WM_RBUTTONUP = 0x0205;
  static constexpr UINT WM_CUT = 0x0300;
  static constexpr UINT WM_COPY = 0x0301;
  static constexpr UINT WM_PASTE = 0x0302;
  static constexpr UINT WM_UNDO = 0x0304;
  static constexpr UINT EM_GETSEL = 0x00B0;  // wParam, lParam: int* or null
  static constexpr UINT EM_SETSEL = 0x00B1;
  static constexpr UINT EM_CANUNDO = 0x00C6;
  static constexpr UINT EM_UNDO = 0x00C7;
  static constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
  static constexpr UINT EM_SETREADONLY = 0x00CF;
  static constexpr UINT EM_SETMARGINS = 0x00D3;
  static constexpr WPARAM EC_LEFTMARGIN = 0x1;
  static constexpr WPARAM EC_RIGHTMARGIN = 0x2;
  static constexpr WPARAM EC_USEFONTINFO = 0xFFFF;

  // Edit styles (low word).
  static constexpr DWORD ES_CENTER = 0x0001;
  static constexpr DWORD ES_RIGHT = 0x0002;
  static constexpr DWORD ES_AUTOHSCROLL = 0x0080;

  // Notifications to the parent (WM_COMMAND high word).
  static constexpr WORD EN_SETFOCUS = 0x0100;
  static constexpr WORD EN_KILLFOCUS = 0x0200;
  static constexpr WORD EN_CHANGE = 0x0300;
  static constexpr WORD EN_UPDATE = 0x0400;

  // Edit commands (WM_COMMAND low word), as the context menu sends them.
  static constexpr UINT ID_EDIT_CLEAR = 0xE120;
  static constexpr UINT ID_EDIT_COPY = 0xE122;
  static constexpr UINT ID_EDIT_CUT = 0xE123;
  static constexpr UINT ID_EDIT_PASTE = 0xE125;
  static constexpr UINT ID_EDIT_SELECT_ALL = 0xE12A;
  static constexpr UINT ID_EDIT_UNDO = 0xE12B;

  // The calculator's style: a pop-up, shown, closing on equals with the result.
  static constexpr DWORD kCalculatorStyle = 0x90000010;

  TKCurrencyEdit();
  ~TKCurrencyEdit() override;

  // Puts this control in place of the QLineEdit with control id `id` among `parent`'s children.
  // FALSE when there is no such item or it is not a line edit.
  BOOL ReplaceDialogItem(QWidget* parent, UINT id);
  // Finds the child of `parent` whose control id is `id` (the property, or a toolkit window's id).
  static QWidget* FindDialogItem(QWidget* parent, UINT id);

  // Installs a copy of `format` (nothing happens when it does not differ) and shows the amount
  // with it, rounded to its digits.
  void SetFormat(const CurrencyFormat& format);
  const CurrencyFormat& GetFormat() const { return *m_pFormat; }
  // Sets the amount; in a window it is rounded to what the text shows. Nothing happens when
  // neither magnitude nor sign changes, or for a value that is not a number.
  void SetValue(double value, BOOL redraw = TRUE);
  void GetValue(double& value) const;
  void SetReadOnly(BOOL readOnly);
  BOOL IsReadOnly() const { return (GetStyle() & ES_READONLY) != 0; }

  // State for callers and tests.
  QString GetText() const { return QString::fromStdU32String(m_Text); }
  int GetCaretPos() const { return m_nCaret; }
  bool IsOverwriteMode() const { return m_bOverwrite; }
  bool IsNegative() const { return m_bNegative; }
  // The pop-up calculator while it is open, else null.
  TKPopupCalculator* GetCalculator() const { return m_pCalculator; }
  // The context menu while it is shown, else null.
  QMenu* GetContextMenu() const { return m_pContextMenu; }
  // Where the character boundary `index` lies, in client coordinates (the caret's x there).
  int CharPosX(int index) const;
  int TextTop() const;

  void OnDropButton() override;
  BOOL HitTestButton(QPoint point, BOOL clientCoordinates) override;

  virtual void FilterPasteText(std::u32string& text);
  virtual QMenu* CreateContextMenu();
  virtual void DestroyContextMenu(QMenu* menu);
  virtual void Backspace();
  virtual void DeleteChar();
  virtual void InsertText(const std::u32string& text);
  virtual void PaintBackground(QPainter& p);
  // Remembers `text` (null: the current text) and `caret` (-1: the current one) with the current
  // selection as the state that undo goes back to.
  virtual void SaveUndoState(const std::u32string* text, int caret);
  virtual void CreateEditCaret();
  virtual void DestroyEditCaret();
  virtual void DrawDecimalLine(QPainter& p, int x);
  virtual void ToggleSign();
  virtual void ToggleInsertMode();
  virtual void ShowCalculator();

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnPaint(QPainter& p, const QRect& clip) override;
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  // Text and value.
  LRESULT OnSetText(const std::u32string& text);
  // Stores the amount and, in a window, shows it and takes the shown (rounded) amount back.
  void ApplyValue(double magnitude, bool negative, bool redraw);
  // Sets the text without reading it.
  void WriteOwnText(const std::u32string& text);
  // Sets the text through reading it, with painting held; true when it was taken.
  bool WriteParsedText(const std::u32string& text);
  // After a user edit: undo state, notifications.
  void TextChangedByUser(const std::u32string& before, int caretBefore);
  std::u32string Formatted() const;
  QFont CurrentFont() const;

  // Selection and caret.
  bool HasSelection() const { return m_nSelStart != -1 && m_nSelStart != m_nSelEnd; }
  void NormalisedSelection(int& start, int& end) const;
  // Whether the selection takes in the whole number run of the text (and whether it takes more).
  bool SelectionCoversNumber(bool* extendsBeyond = nullptr) const;
  BOOL SetSel(int start, int end);
  void ClearSelection() { m_nSelStart = -1, m_nSelEnd = 0; }
  void SetCaret(int pos, bool extendSelection);
  void KeepCaretInNumber();
  // Caret for an amount of 0: at the decimal separator (past it when `afterSeparatorForNoIntegers`
  // and the integer positions are 0), else one past the last digit.
  int ZeroCaret(bool afterSeparatorForNoIntegers) const;
  int CharFromPoint(int x) const;
  int TextLeft() const;
  void RestartCaretBlink();
  void Invalidate();

  // Clipboard and commands.
  void Copy();
  void Cut();
  void Paste();
  void Undo();
  void ClearCommand();
  void SelectAll();
  void ShowContextMenuAt(QPoint client);
  bool ClipboardTextParses() const;

  bool m_bNegative = false;
  bool m_bCanUndo = false;
  bool m_bParseSetText = true;
  bool m_bRepaint = true;
  bool m_bMouseSelecting = false;
  bool m_bOverwrite = false;
  std::u32string m_UndoText;
  int m_nUndoCaret = -1;
  int m_nUndoSelStart = -1;
  int m_nUndoSelEnd = 0;
  double m_Value = 0.0;
  std::unique_ptr<CurrencyFormat> m_pFormat;
  std::optional<QFont> m_Font;
  int m_nCaret = 0;
  int m_nSelStart = -1;
  int m_nSelEnd = 0;
  int m_nRightMargin = 0;
  int m_nLeftMargin = 0;

  std::u32string m_Text;
  bool m_bOwnCandidate = false;  // the text being set is this control's own edit
  bool m_bShiftHeld = false;  // during a key: a caret move extends the selection
  bool m_bCaretCreated = false;
  bool m_bCaretOn = false;
  QPointer<QMenu> m_pContextMenu;
  QPointer<TKPopupCalculator> m_pCalculator;
};
