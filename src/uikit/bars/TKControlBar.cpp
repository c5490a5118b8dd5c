/*
 * Paints, sizes and handles input for a dockable bar, and carries out its dragging, resizing and
 * switching between docked and floating. Painting runs from OnPaint through DrawBarBorders to
 * DrawGripper, which also stores the button rectangles that the mouse and tooltip code test later.
 * A press beside the buttons goes to the dock context's StartDrag; the OnTrack methods then move
 * the outlines, and EndDrag docks or floats the bar. Both classes share the bar's three stored
 * sizes, for horizontal, vertical and floating use, which change through CalcDynamicLayout with
 * LM_COMMIT.
 */
#include "uikit/bars/TKControlBar.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "uikit/bars/TKControlBarManager.h"
#include "uikit/bars/TKDockBar.h"
#include "uikit/bars/TKDockState.h"
#include "uikit/menus/TKMenuPopup.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNCREATE(TKControlBar, TKBarBase)

const QSize TKControlBar::kDefaultSize(300, 180);
bool TKControlBar::s_bNoRedraw = false;

TKGripperMetrics::TKGripperMetrics()
    : hideTip("Hide docked window"),
      expandTip("Expand docked window"),
      contractTip("Contract docked window") {}

TKControlBar::TKControlBar() = default;

TKControlBar::~TKControlBar() {
  delete m_pChildLayout;
  m_pChildLayout = nullptr;
}

BOOL TKControlBar::Create(QWidget* parent, const QString& windowName, DWORD style, DWORD exStyle,
                          UINT id) {
  // Stored before the window is made, so that a message handled during CreateBar already finds the
  // extended style.
  m_dwExStyle = exStyle;
  if (!CreateBar(parent, style, id)) return FALSE;
  if (!windowName.isEmpty()) SetWindowText(windowName);
  // The snapshot holds the children that exist at this moment. Children added afterwards are not
  // scaled by OnSize until the snapshot is taken again.
  if (exStyle & TKCBRS_EX_PROPORTIONAL) TakeChildLayout();
  m_szHorz = m_szVert = m_szFloat = kDefaultSize;
  return TRUE;
}

// Null when the bar is in no dock bar, and also when its dock bar is not of the toolkit's class,
// so callers test the result.
TKDockBar* TKControlBar::GetToolkitDockBar() const { return qobject_cast<TKDockBar*>(m_pDockBar); }

BOOL TKControlBar::IsInMainWindowChild() const {
  // A dock bar answers for itself; any other bar answers for the dock bar it sits in, and FALSE
  // when it sits in none.
  if (auto* self = qobject_cast<const TKDockBar*>(this)) return self->m_bMDIChild;
  const TKDockBar* dock = GetToolkitDockBar();
  return dock ? dock->m_bMDIChild : FALSE;
}

// ---- saved layout ----

void TKControlBar::SaveBarInfo(TKBarSavedInfo* info) {
  info->m_nBarID = GetDlgCtrlID() & 0xFFFF;
  info->m_pBar = this;
  info->m_bVisible = IsVisible();
  info->m_nMRUWidth = m_nMRUWidth;
  // Position and docking memory are written only for a bar that sits in a dock bar; otherwise
  // these fields of the record stay as the caller set them.
  if (m_pDockBar) {
    info->m_pointPos = WindowRectInParent().topLeft();
    info->m_bDocking = TRUE;
    if (m_pDockContext) {
      info->m_uMRUDockID = m_pDockContext->m_uMRUDockID;
      info->m_rectMRUDockPos = m_pDockContext->m_rectMRUDockPos;
      info->m_dwMRUFloatStyle = m_pDockContext->m_dwMRUFloatStyle;
      info->m_ptMRUFloatPos = m_pDockContext->m_ptMRUFloatPos;
    }
  }
  info->m_szHorz = m_szHorz;
  info->m_szVert = m_szVert;
  info->m_szFloat = m_szFloat;
  info->m_dwMRUDockingState = m_dwMRUDockingState;
  info->m_dwDockStyle = m_dwDockStyle;
  info->m_fPctWidth = m_fPctWidth;
  info->m_dwStyle = m_dwStyle;
  info->m_dwExStyle = m_dwExStyle;
  if (m_pBarManager) {
    info->m_nTypeID = m_pBarManager->GetBarTypeID(this);
    // An extra record the caller already supplied is kept. It has to exist before GetBarInfoEx
    // fills it at the end.
    if (!info->m_pBarInfoEx) info->m_pBarInfoEx = m_pBarManager->CreateBarInfoEx(info->m_nTypeID);
  }
  // The cast of a null or foreign context gives null, so the floating flag is then left alone.
  if (auto* context = dynamic_cast<TKBarDockContext*>(m_pDockContext))
    info->m_bPrevFloating = context->m_bWasFloating;
  info->m_strClassName = GetRuntimeClass()->m_lpszClassName;
  info->m_strWindowName = GetWindowText().toStdString();
  if (info->m_pBarInfoEx) GetBarInfoEx(info->m_pBarInfoEx);
}

void TKControlBar::RestoreBarInfo(TKBarSavedInfo* info, TKFrameBase* frame) {
  m_nMRUWidth = info->m_nMRUWidth;
  m_szHorz = info->m_szHorz;
  m_szVert = info->m_szVert;
  m_szFloat = info->m_szFloat;
  m_dwMRUDockingState = info->m_dwMRUDockingState;
  m_dwDockStyle = info->m_dwDockStyle;
  m_fPctWidth = info->m_fPctWidth;
  SetBarStyle(info->m_dwStyle);
  // The docking memory goes into the dock context, so EnableDocking must have run before the
  // restore; without a context these values are passed over.
  if (info->m_bDocking && m_pDockContext) {
    m_pDockContext->m_uMRUDockID = info->m_uMRUDockID;
    m_pDockContext->m_rectMRUDockPos = info->m_rectMRUDockPos;
    m_pDockContext->m_dwMRUFloatStyle = info->m_dwMRUFloatStyle;
    m_pDockContext->m_ptMRUFloatPos = info->m_ptMRUFloatPos;
    if (auto* context = dynamic_cast<TKBarDockContext*>(m_pDockContext))
      context->m_bWasFloating = info->m_bPrevFloating;
  }
  if (info->m_pBarInfoEx) SetBarInfoEx(info->m_pBarInfoEx, frame);
  // The saved point came from WindowRectInParent, while move() takes the parent's widget
  // coordinates, so the parent's client offset is added back.
  if (m_pDockBar) move(info->m_pointPos + ClientOffsetOf(parentWidget()));
  DelayShow(info->m_bVisible != FALSE);
  ApplyDelayedShow();
}

// ---- sizes ----

QSize TKControlBar::CalcFixedLayout(BOOL, BOOL horz) { return horz ? m_szHorz : m_szVert; }

// Works in two steps: with LM_COMMIT the length is first stored in one of the three sizes, then
// the size for the mode is returned. Without LM_COMMIT the length is ignored, which is why callers
// pass 0 or -1 just to ask. For example 400 with LM_HORZ | LM_COMMIT on a new bar sets the
// floating width and returns 400 x 180.
QSize TKControlBar::CalcDynamicLayout(int length, DWORD mode) {
  if (mode & LM_COMMIT) {
    // A stretched length is scaled by the bar's share before it is stored: 300 with a share of 0.5
    // is kept as 150.
    if (mode & LM_STRETCH) length = int(float(length) * m_fPctWidth);
    if (mode & LM_HORZDOCK) {
      // LM_LENGTHY says that the length is a height; without it the length is a width.
      if (mode & LM_LENGTHY)
        m_szHorz.setHeight(length);
      else
        m_szHorz.setWidth(length);
    } else if (mode & LM_VERTDOCK) {
      if (mode & LM_LENGTHY)
        m_szVert.setHeight(length);
      else
        m_szVert.setWidth(length);
    } else if (mode & LM_LENGTHY) {
      m_szFloat.setHeight(length);
    } else {
      m_szFloat.setWidth(length);
      m_nMRUWidth = length;
    }
  }
  // LM_HORZ picks between the two docked sizes only together with a docking flag; alone it still
  // gives the floating size.
  if (mode & (LM_HORZDOCK | LM_VERTDOCK))
    return CalcFixedLayout((mode & LM_STRETCH) != 0, (mode & LM_HORZ) != 0);
  return m_szFloat;
}

