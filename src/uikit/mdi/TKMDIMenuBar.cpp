/*
 * Puts a maximised MDI child's icon and caption boxes among the menu bar's buttons, the icon first
 * and the boxes last. UpdateChildButtons drops the old pair and builds a new one when the
 * maximised child changes; ResetMenuBar and GetBarInfoEx add the pair back from the remembered
 * child. A press on the icon leads to the child's system menu through the frame. A press on a box
 * goes through Press, Track and CommandOnRelease, which posts a system command to the child
 * itself. The child is held by QPointer, so one deleted meanwhile reads as null.
 */
#include "uikit/mdi/TKMDIMenuBar.h"

#include <QMdiSubWindow>
#include <QPainter>

#include "uikit/mdi/TKMDIFrameWnd.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNCREATE(TKMDIMenuBar, TKMenuBar)

// ---- child icon ----

const TKButtonClass TKMDIChildIconButton::classTKMDIChildIconButton = {&TKMDIChildIconButton::CreateObject,
                                                                       "TKMDIChildIconButton"};

TKBarButton* TKMDIChildIconButton::CreateObject() { return new TKMDIChildIconButton; }

TKMDIChildIconButton::TKMDIChildIconButton() {
  m_nKind = 4;
  m_dwStyle = TKBBS_MENUBUTTON;
  m_cx = m_cy = 16;
}

void TKMDIChildIconButton::RecalcSize() { m_cx = m_cy = 16; }

// With a TKMenuBarFeature plug-in the button only marks itself pressed, leaves a request with the
// frame and becomes the bar's window button; otherwise the frame tracks the menu at once, one
// pixel below the icon.
BOOL TKMDIChildIconButton::Press(int, int) {
  if (!m_pChild || !m_pBar || (m_dwStyle & TKBBS_DISABLED)) return FALSE;
  TKMDIFrameWnd* frame = m_pChild->GetMDIFrame();
  if (!frame) return FALSE;
  if (dynamic_cast<TKMenuBarFeature*>(frame->GetMenuPlugIn())) {
    // As the text buttons: pressed, then the frame's plug-in tracks the menu.
    m_dwStyle |= TKBBS_PRESSED;
    Invalidate();
    frame->RequestChildSystemMenu(m_pChild);
    m_pBar->ActivateWndButton(this);
  } else {
    frame->TrackChildSystemMenu(m_pChild, m_pBar->ClientToScreen(Rect().bottomLeft() + QPoint(0, 1)));
  }
  return FALSE;
}

void TKMDIChildIconButton::SendNotification(int code, int value1, int value2) {
  if (code != TKBN_ACTIVATE && code != TKBN_DEACTIVATE) {
    TKBarButton::SendNotification(code, value1, value2);
    return;
  }
  // Activation and deactivation bypass the base class, because this button has no menu handle of
  // its own to send.
  TKSendMenuRequest(m_pBar, this, code, 0, 0, -1);  // menu 0: the child's system menu
}

void TKMDIChildIconButton::DrawButton(QPainter& p) {
  TKFillSolidRect(p, QRect(0, 0, m_cx, m_cy), TKGlobalData().clrBtnFace);
  QIcon icon = m_pChild && m_pChild->GetSubWindow() ? m_pChild->GetSubWindow()->windowIcon() : QIcon();
  if (!icon.isNull()) icon.paint(&p, QRect(0, 0, 16, 16));
}

// ---- child caption boxes ----

const TKButtonClass TKMDIChildControlButton::classTKMDIChildControlButton = {&TKMDIChildControlButton::CreateObject,
                                                                             "TKMDIChildControlButton"};

TKBarButton* TKMDIChildControlButton::CreateObject() { return new TKMDIChildControlButton; }

TKMDIChildControlButton::TKMDIChildControlButton() {
  m_nKind = 5;
  m_dwStyle = TKBBS_MENUBUTTON;
  RecalcSize();
}

QSize TKMDIChildControlButton::BoxSize() {
  return QSize(TKGetSystemMetrics(SM_CXSIZE) - 2, TKGetSystemMetrics(SM_CYSIZE) - 4);
}

