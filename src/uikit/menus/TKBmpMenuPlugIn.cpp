#include "uikit/menus/TKBmpMenuPlugIn.h"

#include <QApplication>
#include <QFontMetrics>
#include <algorithm>

#include "uikit/menus/TKBmpMgr.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNAMIC(TKBmpMenuItemInfo, TKObject)
TK_IMPLEMENT_DYNAMIC(TKBmpMenuPlugIn, TKWndPlugIn)

namespace {

constexpr int kMaxItemText = 256;

bool IsSystemCommand(UINT id) { return id >= 0xF000 && id <= 0xFEFF; }

// The toolkit's check mark (16 x 15, black on the light grey that maps to the menu face).
QImage DefaultCheck() {
  QImage check = TKLoadBitmapResource(TKIDB_MENUCHECK);
  if (check.isNull()) {
    check = QImage(16, 15, QImage::Format_RGB32);
    // A tick: a short stroke down to the right, then a long one up to the right.
    check.fill(QColor(192, 192, 192));
    const QPoint stroke[] = {{4, 7}, {5, 8}, {6, 9}, {7, 8}, {8, 7}, {9, 6}, {10, 5}, {11, 4}};
    for (const QPoint& pt : stroke)
      for (int k = 0; k < 3; ++k) check.setPixelColor(pt + QPoint(0, k), Qt::black);
  }
  return TKMapBitmapColours(check.convertToFormat(QImage::Format_RGB32));
}

QString Plain(const QString& text) { return QString(text).replace('\t', "    "); }

}  // namespace

QChar TKMenuMnemonic(const QString& text) {
  const int amp = text.indexOf('&');
  if (amp < 0 || amp + 1 >= text.size()) return QChar();
  return text[amp + 1].toLower();
}

TKMnemonicMatch TKFindMnemonic(const std::vector<QChar>& mnemonics, int hilite, QChar key) {
  const QChar c = key.toLower();
  std::vector<int> hits;
  for (size_t i = 0; i < mnemonics.size(); ++i)
    if (!mnemonics[i].isNull() && mnemonics[i] == c) hits.push_back(int(i));
  if (hits.empty()) return {};
  if (hits.size() == 1) return {MNC_EXECUTE, hits[0]};
  for (int h : hits)
    if (h > hilite) return {MNC_SELECT, h};
  return {MNC_SELECT, hits[0]};
}

TKBmpMenuPlugIn::TKBmpMenuPlugIn(BOOL imagesOn) : m_bImagesOn(imagesOn) {
  ReadColours();
  if (m_bImagesOn) {
    // 16 x 15, white with a black dot on rows 4 to 8.
    m_radioDot = QImage(16, 15, QImage::Format_Mono);
    m_radioDot.setColor(0, qRgb(0, 0, 0));
    m_radioDot.setColor(1, qRgb(255, 255, 255));
    m_radioDot.fill(1);
    const int spans[][2] = {{7, 8}, {6, 9}, {6, 9}, {6, 9}, {7, 8}};
    for (int r = 0; r < 5; ++r)
      for (int x = spans[r][0]; x <= spans[r][1]; ++x) m_radioDot.setPixel(x, 4 + r, 0);
  }
  m_pBmpMgr = new TKBmpMgr;
  m_pBmpMgr->SetKeepSmall(TRUE);
}

TKBmpMenuPlugIn::~TKBmpMenuPlugIn() {
  RestoreMenus();
  if (m_pBmpMgr) m_pBmpMgr->Release();
}

void TKBmpMenuPlugIn::ReadColours() {
  m_clrBtnFace = TKGetSysColor(COLOR_BTNFACE);
  m_clrBtnHilite = TKGetSysColor(COLOR_BTNHIGHLIGHT);
  m_clrBtnShadow = TKGetSysColor(COLOR_BTNSHADOW);
  m_clrHighlight = TKGetSysColor(COLOR_HIGHLIGHT);
  m_clrMenu = TKGetSysColor(COLOR_MENU);
  m_clrGrayText = TKGetSysColor(COLOR_GRAYTEXT);
  m_clrHighlightText = TKGetSysColor(COLOR_HIGHLIGHTTEXT);
  m_clrMenuText = TKGetSysColor(COLOR_MENUTEXT);
}

void TKBmpMenuPlugIn::SetBmpMgr(TKBmpMgr* store) {
  if (!store || store == m_pBmpMgr) return;
  store->AddRef();
  if (m_pBmpMgr) m_pBmpMgr->Release();
  m_pBmpMgr = store;
  m_pBmpMgr->SetKeepSmall(TRUE);
}