// ---- styles ----

void TKControlBar::SetExtendedStyle(DWORD exStyle, BOOL redraw) {
  // The frame around a floating bar holds its own sizing style, so it has to follow the bar's
  // fixed-size style. Stretch reads the same style to choose how the bar may be resized.
  if (IsFloating()) {
    if (auto* mini = qobject_cast<TKMiniDockFrameWnd*>(m_pDockBar->parentWidget())) {
      if (exStyle & TKCBRS_EX_FIXEDSIZE)
        mini->m_dwFrameStyle |= MFS_4THICKFRAME;
      else
        mini->m_dwFrameStyle = (mini->m_dwFrameStyle & ~MFS_4THICKFRAME) | MFS_THICKFRAME;
    }
  }
  const bool oldProp = m_dwExStyle & TKCBRS_EX_PROPORTIONAL;
  const bool newProp = exStyle & TKCBRS_EX_PROPORTIONAL;
  // The child snapshot stays untouched only when the bar was proportional and remains so; taking
  // it again then would replace the reference positions with already scaled ones. Turning the
  // style on takes a snapshot, turning it off drops it.
  if (!(oldProp && newProp)) {
    if (newProp) {
      TakeChildLayout();
    } else {
      delete m_pChildLayout;
      m_pChildLayout = nullptr;
    }
  }
  // Compared before the new style is stored, or the difference would be lost.
  const bool changed = exStyle != m_dwExStyle;
  m_dwExStyle = exStyle;
  if (changed && redraw && IsWindow()) {
    RecalcFrame();
    update();
  }
}

void TKControlBar::EnableDocking(DWORD dockStyle) {
  m_dwDockStyle = dockStyle;
  // The context is made once and kept, so EnableDocking(0) forbids docking without losing the
  // remembered dock and float places.
  if (!m_pDockContext) m_pDockContext = CreateDockContext();
  // An owner other than the parent is left in place.
  if (!GetOwner() || GetOwner() == parentWidget()) SetOwner(parentWidget());
}

TKDockContext* TKControlBar::CreateDockContext() { return new TKBarDockContext(this); }

// Records the reference layout that OnSize scales from. Entry 0 has no child and holds the client
// rectangle; the entries after it hold each child's rectangle relative to the client origin.
void TKControlBar::TakeChildLayout() {
  delete m_pChildLayout;
  m_pChildLayout = new std::vector<ChildLayout>;
  m_pChildLayout->push_back({nullptr, GetClientRect()});
  // Z order from the top: Qt keeps children bottom first.
  const QObjectList kids = children();
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    auto* w = qobject_cast<QWidget*>(*it);
    // Child objects that are not widgets, and top-level windows such as popups, are not laid out
    // within the bar.
    if (!w || w->isWindow()) continue;
    m_pChildLayout->push_back({w, w->geometry().translated(-ClientRectInWidget().topLeft())});
  }
}

// ---- inside area and gripper ----

void TKControlBar::GetInsideRect(QRect& r) const {
  r = GetClientRect();
  // The gripper comes before the child margins: a docked bar with both styles gets only the
  // gripper's inset, while the same bar floating gets the margins. OnSize makes the same choice
  // when it places children, so the two must be changed together.
  if ((m_dwExStyle & TKCBRS_EX_GRIPPER) && !IsFloating()) {
    const int e = m_gripper.edge;
    if (IsHorzOrientation())
      r.adjust(m_gripper.HorzTotal(), e, -e, -e);
    else
      r.adjust(e, m_gripper.VertTotal(), -e, -e);
  } else if (m_dwExStyle & TKCBRS_EX_CHILDMARGINS) {
    r = r.marginsRemoved(m_rcChildMargins);
  }
}

// Adds the gripper's room without looking at the style or at floating; that decision is the
// caller's. The return value is the amount added.
int TKControlBar::AddGripperSize(QSize& size, BOOL horz) {
  if (horz) {
    size.rwidth() += m_gripper.HorzTotal();
    return m_gripper.HorzTotal();
  }
  size.rheight() += m_gripper.VertTotal();
  return m_gripper.VertTotal();
}

namespace {
// Places a square button at the start of the gripper strip and takes its room off the strip.
QRect PlaceGripperButton(QRect& strip, BOOL horz) {
  // In a horizontal bar the strip stands upright at the left and the button takes its top. A strip
  // at 0 that is 16 wide gives a button at x = 2 with a side of 16 - 4 - 2 = 10, and the strip
  // then starts 12 lower. A strip too narrow gives a side of 0, not a negative one.
  if (horz) {
    const int left = std::max(0, strip.left() + 2);
    const int w = std::max(0, strip.left() + strip.width() - 4 - left);
    const QRect button(left, strip.top(), w, w);
    strip.setTop(button.top() + button.height() + 2);
    return button;
  }
  const int top = std::max(0, strip.top() + 2);
  const int h = std::max(0, strip.top() + strip.height() - 4 - top);
  const int right = strip.left() + strip.width();
  const QRect button(right - h, top, h, h);
  // QRect's right() is the last column inside, hence the extra 1: with a button at x = 90 the
  // strip ends at column 87 and two columns stay free.
  strip.setRight(button.left() - 2 - 1);
  return button;
}
}  // namespace

// The strip lies along the left side of a horizontal bar and along the top of a vertical one, with
// the edge kept free at both of its ends.
QRect TKControlBar::GripperStrip(const QRect& r, BOOL horz) const {
  const int e = m_gripper.edge;
  if (horz) return QRect(r.left(), r.top() + e, m_gripper.HorzTotal(), std::max(0, r.height() - 2 * e));
  return QRect(r.left() + e, r.top(), std::max(0, r.width() - 2 * e), m_gripper.VertTotal());
}

// Computes what DrawGripper computes, without painting or storing anything. Each button shortens
// the strip for the next, so the order, close before expand, must stay the same in both methods;
// without a close button the expand button moves into its place.
TKControlBar::GripperLayout TKControlBar::LayoutGripper(const QRect& r, BOOL horz) const {
  GripperLayout g;
  QRect strip = GripperStrip(r, horz);
  if (m_dwExStyle & TKCBRS_EX_CLOSEBUTTON) g.close = PlaceGripperButton(strip, horz);
  if (m_dwExStyle & TKCBRS_EX_EXPANDBUTTON) g.expand = PlaceGripperButton(strip, horz);
  g.strip = strip;
  return g;
}

// Stores m_rcClose and m_rcExpand on the way, so clicks and tooltips are tested against the places
// of the last paint. A floating bar draws no gripper and keeps the older rectangles, which is why
// the code testing them asks IsFloating as well.
void TKControlBar::DrawGripper(QPainter& p, const QRect& r) {
  if (IsFloating()) return;
  const BOOL horz = IsHorzOrientation();
  const TKGlobals& g = TKGlobalData();
  QRect strip = GripperStrip(r, horz);
  if (m_dwExStyle & TKCBRS_EX_CLOSEBUTTON) DrawCloseButton(p, strip, horz);
  if (m_dwExStyle & TKCBRS_EX_EXPANDBUTTON) DrawExpandButton(p, strip, horz);
  // Two raised bars, 3 pixels thick, fill what the buttons left of the strip; from a strip start
  // of 0 they cover 4 to 6 and 8 to 10.
  if (horz) {
    for (int x : {strip.left() + 4, strip.left() + 8})
      TKDraw3dRect(p, QRect(x, strip.top(), 3, strip.height()), g.clrBtnHilite, g.clrBtnShadow);
  } else {
    for (int y : {strip.top() + 4, strip.top() + 8})
      TKDraw3dRect(p, QRect(strip.left(), y, strip.width(), 3), g.clrBtnHilite, g.clrBtnShadow);
  }
}

