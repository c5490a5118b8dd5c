/*
 * Paints 3D edges and frame controls with a QPainter, and works on QImage pixels for tiles, colour
 * mapping, masks and raster operations. The painting half is built from filled rectangles:
 * TKDrawFrameControl draws an edge, fills the face inside it and puts a glyph on top. In the image
 * half, TKDrawDisabled uses TKBitBlt first to build a mask and then to stamp solid tiles through
 * it. No function here keeps state between calls; the system colours are asked for each time.
 */
#include "uikit/wnd/TKDraw.h"

#include <QPolygon>
#include <algorithm>

#include "uikit/wnd/TKGlobals.h"

void TKFillSolidRect(QPainter& p, const QRect& r, COLORREF colour) {
  if (r.isEmpty()) return;
  p.fillRect(r, TKColor(colour));
}

void TKDraw3dRect(QPainter& p, const QRect& r, COLORREF topLeft, COLORREF bottomRight) {
  const int x = r.x(), y = r.y(), cx = r.width(), cy = r.height();
  if (cx <= 0 || cy <= 0) return;
  // The top and left strips stop one pixel short, so the top-right and bottom-left corners belong
  // to the bottomRight colour. In a 10 x 10 rectangle the top strip is 9 wide and the bottom one
  // 10. At a width or height of 1 the short strip is empty and is skipped.
  TKFillSolidRect(p, QRect(x, y, cx - 1, 1), topLeft);
  TKFillSolidRect(p, QRect(x, y, 1, cy - 1), topLeft);
  TKFillSolidRect(p, QRect(x + cx - 1, y, 1, cy), bottomRight);
  TKFillSolidRect(p, QRect(x, y + cy - 1, cx, 1), bottomRight);
}

namespace {

// One border of an edge on the chosen sides; the rectangle shrinks by one on each of them.
void DrawBorder(QPainter& p, QRect& r, COLORREF topLeft, COLORREF bottomRight, UINT sides) {
  // The order decides the corners: bottom and right are painted last and cover the ends of the top
  // and left lines.
  if (sides & BF_TOP) TKFillSolidRect(p, QRect(r.x(), r.y(), r.width(), 1), topLeft);
  if (sides & BF_LEFT) TKFillSolidRect(p, QRect(r.x(), r.y(), 1, r.height()), topLeft);
  if (sides & BF_BOTTOM)
    TKFillSolidRect(p, QRect(r.x(), r.y() + r.height() - 1, r.width(), 1), bottomRight);
  if (sides & BF_RIGHT)
    TKFillSolidRect(p, QRect(r.x() + r.width() - 1, r.y(), 1, r.height()), bottomRight);
  // Shrinks just on the drawn sides, so a second call paints its border directly inside the first
  // and still reaches the outer edge where a side was left out.
  r.adjust(sides & BF_LEFT ? 1 : 0, sides & BF_TOP ? 1 : 0, sides & BF_RIGHT ? -1 : 0,
           sides & BF_BOTTOM ? -1 : 0);
}

enum class Glyph { Close, Min, Max, Restore, Up, Down, Left, Right };

// The glyph inside `box` in one colour.
void DrawGlyph(QPainter& p, const QRect& box, Glyph glyph, COLORREF colour) {
  const QColor c = TKColor(colour);
  const int side = std::min(box.width(), box.height());
  // Below 3 pixels the minimum sizes used further down would no longer fit in the box.
  if (side < 3) return;
  const QPoint centre = box.center();
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  switch (glyph) {
    case Glyph::Close: {
      // Two strokes two pixels thick, n rows high and n + 1 pixels wide.
      const int n = std::max(3, side - 3);
      const int x0 = box.x() + (box.width() - n - 1) / 2, y0 = box.y() + (box.height() - n) / 2;
      for (int i = 0; i < n; ++i) {
        p.fillRect(QRect(x0 + i, y0 + i, 2, 1), c);
        p.fillRect(QRect(x0 + n - 1 - i - 1, y0 + i, 2, 1), c);
      }
      break;
    }
    case Glyph::Min: {
      const int w = std::max(3, side / 2);
      p.fillRect(QRect(centre.x() - w / 2, centre.y() + side / 4 - 1, w, 2), c);
      break;
    }
    case Glyph::Max: {
      // The frame is one row lower than it is wide, with a top bar two pixels thick. A side of 9
      // gives a 6 x 5 frame.
      const int w = std::max(4, side * 2 / 3);
      const QRect frame(centre.x() - w / 2, centre.y() - w / 2, w, w - 1);
      p.fillRect(QRect(frame.x(), frame.y(), frame.width(), 2), c);
      TKDraw3dRect(p, frame, colour, colour);
      break;
    }
    case Glyph::Restore: {
      const int w = std::max(4, side / 2);
      const QRect back(centre.x() - w / 2 + 1, centre.y() - w / 2 - 1, w, w - 1);
      const QRect front(back.x() - 2, back.y() + 3, w, w - 1);
      p.fillRect(QRect(back.x(), back.y(), back.width(), 2), c);
      TKDraw3dRect(p, back, colour, colour);
      // Clears the inside of the front window with the face colour, so that the lines of the back
      // window, drawn before it, do not show through.
      p.fillRect(front.adjusted(1, 2, -1, -1), TKColor(TKGetSysColor(COLOR_BTNFACE)));
      p.fillRect(QRect(front.x(), front.y(), front.width(), 2), c);
      TKDraw3dRect(p, front, colour, colour);
      break;
    }
    case Glyph::Up:
    case Glyph::Down:
    case Glyph::Left:
    case Glyph::Right: {
      // A solid triangle: `h` rows, the widest 2h - 1 pixels.
      const int h = std::max(2, (side + 1) / 3);
      for (int i = 0; i < h; ++i) {
        const int half = (glyph == Glyph::Up || glyph == Glyph::Left) ? i : h - 1 - i;
        const int off = i - h / 2;
        if (glyph == Glyph::Up || glyph == Glyph::Down)
          p.fillRect(QRect(centre.x() - half, centre.y() + off, 2 * half + 1, 1), c);
        else
          p.fillRect(QRect(centre.x() + off, centre.y() - half, 1, 2 * half + 1), c);
      }
      break;
    }
  }
  p.restore();
}

}  // namespace

