#pragma once
// TKBmpMgr: the image store that toolbars and bitmap menus share. It maps command IDs to images
// in bitmap strips: each strip pair is a small strip (16 x 15 images) and a large one (22 x 24),
// the large one loaded from its own resource or stretched from the small images. Lookups give the
// small or the large strip by the store's mode; the menus, which always draw small images, ask the
// store to keep the small strips loaded. The store counts references and deletes itself when the
// last one goes.
//
// Bitmap resources are images registered by number or name (TKRegisterBitmapResource) by the
// program that owns them, as a resource file would hold them.
#include <QImage>
#include <QSize>
#include <QString>
#include <map>
#include <memory>
#include <vector>

#include "uikit/wnd/TKWnd.h"

// A bitmap resource: a number (id != 0) or a name.
struct TKResourceId {
  TKResourceId() = default;
  TKResourceId(UINT number) : id(number) {}  // NOLINT: resource numbers read as ids
  TKResourceId(int number) : id(UINT(number)) {}  // NOLINT
  TKResourceId(const char* n) : name(QString::fromUtf8(n)) {}  // NOLINT
  TKResourceId(const QString& n) : name(n) {}  // NOLINT
  UINT id = 0;
  QString name;
  bool IsNull() const { return id == 0 && name.isEmpty(); }
  QString Key() const { return id ? QString("#%1").arg(id) : name; }
};

// An image's pixels that are neither button face nor highlight, in one colour, the rest
// transparent: the shape that a disabled image is embossed with.
QImage TKImageShape(const QImage& image, QRgb colour);
// The image with its button-face pixels transparent (over a dither or a hot background).
QImage TKImageWithoutFace(const QImage& image);

void TKRegisterBitmapResource(const TKResourceId& res, const QImage& image);
void TKUnregisterBitmapResource(const TKResourceId& res);
// A null image when nothing is registered under that resource.
QImage TKLoadBitmapResource(const TKResourceId& res);

class TKBmpMgr : public TKObject {
  TK_DECLARE_DYNAMIC(TKBmpMgr)

 public:
  struct Entry {
    int pair = -1;
    int index = -1;
  };
  struct Pair {
    TKResourceId smallRes, largeRes;
    QImage small, large;  // null when not loaded
    int count = 0;
    BOOL mapped = TRUE;
    bool smallNotOwned = false, largeNotOwned = false;
  };

  TKBmpMgr();

  int AddRef() { return ++m_nRef; }
  // Deletes the store when the count drops to 0; answers the count left.
  int Release();
  int RefCount() const { return m_nRef; }

  // Appends a pair whose images belong, in order, to `ids`; an ID mapped before keeps its image.
  // FALSE when the pair could not be loaded (its lookups then give no image).
  BOOL AddBitmap(const TKResourceId& smallRes, const TKResourceId& largeRes, const UINT* ids,
                 int count, BOOL mapped = TRUE);
  // The same from strips the caller holds: they are neither reloaded nor recoloured.
  BOOL AddBitmap(const QImage& small, const QImage& large, const UINT* ids, int count);

  // The strip and the image's index in it: the small strip when `small` is set or in small-images
  // mode, else the large one. FALSE when the ID has no image or its strip is not loaded.
  BOOL Lookup(UINT id, const QImage** strip, int* index, BOOL small) const;
  BOOL Lookup(UINT id, const QImage** strip, int* index) const { return Lookup(id, strip, index, m_bSmall); }
  // The image's index within its strip, -1 when the ID has none.
  int ImageIndex(UINT id) const;

  void SetSmallImages(BOOL small);
  void SetKeepSmall(BOOL keep);
  BOOL IsSmallImages() const { return m_bSmall; }
  BOOL IsKeepSmall() const { return m_bKeepSmall; }
  // Loads every pair again (a colour change); `force` also reloads pairs that loaded before.
  void Reload(BOOL force = TRUE);

  QSize SmallSize() const { return m_szSmall; }
  QSize LargeSize() const { return m_szLarge; }
  QSize ImageSize() const { return m_bSmall ? m_szSmall : m_szLarge; }
  const std::vector<std::unique_ptr<Pair>>& Pairs() const { return m_pairs; }

 private:
  ~TKBmpMgr() override = default;
  BOOL LoadPair(Pair& pair);
  QImage Stretch(const QImage& small, int count) const;

  std::map<UINT, Entry> m_map;
  std::vector<std::unique_ptr<Pair>> m_pairs;
  int m_nRef = 1;
  QSize m_szSmall{16, 15};
  QSize m_szLarge{22, 24};
  BOOL m_bSmall = TRUE;
  BOOL m_bKeepSmall = FALSE;
};
