/*
 * Gives Qt widgets a message-driven window model: a frame around a client area, numbered messages,
 * mouse capture, timers by id and an idle step. Qt events arrive in the overridden handlers, which
 * turn many of them into messages; a message passes the filter, then the class's handlers, then
 * the default handling. Client coordinates start at the top left of `m_client`, which
 * ApplyNcCalcSize derives from the window rectangle, so positions are shifted by that offset on
 * the way in and out. The window list, the capture and the idle flag are shared by all windows.
 * Handlers may destroy windows, so loops that send messages here hold guarded pointers.
 */
#include "uikit/wnd/TKWnd.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWindow>
#include <algorithm>
#include <mutex>
#include <string>

#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

// ---- runtime classes ----

namespace {
// A function-local static exists as soon as it is first asked for, so class objects initialised
// before main can register themselves in any order.
std::map<std::string, const TKRuntimeClass*>& ClassRegistry() {
  static std::map<std::string, const TKRuntimeClass*> registry;
  return registry;
}
}  // namespace

TKRuntimeClass::TKRuntimeClass(const char* name, const TKRuntimeClass* base, TKObject* (*create)())
    : m_lpszClassName(name), m_pBaseClass(base), m_pfnCreateObject(create) {
  // The name is the key, so a second class registered under the same name replaces the first in
  // FromName.
  ClassRegistry()[name] = this;
}

TKObject* TKRuntimeClass::CreateObject() const {
  return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

bool TKRuntimeClass::IsDerivedFrom(const TKRuntimeClass* base) const {
  // The walk starts at the class itself, so a class counts as derived from itself. It ends at the
  // root, whose base is null.
  for (const TKRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return true;
  return false;
}

const TKRuntimeClass* TKRuntimeClass::FromName(const char* name) {
  if (!name) return nullptr;
  auto it = ClassRegistry().find(name);
  return it == ClassRegistry().end() ? nullptr : it->second;
}

const TKRuntimeClass TKObject::classTKObject("TKObject", nullptr, nullptr);
const TKRuntimeClass* TKObject::GetRuntimeClass() const { return &classTKObject; }
bool TKObject::IsKindOf(const TKRuntimeClass* cls) const {
  return GetRuntimeClass()->IsDerivedFrom(cls);
}

TK_IMPLEMENT_DYNAMIC(TKWnd, TKObject)

// ---- registered messages ----

UINT TKRegisterWindowMessage(const char* name) {
  // Zero means no message. A new name gets the base plus the count of names so far: the first gets
  // 0xC000, the second 0xC001. A known name keeps its number, because try_emplace leaves an
  // existing entry alone.
  if (!name || !*name) return 0;
  static std::mutex lock;
  static std::map<std::string, UINT> numbers;
  std::lock_guard<std::mutex> hold(lock);
  auto [it, added] = numbers.try_emplace(name, kFirstRegisteredMessage + UINT(numbers.size()));
  return it->second;
}

// ---- process-wide window state (user-interface thread only) ----

namespace {

// Carries a posted message through Qt's queue until TKWnd::event unpacks it. The parameters travel
// as plain numbers, so a pointer in lParam must still be valid on delivery.
struct MessageEvent : QEvent {
  static QEvent::Type Kind() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
  }
  MessageEvent(UINT m, WPARAM w, LPARAM l) : QEvent(Kind()), message(m), wParam(w), lParam(l) {}
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

std::vector<TKWnd*> g_windows;
std::uint64_t g_nextSerial = 0;
// The capturing window, cleared by itself if that window is deleted. The flag below it holds the
// mouse tracking that this window had before the capture, to be put back afterwards.
QPointer<TKWnd> g_capture;
bool g_captureHadTracking = false;
// True while an idle event waits in the queue, so many requests lead to one step.
bool g_idleRequested = false;

// Sends every mouse event of the application to the capturing window while there is one. It sits
// on the application so that presses, moves and releases meant for any window (or for the native
// window holding them) reach it in its own coordinates.
class CaptureRouter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* e) override {
    TKWnd* cap = g_capture;
    // Events already addressed to the capturing window pass through. This also lets the rerouted
    // copy sent below through, which would otherwise be routed again without end.
    if (!cap || obj == cap) return false;
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
        break;
      default:
        return false;
    }
    if (!obj->isWidgetType() && !obj->isWindowType()) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    const QPointF global = me->globalPosition();
    const QPointF local = cap->mapFromGlobal(global);
    // The copy keeps the global position and gets a local one that may lie outside the capturing
    // window, even with negative coordinates. Returning true afterwards keeps the original from
    // its first target.
    QMouseEvent routed(me->type(), local, local, global, me->button(), me->buttons(),
                       me->modifiers());
    QCoreApplication::sendEvent(cap, &routed);
    return true;
  }
};