// Draws up to two nested one-pixel borders, the outer one first, each in raised or sunken colours;
// raised wins if both bits of a pair are set. The work is done on a copy, so the caller's
// rectangle changes just with BF_ADJUST. An empty rectangle draws nothing and gives FALSE.
BOOL TKDrawEdge(QPainter& p, QRect& r, UINT edge, UINT flags) {
  if (r.isEmpty()) return FALSE;
  QRect inner = r;
  const UINT sides = flags & BF_RECT;
  const COLORREF light = TKGetSysColor(COLOR_3DLIGHT), dark = TKGetSysColor(COLOR_3DDKSHADOW);
  const COLORREF hilite = TKGetSysColor(COLOR_BTNHIGHLIGHT), shadow = TKGetSysColor(COLOR_BTNSHADOW);
  if (flags & (BF_FLAT | BF_MONO)) {
    // BF_MONO wins over BF_FLAT when both are set. In either case the inner border takes the face
    // colour, so it looks like part of the face but still uses up its pixel.
    const COLORREF c = (flags & BF_MONO) ? TKGetSysColor(COLOR_WINDOWFRAME) : shadow;
    if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) DrawBorder(p, inner, c, c, sides);
    if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER))
      DrawBorder(p, inner, TKGetSysColor(COLOR_BTNFACE), TKGetSysColor(COLOR_BTNFACE), sides);
  } else {
    if (edge & BDR_RAISEDOUTER)
      DrawBorder(p, inner, light, dark, sides);
    else if (edge & BDR_SUNKENOUTER)
      DrawBorder(p, inner, shadow, hilite, sides);
    if (edge & BDR_RAISEDINNER)
      DrawBorder(p, inner, hilite, shadow, sides);
    else if (edge & BDR_SUNKENINNER)
      DrawBorder(p, inner, dark, light, sides);
  }
  // `inner` has already lost the drawn borders, so the fill cannot cover them.
  if (flags & BF_MIDDLE) TKFillSolidRect(p, inner, TKGetSysColor(COLOR_BTNFACE));
  if (flags & BF_ADJUST) r = inner;
  return TRUE;
}