void TKControlBar::DrawCloseButton(QPainter& p, QRect& strip, BOOL horz) {
  // The strip is passed by reference and comes back shorter, so the expand button and the raised
  // bars start after this button.
  m_rcClose = PlaceGripperButton(strip, horz);
  if (m_bClosePressed)
    DrawCloseButtonPressed(p);
  else
    DrawCloseButtonNormal(p);
}

void TKControlBar::DrawCloseButtonPressed(QPainter& p) {
  TKDrawFrameControl(p, m_rcClose, DFC_CAPTION, DFCS_CAPTIONCLOSE | DFCS_PUSHED);
}

void TKControlBar::DrawCloseButtonNormal(QPainter& p) {
  TKDrawFrameControl(p, m_rcClose, DFC_CAPTION, DFCS_CAPTIONCLOSE);
}

void TKControlBar::DrawExpandButton(QPainter& p, QRect& strip, BOOL horz) {
  m_rcExpand = PlaceGripperButton(strip, horz);
  // Must come before the drawing, which takes the arrow's direction and the enabled state from the
  // fields set here. The mouse handlers read the same fields later.
  UpdateExpandState(horz);
  if (m_bExpandPressed)
    DrawExpandButtonPressed(p);
  else
    DrawExpandButtonNormal(p);
}

namespace {
UINT ExpandGlyph(BOOL horz, BOOL canExpand) {
  if (horz) return canExpand ? DFCS_SCROLLLEFT : DFCS_SCROLLRIGHT;
  return canExpand ? DFCS_SCROLLUP : DFCS_SCROLLDOWN;
}
}  // namespace

void TKControlBar::DrawExpandButtonPressed(QPainter& p) {
  UINT state = ExpandGlyph(m_bExpandHorz, m_bCanExpand);
  // A disabled button is drawn inactive even while pressed, so it does not look as if it reacted.
  state |= m_bExpandEnabled ? DFCS_PUSHED : DFCS_INACTIVE;
  // Drawn one pixel further to the left and top, so a 10 x 10 button covers 11 x 11; the clickable
  // rectangle stays as it was.
  TKDrawFrameControl(p, m_rcExpand.adjusted(-1, -1, 0, 0), DFC_SCROLL, state);
}

void TKControlBar::DrawExpandButtonNormal(QPainter& p) {
  UINT state = ExpandGlyph(m_bExpandHorz, m_bCanExpand);
  if (!m_bExpandEnabled) state |= DFCS_INACTIVE;
  TKDrawFrameControl(p, m_rcExpand.adjusted(-1, -1, 0, 0), DFC_SCROLL, state);
}

// Without a toolkit dock bar there is nothing to expand within: the arrow shows the expand
// direction, but the button is disabled.
void TKControlBar::UpdateExpandState(BOOL horz) {
  m_bExpandHorz = horz;
  TKDockBar* dock = GetToolkitDockBar();
  m_bCanExpand = dock ? !dock->IsBarExpanded(this) : TRUE;
  m_bExpandEnabled = dock ? !dock->IsExpandDisabled(this) : FALSE;
}

// ---- borders ----

void TKControlBar::DrawBarBorders(QPainter& p, QRect& r) {
  // The gripper is drawn from within this method, so a bar without any border style gets no
  // gripper either.
  if (!(m_dwStyle & CBRS_BORDER_ANY)) return;
  // In the cool look each bordered side gives up one pixel but no line is painted there; the
  // gripper goes into what remains, and the classic lines below are skipped.
  if (m_dwExStyle & TKCBRS_EX_COOLLOOK) {
    if (m_dwStyle & CBRS_BORDER_LEFT) r.setLeft(r.left() + 1);
    if (m_dwStyle & CBRS_BORDER_TOP) r.setTop(r.top() + 1);
    if (m_dwStyle & CBRS_BORDER_RIGHT) r.setRight(r.right() - 1);
    if (m_dwStyle & CBRS_BORDER_BOTTOM) r.setBottom(r.bottom() - 1);
    if (m_dwExStyle & TKCBRS_EX_GRIPPER) DrawGripper(p, r);
    return;
  }
  const TKGlobals& g = TKGlobalData();
  const bool lines3d = m_dwExStyle & TKCBRS_EX_3DBORDERS;
  // Without the 3D style both colours are the button face colour, so the lines blend into the
  // background OnPaint has filled while still taking up their room.
  const QColor dark = TKColor(lines3d ? (g.bWin4 ? g.clrBtnShadow : g.clrWindowFrame) : g.clrBtnFace);
  const QColor light = TKColor(lines3d ? g.clrBtnHilite : g.clrBtnFace);
  const bool horz = IsHorzOrientation();
  const int x = r.left(), y = r.top(), w = r.width(), h = r.height();
  // Vertical bars draw their left and top lines from a little further out (as docked columns do).
  const int ly = horz ? y : y - 2, lh = horz ? h : h + 6;
  const int tx = horz ? x : x + 2, tw = horz ? w : w - 3;
  if (m_dwStyle & CBRS_BORDER_LEFT) p.fillRect(QRect(x, ly, 1, lh), dark);
  if (m_dwStyle & CBRS_BORDER_TOP) p.fillRect(QRect(tx, y, tw, 1), dark);
  if (m_dwStyle & CBRS_BORDER_RIGHT) p.fillRect(QRect(x + w - 1, y, 1, h), dark);
  if (m_dwStyle & CBRS_BORDER_BOTTOM) p.fillRect(QRect(tx, y + h - 1, tw, 1), dark);
  // Adds a second line just inside the first on each bordered side, in the light colour.
  if (m_dwStyle & CBRS_BORDER_3D) {
    const int lx = horz ? x : x + 1;
    if (m_dwStyle & CBRS_BORDER_LEFT) p.fillRect(QRect(x + 1, horz ? y : y - 2, 1, horz ? h : h + 3), light);
    if (m_dwStyle & CBRS_BORDER_TOP) p.fillRect(QRect(lx, y + 1, w - 1, 1), light);
    if (m_dwStyle & CBRS_BORDER_RIGHT) p.fillRect(QRect(x + w - 2, y, 1, h), light);
    if (m_dwStyle & CBRS_BORDER_BOTTOM) p.fillRect(QRect(lx, y + h - 2, w - 1, 1), light);
  }
  // The rectangle goes back to the caller reduced by the system border widths on the bordered
  // sides.
  const int bx = g.cxBorder2, by = g.cyBorder2;
  if (m_dwStyle & CBRS_BORDER_LEFT) r.setLeft(r.left() + bx);
  if (m_dwStyle & CBRS_BORDER_TOP) r.setTop(r.top() + by);
  if (m_dwStyle & CBRS_BORDER_RIGHT) r.setRight(r.right() - bx);
  if (m_dwStyle & CBRS_BORDER_BOTTOM) r.setBottom(r.bottom() - by);
}

// Gives the area inside borders and gripper. The cool look has its own one-pixel borders, matching
// DrawBarBorders; other bars use the base class, which is not told about withGripper.
void TKControlBar::CalcInsideRect(QRect& r, BOOL horz, BOOL withGripper) const {
  if (!(m_dwExStyle & TKCBRS_EX_COOLLOOK)) {
    TKBarBase::CalcInsideRect(r, horz);
    return;
  }
  const int l = (m_dwStyle & CBRS_BORDER_LEFT) ? 1 : 0, t = (m_dwStyle & CBRS_BORDER_TOP) ? 1 : 0;
  const int rr = (m_dwStyle & CBRS_BORDER_RIGHT) ? 1 : 0, b = (m_dwStyle & CBRS_BORDER_BOTTOM) ? 1 : 0;
  const bool gripper = (m_dwExStyle & TKCBRS_EX_GRIPPER) && !IsFloating();
  if (horz) {
    // The gripper's width takes the place of the left border and is not added to it.
    r.setLeft(r.left() + (gripper ? m_gripper.HorzTotal() : l));
    r.setTop(r.top() + t);
    r.setRight(r.right() - rr);
    r.setBottom(r.bottom() - b);
  } else {
    // For a vertical bar the border flags change sides: top counts at the left, left at the top,
    // bottom at the right and right at the bottom. The gripper's room at the top is reserved only
    // when the caller asks for it.
    r.setLeft(r.left() + t);
    r.setTop(r.top() + (withGripper && gripper ? m_gripper.VertTotal() : l));
    r.setRight(r.right() - b);
    r.setBottom(r.bottom() - rr);
  }
}

