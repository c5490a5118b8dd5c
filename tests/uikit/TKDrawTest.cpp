// Drawing helpers: the raster-operation evaluator, masks, mapped bitmaps, the disabled look, and a
// picture of the frame controls and edges in each state.
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "uikit/UikitTestSupport.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

namespace {

QImage Colour(QRgb c, int w = 1, int h = 1) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(c);
  return image;
}

QImage Mono(std::initializer_list<int> bits) {
  QImage image(int(bits.size()), 1, QImage::Format_Mono);
  image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  int x = 0;
  for (int b : bits) image.setPixel(x++, 0, uint(b));
  return image;
}

COLORREF At(const QImage& image, int x, int y) {
  const QRgb c = image.pixel(x, y);
  return RGB(qRed(c), qGreen(c), qBlue(c));
}

}  // namespace

TEST(TKRasterOps, TernaryOperationsOnColourPixels) {
  // Bits chosen so that every (P, S, D) combination occurs somewhere in the 24 bits.
  const QRgb P = 0xFFF0F0F0u, S = 0xFFCCCCCCu, D = 0xFFAAAAAAu;
  const std::uint32_t p = P & 0xFFFFFF, s = S & 0xFFFFFF, d = D & 0xFFFFFF, all = 0xFFFFFF;
  const struct {
    DWORD rop;
    std::uint32_t expected;
  } cases[] = {
      {SRCCOPY, s},
      {SRCPAINT, s | d},
      {SRCAND, s & d},
      {SRCINVERT, s ^ d},
      {PATCOPY, p},
      {PATINVERT, p ^ d},
      {DSTINVERT, ~d & all},
      {BLACKNESS, 0},
      {WHITENESS, all},
      {0xB8074A, (((d ^ p) & s) ^ p) & all},  // the brush where the source is 0
      {0xE20746, (((p ^ d) & s) ^ d) & all},  // the brush where the source is 1
  };
  const QImage src = Colour(S), pattern = Colour(P);
  for (auto c : cases) {
    QImage dst = Colour(D);
    TKBitBlt(dst, 0, 0, 1, 1, &src, 0, 0, c.rop, &pattern);
    EXPECT_EQ(dst.pixel(0, 0) & 0xFFFFFF, c.expected) << std::hex << c.rop;
  }
}