// Works in two stages: the switch checks the type and state and selects a glyph, then the frame,
// face and glyph are painted in that order. An unknown combination returns FALSE before anything
// is painted.
BOOL TKDrawFrameControl(QPainter& p, const QRect& r, UINT type, UINT state) {
  Glyph glyph;
  bool hasGlyph = true;
  switch (type) {
    case DFC_CAPTION:
      switch (state & 0xF) {
        case DFCS_CAPTIONCLOSE: glyph = Glyph::Close; break;
        case DFCS_CAPTIONMIN: glyph = Glyph::Min; break;
        case DFCS_CAPTIONMAX: glyph = Glyph::Max; break;
        case DFCS_CAPTIONRESTORE: glyph = Glyph::Restore; break;
        default: return FALSE;
      }
      break;
    case DFC_SCROLL:
      switch (state & 0xF) {
        case DFCS_SCROLLUP: glyph = Glyph::Up; break;
        case DFCS_SCROLLDOWN: glyph = Glyph::Down; break;
        case DFCS_SCROLLLEFT: glyph = Glyph::Left; break;
        case DFCS_SCROLLRIGHT: glyph = Glyph::Right; break;
        default: return FALSE;
      }
      break;
    case DFC_BUTTON:
      if (!(state & DFCS_BUTTONPUSH)) return FALSE;
      // A push button gets a frame and a face only; the function returns before a glyph would be
      // drawn.
      hasGlyph = false;
      glyph = Glyph::Close;
      break;
    default:
      return FALSE;
  }
  QRect inner = r;
  const bool pushed = state & DFCS_PUSHED;
  // Flat is tested before pushed, so a flat pushed control keeps its flat frame and shows the
  // press just by its moved glyph.
  if (state & DFCS_FLAT) {
    TKDrawEdge(p, inner, BDR_RAISEDOUTER, BF_RECT | BF_FLAT | BF_ADJUST);
  } else if (pushed && type == DFC_SCROLL) {
    // Scroll buttons sink flat: a shadow frame around the face.
    const COLORREF shadow = TKGetSysColor(COLOR_BTNSHADOW);
    TKDraw3dRect(p, inner, shadow, shadow);
    // TKDraw3dRect does not shrink its argument as TKDrawEdge does with BF_ADJUST, so the frame is
    // taken off here to keep the face fill from covering it.
    inner.adjust(1, 1, -1, -1);
  } else {
    TKDrawEdge(p, inner, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
  }
  TKFillSolidRect(p, inner, TKGetSysColor(COLOR_BTNFACE));
  if (!hasGlyph) return TRUE;
  QRect box = inner;
  if (pushed) box.translate(1, 1);
  if (state & DFCS_INACTIVE) {
    // The highlight copy goes one pixel down and right, then the shadow copy over it, which leaves
    // a light rim and an engraved look. In the other order the highlight would cover part of the
    // glyph.
    DrawGlyph(p, box.translated(1, 1), glyph, TKGetSysColor(COLOR_BTNHIGHLIGHT));
    DrawGlyph(p, box, glyph, TKGetSysColor(COLOR_BTNSHADOW));
  } else {
    DrawGlyph(p, box, glyph, TKGetSysColor(COLOR_BTNTEXT));
  }
  return TRUE;
}

namespace {
// Pixels with an even x + y get `a`, the others `b`. The pattern repeats every 2 pixels and the
// side of 8 is even, so tiles join without a seam.
QImage Checker(QRgb a, QRgb b) {
  QImage tile(8, 8, QImage::Format_RGB32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) tile.setPixel(x, y, ((x + y) & 1) ? b : a);
  return tile;
}
// COLORREF has red in its low byte and QRgb has blue there. Passing one as the other would swap
// red and blue, so both directions go through these helpers.
QRgb ToRgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF FromRgb(QRgb c) { return RGB(qRed(c), qGreen(c), qBlue(c)); }
bool IsMono(const QImage& image) {
  return image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
}
}  // namespace

QImage TKHalftoneTile() { return Checker(qRgb(0, 0, 0), qRgb(255, 255, 255)); }

QImage TKDitherTile() {
  return Checker(ToRgb(TKGetSysColor(COLOR_BTNFACE)), ToRgb(TKGetSysColor(COLOR_BTNHIGHLIGHT)));
}

// One pixel is enough: TKBitBlt takes pattern coordinates modulo the tile size, so it finds this
// colour at every position.
QImage TKSolidTile(COLORREF colour) {
  QImage tile(1, 1, QImage::Format_RGB32);
  tile.setPixel(0, 0, ToRgb(colour));
  return tile;
}

QImage TKMapBitmapColours(const QImage& source) {
  // The conversion makes each pixel a 32-bit QRgb, which the scan line cast below relies on, and
  // leaves the source image unchanged.
  QImage out = source.convertToFormat(QImage::Format_ARGB32);
  const struct {
    QRgb from;
    int to;
  } map[] = {{qRgb(0, 0, 0), COLOR_BTNTEXT},
             {qRgb(128, 128, 128), COLOR_BTNSHADOW},
             {qRgb(192, 192, 192), COLOR_BTNFACE},
             {qRgb(255, 255, 255), COLOR_BTNHIGHLIGHT}};
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb px = line[x];
      for (const auto& m : map) {
        // Needs an exact match apart from alpha; a grey of 127 stays as it is. The test uses the
        // pixel as first read and stops at the first match, so a mapped colour is not mapped
        // again.
        if ((px & 0xFFFFFF) == (m.from & 0xFFFFFF)) {
          // Takes the new colour but keeps the pixel's own alpha, so transparent parts stay
          // transparent.
          line[x] = (ToRgb(TKGetSysColor(m.to)) & 0xFFFFFF) | (px & 0xFF000000);
          break;
        }
      }
    }
  }
  return out;
}

