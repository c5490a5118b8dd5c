#pragma once
// TKWnd: the one small window base that every toolkit window derives from. It is a QWidget with
// the few things the toolkit's windows need from each other and that Qt does not give in this
// shape:
//
//  - messages: numbers with two word-sized arguments and a result, dispatched through
//    WindowProc. The message filter (a window's plug-in) gets the first look at each one and stops
//    it by answering "handled"; then the class's OnMessage; then DefWindowProc. SendMessage is a
//    direct call, PostMessage a queued event delivered in posting order (dropped when the window
//    is deleted first). Registered messages get one number per name for the whole process.
//    Input, focus and painting stay Qt events (the filter sees those too, through FilterEvent);
//    the base itself sends only WM_MOVE, WM_SIZE, WM_ENABLE, WM_TIMER, WM_DESTROY,
//    WM_CAPTURECHANGED, WM_CANCELMODE and (on a colour change) WM_SYSCOLORCHANGE.
//  - ids, an owner distinct from the Qt parent, and the style words the toolkit keeps.
//  - a non-client area: OnNcCalcSize shrinks the client rectangle (borders by style, a drop button,
//    ...), OnNcHitTest and OnNcLButtonDown see presses outside it, OnNcPaint draws it.
//  - painting: OnPaint draws the client area into a memory image of the client size, which is
//    then copied to the screen (straight painting when no image can be had).
//  - mouse capture: while a window holds it, every press, move and release of the application goes
//    to that window in its own coordinates, whatever lies under the pointer.
//  - an idle step: delayed layouts (DelayRecalcLayout) and the command-update pass
//    (WM_IDLEUPDATECMDUI to every visible toolkit window), run once the queued events are done.
//  - timers as WM_TIMER, and runtime class names with which saved windows are created again.
//
// Drags and tracking are state machines driven by these events; nothing runs a nested event loop.
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <map>
#include <vector>

#include "uikit/wnd/TKTypes.h"

class TKObject;

// A class descriptor: name, base and (for creatable classes) a factory. Descriptors register
// themselves by name when the program starts.
struct TKRuntimeClass {
  TKRuntimeClass(const char* name, const TKRuntimeClass* base, TKObject* (*create)());
  const char* m_lpszClassName;
  const TKRuntimeClass* m_pBaseClass;
  TKObject* (*m_pfnCreateObject)();

  TKObject* CreateObject() const;  // null when the class is not creatable
  bool IsDerivedFrom(const TKRuntimeClass* base) const;
  static const TKRuntimeClass* FromName(const char* name);  // null when unknown
};

class TKObject {
 public:
  virtual ~TKObject() = default;
  virtual const TKRuntimeClass* GetRuntimeClass() const;
  bool IsKindOf(const TKRuntimeClass* cls) const;
  static const TKRuntimeClass classTKObject;
};

#define TK_RUNTIME_CLASS(cls) (&cls::class##cls)
#define TK_DECLARE_DYNAMIC(cls)                                    \
 public:                                                           \
  static const TKRuntimeClass class##cls;                          \
  const TKRuntimeClass* GetRuntimeClass() const override;
#define TK_DECLARE_DYNCREATE(cls) \
  TK_DECLARE_DYNAMIC(cls)         \
  static TKObject* CreateObject();
