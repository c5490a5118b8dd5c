#pragma once
// Drawing helpers of the toolkit: solid and 3D frames, edges, the frame controls (caption and
// scroll buttons), the halftone and dither brushes, toolbar bitmaps mapped to the current colours,
// one-bit masks, and a raster-operation evaluator over images. The raster operations work on
// QImages that no painter is drawing into: controls compose such an image (their "memory DC"),
// run the operations on it and then copy it to the screen.
//
// One-bit images are QImage::Format_Mono with black at index 0 and white at index 1. As with the
// desktop's blits: a one-bit source drawn into a colour image takes the text colour for 0 and the
// background colour for 1; a colour source drawn into a one-bit image gives 1 where it has the
// background colour and 0 elsewhere.
#include <QImage>
#include <QPainter>
#include <QRect>
#include <vector>

#include "uikit/wnd/TKTypes.h"

void TKFillSolidRect(QPainter& p, const QRect& r, COLORREF colour);
// Top and left lines in `topLeft`, right and bottom lines in `bottomRight`, one pixel wide.
void TKDraw3dRect(QPainter& p, const QRect& r, COLORREF topLeft, COLORREF bottomRight);

// Edge kinds and sides.
constexpr UINT BDR_RAISEDOUTER = 0x1;
constexpr UINT BDR_SUNKENOUTER = 0x2;
constexpr UINT BDR_RAISEDINNER = 0x4;
constexpr UINT BDR_SUNKENINNER = 0x8;
constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr UINT EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
constexpr UINT EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
constexpr UINT BF_LEFT = 0x1;
constexpr UINT BF_TOP = 0x2;
constexpr UINT BF_RIGHT = 0x4;
constexpr UINT BF_BOTTOM = 0x8;
constexpr UINT BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
constexpr UINT BF_MIDDLE = 0x800;
constexpr UINT BF_ADJUST = 0x2000;
constexpr UINT BF_FLAT = 0x4000;
constexpr UINT BF_MONO = 0x8000;
// Draws up to two one-pixel borders on the chosen sides; BF_MIDDLE fills the inside with the
// button face; BF_ADJUST leaves `r` as the inside. FALSE for an empty rectangle.
BOOL TKDrawEdge(QPainter& p, QRect& r, UINT edge, UINT flags);

// Frame controls.
constexpr UINT DFC_CAPTION = 1;
constexpr UINT DFC_SCROLL = 3;
constexpr UINT DFC_BUTTON = 4;
constexpr UINT DFCS_CAPTIONCLOSE = 0x0;
constexpr UINT DFCS_CAPTIONMIN = 0x1;
constexpr UINT DFCS_CAPTIONMAX = 0x2;
constexpr UINT DFCS_CAPTIONRESTORE = 0x3;
constexpr UINT DFCS_SCROLLUP = 0x0;
constexpr UINT DFCS_SCROLLDOWN = 0x1;
constexpr UINT DFCS_SCROLLLEFT = 0x2;
constexpr UINT DFCS_SCROLLRIGHT = 0x3;
constexpr UINT DFCS_BUTTONPUSH = 0x10;
constexpr UINT DFCS_INACTIVE = 0x100;
constexpr UINT DFCS_PUSHED = 0x200;
constexpr UINT DFCS_FLAT = 0x4000;
// A button face with its glyph: raised, sunk when pushed (glyph one pixel right and down), the
// glyph embossed when inactive. FALSE for an unknown type.
BOOL TKDrawFrameControl(QPainter& p, const QRect& r, UINT type, UINT state);

// 8 x 8 tiles: the halftone (a black and white checkerboard) and the toolbar's dither (a
// checkerboard of button face and button highlight, in the current colours).
QImage TKHalftoneTile();
QImage TKDitherTile();
QImage TKSolidTile(COLORREF colour);

// A toolbar bitmap in the current colours: black, dark grey, light grey and white become button
// text, shadow, face and highlight.
QImage TKMapBitmapColours(const QImage& source);

// A one-bit image of `r` of `source`: white where the pixel has one of `whites`, black elsewhere.
QImage TKCreateMask(const QImage& source, const QRect& r, const std::vector<COLORREF>& whites);

// dst[x.., y..] = rop(pattern, src, dst) over w x h pixels. `src` may be null for operations that
// do not read it; `pattern` (a tile repeated from the image's origin) may be null for those that
// do not read the brush. Clipped to both images.
void TKBitBlt(QImage& dst, int x, int y, int w, int h, const QImage* src, int sx, int sy, DWORD rop,
              const QImage* pattern = nullptr, COLORREF textColour = RGB(0, 0, 0),
              COLORREF bkColour = RGB(255, 255, 255));

// The disabled look over `r` of a composed image: what is neither face nor highlight is drawn
// embossed, in highlight one pixel right and down and in shadow in place.
void TKDrawDisabled(QImage& image, const QRect& r);