void TKControlBar::OnPaint(QPainter& p, const QRect& clip) {
  const TKGlobals& g = TKGlobalData();
  TKFillSolidRect(p, clip, g.clrBtnFace);
  QRect r = GetClientRect();
  DrawBarBorders(p, r);
}

// ---- messages ----

bool TKControlBar::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_SIZE:
      OnSize(LOWORD(lParam), HIWORD(lParam));
      return false;
    case WM_DESTROY:
      // The dock bar's repaint list holds plain pointers, so a destroyed bar has to be taken out
      // of it.
      if (TKDockBar* dock = GetToolkitDockBar())
        dock->m_arrRepaint.erase(std::remove(dock->m_arrRepaint.begin(), dock->m_arrRepaint.end(),
                                             static_cast<TKBarBase*>(this)),
                                 dock->m_arrRepaint.end());
      delete m_pChildLayout;
      // Cleared after the delete because the destructor deletes the same pointer again.
      m_pChildLayout = nullptr;
      if (m_pDockSite) m_pDockSite->DelayRecalcLayout();
      return false;
    case WM_COMMAND:
      // Reported as handled with result 0 even for ids that OnCommand does not know.
      OnCommand(LOWORD(wParam));
      result = 0;
      return true;
    default:
      return TKBarBase::OnMessage(message, wParam, lParam, result);
  }
}

void TKControlBar::OnSize(int cx, int cy) {
  // An empty area has no room to share out; the children keep the places they had.
  if (cx <= 0 || cy <= 0) return;
  QRect inside;
  // The gripper's strip is kept free only where the gripper is drawn: in a docked bar.
  if ((m_dwExStyle & TKCBRS_EX_GRIPPER) && !IsFloating()) {
    const int e = m_gripper.edge;
    if (IsHorzOrientation())
      inside = QRect(m_gripper.HorzTotal(), e, std::max(0, cx - e - m_gripper.HorzTotal()),
                     std::max(0, cy - 2 * e));
    else
      inside = QRect(e, m_gripper.VertTotal(), std::max(0, cx - 2 * e),
                     std::max(0, cy - m_gripper.VertTotal() - e));
  } else if (m_dwExStyle & TKCBRS_EX_CHILDMARGINS) {
    inside = QRect(0, 0, cx, cy).marginsRemoved(m_rcChildMargins);
  } else {
    inside = QRect(0, 0, cx, cy);
  }
  // The inside area is in client coordinates, while Qt places children in widget coordinates, so
  // this offset is added to each placement.
  const QPoint off = ClientRectInWidget().topLeft();
  if ((m_dwExStyle & TKCBRS_EX_PROPORTIONAL) && m_pChildLayout && !m_pChildLayout->empty()) {
    const QRect rec = m_pChildLayout->front().rect;
    // The reference size is a divisor below. It is empty when the snapshot was taken of a bar
    // without an area.
    if (rec.width() == 0 || rec.height() == 0) return;
    TKDeferWindowPos dwp;
    const int w = inside.width(), h = inside.height();
    for (size_t i = 1; i < m_pChildLayout->size(); ++i) {
      const auto& c = (*m_pChildLayout)[i];
      if (!c.child) continue;
      // Each edge is scaled from the snapshot, not from the child's present place, so rounding
      // does not add up over many resizes. With a reference width of 300 and an inside width of
      // 600, a child from 30 to 130 goes to 60 to 260. Scaling both edges rather than the width
      // lets neighbours that shared an edge go on sharing it.
      const int l = w * c.rect.left() / rec.width() + inside.x();
      const int t = h * c.rect.top() / rec.height() + inside.y();
      const int r = w * (c.rect.left() + c.rect.width()) / rec.width() + inside.x();
      const int b = h * (c.rect.top() + c.rect.height()) / rec.height() + inside.y();
      QRect place(l, t, r - l, b - t);
      // A control of one fixed height (a line edit, a button, a check box) keeps that height in
      // the middle of its place instead of being stretched; one of fixed width its width.
      const QSizePolicy policy = c.child->sizePolicy();
      // A control 20 high in a place 40 high that starts at 10 is put at 20.
      if (policy.verticalPolicy() == QSizePolicy::Fixed)
        place = QRect(place.left(), place.top() + (place.height() - c.rect.height()) / 2, place.width(), c.rect.height());
      if (policy.horizontalPolicy() == QSizePolicy::Fixed)
        place = QRect(place.left() + (place.width() - c.rect.width()) / 2, place.top(), c.rect.width(), place.height());
      dwp.DeferWindowPos(c.child, place.translated(off));
    }
    // The new places are collected in the loop and applied together here.
    dwp.EndDeferWindowPos();
    if (IsFloating()) update();
  } else if (m_dwExStyle & TKCBRS_EX_FILLCHILD) {
    // Floating too: the floating bar's size is its own (a restored layout gives it), and its one
    // child shows whole in it.
    for (QObject* o : children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (!w || w->isWindow()) continue;
      w->setGeometry(inside.translated(off));
      // Only the first child widget that is not a window gets the area; the others keep their
      // places.
      break;
    }
  }
}

void TKControlBar::OnCommand(UINT id) {
  switch (id) {
    case ID_TKBAR_HIDE:
      if (m_pDockSite) m_pDockSite->ShowControlBar(this, false, false);
      break;
    case ID_TKBAR_ALLOWDOCKING:
      // Works as a switch. Turning docking off stores the allowed sides, floats a bar that is
      // docked and then clears the dock style; a bar already floating stays where it is.
      if (m_dwDockStyle & CBRS_ALIGN_ANY) {
        m_dwMRUDockingState = m_dwDockStyle & CBRS_ALIGN_ANY;
        if (!IsFloating() && m_pDockContext) m_pDockContext->ToggleDocking();
        EnableDocking(0);
      } else {
        // Brings back the sides stored when docking was turned off; just the CBRS_ALIGN_ANY bits
        // were kept.
        EnableDocking(m_dwMRUDockingState);
      }
      break;
    default:
      break;
  }
}

// ---- mouse ----

void TKControlBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    TKBarBase::mousePressEvent(e);
    return;
  }
  // The stored button rectangles are in client coordinates, so the mouse position is converted
  // before it is tested.
  const QPoint pt = WidgetToClient(e->position());
  const bool onClose = (m_dwExStyle & TKCBRS_EX_CLOSEBUTTON) && m_rcClose.contains(pt);
  const bool onExpand = (m_dwExStyle & TKCBRS_EX_EXPANDBUTTON) && m_rcExpand.contains(pt);
  // Any left press on a button ends here, whether or not the button reacts, so it cannot start a
  // drag of the bar.
  if (onClose) {
    if (IsFloating()) {
      m_bClosePressed = FALSE;
    } else if (!m_bClosePressed && CanPressCloseButton()) {
      m_bClosePressed = TRUE;
      update();
      // With the capture the release comes to this bar even when the pointer has left it, and the
      // pressed state can be undone.
      SetCapture();
    }
    return;
  }
  if (onExpand) {
    if (IsFloating()) {
      m_bExpandPressed = FALSE;
    } else if (!m_bExpandPressed && m_bExpandEnabled && CanPressExpandButton()) {
      m_bExpandPressed = TRUE;
      update();
      SetCapture();
    }
    return;
  }
  // A pressed state left over from an earlier press is cleared before a drag may start.
  if (m_bClosePressed || m_bExpandPressed) {
    m_bClosePressed = m_bExpandPressed = FALSE;
    update();
  }
  // A floating bar can be dragged only when its dock bar sits in a mini frame; one held in another
  // kind of window stays put.
  if (m_pDockContext && m_pDockBar && (!IsFloating() || qobject_cast<TKMiniDockFrameWnd*>(m_pDockBar->parentWidget())))
    m_pDockContext->StartDrag(e->globalPosition().toPoint());
}