#define TK_IMPLEMENT_DYNAMIC(cls, base)                                            \
  const TKRuntimeClass cls::class##cls(#cls, TK_RUNTIME_CLASS(base), nullptr);      \
  const TKRuntimeClass* cls::GetRuntimeClass() const { return &cls::class##cls; }
#define TK_IMPLEMENT_DYNCREATE(cls, base)                                              \
  TKObject* cls::CreateObject() { return new cls; }                                   \
  const TKRuntimeClass cls::class##cls(#cls, TK_RUNTIME_CLASS(base), &cls::CreateObject); \
  const TKRuntimeClass* cls::GetRuntimeClass() const { return &cls::class##cls; }

// One number per name for the process, from kFirstRegisteredMessage up; 0 for an empty name.
UINT TKRegisterWindowMessage(const char* name);

class TKWnd;

// The first look at a window's messages and events (a window's plug-in). Answering true means
// handled: the window does nothing further with it and `result` is the answer.
class TKMessageFilter {
 public:
  virtual ~TKMessageFilter() = default;
  virtual bool FilterMessage(TKWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam,
                             LRESULT& result) = 0;
  virtual bool FilterEvent(TKWnd* wnd, QEvent* event) { return false; }
};

class TKWnd : public QWidget, public TKObject {
  Q_OBJECT
  TK_DECLARE_DYNAMIC(TKWnd)

 public:
  explicit TKWnd(QWidget* parent = nullptr);
  ~TKWnd() override;

  // Creation. `rect` is in the parent's client coordinates (screen coordinates for WS_POPUP, whose
  // `parent` becomes the owner). WS_VISIBLE shows the window, WS_DISABLED disables it.
  BOOL CreateEx(DWORD exStyle, DWORD style, const QRect& rect, QWidget* parent, UINT id);
  // Sends WM_DESTROY, hides the window and calls PostNcDestroy; a second call while the first
  // runs (a focus change it causes, say) does nothing and answers FALSE.
  BOOL DestroyWindow();
  bool IsWindow() const { return m_created; }
  bool IsDestroying() const { return m_destroying; }

  // Messages.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  void PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // The same for any widget: 0 / nothing when it is not a toolkit window.
  static LRESULT SendMessage(QWidget* target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  static void PostMessage(QWidget* target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // A command, its update step or a help request routed through this window: the filter and the
  // class's handler only, no default handling. TRUE when one of them took it (`result`: its answer).
  virtual BOOL OnCmdMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  void SetMessageFilter(TKMessageFilter* filter) { m_filter = filter; }
  TKMessageFilter* GetMessageFilter() const { return m_filter; }

  // WM_COMMAND to the parent with the id in the low word and `code` in the high word; the
  // commandNotified signal carries the same to parents that are not toolkit windows.
  void NotifyParent(WORD code);

  // Text, through WM_SETTEXT and WM_GETTEXT.
  BOOL SetWindowText(const QString& text);
  QString GetWindowText();

  // Ids, owner and styles.
  UINT GetDlgCtrlID() const { return m_id; }
  void SetDlgCtrlID(UINT id) { m_id = id; }
  TKWnd* GetDlgItem(UINT id) const;
  QWidget* GetOwner() const;  // the owner when one is set, else the parent
  void SetOwner(QWidget* owner) { m_owner = owner; }
  DWORD GetStyle() const { return m_style; }
  DWORD GetExStyle() const { return m_exStyle; }
  void ModifyStyle(DWORD remove, DWORD add) { m_style = (m_style & ~remove) | add; }
  void ModifyStyleEx(DWORD remove, DWORD add) { m_exStyle = (m_exStyle & ~remove) | add; }

  // Non-client area. The client rectangle in widget coordinates; client coordinates start at its
  // top-left corner.
  QRect ClientRectInWidget() const { return m_client; }
  QRect GetClientRect() const { return QRect(QPoint(0, 0), m_client.size()); }
  QPoint ClientToScreen(QPoint client) const;
  QPoint ScreenToClient(QPoint screen) const;
  QPoint WidgetToClient(QPointF widgetPos) const;
  QRect GetWindowRect() const;  // in screen coordinates
  // The window rectangle in the parent's client coordinates (screen coordinates at the top), and
  // conversions between the screen and those coordinates.
  QRect WindowRectInParent() const;
  QPoint ScreenToParentClient(QPoint screen) const;
  QPoint ParentClientToScreen(QPoint point) const;
  // Runs OnNcCalcSize again and repaints the frame (after a style or layout change).
  void RecalcFrame();
  // Repaints part of the client area (client coordinates; null for all of it).
  void InvalidateClient(const QRect& rect = QRect());
  // Where `widget`'s client coordinates start inside it (the non-client offset of a toolkit
  // window, 0 for any other widget).
  static QPoint ClientOffsetOf(const QWidget* widget);

  // Mouse capture.
  void SetCapture();
  static void ReleaseCapture();
  static TKWnd* GetCapture();
  static void CancelMode();  // WM_CANCELMODE to the capturing window, if any

  // Timers: WM_TIMER with the id every `elapse` milliseconds until KillTimer.
  UINT SetTimer(UINT id, UINT elapse);
  BOOL KillTimer(UINT id);

  // Idle step.
  void DelayRecalcLayout();
  bool IsLayoutPending() const { return m_layoutPending; }
  virtual void RecalcLayout() {}
  static void RequestIdle();  // run the idle step once the queued events are done
  static void RunIdle();      // the idle step itself, now

  // Every live toolkit window, in creation order.
  static std::vector<TKWnd*> AllWindows();

 signals:
  void commandNotified(UINT id, UINT code);

 protected:
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    return false;
  }
  virtual void PostNcDestroy() {}
  // `rect`: the proposed client rectangle, on entry the window rectangle, in the parent's client
  // coordinates (screen coordinates for a top-level window). The base takes off the borders of the
  // style: 1 for WS_BORDER or WS_EX_STATICEDGE, 2 for WS_EX_CLIENTEDGE.
  virtual void OnNcCalcSize(QRect& rect);
  // HTCLIENT in the client area, HTBORDER on the style's border, HTNOWHERE elsewhere.
  virtual int OnNcHitTest(QPoint screen);
  // A left press outside the client area; true when taken.
  virtual bool OnNcLButtonDown(int hitTest, QPoint screen) { return false; }
  // `p` paints in widget coordinates; the base draws the borders of the style.
  virtual void OnNcPaint(QPainter& p);
  // `p` paints in client coordinates (into the memory image); `clip` is the part to redraw.
  virtual void OnPaint(QPainter& p, const QRect& clip) {}
  // After every client rectangle change (child controls follow it here).
  virtual void ClientRectChanged() {}
  // The frame's width on each side, by style.
  int BorderWidth() const;

  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void changeEvent(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void ApplyNcCalcSize();
  UINT m_id = 0;
  DWORD m_style = 0;
  DWORD m_exStyle = 0;
  QPointer<QWidget> m_owner;
  TKMessageFilter* m_filter = nullptr;
  QRect m_client;
  bool m_created = false;
  bool m_destroying = false;
  bool m_layoutPending = false;
  QString m_text;
  std::map<UINT, int> m_timers;  // our id -> Qt's id
  std::uint64_t m_serial;        // creation order
};

// A batch of position changes that takes effect at once: nothing moves until End, and then every
// window moves before anything repaints.
class TKDeferWindowPos {
 public:
  void DeferWindowPos(QWidget* widget, const QRect& rect);
  BOOL EndDeferWindowPos();
  size_t Count() const { return m_moves.size(); }

 private:
  std::vector<std::pair<QPointer<QWidget>, QRect>> m_moves;
};