void TKMDIChildControlButton::RecalcSize() {
  const QSize box = BoxSize();
  m_cx = 3 * box.width() + 2;
  m_cy = box.height();
}

QRect TKMDIChildControlButton::BoxRect(int box) const {
  const QSize size = BoxSize();
  // The close box stands 2 pixels apart from the other two: with boxes 16 wide the offsets are 0,
  // 16 and 34, and 34 + 16 gives the 50 that RecalcSize sets as the width.
  const int offsets[] = {0, size.width(), 2 * size.width() + 2};
  if (box < 0 || box > 2) return {};
  return QRect(QPoint(m_x + offsets[box], m_y), size);
}

int TKMDIChildControlButton::BoxAt(int x, int y) const {
  if (!(m_dwChildStyle & WS_SYSMENU)) return kNone;
  for (int box = kMinimize; box <= kClose; ++box) {
    if (box != kClose && !(m_dwChildStyle & WS_MINIMIZEBOX)) continue;
    if (BoxRect(box).contains(x, y)) return box;
  }
  return kNone;
}

UINT TKMDIChildControlButton::CommandOf(int box) {
  switch (box) {
    case kMinimize:
      return SC_MINIMIZE;
    case kRestore:
      return SC_RESTORE;
    case kClose:
      return SC_CLOSE;
    default:
      return 0;
  }
}

BOOL TKMDIChildControlButton::Press(int x, int y) {
  if (m_dwStyle & TKBBS_DISABLED) return FALSE;
  m_nPressedBox = BoxAt(x, y);
  if (m_nPressedBox == kNone) return FALSE;
  m_bPushed = true;
  Invalidate();
  return TRUE;
}

void TKMDIChildControlButton::Track(int x, int y) {
  // The pressed box stays remembered while the mouse is outside it, so sliding back pushes it in
  // again; a repaint is asked for only when that state flips.
  const bool pushed = m_nPressedBox != kNone && BoxAt(x, y) == m_nPressedBox;
  if (pushed != m_bPushed) {
    m_bPushed = pushed;
    Invalidate();
  }
}

void TKMDIChildControlButton::Release() {
  m_nPressedBox = kNone;
  m_bPushed = false;
  Invalidate();
}

UINT TKMDIChildControlButton::CommandOnRelease(int x, int y) {
  // Release clears m_nPressedBox, so the box is saved first. The command counts only if the mouse
  // goes up over the box it went down on.
  const int box = m_nPressedBox;
  Release();
  if (box == kNone || BoxAt(x, y) != box) return 0;
  // The command goes to the active child, as its own caption box would send it.
  if (m_pChild) {
    const QPoint screen = m_pBar ? m_pBar->ClientToScreen(QPoint(x, y)) : QPoint(x, y);
    m_pChild->PostMessage(WM_SYSCOMMAND, CommandOf(box), LPARAM(MAKELONG(WORD(screen.x()), WORD(screen.y()))));
  }
  // Zero in every case: the command has already been posted to the child, so the caller gets none
  // to send.
  return 0;
}

void TKMDIChildControlButton::DrawButton(QPainter& p) {
  TKFillSolidRect(p, QRect(0, 0, m_cx, m_cy), TKGlobalData().clrBtnFace);
  if (!(m_dwChildStyle & WS_SYSMENU)) return;
  // Indexed by Box, so the order must stay minimise, restore, close.
  const UINT kinds[] = {DFCS_CAPTIONMIN, DFCS_CAPTIONRESTORE, DFCS_CAPTIONCLOSE};
  for (int box = kMinimize; box <= kClose; ++box) {
    UINT state = kinds[box];
    if (box != kClose && !(m_dwChildStyle & WS_MINIMIZEBOX)) state |= DFCS_INACTIVE;
    if (m_bPushed && m_nPressedBox == box) state |= DFCS_PUSHED;
    // BoxRect answers in bar coordinates while the painter's origin is the button's corner, hence
    // the shift back by m_x and m_y.
    TKDrawFrameControl(p, BoxRect(box).translated(-m_x, -m_y), DFC_CAPTION, state);
  }
}

