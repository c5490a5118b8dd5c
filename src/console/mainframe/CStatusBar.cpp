/*
 * Lays out and paints the panes of the status bar and hosts a progress control on top of them.
 * Create has to succeed before the progress calls, because it makes the control; SetIndicators
 * fills the pane list that the methods taking an index work on. Pane rectangles are not stored:
 * GetItemRect derives them from the present client width for painting and invalidation alike, so a
 * change of text or state repaints just its own pane. UpdateIndicators turns the keyboard's lights
 * into pane states through EnablePane.
 */
#include "console/mainframe/CStatusBar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QWindow>

#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNAMIC(CStatusBar, TKBarBase)

namespace {
// Room around the panes: the bar's top border, the gap between panes and the text's inset.
constexpr int kTopBorder = 2;
constexpr int kBottomBorder = 1;
constexpr int kGap = 2;
constexpr int kTextInset = 4;
constexpr int kGrip = 14;
}  // namespace

QString IndicatorText(UINT id) {
  switch (id) {
    case CStatusBar::ID_INDICATOR_CAPS: return QStringLiteral("CAP");
    case CStatusBar::ID_INDICATOR_NUM: return QStringLiteral("NUM");
    case CStatusBar::ID_INDICATOR_SCRL: return QStringLiteral("SCRL");
    default: return QString();
  }
}

CStatusBar::CStatusBar() = default;

CStatusBar::~CStatusBar() = default;

BOOL CStatusBar::Create(QWidget* parent, DWORD style, UINT id) {
  if (!CreateBar(parent, style, id)) return FALSE;
  setObjectName(QStringLiteral("StatusBar"));
  setMouseTracking(true);  // the cursor changes over the grip
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("Progress"));
  m_progress->setProperty("controlId", IDC_PROGRESS);
  m_progress->setTextVisible(false);
  m_progress->hide();
  return TRUE;
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int count) {
  m_panes.clear();
  const QFontMetrics fm(font());
  for (int i = 0; i < count; ++i) {
    Pane pane;
    pane.id = ids[i];
    // Only a separator in first place stretches. One further along keeps width 0 and becomes a
    // fixed pane of 8 pixels, its two text insets.
    pane.stretch = ids[i] == ID_SEPARATOR && i == 0;
    if (ids[i] != ID_SEPARATOR) {
      pane.text = IndicatorText(ids[i]);
      // A text the bar does not know would leave an empty pane: the set-up fails instead.
      if (pane.text.isEmpty()) return FALSE;
      // The width is measured once, here. SetPaneText does not change it, so a longer text set
      // later is cut with an ellipsis when painted.
      pane.width = fm.horizontalAdvance(pane.text);
      // Indicators start off and stay blank until EnablePane turns them on.
      pane.enabled = false;
    }
    m_panes.push_back(pane);
  }
  update();
  return TRUE;
}

UINT CStatusBar::GetItemID(int index) const {
  return index >= 0 && index < GetCount() ? m_panes[size_t(index)].id : 0;
}

QRect CStatusBar::GetItemRect(int index) const {
  if (index < 0 || index >= GetCount()) return {};
  const QRect client = GetClientRect();
  const int top = kTopBorder, height = client.height() - kTopBorder - kBottomBorder;
  // The indicators sit at the right end (left of the grip); the message pane takes the rest.
  int right = client.width() - (ShowsGrip() ? kGrip : 0);
  std::vector<QRect> rects(m_panes.size());
  // Fixed panes are placed from the right, each moving the edge for its left neighbour. In a
  // client 500 wide with a grip the edge starts at 486; a text 20 wide makes a pane of 28 at x =
  // 458, and the next pane ends at 456.
  for (int i = GetCount() - 1; i >= 0; --i) {
    const Pane& pane = m_panes[size_t(i)];
    if (pane.stretch) continue;
    const int w = pane.width + 2 * kTextInset;
    rects[size_t(i)] = QRect(right - w, top, w, height);
    right -= w + kGap;
  }
  // The message pane comes second because its width is whatever edge the first loop left. In a bar
  // too narrow for the indicators that edge goes below zero and the width is held at 0, which
  // OnPaint skips.
  for (int i = 0; i < GetCount(); ++i)
    if (m_panes[size_t(i)].stretch) rects[size_t(i)] = QRect(0, top, std::max(0, right), height);
  return rects[size_t(index)];
}

