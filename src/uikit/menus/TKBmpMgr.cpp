#include "uikit/menus/TKBmpMgr.h"

#include <QPainter>

#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNAMIC(TKBmpMgr, TKObject)

namespace {
std::map<QString, QImage>& Resources() {
  static std::map<QString, QImage> table;
  return table;
}
}  // namespace

QImage TKImageShape(const QImage& image, QRgb colour) {
  const TKGlobals& g = TKGlobalData();
  const QRgb face = TKColor(g.clrBtnFace).rgb(), hilite = TKColor(g.clrBtnHilite).rgb();
  QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y) | 0xFF000000u;
      if (c != face && c != hilite) out.setPixel(x, y, colour);
    }
  return out;
}

QImage TKImageWithoutFace(const QImage& image) {
  const QRgb face = TKColor(TKGlobalData().clrBtnFace).rgb();
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x)
      if ((out.pixel(x, y) | 0xFF000000u) == face) out.setPixel(x, y, 0);
  return out;
}

void TKRegisterBitmapResource(const TKResourceId& res, const QImage& image) {
  Resources()[res.Key()] = image;
}

void TKUnregisterBitmapResource(const TKResourceId& res) { Resources().erase(res.Key()); }

QImage TKLoadBitmapResource(const TKResourceId& res) {
  if (res.IsNull()) return {};
  auto it = Resources().find(res.Key());
  return it == Resources().end() ? QImage() : it->second;
}

TKBmpMgr::TKBmpMgr() = default;

int TKBmpMgr::Release() {
  const int left = --m_nRef;
  if (left <= 0) delete this;
  return left;
}

QImage TKBmpMgr::Stretch(const QImage& small, int count) const {
  QImage large(m_szLarge.width() * count, m_szLarge.height(), QImage::Format_RGB32);
  large.fill(Qt::black);
  QPainter p(&large);
  for (int i = 0; i < count; ++i) {
    const QImage one = small.copy(i * m_szSmall.width(), 0, m_szSmall.width(), m_szSmall.height());
    p.drawImage(QRect(i * m_szLarge.width(), 0, m_szLarge.width(), m_szLarge.height()), one);
  }
  return large;
}

BOOL TKBmpMgr::LoadPair(Pair& pair) {
  if (!pair.smallNotOwned) {
    QImage src = TKLoadBitmapResource(pair.smallRes);
    if (src.isNull()) {
      pair.small = QImage();
      pair.large = pair.largeNotOwned ? pair.large : QImage();
      return FALSE;
    }
    src = src.convertToFormat(QImage::Format_RGB32);
    pair.small = pair.mapped ? TKMapBitmapColours(src) : src;
  }
  if (!pair.largeNotOwned) {
    if (!pair.largeRes.IsNull()) {
      QImage src = TKLoadBitmapResource(pair.largeRes);
      if (src.isNull()) {
        pair.large = QImage();
        return FALSE;
      }
      src = src.convertToFormat(QImage::Format_RGB32);
      pair.large = pair.mapped ? TKMapBitmapColours(src) : src;
    } else {
      pair.large = Stretch(pair.small, pair.count);
    }
  }
  // Only what the mode needs stays loaded; strips the caller holds are never dropped.
  if (m_bSmall && !m_bKeepSmall && !pair.largeNotOwned) pair.large = QImage();
  if (!m_bSmall && !m_bKeepSmall && !pair.smallNotOwned) pair.small = QImage();
  return TRUE;
}

BOOL TKBmpMgr::AddBitmap(const TKResourceId& smallRes, const TKResourceId& largeRes, const UINT* ids,
                         int count, BOOL mapped) {
  auto pair = std::make_unique<Pair>();
  pair->smallRes = smallRes;
  pair->largeRes = largeRes;
  pair->mapped = mapped;
  const QImage probe = TKLoadBitmapResource(smallRes);
  pair->count = probe.isNull() ? count : probe.width() / m_szSmall.width();
  const int index = int(m_pairs.size());
  for (int i = 0; i < count && ids; ++i)
    if (!m_map.count(ids[i])) m_map[ids[i]] = Entry{index, i};
  m_pairs.push_back(std::move(pair));
  return LoadPair(*m_pairs.back());
}

BOOL TKBmpMgr::AddBitmap(const QImage& small, const QImage& large, const UINT* ids, int count) {
  auto pair = std::make_unique<Pair>();
  pair->small = small.convertToFormat(QImage::Format_RGB32);
  pair->smallNotOwned = true;
  pair->count = small.width() / m_szSmall.width();
  if (!large.isNull()) {
    pair->large = large.convertToFormat(QImage::Format_RGB32);
    pair->largeNotOwned = true;
  }
  const int index = int(m_pairs.size());
  for (int i = 0; i < count && ids; ++i)
    if (!m_map.count(ids[i])) m_map[ids[i]] = Entry{index, i};
  m_pairs.push_back(std::move(pair));
  return LoadPair(*m_pairs.back());
}

BOOL TKBmpMgr::Lookup(UINT id, const QImage** strip, int* index, BOOL small) const {
  auto it = m_map.find(id);
  if (it == m_map.end()) return FALSE;
  const Pair& pair = *m_pairs[size_t(it->second.pair)];
  const QImage& s = (small || m_bSmall) ? pair.small : pair.large;
  if (s.isNull() || it->second.index >= pair.count) return FALSE;
  if (strip) *strip = &s;
  if (index) *index = it->second.index;
  return TRUE;
}

int TKBmpMgr::ImageIndex(UINT id) const {
  auto it = m_map.find(id);
  return it == m_map.end() ? -1 : it->second.index;
}

void TKBmpMgr::SetSmallImages(BOOL small) {
  if (!small == !m_bSmall) return;
  m_bSmall = small;
  Reload(TRUE);
}

void TKBmpMgr::SetKeepSmall(BOOL keep) {
  if (!keep == !m_bKeepSmall) return;
  m_bKeepSmall = keep;
  Reload(TRUE);
}

void TKBmpMgr::Reload(BOOL) {
  for (auto& pair : m_pairs) LoadPair(*pair);
}