void EnsureCaptureRouter() {
  static QPointer<CaptureRouter> router;
  if (router || !qApp) return;
  router = new CaptureRouter(qApp);
  qApp->installEventFilter(router);
}

struct IdleEvent : QEvent {
  static QEvent::Type Kind() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
  }
  IdleEvent() : QEvent(Kind()) {}
};

class IdleRunner : public QObject {
 public:
  using QObject::QObject;
  bool event(QEvent* e) override {
    if (e->type() != IdleEvent::Kind()) return QObject::event(e);
    TKWnd::RunIdle();
    return true;
  }
};

// The events that ask for an idle step. Mouse moves are left out, so moving the pointer doesn't
// set off a command update each time.
bool IsInputEvent(QEvent::Type t) {
  switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- TKWnd ----

TKWnd::TKWnd(QWidget* parent) : QWidget(parent), m_serial(g_nextSerial++) {
  g_windows.push_back(this);
  m_client = rect();
  TKFollowApplicationPalette();
}

TKWnd::~TKWnd() {
  if (g_capture == this) ReleaseCapture();
  g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), this), g_windows.end());
  m_created = false;
}

BOOL TKWnd::CreateEx(DWORD exStyle, DWORD style, const QRect& rect, QWidget* parent, UINT id) {
  // A window can be created once at a time; after DestroyWindow the same object may be created
  // again.
  if (m_created) return FALSE;
  m_style = style;
  m_exStyle = exStyle;
  m_id = id;
  if (style & WS_POPUP) {
    // A pop-up is a top-level window of its own that stays above its owner's window.
    m_owner = parent;
    // The Qt parent is the owner's top-level window, while `m_owner` keeps the exact owner, which
    // NotifyParent reports to.
    setParent(parent ? parent->window() : nullptr, Qt::Tool | Qt::FramelessWindowHint);
  } else if (parent) {
    setParent(parent);
  } else {
    setParent(nullptr, Qt::Window);
  }
  m_created = true;
  // A child's rectangle is in the parent's client coordinates, but Qt wants widget coordinates. In
  // a parent with a two-pixel border, a child at (10, 10) is placed at (12, 12). Pop-ups and
  // windows without a parent use screen coordinates.
  setGeometry((style & WS_POPUP) || !parent ? rect : rect.translated(ClientOffsetOf(parent)));
  // Qt holds back the resize event of a hidden widget until it is shown, so the client area is
  // computed here for callers that need it straight away.
  ApplyNcCalcSize();
  setEnabled(!(style & WS_DISABLED));
  if (style & WS_VISIBLE) show();
  return TRUE;
}

BOOL TKWnd::DestroyWindow() {
  if (!m_created || m_destroying) return FALSE;
  // The window still counts as created while WM_DESTROY is handled, so handlers can use it.
  // Capture goes first and timers after the message, which also covers a timer started by a
  // handler.
  m_destroying = true;
  if (g_capture == this) ReleaseCapture();
  SendMessage(WM_DESTROY);
  for (auto& [id, qtId] : m_timers) killTimer(qtId);
  m_timers.clear();
  // Hiding a focused window moves the focus, which may call back into this window's focus
  // handling: m_destroying turns a second destruction from there into nothing.
  hide();
  m_created = false;
  m_destroying = false;
  // Comes last, with no member touched afterwards, so an override may delete the object here.
  PostNcDestroy();
  return TRUE;
}