QImage TKCreateMask(const QImage& source, const QRect& r, const std::vector<COLORREF>& whites) {
  QImage mask(r.size(), QImage::Format_Mono);
  mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  mask.fill(0);
  for (int y = 0; y < r.height(); ++y) {
    for (int x = 0; x < r.width(); ++x) {
      const QPoint at(r.x() + x, r.y() + y);
      // Where `r` reaches beyond the source, the mask keeps the 0 it was filled with, which is
      // black.
      if (!source.valid(at)) continue;
      const COLORREF px = FromRgb(source.pixel(at));
      if (std::find(whites.begin(), whites.end(), px) != whites.end()) mask.setPixel(x, y, 1);
    }
  }
  return mask;
}

// Combines source, pattern and destination pixel by pixel as the raster operation asks. Without a
// source or a pattern that operand counts as 0. Destination pixels outside the image, or whose
// source pixel lies outside the source, are left alone.
void TKBitBlt(QImage& dst, int x, int y, int w, int h, const QImage* src, int sx, int sy, DWORD rop,
              const QImage* pattern, COLORREF textColour, COLORREF bkColour) {
  // Bits 16 to 23 hold a truth table with one result bit for each of the eight combinations of P,
  // S and D.
  const unsigned index = (rop >> 16) & 0xFF;
  const bool dstMono = IsMono(dst);
  const std::uint32_t ones = 0xFFFFFF;
  // Every operand as a 24-bit value in the destination's terms.
  auto toValue = [&](const QImage& image, int px, int py) -> std::uint32_t {
    if (IsMono(image)) {
      const bool white = image.pixelIndex(px, py) != 0;
      if (dstMono) return white ? ones : 0;
      // From mono to colour, a set pixel becomes the background colour and a clear one the text
      // colour.
      return (ToRgb(white ? bkColour : textColour)) & ones;
    }
    const QRgb c = image.pixel(px, py) & ones;
    // From colour to mono, just an exact match with the background colour turns white.
    // TKDrawDisabled builds its mask on this rule.
    if (dstMono) return c == (ToRgb(bkColour) & ones) ? ones : 0;
    return c;
  };
  for (int j = 0; j < h; ++j) {
    const int dy = y + j, syy = sy + j;
    if (dy < 0 || dy >= dst.height()) continue;
    for (int i = 0; i < w; ++i) {
      const int dx = x + i, sxx = sx + i;
      if (dx < 0 || dx >= dst.width()) continue;
      std::uint32_t S = 0, P = 0;
      if (src) {
        if (!src->valid(sxx, syy)) continue;
        S = toValue(*src, sxx, syy);
      }
      if (pattern && !pattern->isNull())
        P = toValue(*pattern, dx % pattern->width(), dy % pattern->height());
      const std::uint32_t D = dstMono ? (dst.pixelIndex(dx, dy) ? ones : 0) : (dst.pixel(dx, dy) & ones);
      std::uint32_t R = 0;
      // The bit number is P * 4 + S * 2 + D. For SRCCOPY the table is 0xCC, bits 2, 3, 6 and 7,
      // which are the cases with S set, so the result is S. All 24 colour bits are worked out at
      // once.
      for (unsigned bit = 0; bit < 8; ++bit) {
        if (!((index >> bit) & 1)) continue;
        R |= ((bit & 4) ? P : ~P) & ((bit & 2) ? S : ~S) & ((bit & 1) ? D : ~D);
      }
      // The complements also set the top eight bits; they must go before the alpha byte is put in.
      R &= ones;
      if (dstMono)
        dst.setPixel(dx, dy, (R & 1) ? 1 : 0);
      else
        dst.setPixel(dx, dy, 0xFF000000 | R);
    }
  }
}