QFont TKBmpMenuPlugIn::GetNormalFont() {
  if (!m_normalFont) m_normalFont = QApplication::font("QMenu");
  return *m_normalFont;
}

QFont TKBmpMenuPlugIn::GetBoldFont() {
  if (!m_boldFont) {
    QFont f = GetNormalFont();
    f.setWeight(QFont::Bold);
    m_boldFont = f;
  }
  return *m_boldFont;
}

const TKBmpMenuPlugIn::MenuRecord* TKBmpMenuPlugIn::FindMenuRecord(const TKMenu* menu) const {
  auto it = m_menus.find(menu);
  return it == m_menus.end() ? nullptr : it->second.get();
}

bool TKBmpMenuPlugIn::IsOwnRecord(const void* data) const {
  if (!data) return false;
  for (const auto& [menu, rec] : m_menus)
    for (const auto& info : rec->items)
      if (info.get() == data) return true;
  return false;
}

void TKBmpMenuPlugIn::ConvertPopup(TKMenu* menu, UINT, BOOL sysMenu) {
  if (sysMenu || !TKMenu::IsMenu(menu) || menu->m_bSystemMenu) return;
  std::unique_ptr<MenuRecord>& rec = m_menus[menu];
  if (!rec) {
    rec = std::make_unique<MenuRecord>();
    rec->menu = menu;
  }
  for (int pos = 0; pos < menu->GetMenuItemCount(); ++pos) {
    TKMenu::Item* item = menu->ItemAt(pos);
    const UINT id = (item->flags & MF_POPUP) ? 0xFFFFFFFF : item->id;
    if (!(item->flags & (MF_BITMAP | MF_OWNERDRAW | MF_SEPARATOR))) {
      if (IsSystemCommand(id) || IsForeign(id)) continue;
      auto info = std::make_unique<TKBmpMenuItemInfo>();
      info->m_nID = id;
      info->m_strText = item->text.left(kMaxItemText);
      info->m_cMnemonic = TKMenuMnemonic(info->m_strText);
      menu->ModifyMenu(UINT(pos), MF_BYPOSITION | MFT_OWNERDRAW, id, QString(), info.get());
      rec->items.push_back(std::move(info));
    } else if ((item->flags & MF_OWNERDRAW) && !IsForeign(id)) {
      const bool ours = std::any_of(rec->items.begin(), rec->items.end(),
                                    [id](const auto& info) { return info->m_nID == id; });
      if (!ours) m_foreign[id] = id;
    }
  }
}

void TKBmpMenuPlugIn::PurgeMenus() {
  for (auto it = m_menus.begin(); it != m_menus.end();) {
    MenuRecord& rec = *it->second;
    if (!TKMenu::IsMenu(rec.menu)) {
      it = m_menus.erase(it);
      continue;
    }
    auto stillUsed = [&rec](const TKBmpMenuItemInfo* info) {
      for (int pos = 0; pos < rec.menu->GetMenuItemCount(); ++pos) {
        const TKMenu::Item* item = rec.menu->ItemAt(pos);
        if ((item->flags & MF_OWNERDRAW) && item->data == info) return true;
      }
      return false;
    };
    rec.items.erase(std::remove_if(rec.items.begin(), rec.items.end(),
                                   [&](const auto& info) { return !stillUsed(info.get()); }),
                    rec.items.end());
    ++it;
  }
}

void TKBmpMenuPlugIn::RestoreMenus() {
  for (auto& [key, rec] : m_menus) {
    if (!TKMenu::IsMenu(rec->menu)) continue;
    for (int pos = 0; pos < rec->menu->GetMenuItemCount(); ++pos) {
      TKMenu::Item* item = rec->menu->ItemAt(pos);
      if (!(item->flags & MF_OWNERDRAW)) continue;
      for (const auto& info : rec->items)
        if (item->data == info.get()) {
          rec->menu->ModifyMenu(UINT(pos), MF_BYPOSITION | MFT_STRING, info->m_nID, info->m_strText);
          break;
        }
    }
  }
  m_menus.clear();
}

QSize TKBmpMenuPlugIn::MeasureText(const QString& text) {
  const QFontMetrics fm(GetNormalFont());
  const QRect r = fm.boundingRect(QRect(), Qt::TextSingleLine | Qt::TextShowMnemonic | Qt::AlignVCenter, Plain(text));
  const QSize small = m_pBmpMgr ? m_pBmpMgr->SmallSize() : QSize(16, 15);
  return QSize(r.width() + small.width() + 30,
               std::max({r.height(), TKGetSystemMetrics(SM_CYMENU), small.height() + 4}));
}