LRESULT TKWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return WindowProc(message, wParam, lParam);
}

void TKWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  QCoreApplication::postEvent(this, new MessageEvent(message, wParam, lParam));
}

LRESULT TKWnd::SendMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* wnd = qobject_cast<TKWnd*>(target);
  return wnd ? wnd->SendMessage(message, wParam, lParam) : 0;
}

void TKWnd::PostMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto* wnd = qobject_cast<TKWnd*>(target)) wnd->PostMessage(message, wParam, lParam);
}

void TKWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam) {
  // The search takes in children at all depths. The guarded copies let a handler delete windows
  // later in the list, which are then skipped.
  const auto children = findChildren<TKWnd*>();
  std::vector<QPointer<TKWnd>> safe(children.begin(), children.end());
  for (auto& child : safe)
    if (child) child->SendMessage(message, wParam, lParam);
}

LRESULT TKWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // The filter can answer before the class sees the message. Default handling runs only if neither
  // of them takes it.
  if (m_filter && m_filter->FilterMessage(this, message, wParam, lParam, result)) return result;
  if (OnMessage(message, wParam, lParam, result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

BOOL TKWnd::OnCmdMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  LRESULT answer = 0;
  // The same two steps as WindowProc but without the default handling, so the caller learns
  // whether anyone took the command. `result` is left untouched when nobody did.
  const bool taken = (m_filter && m_filter->FilterMessage(this, message, wParam, lParam, answer)) ||
                     OnMessage(message, wParam, lParam, answer);
  if (taken && result) *result = answer;
  return taken ? TRUE : FALSE;
}

LRESULT TKWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT:
      // A null pointer clears the text. WM_GETTEXT returns the length even without a string to
      // fill, so it can be used to ask for the length alone.
      m_text = lParam ? *reinterpret_cast<const QString*>(lParam) : QString();
      update();
      return TRUE;
    case WM_GETTEXT:
      if (lParam) *reinterpret_cast<QString*>(lParam) = m_text;
      return m_text.size();
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    case WM_SYSCOLORCHANGE:
      update();
      return 0;
    default:
      return 0;
  }
}

void TKWnd::NotifyParent(WORD code) {
  QWidget* target = (m_style & WS_POPUP) ? GetOwner() : parentWidget();
  // The receiver may delete this window while handling the command, so the id is copied first and
  // the signal goes out only if the window survives. The message carries the low 16 bits of the
  // id, the signal the whole of it.
  const UINT id = m_id;
  QPointer<TKWnd> self(this);
  SendMessage(target, WM_COMMAND, MAKEWPARAM(WORD(id), code), reinterpret_cast<LPARAM>(this));
  if (self) emit commandNotified(id, code);
}

BOOL TKWnd::SetWindowText(const QString& text) {
  return BOOL(SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(&text)));
}

QString TKWnd::GetWindowText() {
  QString text;
  // Goes through the message and not straight to `m_text`, so a class or filter that keeps its
  // text elsewhere can answer.
  SendMessage(WM_GETTEXT, 0, reinterpret_cast<LPARAM>(&text));
  return text;
}

TKWnd* TKWnd::GetDlgItem(UINT id) const {
  for (TKWnd* child : findChildren<TKWnd*>(Qt::FindDirectChildrenOnly))
    if (child->m_id == id) return child;
  return nullptr;
}

QWidget* TKWnd::GetOwner() const { return m_owner ? m_owner.data() : parentWidget(); }

QPoint TKWnd::ClientToScreen(QPoint client) const { return mapToGlobal(client + m_client.topLeft()); }
QPoint TKWnd::ScreenToClient(QPoint screen) const { return mapFromGlobal(screen) - m_client.topLeft(); }
QPoint TKWnd::WidgetToClient(QPointF widgetPos) const {
  return widgetPos.toPoint() - m_client.topLeft();
}
QRect TKWnd::GetWindowRect() const { return QRect(mapToGlobal(QPoint(0, 0)), size()); }

