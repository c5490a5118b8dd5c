/*
 * Sizes, draws and tracks one toolbar button, keeping its whole state in the bits of m_dwStyle.
 * Draw composes the button at the origin of a shared off-screen picture through DrawButton and
 * DrawFace, then copies it to its place on the bar. Press, Track, Release and CommandOnRelease
 * move the pressed bit and yield the command. Image size, look and customise mode are asked of the
 * bar through m_pBar, with fallbacks while that pointer is null.
 */
#include "uikit/toolbars/TKBarButton.h"

#include <QPainter>

#include "uikit/menus/TKBmpMgr.h"
#include "uikit/toolbars/TKCustomToolBar.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

const TKButtonClass TKBarButton::classTKBarButton = {&TKBarButton::CreateObject, "TKBarButton"};

TKBarButton* TKBarButton::CreateObject() { return new TKBarButton; }

// ---- drawing cache ----

TKBarDrawCache::TKBarDrawCache() { RebuildDither(); }

// The picture is reused while it is large enough in both directions, so it may be larger than the
// button and callers must copy only their own part. Otherwise it is replaced at exactly the asked
// size: a 30 x 10 picture asked for 20 x 22 becomes 20 x 22.
BOOL TKBarDrawCache::Begin(QSize size) {
  if (size.width() <= 0 || size.height() <= 0) return FALSE;
  if (m_image.width() < size.width() || m_image.height() < size.height())
    m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
  m_painting = !m_image.isNull();
  return m_painting;
}

void TKBarDrawCache::End() { m_painting = false; }

void TKBarDrawCache::RebuildDither() { m_dither = TKDitherTile(); }

// ---- plain button ----

QSize TKBarButton::ImageSize() const { return m_pBar ? m_pBar->ImageSize() : QSize(16, 15); }

BOOL TKBarButton::IsCoolLook() const { return m_pBar && m_pBar->IsCoolLook(); }

BOOL TKBarButton::IsCustomizing() const { return m_pBar && m_pBar->IsCustomizeMode(); }

void TKBarButton::Invalidate(BOOL erase) {
  if (m_pBar) m_pBar->InvalidateButton(Rect(), erase);
}

void TKBarButton::Init(TKCustomToolBar* bar, const DWORD*) {
  m_pBar = bar;
  RecalcSize();
}

void TKBarButton::RecalcSize() {
  const QSize img = ImageSize();
  // With a 16 x 15 image a button is 23 x 22 and a separator (16 + 8) / 3 = 8 wide.
  m_cx = IsSeparator() ? (img.width() + 8) / 3 : img.width() + 7;
  m_cy = img.height() + 7;
  // This only ever raises the bar's maximum; a button that gets narrower does not lower it here.
  if (m_pBar) m_pBar->m_nMaxButtonWidth = std::max(m_pBar->m_nMaxButtonWidth, m_cx);
}

BOOL TKBarButton::Press(int, int) {
  if (m_dwStyle & TKBBS_DISABLED) return FALSE;
  m_dwStyle |= TKBBS_PRESSED;
  // A drop-down button notifies the owner during the press itself. The pressed bit and the bar's
  // m_bCommandRunning flag last only for that notification, and FALSE is returned, whereas other
  // buttons stay pressed and return TRUE.
  if (m_dwStyle & TKBBS_DROPDOWN) {
    Invalidate();
    if (m_pBar) m_pBar->m_bCommandRunning = TRUE;
    SendNotification(TKBN_DROPDOWN);
    if (m_pBar) m_pBar->m_bCommandRunning = FALSE;
    m_dwStyle &= ~TKBBS_PRESSED;
    Invalidate();
    return FALSE;
  }
  return TRUE;
}

void TKBarButton::Track(int x, int y) {
  const DWORD old = m_dwStyle;
  if (Rect().contains(x, y))
    m_dwStyle |= TKBBS_PRESSED;
  else
    m_dwStyle &= ~TKBBS_PRESSED;
  // Redrawing only on a change avoids repainting for every mouse move inside or outside the
  // button.
  if (old != m_dwStyle) Invalidate();
}

void TKBarButton::Release() {
  m_dwStyle &= ~TKBBS_PRESSED;
  Invalidate();
}