LRESULT TKBmpMenuPlugIn::OnMeasureItem(TKMEASUREITEMSTRUCT* mis) {
  if (!mis || mis->CtlType != ODT_MENU || IsForeign(mis->itemID) || !IsOwnRecord(mis->itemData)) return 0;
  const auto* info = static_cast<const TKBmpMenuItemInfo*>(mis->itemData);
  const QSize s = MeasureText(info->m_strText);
  mis->itemWidth = UINT(s.width());
  mis->itemHeight = UINT(s.height());
  SetHandled();
  return TRUE;
}

void TKBmpMenuPlugIn::DrawImageBox(const TKDRAWITEMSTRUCT* dis, QPainter& p, QRect& r, const QImage* strip,
                                   int index, int cx, int cy) {
  const bool selected = dis->itemState & ODS_SELECTED;
  const bool disabled = dis->itemState & (ODS_GRAYED | ODS_DISABLED);
  const bool checked = dis->itemState & ODS_CHECKED;
  const QRect box(r.left(), r.top(), cx + 4, r.height());
  r.setLeft(box.right() + 1);
  if (!strip || index < 0) {
    TKFillSolidRect(p, box, selected ? m_clrHighlight : m_clrMenu);
    return;
  }
  TKFillSolidRect(p, box, m_clrMenu);
  QRect v(box.left(), box.top() + (box.height() - (cy + 4)) / 2, cx + 4, cy + 4);
  if (checked)
    TKDrawEdge(p, v, BDR_SUNKENINNER, BF_RECT);
  else if (selected && !disabled)
    TKDrawEdge(p, v, BDR_RAISEDINNER, BF_RECT);
  v = QRect(box.left(), box.top() + (box.height() - (cy + 4)) / 2, cx + 4, cy + 4).adjusted(1, 1, -1, -1).translated(1, 1);
  const QImage one = strip->copy(index * cx, 0, cx, cy);
  if (disabled) {
    p.drawImage(v.topLeft() + QPoint(1, 1), TKImageShape(one, TKColor(m_clrBtnHilite).rgb()));
    p.drawImage(v.topLeft(), TKImageShape(one, TKColor(m_clrBtnShadow).rgb()));
    return;
  }
  if (checked && !selected) {
    if (m_dither.isNull()) m_dither = TKDitherTile();
    p.fillRect(QRect(v.topLeft(), QSize(cx, cy)), QBrush(m_dither));
    p.drawImage(v.topLeft(), TKImageWithoutFace(one));
    return;
  }
  p.drawImage(v.topLeft(), one);
}