QPoint TKWnd::ClientOffsetOf(const QWidget* widget) {
  auto* wnd = qobject_cast<const TKWnd*>(widget);
  return wnd ? wnd->m_client.topLeft() : QPoint();
}

int TKWnd::BorderWidth() const {
  // The client edge wins over the other styles, so widths are not added up. OnNcPaint tests in the
  // same order and draws as many rings as this returns; the two must stay in step.
  if (m_exStyle & WS_EX_CLIENTEDGE) return 2;
  if ((m_style & WS_BORDER) || (m_exStyle & WS_EX_STATICEDGE)) return 1;
  return 0;
}

void TKWnd::OnNcCalcSize(QRect& rect) {
  const int b = BorderWidth();
  rect.adjust(b, b, -b, -b);
}

int TKWnd::OnNcHitTest(QPoint screen) {
  const QPoint local = mapFromGlobal(screen);
  if (!rect().contains(local)) return HTNOWHERE;
  if (m_client.contains(local)) return HTCLIENT;
  // The style's border ring is the border; what a class keeps beside it is its own.
  const int b = BorderWidth();
  // With a border of 1 and a client area starting at 5, a point 0 pixels in is HTBORDER, one 3
  // pixels in is HTNOWHERE and one 6 pixels in is HTCLIENT.
  return rect().adjusted(b, b, -b, -b).contains(local) ? HTNOWHERE : HTBORDER;
}

void TKWnd::OnNcPaint(QPainter& p) {
  const QRect r = rect();
  const TKGlobals& g = TKGlobalData();
  if (m_exStyle & WS_EX_CLIENTEDGE) {
    TKDraw3dRect(p, r, g.clrBtnShadow, g.clrBtnHilite);
    TKDraw3dRect(p, r.adjusted(1, 1, -1, -1), g.clr3DDkShadow, g.clr3DLight);
  } else if (m_exStyle & WS_EX_STATICEDGE) {
    TKDraw3dRect(p, r, g.clrBtnShadow, g.clrBtnHilite);
  } else if (m_style & WS_BORDER) {
    TKDraw3dRect(p, r, g.clrWindowFrame, g.clrWindowFrame);
  }
}

QRect TKWnd::WindowRectInParent() const {
  if (isWindow()) return GetWindowRect();
  return geometry().translated(-ClientOffsetOf(parentWidget()));
}

QPoint TKWnd::ScreenToParentClient(QPoint screen) const {
  // A widget without a parent is a window to Qt, so past this check parentWidget() is not null.
  if (isWindow()) return screen;
  return parentWidget()->mapFromGlobal(screen) - ClientOffsetOf(parentWidget());
}

QPoint TKWnd::ParentClientToScreen(QPoint point) const {
  if (isWindow()) return point;
  return parentWidget()->mapToGlobal(point + ClientOffsetOf(parentWidget()));
}

void TKWnd::ApplyNcCalcSize() {
  const QRect window = WindowRectInParent();
  QRect client = window;
  // The rectangle goes in with its position in the parent, is shrunk by the class, and is then
  // made relative to the window. A 100 x 50 window at (10, 10) with a border of 2 gives (12, 12),
  // 96 x 46, and so a client area at (2, 2).
  OnNcCalcSize(client);
  client.translate(-window.topLeft());
  // A window narrower than its borders would give a negative size: width 3 with a border of 2
  // gives -1, which becomes 0.
  if (client.width() < 0) client.setWidth(0);
  if (client.height() < 0) client.setHeight(0);
  m_client = client;
  ClientRectChanged();
  update();
}

void TKWnd::RecalcFrame() { ApplyNcCalcSize(); }

void TKWnd::InvalidateClient(const QRect& rect) {
  // A null rectangle stands for the whole client area; others are in client coordinates and are
  // shifted to the widget's.
  if (rect.isNull())
    update(m_client);
  else
    update(rect.translated(m_client.topLeft()));
}