void TKControlBar::mouseReleaseEvent(QMouseEvent* e) {
  // The capture is given back first, because the command below may hide the bar.
  if (TKWnd::GetCapture() == this) TKWnd::ReleaseCapture();
  const QPoint pt = WidgetToClient(e->position());
  // The button acts only when the release is on it too; a release elsewhere cancels the press.
  if (m_bClosePressed && m_rcClose.contains(pt)) {
    m_bClosePressed = FALSE;
    update();
    OnCommand(ID_TKBAR_HIDE);
    return;
  }
  if (m_bExpandPressed && m_bExpandEnabled && m_rcExpand.contains(pt)) {
    m_bExpandPressed = FALSE;
    update();
    // The argument follows the arrow shown at the last paint: 1 to expand, 2 to contract.
    if (TKDockBar* dock = GetToolkitDockBar()) dock->ExpandBar(this, m_bCanExpand ? 1 : 2);
    return;
  }
  if (m_bClosePressed || m_bExpandPressed) {
    m_bClosePressed = m_bExpandPressed = FALSE;
    update();
  }
  TKBarBase::mouseReleaseEvent(e);
}

void TKControlBar::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pt = WidgetToClient(e->position());
  // Qt sends a double click in place of the second press, so two quick clicks on a button must not
  // dock or float the bar.
  if (((m_dwExStyle & TKCBRS_EX_CLOSEBUTTON) && m_rcClose.contains(pt)) ||
      ((m_dwExStyle & TKCBRS_EX_EXPANDBUTTON) && m_rcExpand.contains(pt)))
    return;
  if (m_pDockContext) m_pDockContext->ToggleDocking();
}

// Returns -1 when the point is on neither button, otherwise a different value for each button. The
// text may be null when only the hit matters.
int TKControlBar::ToolHitTest(QPoint pt, QString* text) const {
  if (!(m_dwStyle & CBRS_TOOLTIPS) || IsFloating()) return -1;
  if ((m_dwExStyle & TKCBRS_EX_CLOSEBUTTON) && m_rcClose.contains(pt)) {
    if (text) *text = m_gripper.hideTip;
    return 0x400;
  }
  if ((m_dwExStyle & TKCBRS_EX_EXPANDBUTTON) && m_rcExpand.contains(pt)) {
    if (text) *text = m_bCanExpand ? m_gripper.expandTip : m_gripper.contractTip;
    return 0x800;
  }
  return -1;
}

bool TKControlBar::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    QString text;
    if (ToolHitTest(WidgetToClient(he->pos()), &text) >= 0)
      QToolTip::showText(he->globalPos(), text, this);
    else
      QToolTip::hideText();
    // Counts as handled also when no tip is shown, so the event does not go on to the base class.
    return true;
  }
  return TKBarBase::event(e);
}

void TKControlBar::contextMenuEvent(QContextMenuEvent* e) {
  QPoint screen = e->globalPos();
  // A menu opened by key does not belong to a mouse position, so it opens a quarter of the way
  // along the bar and 10 pixels down: at x = 100 for a width of 400.
  if (e->reason() == QContextMenuEvent::Keyboard)
    screen = ClientToScreen(QPoint(GetClientRect().width() / 4, 10));
  ShowContextMenu(screen);
}

void TKControlBar::ShowContextMenu(QPoint screen) {
  auto* menu = new QMenu(this);
  // The menu outlives this method and deletes itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  TKGivePopupEdge(menu);
  // The bar's own entries only with its context-menu style; the frame may add entries to any
  // bar's menu (the way to the customize dialog is offered on every bar).
  const bool own = (m_dwExStyle & TKCBRS_EX_CONTEXTMENU) != 0;
  if (own) {
    QAction* allow = menu->addAction("Allow Docking");
    allow->setCheckable(true);
    allow->setChecked(m_dwDockStyle & CBRS_ALIGN_ANY);
    allow->setData(ID_TKBAR_ALLOWDOCKING);
    menu->addAction("Hide")->setData(ID_TKBAR_HIDE);
    ExtendContextMenu(menu);
  }
  // The context's site is preferred, and the bar's own is used when there is none.
  TKFrameBase* site = m_pDockContext ? m_pDockContext->m_pDockSite : nullptr;
  if (!site) site = m_pDockSite;
  // The frame gets the menu before it is shown, so that entries it adds take part in the test for
  // an empty menu below.
  if (site) site->SendMessage(WM_BARCONTEXTMENU, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(menu));
  if (menu->actions().isEmpty()) {
    // Deleted by hand because a menu that was not shown does not close either.
    delete menu;
    return;
  }
  QPointer<TKControlBar> self(this);
  connect(menu, &QMenu::triggered, this, [self](QAction* a) {
    // The guard covers a bar destroyed while its menu is open. An entry without an id in its data
    // sends nothing from here.
    if (self && a->data().isValid()) self->SendMessage(WM_COMMAND, a->data().toUInt());
  });
  // Not a nested loop: the menu's choice arrives as a command.
  menu->popup(screen);
  emit contextMenuShown(menu);
}

// ---- dock context ----

TKBarDockContext::TKBarDockContext(TKBarBase* bar) : TKDockContext(bar) {
  // Limits for Stretch. The minimum leaves room for the system part plus frame and border on both
  // sides; with parts of 19, 4 and 1 that is 19 + 2 * 5 = 29.
  m_nMinFloatWidth = TKGetSystemMetrics(SM_CXMENUSIZE) +
                     2 * (TKGetSystemMetrics(SM_CXFRAME) + TKGetSystemMetrics(SM_CXBORDER));
  m_nMinFloatHeight = TKGetSystemMetrics(SM_CYSMCAPTION) +
                      2 * (TKGetSystemMetrics(SM_CYFRAME) + TKGetSystemMetrics(SM_CYBORDER));
  m_nMaxWidth = TKGetSystemMetrics(SM_CXFULLSCREEN);
  m_nMaxHeight = TKGetSystemMetrics(SM_CYFULLSCREEN);
}

TKBarDockContext::~TKBarDockContext() {
  // A bar that still sits in a dock bar leaves it first (without its frame laying out again).
  if (m_pBar && m_pBar->m_pDockBar && m_pBar->m_pDockContext != this)
    m_pBar->m_pDockBar->RemoveControlBar(m_pBar, -1, false);
}

// Copies the bar's site and styles for the length of one drag or resize and forgets the last
// target. The keys are read here too, so the first outline already respects them: Ctrl forces
// floating, Shift swaps the orientation.
void TKBarDockContext::InitLoop() {
  m_pDockSite = m_pBar->m_pDockSite;
  m_dwDockStyle = m_pBar->m_dwDockStyle;
  m_dwStyle = m_pBar->GetBarStyle();
  m_dwOverDockStyle = 0;
  m_pOverDockBar = nullptr;
  const Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
  m_bForceFrame = mods.testFlag(Qt::ControlModifier);
  m_bFlip = mods.testFlag(Qt::ShiftModifier);
}

// Adds the distances along both axes: 3 and 1 make 4, which is not enough, while 3 and 2 are. This
// keeps a mere click on a floating bar from docking it.
bool TKBarDockContext::MovedEnough() const {
  return std::abs(m_ptLast.x() - m_ptDragStart.x()) + std::abs(m_ptLast.y() - m_ptDragStart.y()) > 4;
}