UINT TKBarButton::CommandOnRelease(int x, int y) {
  m_dwStyle &= ~TKBBS_PRESSED;
  if (!Rect().contains(x, y)) return 0;
  if ((m_dwStyle & TKBBS_CHECKBOX) && !(m_dwStyle & TKBBS_DISABLED) && m_pBar && m_pBar->GetSite()) {
    // A checked box becomes unchecked; an unchecked or indeterminate one becomes checked, since
    // the mask clears both state bits first. The change goes out as a broadcast by command ID
    // instead of being written to this button directly.
    const DWORD bits = (m_dwStyle & TKBBS_CHECKED) ? 0 : TKBBS_CHECKED;
    m_pBar->BroadcastStyleChange(m_nID, TKBB_STYLECHANGE, TKBBS_CHECKED | TKBBS_INDETERMINATE, bits);
  }
  return m_nID;
}

UINT TKBarButton::ToolHitTest(QPoint, QRect* rect) const {
  if (rect) *rect = Rect();
  return m_nID;
}

void TKBarButton::ApplyStyleChange(int code, DWORD mask, DWORD bits) {
  if (code != TKBB_STYLECHANGE) return;
  // For example, style 0x100002 (indeterminate check box) with mask 0x110000 and bits 0x10000
  // becomes 0x10002 (checked check box).
  m_dwStyle = (m_dwStyle & ~mask) | bits;
  Invalidate();
}

void TKBarButton::SendNotification(int code, int value1, int value2) {
  if (!m_pBar) return;
  // The record lives on the stack and is passed by address, so a receiver must not keep the
  // pointer after the message returns.
  TKNMBARBUTTON rec;
  rec.hdr.hwndFrom = m_pBar;
  rec.hdr.idFrom = m_pBar->GetDlgCtrlID();
  rec.hdr.code = code;
  rec.iItem = int(m_nID);
  rec.index = m_pBar->IndexOf(this);
  rec.value1 = value1;
  rec.value2 = value2;
  TKWnd::SendMessage(m_pBar->GetOwner(), WM_NOTIFY, m_pBar->GetDlgCtrlID(),
                     reinterpret_cast<LPARAM>(&rec));
}

// ---- drawing ----


void TKBarButton::DrawImage(QPainter& p, QPoint at, UINT imageCmd, ImageLook look) {
  TKBmpMgr* store = m_pBar ? m_pBar->GetBmpMgr() : nullptr;
  const QImage* strip = nullptr;
  int index = -1;
  if (!store || !store->Lookup(imageCmd, &strip, &index)) return;
  const QSize img = store->ImageSize();
  // The images lie side by side in one strip: with a width of 16, index 3 starts at x = 48.
  const QImage one = strip->copy(index * img.width(), 0, img.width(), img.height());
  const TKGlobals& g = TKGlobalData();
  switch (look) {
    case kNormal:
      p.drawImage(at, TKImageWithoutFace(one));
      break;
    case kChecked:
      p.drawImage(at, TKImageWithoutFace(one));
      break;
    case kDisabled:
      // The highlight copy, one pixel down and right, must be drawn first so that the shadow copy
      // covers it and leaves an embossed edge.
      p.drawImage(at + QPoint(1, 1), TKImageShape(one, TKColor(g.clrBtnHilite).rgb()));
      p.drawImage(at, TKImageShape(one, TKColor(g.clrBtnShadow).rgb()));
      break;
    case kIndeterminate:
      p.drawImage(at, TKImageShape(one, TKColor(g.clrBtnShadow).rgb()));
      break;
  }
}