bool TKWnd::event(QEvent* e) {
  if (m_filter && m_filter->FilterEvent(this, e)) return true;
  if (e->type() == MessageEvent::Kind()) {
    auto* m = static_cast<MessageEvent*>(e);
    WindowProc(m->message, m->wParam, m->lParam);
    return true;
  }
  if (IsInputEvent(e->type())) RequestIdle();
  // A press may leave the active window active: the display activates the window pressed in, so
  // the one that was active is asked back at once.
  if (e->type() == QEvent::MouseButtonPress && isEnabled() && !isActiveWindow()) {
    QPointer<QWidget> active = QApplication::activeWindow();
    if (active && active != window() && SendMessage(WM_MOUSEACTIVATE) == MA_NOACTIVATE) active->activateWindow();
  }
  // Disabled windows take no mouse input (QWidget::event drops it).
  if ((e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) &&
      g_capture != this && isEnabled()) {
    auto* me = static_cast<QMouseEvent*>(e);
    const QPoint screen = me->globalPosition().toPoint();
    const int hit = OnNcHitTest(screen);
    if (hit != HTCLIENT) {
      if (me->button() == Qt::LeftButton) OnNcLButtonDown(hit, screen);
      return true;
    }
  }
  return QWidget::event(e);
}

void TKWnd::paintEvent(QPaintEvent* e) {
  QPainter wp(this);
  if (m_client != rect()) {
    wp.save();
    OnNcPaint(wp);
    wp.restore();
  }
  // The part to repaint, in client coordinates, since OnPaint draws with its origin at the
  // client's corner. Nothing more is done if only the frame needs painting.
  const QRect clip = e->rect().intersected(m_client).translated(-m_client.topLeft());
  if (clip.isEmpty()) return;
  const qreal dpr = devicePixelRatioF();
  // Sized in device pixels: a 100 x 40 client at a ratio of 1.5 gets 150 x 60. The painter still
  // works in logical units, but the source rectangle below is in device pixels, so a clip starting
  // at 10 is read from 15.
  QImage image(m_client.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  if (!image.isNull()) {
    image.setDevicePixelRatio(dpr);
    // What the class leaves undrawn shows the background behind it, not the image's old memory.
    image.fill(Qt::transparent);
    {
      QPainter ip(&image);
      ip.setClipRect(clip);
      OnPaint(ip, clip);
    }
    const QRectF source(clip.x() * dpr, clip.y() * dpr, clip.width() * dpr, clip.height() * dpr);
    wp.drawImage(QRectF(clip.translated(m_client.topLeft())), image, source);
  } else {
    // If the image can't be allocated, OnPaint draws straight on the widget with the same origin
    // and clip.
    wp.translate(m_client.topLeft());
    wp.setClipRect(clip);
    OnPaint(wp, clip);
  }
}

void TKWnd::resizeEvent(QResizeEvent* e) {
  // The client area is brought up to date first, because WM_SIZE reports its size and handlers may
  // read `m_client`.
  ApplyNcCalcSize();
  SendMessage(WM_SIZE, 0, MAKELONG(WORD(m_client.width()), WORD(m_client.height())));
}

void TKWnd::moveEvent(QMoveEvent* e) {
  SendMessage(WM_MOVE, 0, MAKELONG(WORD(x()), WORD(y())));
}

void TKWnd::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) SendMessage(WM_ENABLE, isEnabled() ? TRUE : FALSE);
  QWidget::changeEvent(e);
}

void TKWnd::timerEvent(QTimerEvent* e) {
  for (auto& [id, qtId] : m_timers) {
    if (qtId == e->timerId()) {
      SendMessage(WM_TIMER, id);
      // Leaves at once, because the handler may have killed or restarted timers and so changed the
      // map being walked.
      return;
    }
  }
  QWidget::timerEvent(e);
}

void TKWnd::hideEvent(QHideEvent* e) {
  if (g_capture == this) ReleaseCapture();
  QWidget::hideEvent(e);
}

void TKWnd::SetCapture() {
  if (g_capture == this) return;
  EnsureCaptureRouter();
  QPointer<TKWnd> previous = g_capture;
  // The saved flag belongs to the previous window, so it is put back before it is overwritten with
  // this window's own. The previous window is told last, when GetCapture already names the new
  // one.
  if (previous) previous->setMouseTracking(g_captureHadTracking);
  g_capture = this;
  // Moves without a pressed button reach a widget only while it tracks the mouse.
  g_captureHadTracking = hasMouseTracking();
  setMouseTracking(true);
  if (previous) previous->SendMessage(WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(this));
}