// Prepares four outlines, docked and floating in each orientation, so that Move only has to shift
// them. Does nothing without a dock site or while tracking is already under way.
void TKBarDockContext::StartDrag(QPoint pt) {
  if (!m_pBar->m_pDockSite || IsTracking()) return;
  // Means that no place within a dock bar is chosen; EndDrag attaches the bar by index only from 0
  // up.
  m_nInsertIndex = -1;
  m_ptDragStart = pt;
  m_bDragging = true;
  const QString prompt = "Press the Ctrl key to prevent docking.";
  // The message carries the address of a local text, so it has to be sent and not posted.
  m_pBar->m_pDockSite->SendMessage(WM_SETMESSAGESTRING, 0, reinterpret_cast<LPARAM>(&prompt));
  InitLoop();
  m_ptLast = pt;

  const QRect rect = m_pBar->GetWindowRect();
  const QPoint tl = rect.topLeft();
  // Dynamic bars have a docked size for each orientation but one floating size, used for both
  // frame outlines.
  if (m_dwStyle & CBRS_SIZE_DYNAMIC) {
    m_rectDragHorz = QRect(tl, m_pBar->CalcDynamicLayout(0, LM_HORZ | LM_HORZDOCK));
    m_rectDragVert = QRect(tl, m_pBar->CalcDynamicLayout(0, LM_VERTDOCK));
    m_rectFrameDragHorz = m_rectFrameDragVert = QRect(tl, m_pBar->CalcDynamicLayout(0, LM_HORZ | LM_MRUWIDTH));
  } else if (m_dwStyle & CBRS_SIZE_FIXED) {
    m_rectDragHorz = QRect(tl, m_pBar->CalcDynamicLayout(-1, LM_HORZ | LM_HORZDOCK));
    m_rectDragVert = QRect(tl, m_pBar->CalcDynamicLayout(-1, LM_VERTDOCK));
    m_rectFrameDragHorz = m_rectDragHorz;
    m_rectFrameDragVert = m_rectDragVert;
  } else {
    // The bar's present rectangle serves for its present orientation. The turned outline is
    // centred on the pointer by the bar's thickness: with the pointer at x = 200 and a bar 40
    // high, the vertical outline starts at 180.
    if (m_pBar->IsHorzOrientation()) {
      m_rectDragHorz = rect;
      m_rectDragVert = QRect(QPoint(pt.x() - rect.height() / 2, rect.top()),
                             m_pBar->CalcDynamicLayout(-1, LM_VERTDOCK));
    } else {
      m_rectDragVert = rect;
      m_rectDragHorz = QRect(QPoint(rect.left(), pt.y() - rect.width() / 2),
                             m_pBar->CalcDynamicLayout(-1, LM_HORZ | LM_HORZDOCK));
    }
    m_rectFrameDragHorz = m_rectDragHorz;
    m_rectFrameDragVert = m_rectDragVert;
  }
  // The floating outlines are those of the floating frame around the bar.
  const int f = TKGetSystemMetrics(SM_CXFRAME), cap = TKGetSystemMetrics(SM_CYSMCAPTION);
  const int b2x = TKGlobalData().cxBorder2, b2y = TKGlobalData().cyBorder2;
  // Grows the bar's size to the frame's. With a frame of 4, a caption of 20 and borders of 2, the
  // outline gains 2 at the left, right and bottom and 22 at the top.
  for (QRect* r : {&m_rectFrameDragHorz, &m_rectFrameDragVert})
    r->adjust(-f + b2x, -f - cap + b2y, f - b2x, f - b2y);
  // Shifts each outline until it reaches the pointer: a left edge at 100 with the pointer at 80
  // moves by -20. Move then shifts pointer and outlines by the same amount, so they stay together
  // for the whole drag.
  for (QRect* r : {&m_rectDragHorz, &m_rectDragVert, &m_rectFrameDragHorz, &m_rectFrameDragVert}) {
    int dx = 0, dy = 0;
    if (pt.x() < r->left()) dx = pt.x() - r->left();
    else if (pt.x() > r->right()) dx = pt.x() + b2x - r->right();
    if (pt.y() < r->top()) dy = pt.y() - r->top();
    else if (pt.y() > r->bottom()) dy = pt.y() + b2y - r->bottom();
    r->translate(dx, dy);
  }
  // DrawFocusRect chooses between the docked and the floating outline by this result, so it has to
  // be found first.
  m_dwOverDockStyle = CanDock();
  DrawFocusRect();
  // When tracking does not start, the state is taken back at once; otherwise the drag goes on
  // through the OnTrack methods.
  if (!Track()) {
    EndLoop();
    m_bDragging = false;
  }
}

// Asks the frame which side would take the bar at its present outline. Returns the side's style,
// or 0 for floating, and leaves the dock bar in m_pOverDockBar.
DWORD TKBarDockContext::CanDock() {
  TKFrameBase* site = m_pDockSite;
  m_pOverDockBar = nullptr;
  if (!site) return 0;
  bool horz = (m_dwStyle & CBRS_ORIENT_HORZ) != 0;
  if (m_bFlip) horz = !horz;
  DWORD found = 0;
  TKDockBarBase* dock = nullptr;
  // The outline of the wanted orientation is tried first, with the sides of the other orientation
  // masked out of the allowed style.
  if (horz && (m_dwDockStyle & CBRS_ORIENT_HORZ)) {
    found = site->CanDock(m_rectDragHorz, m_dwDockStyle & ~CBRS_ORIENT_VERT, &dock);
  } else if (m_dwDockStyle & CBRS_ORIENT_VERT) {
    found = site->CanDock(m_rectDragVert, m_dwDockStyle & ~CBRS_ORIENT_HORZ, &dock);
    // A vertical side counts only while the pointer itself is over that dock bar; an outline that
    // merely touches it is not enough.
    if (found && !(dock && dock->GetWindowRect().contains(m_ptLast))) found = 0;
  }
  // Second try over both kinds of side, horizontal ones first. A side is taken when the vertical
  // and the horizontal outline both lead to it. With Shift held this is left out, so that the
  // chosen orientation stands.
  if (!m_bFlip && !found) {
    for (DWORD side : {CBRS_ORIENT_HORZ, CBRS_ORIENT_VERT}) {
      if (found || !(m_dwDockStyle & side)) continue;
      const DWORD style = m_dwDockStyle & ~(side == CBRS_ORIENT_HORZ ? CBRS_ORIENT_VERT : CBRS_ORIENT_HORZ);
      TKDockBarBase *a = nullptr, *b = nullptr;
      const DWORD va = site->CanDock(m_rectDragVert, style, &a);
      const DWORD hb = site->CanDock(m_rectDragHorz, style, &b);
      if (va && va == hb) {
        found = va;
        dock = a;
      }
    }
  }
  m_pOverDockBar = found ? dock : nullptr;
  return found;
}

void TKBarDockContext::Move(QPoint pt) {
  const QPoint d = pt - m_ptLast;
  for (QRect* r : {&m_rectDragHorz, &m_rectDragVert, &m_rectFrameDragHorz, &m_rectFrameDragVert})
    r->translate(d);
  m_ptLast = pt;
  // With Ctrl held the dock bars are not even asked, and the bar stays on its way to floating.
  m_dwOverDockStyle = m_bForceFrame ? 0 : CanDock();
  if (!m_dwOverDockStyle) m_pOverDockBar = nullptr;
  DrawFocusRect();
}

// Shows what a release at this moment would do, so its test for docking has to stay the same as
// the one in EndDrag.
void TKBarDockContext::DrawFocusRect(bool remove) {
  if (remove) {
    m_outline.Hide();
    return;
  }
  if (!m_bDragging) {
    m_outline.Show(m_rectActualFrameSize, TKGetSystemMetrics(SM_CXFRAME) - 1, true);
    return;
  }
  if ((m_dwOverDockStyle & CBRS_ALIGN_ANY) && (!m_pBar->IsFloating() || MovedEnough())) {
    const QRect drag = (m_dwOverDockStyle & CBRS_ORIENT_VERT) ? m_rectDragVert : m_rectDragHorz;
    QRect r = drag;
    // A toolkit dock bar refines the outline to the place the bar would get. It is given this
    // context along with the drag rectangle and the pointer.
    if (auto* dock = qobject_cast<TKDockBar*>(m_pOverDockBar))
      r = dock->ComputeOutline(m_pBar, drag, m_ptLast, this);
    m_outline.Show(r, 1, false);
    return;
  }
  const bool horz = (m_dwStyle & CBRS_ORIENT_HORZ) != 0;
  // The horizontal outline serves a horizontal bar, or a vertical one with Shift held; otherwise
  // the vertical outline is shown.
  const QRect r = (horz != m_bFlip) ? m_rectFrameDragHorz : m_rectFrameDragVert;
  // Away from a dock bar an earlier place no longer applies and must not be carried into a later
  // docking.
  m_nInsertIndex = -1;
  m_outline.Show(r, TKGetSystemMetrics(SM_CXFRAME) - 1, true);
}