void TKBarButton::DrawFace(QPainter& p, const QRect& r, UINT imageCmd, DWORD style, BOOL forceUnchecked) {
  const TKGlobals& g = TKGlobalData();
  const BOOL customize = IsCustomizing();
  if (forceUnchecked) style &= ~(TKBBS_CHECKED | TKBBS_INDETERMINATE);
  // Customise mode ignores the checked and pressed bits, so buttons being arranged look raised and
  // normal.
  const BOOL pushed = !customize && (style & (TKBBS_CHECKED | TKBBS_PRESSED));
  p.save();
  p.setClipRect(r);
  if (!(m_pBar && m_pBar->IsTransparent())) TKFillSolidRect(p, r, g.clrBtnFace);
  // Behind the image: the dither for checked (not pressed) and indeterminate buttons.
  if (!customize && !(style & TKBBS_PRESSED) && (style & (TKBBS_CHECKED | TKBBS_INDETERMINATE))) {
    QBrush dither(m_pBar && m_pBar->DrawCache() ? m_pBar->DrawCache()->m_dither : TKDitherTile());
    p.fillRect(r.adjusted(1, 1, -1, -1), dither);
  }
  if (IsCoolLook()) {
    if (pushed)
      TKDraw3dRect(p, r, g.clrBtnShadow, g.clrBtnHilite);
    else if (!customize && (style & TKBBS_HOT) && !(style & TKBBS_DISABLED))
      TKDraw3dRect(p, r, g.clrBtnHilite, g.clrBtnShadow);
  } else if (pushed) {
    TKDraw3dRect(p, r, g.clrWindowFrame, g.clrBtnHilite);
    TKDraw3dRect(p, r.adjusted(1, 1, -1, -1), g.clrBtnShadow, g.clrBtnFace);
  } else {
    TKDraw3dRect(p, r, g.clrBtnHilite, g.clrWindowFrame);
    TKDraw3dRect(p, r.adjusted(1, 1, -1, -1), g.clrBtnFace, g.clrBtnShadow);
  }
  const QSize img = ImageSize();
  // For a 23 x 22 face and a 16 x 15 image the offset is (3, 3); a pushed face shifts it to (4,
  // 4).
  QPoint at(r.x() + (r.width() - img.width() - 1) / 2, r.y() + (r.height() - img.height()) / 2);
  if (pushed) at += QPoint(1, 1);
  ImageLook look = kNormal;
  if (!customize && !(style & TKBBS_PRESSED)) {
    // The order sets the precedence: a disabled button that is also checked gets the disabled
    // image.
    if (style & TKBBS_DISABLED)
      look = kDisabled;
    else if (style & TKBBS_CHECKED)
      look = kChecked;
    else if (style & TKBBS_INDETERMINATE)
      look = kIndeterminate;
  }
  DrawImage(p, at, imageCmd, look);
  p.restore();
}

void TKBarButton::DrawSeparator(QPainter& p) {
  if (!IsCoolLook() || (m_dwStyle & TKBBS_WRAP)) return;
  const TKGlobals& g = TKGlobalData();
  const QRect r(0, 0, m_cx, m_cy);
  if (!(m_pBar && m_pBar->IsTransparent())) TKFillSolidRect(p, r, g.clrBtnFace);
  // Half the separator's width: for 16-pixel images the dark line is at x = 4 and the light one at
  // 5, within a width of 8.
  const int x = (ImageSize().width() + 8) / 6;
  TKFillSolidRect(p, QRect(x, 0, 1, m_cy), g.clrBtnShadow);
  TKFillSolidRect(p, QRect(x + 1, 0, 1, m_cy), g.clrBtnHilite);
}

void TKBarButton::DrawSelectionFrame(QPainter& p, const QRect& r) {
  const QBrush halftone(TKHalftoneTile());
  p.fillRect(QRect(r.x(), r.y(), r.width(), 3), halftone);
  // QRect::bottom() is the last row inside the rectangle, so subtracting 2 gives a band of exactly
  // three rows; right() works likewise below.
  p.fillRect(QRect(r.x(), r.bottom() - 2, r.width(), 3), halftone);
  p.fillRect(QRect(r.x(), r.y(), 3, r.height()), halftone);
  p.fillRect(QRect(r.right() - 2, r.y(), 3, r.height()), halftone);
}

void TKBarButton::DrawButton(QPainter& p) {
  if (IsSeparator()) {
    DrawSeparator(p);
    return;
  }
  DrawFace(p, QRect(0, 0, m_cx, m_cy), m_nID, m_dwStyle, FALSE);
}

void TKBarButton::Draw(QPainter& screen, TKBarDrawCache& cache) {
  if (m_dwStyle & TKBBS_HIDDEN) return;
  if (IsSeparator() && (!IsCoolLook() || (m_dwStyle & TKBBS_WRAP))) return;
  if (!cache.Begin(QSize(m_cx, m_cy))) return;
  // The picture still holds the previously drawn button, which would show through wherever this
  // one paints nothing, as on a transparent bar.
  cache.m_image.fill(Qt::transparent);
  {
    // The inner block ends this painter before the picture is read for the copy to the screen.
    QPainter p(&cache.m_image);
    DrawButton(p);
    if (m_dwStyle & TKBBS_SELECTED) DrawSelectionFrame(p, QRect(0, 0, m_cx, m_cy));
  }
  screen.drawImage(QPoint(m_x, m_y), cache.m_image, QRect(0, 0, m_cx, m_cy));
  cache.End();
}