void TKWnd::ReleaseCapture() {
  QPointer<TKWnd> previous = g_capture;
  // Cleared before the message, so a handler that releases the capture again finds none and
  // returns.
  g_capture = nullptr;
  if (!previous) return;
  previous->setMouseTracking(g_captureHadTracking);
  previous->SendMessage(WM_CAPTURECHANGED, 0, 0);
}

TKWnd* TKWnd::GetCapture() { return g_capture; }

void TKWnd::CancelMode() {
  if (TKWnd* cap = g_capture) cap->SendMessage(WM_CANCELMODE);
}

UINT TKWnd::SetTimer(UINT id, UINT elapse) {
  // Setting an id again restarts it with the new interval and doesn't leave a second timer running
  // under it.
  KillTimer(id);
  const int qtId = startTimer(int(elapse));
  if (!qtId) return 0;
  m_timers[id] = qtId;
  return id;
}

BOOL TKWnd::KillTimer(UINT id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return FALSE;
  killTimer(it->second);
  m_timers.erase(it);
  return TRUE;
}

void TKWnd::DelayRecalcLayout() {
  // Only marks the window; several calls before the next idle step lead to a single RecalcLayout.
  m_layoutPending = true;
  RequestIdle();
}

void TKWnd::RequestIdle() {
  if (g_idleRequested || !qApp) return;
  static QPointer<IdleRunner> runner;
  if (!runner) runner = new IdleRunner(qApp);
  g_idleRequested = true;
  // Low priority: the step runs after the events already queued, as an idle step should.
  QCoreApplication::postEvent(runner, new IdleEvent, Qt::LowEventPriority);
}

void TKWnd::RunIdle() {
  // Cleared before any work, so a handler can ask for another step. The layout mark below is
  // cleared first for the same reason.
  g_idleRequested = false;
  std::vector<QPointer<TKWnd>> windows(g_windows.begin(), g_windows.end());
  for (auto& w : windows) {
    if (w && w->m_layoutPending) {
      w->m_layoutPending = false;
      w->RecalcLayout();
    }
  }
  // A second pass, so all pending layouts are done before commands are updated, and windows hidden
  // by a layout are left out.
  for (auto& w : windows)
    if (w && w->m_created && w->isVisible()) w->SendMessage(WM_IDLEUPDATECMDUI, TRUE);
}

std::vector<TKWnd*> TKWnd::AllWindows() { return g_windows; }

// ---- deferred positions ----

void TKDeferWindowPos::DeferWindowPos(QWidget* widget, const QRect& rect) {
  // A widget moved twice keeps its first place in the order but takes the last rectangle.
  for (auto& [w, r] : m_moves) {
    if (w == widget) {
      r = rect;
      return;
    }
  }
  m_moves.emplace_back(widget, rect);
}

BOOL TKDeferWindowPos::EndDeferWindowPos() {
  BOOL all = TRUE;
  std::vector<QPointer<QWidget>> frozen;
  for (auto& [w, r] : m_moves) {
    if (!w) {
      all = FALSE;
      continue;
    }
    QWidget* top = w->window();
    // Each top-level window is frozen once, so the moves show in one repaint. One that already had
    // updates off is not recorded, so it stays frozen afterwards as its owner left it.
    if (top->updatesEnabled() &&
        std::find(frozen.begin(), frozen.end(), top) == frozen.end()) {
      top->setUpdatesEnabled(false);
      frozen.emplace_back(top);
    }
  }
  // Checked again here, because moving one widget runs handlers that may delete another. An entry
  // without a widget makes the result FALSE, but the others are still moved.
  for (auto& [w, r] : m_moves)
    if (w) w->setGeometry(r);
  for (auto& top : frozen)
    if (top) top->setUpdatesEnabled(true);
  m_moves.clear();
  return all;
}