void TKBarDockContext::OnTrackMove(QPoint screen) {
  if (m_bDragging)
    Move(screen);
  else
    Stretch(screen);
}

void TKBarDockContext::OnTrackEnd(QPoint screen) {
  // The release decides with the keys held at that moment.
  OnTrackMove(screen);
  // One tracking loop serves both gestures; m_bDragging tells a drag of the bar from a resize of
  // its frame.
  if (m_bDragging)
    EndDrag();
  else
    EndResize();
}

void TKBarDockContext::OnTrackKeys() {
  if (!m_bDragging) return;
  // The pointer has not moved, but Ctrl or Shift can change the target, so it is worked out again.
  // A resize does not depend on these keys.
  m_dwOverDockStyle = m_bForceFrame ? 0 : CanDock();
  if (!m_dwOverDockStyle) m_pOverDockBar = nullptr;
  DrawFocusRect();
}

void TKBarDockContext::EndLoop() {
  TKDockContext::EndLoop();
  // The frame's own idle text, not a text of the toolkit's.
  if (m_pDockSite) m_pDockSite->SendMessage(WM_SETMESSAGESTRING, AFX_IDS_IDLEMESSAGE, 0);
}

// Ends the tracking without docking or floating the bar.
void TKBarDockContext::CancelLoop() {
  EndLoop();
  m_bDragging = false;
}

void TKBarDockContext::EndDrag() {
  EndLoop();
  TKFrameBase* site = m_pDockSite;
  if (m_dwOverDockStyle && m_pOverDockBar && (!m_pBar->IsFloating() || MovedEnough())) {
    TKDockBarBase* dock = m_pOverDockBar;
    const QRect rect = (m_dwOverDockStyle & CBRS_ORIENT_VERT) ? m_rectDragVert : m_rectDragHorz;
    // Only a standard dock bar is remembered, because ReDockAtRecent looks it up in the frame by
    // its id. The place is kept in the dock bar's client coordinates, so it still fits after the
    // frame has moved.
    if (IsStandardDockBarId(dock->GetDlgCtrlID())) {
      m_uMRUDockID = dock->GetDlgCtrlID();
      m_rectMRUDockPos = QRect(dock->ScreenToClient(rect.topLeft()), rect.size());
    }
    auto* tkDock = qobject_cast<TKDockBar*>(dock);
    // Told before the bar is moved, since IsFloating no longer answers the same afterwards.
    if (tkDock && m_pBar->IsFloating()) tkDock->BarArrivedFromFloat(m_pBar);
    if (tkDock && m_nInsertIndex >= 0)
      tkDock->AttachBar(m_pBar, this);
    else
      site->DockControlBar(m_pBar, dock, &rect);
    site->RecalcLayout();
  } else {
    const bool horz = (m_dwStyle & CBRS_ORIENT_HORZ) != 0;
    // In the float style CBRS_ALIGN_TOP stands for a horizontal and CBRS_ALIGN_LEFT for a vertical
    // frame. Dynamic bars float horizontally whatever Shift says.
    DWORD style = m_dwDockStyle & CBRS_FLOAT_MULTI;
    QPoint at;
    if ((m_dwStyle & CBRS_SIZE_DYNAMIC) || horz != m_bFlip) {
      style |= CBRS_ALIGN_TOP;
      at = m_rectFrameDragHorz.topLeft();
    } else {
      style |= CBRS_ALIGN_LEFT;
      at = m_rectFrameDragVert.topLeft();
    }
    // Remembered so that ToggleDocking can float the bar here again.
    m_dwMRUFloatStyle = style;
    m_ptMRUFloatPos = at;
    site->FloatControlBar(m_pBar, at, style);
  }
  m_bDragging = false;
}

void TKBarDockContext::StartResize(int hitTest, QPoint pt) {
  if (!m_pBar->m_pDockSite || IsTracking()) return;
  m_bDragging = false;
  InitLoop();
  m_ptLast = pt;
  m_nHitTest = hitTest;
  const QRect rect = m_pBar->GetWindowRect();
  m_rectActualSize = m_rectRequestedSize =
      QRect(rect.topLeft(), m_pBar->CalcDynamicLayout(0, LM_HORZ | LM_MRUWIDTH));
  // The floating frame's border allowance around the bar.
  QWidget* frame = m_pBar->m_pDockBar ? m_pBar->m_pDockBar->parentWidget() : nullptr;
  // Only a top-level parent counts as a floating frame; otherwise the bar's own rectangle is used
  // and the allowances come out as 0.
  const QRect frameRect = frame && frame->isWindow() ? QRect(frame->pos(), frame->size()) : rect;
  // Holds the border width on each side, not a real area: with the frame at (100, 100) and the bar
  // at (104, 124), left is 4 and top is 24.
  m_rectFrameBorders = QRect(QPoint(rect.left() - frameRect.left(), rect.top() - frameRect.top()),
                             QPoint(frameRect.right() - rect.right(), frameRect.bottom() - rect.bottom()));
  m_rectActualFrameSize =
      m_rectActualSize.adjusted(-m_rectFrameBorders.left(), -m_rectFrameBorders.top(),
                                m_rectFrameBorders.right(), m_rectFrameBorders.bottom());
  m_dwOverDockStyle = 0;
  // The pointer has not moved yet, so this call just brings the size within the bar's rules and
  // shows the first outline.
  Stretch(pt);
  if (!Track()) EndLoop();
}

void TKBarDockContext::Stretch(QPoint pt) {
  const int dx = pt.x() - m_ptLast.x(), dy = pt.y() - m_ptLast.y();
  QRect r = m_rectActualSize;
  auto* tk = qobject_cast<TKControlBar*>(m_pBar);
  const int h = m_nHitTest;
  QPoint last = pt;
  // These bars are resized by one side at a time: the new width or height is offered to the bar,
  // which answers with the whole size it takes. Corners change nothing here.
  if (!tk || (tk->m_dwExStyle & TKCBRS_EX_FIXEDSIZE)) {
    if (h == HTLEFT || h == HTRIGHT) {
      const int w = h == HTLEFT ? r.width() - dx : r.width() + dx;
      const QSize s = m_pBar->CalcDynamicLayout(w, LM_HORZ | LM_COMMIT);
      // Dragging the left side keeps the right one in place. QRect's right() is the last column
      // inside, so 1 is added: a bar from 100 to 399 that becomes 320 wide starts at 400 - 320 =
      // 80.
      if (h == HTLEFT) r.setLeft(r.right() + 1 - s.width()); else r.setWidth(s.width());
      r.setHeight(s.height());
    } else if (h == HTTOP || h == HTBOTTOM) {
      const int hh = h == HTTOP ? r.height() - dy : r.height() + dy;
      const QSize s = m_pBar->CalcDynamicLayout(hh, LM_HORZ | LM_LENGTHY | LM_COMMIT);
      if (h == HTTOP) r.setTop(r.bottom() + 1 - s.height()); else r.setHeight(s.height());
      r.setWidth(s.width());
    }
  } else {
    const bool left = h == HTLEFT || h == HTTOPLEFT || h == HTBOTTOMLEFT;
    const bool right = h == HTRIGHT || h == HTTOPRIGHT || h == HTBOTTOMRIGHT;
    const bool top = h == HTTOP || h == HTTOPLEFT || h == HTTOPRIGHT;
    const bool bottom = h == HTBOTTOM || h == HTBOTTOMLEFT || h == HTBOTTOMRIGHT;
    // Here rr and b lie one past the last column and row, so the differences are true sizes.
    int l = r.left(), rr = r.left() + r.width(), t = r.top(), b = r.top() + r.height();
    if (left || right) {
      const int nl = left ? l + dx : l, nr = right ? rr + dx : rr;
      // A step beyond the limits is refused and its start point kept, so the edge waits for the
      // pointer to come back. With a minimum of 120 and a width of 130, dragging the right edge by
      // -20 changes nothing, and a pointer then at -5 gives 125.
      if (nr - nl < m_nMinFloatWidth || nr - nl > m_nMaxWidth)
        last.setX(m_ptLast.x());
      else
        l = nl, rr = nr;
      m_pBar->CalcDynamicLayout(rr - l, LM_HORZ | LM_COMMIT);
    }
    if (top || bottom) {
      const int nt = top ? t + dy : t, nb = bottom ? b + dy : b;
      if (nb - nt < m_nMinFloatHeight || nb - nt > m_nMaxHeight)
        last.setY(m_ptLast.y());
      else
        t = nt, b = nb;
      m_pBar->CalcDynamicLayout(b - t, LM_HORZ | LM_LENGTHY | LM_COMMIT);
    }
    // Reads back what the bar made of the committed lengths; without LM_COMMIT the -1 is ignored.
    // The dragged side then gives way and the opposite one stays in place.
    const QSize s = m_pBar->CalcDynamicLayout(-1, LM_HORZ);
    if (left) l = rr - s.width(); else rr = l + s.width();
    if (top) t = b - s.height(); else b = t + s.height();
    r = QRect(l, t, rr - l, b - t);
  }
  m_rectActualSize = r;
  m_rectActualFrameSize = r.adjusted(-m_rectFrameBorders.left(), -m_rectFrameBorders.top(),
                                     m_rectFrameBorders.right(), m_rectFrameBorders.bottom());
  m_ptLast = last;
  DrawFocusRect();
}