// Gives the rectangle a disabled look: everything that is neither face nor highlight colour is
// repainted in the shadow colour, with a highlight copy one pixel down and right. The mask is
// finished before the image is changed, so the stamping does not affect what counts as drawn.
void TKDrawDisabled(QImage& image, const QRect& r) {
  if (r.isEmpty()) return;
  QImage mask(r.size(), QImage::Format_Mono);
  mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  // Starts all white, which means leave alone. TKBitBlt skips pixels outside the image, so their
  // mask stays white.
  mask.fill(1);
  // White where the image has the face or the highlight colour, black for everything drawn on it.
  TKBitBlt(mask, 0, 0, r.width(), r.height(), &image, r.x(), r.y(), SRCCOPY, nullptr, 0,
           TKGetSysColor(COLOR_BTNFACE));
  // SRCPAINT ORs into the mask, so the pixels found white by the first pass stay white and the
  // highlight-coloured ones join them.
  TKBitBlt(mask, 0, 0, r.width(), r.height(), &image, r.x(), r.y(), SRCPAINT, nullptr, 0,
           TKGetSysColor(COLOR_BTNHIGHLIGHT));
  // 0xB8074A puts the brush where the mask is black and leaves the rest.
  const QImage hilite = TKSolidTile(TKGetSysColor(COLOR_BTNHIGHLIGHT));
  // The table 0xB8 has bits 3, 4, 5 and 7: with S = 0 the result is P, with S = 1 it is D. Black
  // and white as text and background colours turn the mask into exactly these two values. The size
  // is one less each way, so the shifted copy stays inside `r`.
  TKBitBlt(image, r.x() + 1, r.y() + 1, r.width() - 1, r.height() - 1, &mask, 0, 0, 0xB8074A,
           &hilite, RGB(0, 0, 0), RGB(255, 255, 255));
  const QImage shadow = TKSolidTile(TKGetSysColor(COLOR_BTNSHADOW));
  // Stamped last and unshifted, so the shadow wins where both copies meet. A drawn pixel at (4,4)
  // ends in shadow, and a face pixel at (5,5) ends in highlight.
  TKBitBlt(image, r.x(), r.y(), r.width(), r.height(), &mask, 0, 0, 0xB8074A, &shadow,
           RGB(0, 0, 0), RGB(255, 255, 255));
}