BOOL CStatusBar::SetPaneText(int index, const QString& text) {
  if (index < 0 || index >= GetCount()) return FALSE;
  // An unchanged text counts as success but causes no repaint.
  if (m_panes[size_t(index)].text == text) return TRUE;
  m_panes[size_t(index)].text = text;
  InvalidateClient(GetItemRect(index));
  return TRUE;
}

QString CStatusBar::GetPaneText(int index) const {
  return index >= 0 && index < GetCount() ? m_panes[size_t(index)].text : QString();
}

void CStatusBar::EnablePane(int index, bool on) {
  // Returning early on an unchanged state lets UpdateIndicators run often without repainting the
  // bar.
  if (index < 0 || index >= GetCount() || m_panes[size_t(index)].enabled == on) return;
  m_panes[size_t(index)].enabled = on;
  InvalidateClient(GetItemRect(index));
}

bool CStatusBar::IsPaneEnabled(int index) const {
  return index >= 0 && index < GetCount() && m_panes[size_t(index)].enabled;
}

namespace {
// Whether a keyboard light of this kind ("capslock", "numlock", "scrolllock") is lit.
bool LightOn(const QString& kind) {
  const QDir leds(QStringLiteral("/sys/class/leds"));
  // Several keyboards can each have an entry, such as input3::capslock, so one lit light is
  // enough. A file that cannot be opened counts as unlit.
  for (const QString& name : leds.entryList({QStringLiteral("*::") + kind}, QDir::Dirs | QDir::System)) {
    QFile f(leds.filePath(name + QStringLiteral("/brightness")));
    if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed().toInt() > 0) return true;
  }
  return false;
}
}  // namespace

void CStatusBar::UpdateIndicators() {
  for (int i = 0; i < GetCount(); ++i) {
    switch (m_panes[size_t(i)].id) {
      case ID_INDICATOR_CAPS: EnablePane(i, LightOn(QStringLiteral("capslock"))); break;
      case ID_INDICATOR_NUM: EnablePane(i, LightOn(QStringLiteral("numlock"))); break;
      case ID_INDICATOR_SCRL: EnablePane(i, LightOn(QStringLiteral("scrolllock"))); break;
      default: break;
    }
  }
}

void CStatusBar::ShowProgress(int range) {
  // A negative range becomes 0, and with minimum and maximum both 0 Qt shows a busy indicator
  // instead of a share done.
  m_progress->setRange(0, std::max(range, 0));
  m_progress->setValue(0);
  PlaceProgress();
  m_progress->show();
  m_progress->raise();
}

void CStatusBar::SetProgressPos(int pos) { m_progress->setValue(pos); }

void CStatusBar::HideProgress() { m_progress->hide(); }

void CStatusBar::PlaceProgress() {
  // The control is null until Create has made it, and a change of the client area may come
  // earlier.
  if (!m_progress) return;
  const QRect client = GetClientRect();
  const QRect r(kProgressLeft, kTopBorder, std::max(0, client.width() - kProgressLeft - (ShowsGrip() ? kGrip : 0)),
                client.height() - kTopBorder - kBottomBorder);
  // The rectangle is worked out in client coordinates, while a child widget is placed in widget
  // coordinates, hence the shift.
  m_progress->setGeometry(r.translated(ClientRectInWidget().topLeft()));
}

void CStatusBar::ClientRectChanged() { PlaceProgress(); }