// ---- the bar ----

TKMDIMenuBar::TKMDIMenuBar() = default;

TKMDIMenuBar::~TKMDIMenuBar() = default;

TKMDIChildIconButton* TKMDIMenuBar::GetChildIconButton() const {
  for (TKBarButton* b : m_buttons)
    if (auto* icon = dynamic_cast<TKMDIChildIconButton*>(b)) return icon;
  return nullptr;
}

TKMDIChildControlButton* TKMDIMenuBar::GetChildControlButton() const {
  for (TKBarButton* b : m_buttons)
    if (auto* boxes = dynamic_cast<TKMDIChildControlButton*>(b)) return boxes;
  return nullptr;
}

void TKMDIMenuBar::RemoveChildButtons() {
  for (auto it = m_buttons.begin(); it != m_buttons.end();) {
    if (dynamic_cast<TKMDIChildIconButton*>(*it) || dynamic_cast<TKMDIChildControlButton*>(*it)) {
      // The bar owns its buttons, so they are deleted here; pointers got earlier from
      // GetChildIconButton or GetChildControlButton are dead afterwards.
      delete *it;
      it = m_buttons.erase(it);
    } else {
      ++it;
    }
  }
  if (m_iActiveWnd >= int(m_buttons.size())) m_iActiveWnd = -1;
  m_iHot = m_iSelected = -1;
}

// Needs a non-null child and a bar without such buttons, as it doesn't look for an existing pair.
void TKMDIMenuBar::AddChildButtons(TKMDIChildWnd* child) {
  auto* icon = new TKMDIChildIconButton;
  icon->m_pBar = this;
  icon->m_pChild = child;
  m_buttons.insert(m_buttons.begin(), icon);
  auto* boxes = new TKMDIChildControlButton;
  boxes->m_pBar = this;
  boxes->m_pChild = child;
  // The child's own caption boxes: its sub-window's flags stand for its window style.
  DWORD style = 0;
  if (QMdiSubWindow* sub = child->GetSubWindow()) {
    const Qt::WindowFlags flags = sub->windowFlags();
    if (flags & Qt::WindowSystemMenuHint) style |= WS_SYSMENU;
    if (flags & Qt::WindowMinimizeButtonHint) style |= WS_MINIMIZEBOX;
    if (flags & Qt::WindowMaximizeButtonHint) style |= WS_MAXIMIZEBOX;
  }
  boxes->m_dwChildStyle = style ? style : 0x000B0000;
  m_buttons.push_back(boxes);
  m_iHot = m_iSelected = -1;
  // The icon at the front moves the other buttons up one place, so active index 2 becomes 3; the
  // boxes at the end shift nothing.
  if (m_iActiveWnd >= 0) ++m_iActiveWnd;
}

BOOL TKMDIMenuBar::UpdateChildButtons(TKMDIChildWnd* maximised) {
  const bool shown = GetChildIconButton() != nullptr;
  if (!maximised && !shown) return FALSE;
  // Rebuilding for the same child would needlessly drop the hot and selected states and mark the
  // layouts dirty.
  if (maximised && shown && m_pChild == maximised) return FALSE;
  RemoveChildButtons();
  m_pChild = maximised;
  if (maximised) AddChildButtons(maximised);
  MarkLayoutsDirty();
  return TRUE;
}

void TKMDIMenuBar::ResetMenuBar(BOOL noLayout) {
  // The base is told to skip its layout, so that the one in AfterChange already counts the child's
  // buttons.
  TKMenuBar::ResetMenuBar(TRUE);
  if (m_pChild) AddChildButtons(m_pChild);
  if (!noLayout) AfterChange();
}

void TKMDIMenuBar::GetBarInfoEx(TKControlBarInfoEx* info) {
  TKMDIChildWnd* child = m_pChild;
  // RemoveChildButtons leaves m_pChild alone; the pair is taken out only while the base collects
  // its data, then built anew as fresh objects.
  if (child) RemoveChildButtons();
  TKMenuBar::GetBarInfoEx(info);
  if (child) AddChildButtons(child);
}