void TKBarDockContext::EndResize() {
  EndLoop();
  auto* tk = qobject_cast<TKControlBar*>(m_pBar);
  // The final width, and the height too for a freely sizable bar, is committed before
  // FloatControlBar, so the bar's floating size is the one the outline showed.
  m_pBar->CalcDynamicLayout(m_rectActualSize.width(), LM_HORZ | LM_COMMIT);
  if (tk && !(tk->m_dwExStyle & TKCBRS_EX_FIXEDSIZE))
    m_pBar->CalcDynamicLayout(m_rectActualSize.height(), LM_HORZ | LM_LENGTHY | LM_COMMIT);
  const DWORD style = (m_dwDockStyle & CBRS_FLOAT_MULTI) | CBRS_ALIGN_TOP | CBRS_SIZE_DYNAMIC;
  if (m_pDockSite) m_pDockSite->FloatControlBar(m_pBar, m_rectActualFrameSize.topLeft(), style);
}

// Puts the bar back at its last docked place with the width share it had before it left. The site
// is used without a test, so callers check it first, as ToggleDocking and ToggleMainWindowChild
// do. Without a remembered dock bar the frame is handed null.
void TKBarDockContext::ReDockAtRecent() {
  TKFrameBase* site = m_pBar->m_pDockSite;
  if (auto* tk = qobject_cast<TKControlBar*>(m_pBar)) tk->m_fPctWidth = tk->m_fPrevPctWidth;
  TKDockBarBase* dock = m_uMRUDockID ? site->GetDockBar(m_uMRUDockID) : nullptr;
  QRect rect = m_rectMRUDockPos;
  // The place was saved in the dock bar's client coordinates and is turned back into screen
  // coordinates on a copy, so the saved one stays usable.
  if (dock) rect.moveTopLeft(dock->ClientToScreen(rect.topLeft()));
  if (m_pBar->GetBarStyle() & CBRS_BORDER_TOP) rect.setWidth(rect.width() + 1);
  site->ReDockControlBar(m_pBar, dock, &rect);
  site->RecalcLayout();
}

// Moves the bar into an MDI child window or back out of it, and works only in an MDI frame. The
// way out depends on what the way in recorded: a bar that was docked returns to its dock bar, one
// that was floating to a floating frame.
void TKBarDockContext::ToggleMainWindowChild() {
  TKFrameBase* site = m_pBar->m_pDockSite;
  if (!site || !site->IsMDIFrame()) return;
  auto* tk = qobject_cast<TKControlBar*>(m_pBar);
  // The last float style, or the bar's present alignment when it has not floated yet.
  const DWORD floatStyle = m_dwMRUFloatStyle ? m_dwMRUFloatStyle : (m_pBar->GetBarStyle() & CBRS_ALIGN_ANY);
  if (!tk || !tk->IsInMainWindowChild()) {
    // Where the bar is now is where it goes back to.
    if (tk) tk->m_fPrevPctWidth = tk->m_fPctWidth;
    m_bWasFloating = m_pBar->IsFloating() ? TRUE : FALSE;
    if (m_bWasFloating) {
      m_ptMRUFloatPos = m_pBar->window()->pos();
      // Position and style are stored before the bar changes its window, since window() gives
      // another one afterwards.
      m_dwMRUFloatStyle = floatStyle;
    } else if (TKDockBarBase* dock = m_pBar->m_pDockBar; dock && IsStandardDockBarId(dock->GetDlgCtrlID())) {
      const QRect rect = m_pBar->GetWindowRect();
      m_uMRUDockID = dock->GetDlgCtrlID();
      m_rectMRUDockPos = QRect(dock->ScreenToClient(rect.topLeft()), rect.size());
    }
    site->FloatInMDIChild(m_pBar, m_ptMRUFloatPos, floatStyle);
    return;
  }
  // A bar that was docked goes back only if it may still dock; docking can have been turned off in
  // the meantime.
  if (!m_bWasFloating && (m_pBar->m_dwDockStyle & CBRS_ALIGN_ANY)) {
    ReDockAtRecent();
    return;
  }
  // Floating before, or no longer allowed to dock: a floating frame where it floated last.
  tk->m_fPctWidth = tk->m_fPrevPctWidth;
  QPoint at = m_ptMRUFloatPos;
  // A negative coordinate is taken to mean that no float place is known, and the bar then floats
  // where it is now.
  if (at.x() < 0 || at.y() < 0) at = m_pBar->mapToGlobal(QPoint(0, 0));
  site->FloatControlBar(m_pBar, at, floatStyle ? floatStyle : CBRS_ALIGN_TOP);
  KeepFloatingOnScreen();
}

void TKBarDockContext::KeepFloatingOnScreen() {
  // A float point remembered on a screen that is gone (or saved where this screen ends) would put
  // the bar where nobody can reach it.
  if (!m_pBar || !m_pBar->IsFloating()) return;
  QWidget* mini = m_pBar->window();
  // When the bar's window is the main frame itself, it must not be moved for the bar's sake.
  if (mini && mini != m_pDockSite) TKKeepOnScreen(mini);
}

// Switches between floating and docked, for a double click and for the docking command. A floating
// bar whose dock style allows no side stays floating.
void TKBarDockContext::ToggleDocking() {
  TKFrameBase* site = m_pBar->m_pDockSite;
  if (!site) return;
  auto* tk = qobject_cast<TKControlBar*>(m_pBar);
  if (m_pBar->IsFloating()) {
    if (!(m_pBar->m_dwDockStyle & CBRS_ALIGN_ANY)) return;
    ReDockAtRecent();
  } else {
    // Saved before the bar leaves its dock bar, because ReDockAtRecent restores the width share
    // from here.
    if (tk) tk->m_fPrevPctWidth = tk->m_fPctWidth;
    QPoint pt = m_ptMRUFloatPos;
    // Without a known float place the bar appears over its last docked place, converted through
    // its parent when it has one.
    if (pt.x() < 0 || pt.y() < 0) {
      QWidget* parent = m_pBar->parentWidget();
      pt = parent ? parent->mapToGlobal(m_rectMRUDockPos.topLeft()) : m_rectMRUDockPos.topLeft();
    }
    // A bar without a remembered float style gets a horizontal frame.
    site->FloatControlBar(m_pBar, pt, m_dwMRUFloatStyle ? m_dwMRUFloatStyle : CBRS_ALIGN_TOP);
    KeepFloatingOnScreen();
  }
}