QSize CStatusBar::CalcFixedLayout(BOOL stretch, BOOL horz) {
  const QFontMetrics fm(font());
  // A font 13 pixels high gives 19 + 3 = 22; one 10 pixels high falls under the floor of 18 and
  // gives 21.
  const int height = std::max(fm.height() + 6, 18) + kTopBorder + kBottomBorder;
  return QSize(stretch && horz ? 32767 : width(), height);
}

QSize CStatusBar::CalcDynamicLayout(int, DWORD mode) {
  return CalcFixedLayout((mode & LM_STRETCH) != 0, (mode & LM_HORZ) != 0);
}

bool CStatusBar::ShowsGrip() const {
  const QWidget* top = window();
  return top && top->isWindow() && !top->isMaximized() && !top->isFullScreen();
}

QRect CStatusBar::GripRect() const {
  const QRect client = GetClientRect();
  return QRect(client.width() - kGrip, client.height() - kGrip, kGrip, kGrip);
}

void CStatusBar::OnPaint(QPainter& p, const QRect& clip) {
  const QRect client = GetClientRect();
  TKFillSolidRect(p, clip.isNull() ? client : clip, TKGlobalData().clrBtnFace);
  p.setFont(font());
  for (int i = 0; i < GetCount(); ++i) {
    const Pane& pane = m_panes[size_t(i)];
    const QRect r = GetItemRect(i);
    if (r.width() <= 0) continue;
    // A sunken one-pixel edge around each pane.
    TKDraw3dRect(p, r, TKGetSysColor(COLOR_BTNSHADOW), TKGetSysColor(COLOR_BTNHIGHLIGHT));
    // A pane that is off keeps its edge and loses only its text, so the layout does not move when
    // a lock key changes.
    if (!pane.enabled || pane.text.isEmpty()) continue;
    p.setPen(TKColor(TKGetSysColor(COLOR_BTNTEXT)));
    const int align = pane.stretch ? Qt::AlignLeft : Qt::AlignHCenter;
    p.drawText(r.adjusted(kTextInset, 0, -kTextInset, 0), Qt::AlignVCenter | Qt::TextSingleLine | align,
               QFontMetrics(font()).elidedText(pane.text, Qt::ElideRight, r.width() - 2 * kTextInset));
  }
  if (ShowsGrip()) {
    // Three diagonal ridges, lit from the top left.
    const QRect g = GripRect();
    const QColor light = TKColor(TKGetSysColor(COLOR_BTNHIGHLIGHT)), dark = TKColor(TKGetSysColor(COLOR_BTNSHADOW));
    for (int k = 0; k < 3; ++k) {
      // The offsets are 2, 6 and 10. Each ridge is two dark lines and a light one above them; the
      // outermost line lies 11 pixels from the corner, inside the 14-pixel grip.
      const int off = 4 * k + 2;
      p.setPen(dark);
      p.drawLine(g.right() - off, g.bottom(), g.right(), g.bottom() - off);
      p.drawLine(g.right() - off + 1, g.bottom(), g.right(), g.bottom() - off + 1);
      p.setPen(light);
      p.drawLine(g.right() - off - 1, g.bottom(), g.right(), g.bottom() - off - 1);
    }
  }
}

void CStatusBar::mousePressEvent(QMouseEvent* e) {
  // The grip resizes the window through the window manager.
  if (e->button() == Qt::LeftButton && ShowsGrip() && GripRect().contains(WidgetToClient(e->position()))) {
    if (QWindow* w = window()->windowHandle()) {
      // If there is no native window yet, or the platform refuses the system resize, the press
      // goes on to the base class as an ordinary click.
      if (w->startSystemResize(Qt::BottomEdge | Qt::RightEdge)) {
        e->accept();
        return;
      }
    }
  }
  TKBarBase::mousePressEvent(e);
}

void CStatusBar::mouseMoveEvent(QMouseEvent* e) {
  const bool overGrip = ShowsGrip() && GripRect().contains(WidgetToClient(e->position()));
  setCursor(overGrip ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
  TKBarBase::mouseMoveEvent(e);
}