TEST(TKRasterOps, OneBitImagesUseTheTextAndBackgroundColours) {
  // One-bit source into colour: 0 takes the text colour, 1 the background colour.
  QImage dst = Colour(qRgb(9, 9, 9), 2, 1);
  const QImage mask = Mono({0, 1});
  TKBitBlt(dst, 0, 0, 2, 1, &mask, 0, 0, SRCCOPY, nullptr, RGB(255, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(At(dst, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(At(dst, 1, 0), RGB(0, 0, 255));

  // Colour source into one bit: 1 where it has the background colour.
  QImage colours(3, 1, QImage::Format_RGB32);
  colours.setPixel(0, 0, qRgb(10, 20, 30));
  colours.setPixel(1, 0, qRgb(1, 2, 3));
  colours.setPixel(2, 0, qRgb(10, 20, 30));
  QImage bits = Mono({0, 0, 0});
  TKBitBlt(bits, 0, 0, 3, 1, &colours, 0, 0, SRCCOPY, nullptr, 0, RGB(10, 20, 30));
  EXPECT_EQ(bits.pixelIndex(0, 0), 1);
  EXPECT_EQ(bits.pixelIndex(1, 0), 0);
  EXPECT_EQ(bits.pixelIndex(2, 0), 1);

  // Clipped at both images' edges without touching anything outside.
  QImage small = Colour(qRgb(0, 0, 0), 2, 2);
  TKBitBlt(small, 1, 1, 5, 5, nullptr, 0, 0, WHITENESS);
  EXPECT_EQ(At(small, 1, 1), RGB(255, 255, 255));
  EXPECT_EQ(At(small, 0, 0), RGB(0, 0, 0));
}

TEST(TKDrawing, MasksMappedBitmapsAndTheDisabledLook) {
  const TKGlobals& g = TKGlobalData();
  QImage strip(4, 1, QImage::Format_RGB32);
  strip.setPixel(0, 0, qRgb(0, 0, 0));
  strip.setPixel(1, 0, qRgb(128, 128, 128));
  strip.setPixel(2, 0, qRgb(192, 192, 192));
  strip.setPixel(3, 0, qRgb(255, 255, 255));
  const QImage mapped = TKMapBitmapColours(strip);
  EXPECT_EQ(At(mapped, 0, 0), TKGetSysColor(COLOR_BTNTEXT));
  EXPECT_EQ(At(mapped, 1, 0), g.clrBtnShadow);
  EXPECT_EQ(At(mapped, 2, 0), g.clrBtnFace);
  EXPECT_EQ(At(mapped, 3, 0), g.clrBtnHilite);

  const QImage mask = TKCreateMask(mapped, QRect(0, 0, 4, 1), {g.clrBtnFace, g.clrBtnHilite});
  EXPECT_EQ(mask.pixelIndex(0, 0), 0);
  EXPECT_EQ(mask.pixelIndex(1, 0), 0);
  EXPECT_EQ(mask.pixelIndex(2, 0), 1);
  EXPECT_EQ(mask.pixelIndex(3, 0), 1);

  // A black dot on the face: shadow in place, highlight one pixel right and down, face elsewhere.
  QImage face = Colour(QColor(TKColor(g.clrBtnFace)).rgb(), 5, 5);
  face.setPixel(2, 2, qRgb(0, 0, 0));
  TKDrawDisabled(face, QRect(0, 0, 5, 5));
  EXPECT_EQ(At(face, 2, 2), g.clrBtnShadow);
  EXPECT_EQ(At(face, 3, 3), g.clrBtnHilite);
  EXPECT_EQ(At(face, 1, 1), g.clrBtnFace);
  EXPECT_EQ(At(face, 3, 2), g.clrBtnFace);
}

TEST(TKDrawing, FrameControlsAndEdgesInEachState) {
  const TKGlobals& g = TKGlobalData();
  const int cell = 24;
  const UINT states[] = {0, DFCS_PUSHED, DFCS_INACTIVE};
  const UINT captions[] = {DFCS_CAPTIONCLOSE, DFCS_CAPTIONMIN, DFCS_CAPTIONMAX, DFCS_CAPTIONRESTORE};
  const UINT scrolls[] = {DFCS_SCROLLUP, DFCS_SCROLLDOWN, DFCS_SCROLLLEFT, DFCS_SCROLLRIGHT};
  const UINT edges[] = {EDGE_RAISED, EDGE_SUNKEN, EDGE_ETCHED, EDGE_BUMP};
  QImage picture(cell * 9 + 8, cell * 4 + 8, QImage::Format_RGB32);
  picture.fill(TKColor(g.clrBtnFace));
  {
    QPainter p(&picture);
    for (int s = 0; s < 3; ++s) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(TKDrawFrameControl(p, QRect(4 + i * cell, 4 + s * cell, 16, 14), DFC_CAPTION,
                                       captions[i] | states[s]));
        EXPECT_TRUE(TKDrawFrameControl(p, QRect(4 + (4 + i) * cell, 4 + s * cell, 16, 16),
                                       DFC_SCROLL, scrolls[i] | states[s]));
      }
      QRect edge(4 + 8 * cell, 4 + s * cell, 20, 20);
      TKDrawEdge(p, edge, edges[s], BF_RECT | BF_MIDDLE);
    }
    QRect bump(4 + 8 * cell, 4 + 3 * cell, 20, 20);
    TKDrawEdge(p, bump, edges[3], BF_RECT);
    EXPECT_FALSE(TKDrawFrameControl(p, QRect(0, 0, 10, 10), 99, 0));
  }
  ASSERT_TRUE(picture.save(UikitShotPath("frame_controls")));

  // Raised: light then highlight at the top left, dark shadow then shadow at the bottom right.
  EXPECT_EQ(At(picture, 4, 4), g.clr3DLight);
  EXPECT_EQ(At(picture, 5, 5), g.clrBtnHilite);
  EXPECT_EQ(At(picture, 4 + 15, 4 + 13), g.clr3DDkShadow);
  EXPECT_EQ(At(picture, 4 + 14, 4 + 12), g.clrBtnShadow);
  // Pushed caption button sinks; a pushed scroll button has a flat shadow frame.
  EXPECT_EQ(At(picture, 4, 4 + cell), g.clrBtnShadow);
  EXPECT_EQ(At(picture, 4 + 4 * cell + 15, 4 + cell + 15), g.clrBtnShadow);
  // Glyphs: button text when normal, none of it when inactive.
  auto hasColour = [&](QRect r, COLORREF c) {
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (At(picture, x, y) == c) return true;
    return false;
  };
  const COLORREF text = TKGetSysColor(COLOR_BTNTEXT);
  for (int i = 0; i < 8; ++i) {
    const QRect normal(4 + i * cell + 2, 4 + 2, 12, 10);
    const QRect inactive = normal.translated(0, 2 * cell);
    EXPECT_TRUE(hasColour(normal, text)) << i;
    EXPECT_FALSE(hasColour(inactive, text)) << i;
    EXPECT_TRUE(hasColour(inactive, g.clrBtnShadow)) << i;
  }
}