LRESULT TKBmpMenuPlugIn::OnDrawItem(TKDRAWITEMSTRUCT* dis) {
  if (!dis || dis->CtlType != ODT_MENU || !TKMenu::IsMenu(dis->hwndItem) || IsForeign(dis->itemID) ||
      !IsOwnRecord(dis->itemData) || !dis->hDC)
    return 0;
  QPainter& p = *dis->hDC;
  const auto* info = static_cast<const TKBmpMenuItemInfo*>(dis->itemData);
  const int tab = info->m_strText.indexOf('\t');
  const QString label = tab < 0 ? info->m_strText : info->m_strText.left(tab);
  const QString accel = tab < 0 ? QString() : info->m_strText.mid(tab + 1);
  const bool selected = dis->itemState & ODS_SELECTED;
  const bool disabled = dis->itemState & (ODS_GRAYED | ODS_DISABLED);
  const bool checked = dis->itemState & ODS_CHECKED;

  // The image: the command's small image, else the item's check-mark bitmaps.
  const QSize small = m_pBmpMgr ? m_pBmpMgr->SmallSize() : QSize(16, 15);
  const QImage* strip = nullptr;
  int index = -1;
  QImage check;
  if (!m_pBmpMgr || !m_pBmpMgr->Lookup(info->m_nID, &strip, &index, TRUE)) {
    strip = nullptr;
    const TKMenu::Item* item = nullptr;
    for (int pos = 0; pos < dis->hwndItem->GetMenuItemCount(); ++pos)
      if (dis->hwndItem->ItemAt(pos)->data == info) item = dis->hwndItem->ItemAt(pos);
    if (checked)
      check = item && !item->checkedBitmap.isNull() ? item->checkedBitmap : DefaultCheck();
    else if (item && !item->uncheckedBitmap.isNull())
      check = item->uncheckedBitmap;
    if (!check.isNull()) {
      check = check.convertToFormat(QImage::Format_RGB32).copy(0, 0, small.width(), small.height());
      strip = &check;
      index = 0;
    }
  }
  p.save();
  p.setFont((dis->itemState & ODS_DEFAULT) ? GetBoldFont() : GetNormalFont());
  QRect r = dis->rcItem;
  DrawImageBox(dis, p, r, strip, index, small.width(), small.height());
  const QRect column(r.left(), r.top(), 1, r.height());
  TKFillSolidRect(p, column, selected && !strip ? m_clrHighlight : m_clrMenu);
  const QRect area(r.left() + 1, r.top(), r.width() - 1, r.height());
  TKFillSolidRect(p, area, selected ? m_clrHighlight : m_clrMenu);
  const QRect text = area.adjusted(1, 0, -23, 0);
  const int flags = Qt::TextSingleLine | Qt::AlignVCenter | Qt::TextShowMnemonic;
  if (disabled && !selected) {
    p.setPen(TKColor(m_clrBtnHilite));
    p.drawText(text.translated(1, 1), flags | Qt::AlignLeft, label);
    if (!accel.isEmpty()) p.drawText(text.translated(1, 1), flags | Qt::AlignRight, accel);
  }
  p.setPen(TKColor(disabled ? m_clrGrayText : selected ? m_clrHighlightText : m_clrMenuText));
  p.drawText(text, flags | Qt::AlignLeft, label);
  if (!accel.isEmpty()) p.drawText(text, flags | Qt::AlignRight, accel);
  p.restore();
  SetHandled();
  return TRUE;
}

LRESULT TKBmpMenuPlugIn::OnMenuChar(QChar c, TKMenu* menu) {
  if (!TKMenu::IsMenu(menu)) return 0;
  std::vector<QChar> mnemonics;
  for (int pos = 0; pos < menu->GetMenuItemCount(); ++pos) {
    const TKMenu::Item* item = menu->ItemAt(pos);
    const bool ours = (item->flags & MF_OWNERDRAW) && IsOwnRecord(item->data) &&
                      !IsForeign(static_cast<const TKBmpMenuItemInfo*>(item->data)->m_nID);
    mnemonics.push_back(ours ? static_cast<const TKBmpMenuItemInfo*>(item->data)->m_cMnemonic : QChar());
  }
  const TKMnemonicMatch m = TKFindMnemonic(mnemonics, menu->GetHilite(), c);
  if (m.command == MNC_IGNORE) return 0;
  SetHandled();
  return LRESULT(MAKELONG(WORD(m.pos), m.command));
}

LRESULT TKBmpMenuPlugIn::OnPlugInMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MEASUREITEM:
      return OnMeasureItem(reinterpret_cast<TKMEASUREITEMSTRUCT*>(lParam));
    case WM_DRAWITEM:
      return OnDrawItem(reinterpret_cast<TKDRAWITEMSTRUCT*>(lParam));
    case WM_MENUCHAR:
      return OnMenuChar(QChar(LOWORD(wParam)), reinterpret_cast<TKMenu*>(lParam));
    case WM_INITMENUPOPUP:
      ConvertPopup(reinterpret_cast<TKMenu*>(wParam), LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_IDLEUPDATECMDUI:
      PurgeMenus();
      return 0;
    case WM_SETTINGCHANGE:
      m_normalFont.reset();
      m_boldFont.reset();
      if (m_pBmpMgr) m_pBmpMgr->Reload(TRUE);
      PurgeMenus();
      // Each converted item is set again so that its menu measures it anew.
      for (auto& [key, rec] : m_menus)
        for (int pos = 0; pos < rec->menu->GetMenuItemCount(); ++pos) {
          TKMenu::Item* item = rec->menu->ItemAt(pos);
          if ((item->flags & MF_OWNERDRAW) && IsOwnRecord(item->data))
            rec->menu->ModifyMenu(UINT(pos), MF_BYPOSITION | MFT_OWNERDRAW, item->id, QString(), item->data);
        }
      return 0;
    case WM_SYSCOLORCHANGE:
      ReadColours();
      m_dither = QImage();
      if (m_pBmpMgr) m_pBmpMgr->Reload(TRUE);
      return 0;
    default:
      return 0;
  }
}
