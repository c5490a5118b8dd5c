/*
 * Arranges bars in the rows of a dock bar and wraps such a dock bar in a floating frame. The rows
 * are one flat list, m_arrBars: an empty entry ends a row, and an entry with only an id holds the
 * place of a bar that left. Docking, removing and restoring edit the list and ask for a delayed
 * layout, in which CalcFixedLayout turns it into rectangles, splitters and lines. Sizable bars
 * divide a row by their shares, m_fPctWidth, which splitter drags and ExpandBar change and
 * NormalizeRow scales back to a sum of one.
 */
#include "uikit/bars/TKDockBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "uikit/bars/TKControlBar.h"
#include "uikit/bars/TKDockState.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNCREATE(TKDockBar, TKDockBarBase)
TK_IMPLEMENT_DYNCREATE(TKMiniDockFrameWnd, TKMiniFrameBase)

namespace {

// A bar that is not a TKControlBar has no share to be sized by, so it counts as fixed.
bool IsFixedBar(const TKControlBar* tk) { return !tk || (tk->m_dwExStyle & TKCBRS_EX_FIXEDSIZE); }
bool IsStretchBar(const TKBarBase* bar) {
  auto* tk = qobject_cast<const TKControlBar*>(bar);
  return tk && (tk->m_dwExStyle & TKCBRS_EX_STRETCH);
}

// Along the rows and across them, for either orientation of a dock bar.
int Along(const QRect& r, bool horz) { return horz ? r.left() : r.top(); }
int AlongLen(const QRect& r, bool horz) { return horz ? r.width() : r.height(); }
int Across(const QRect& r, bool horz) { return horz ? r.top() : r.left(); }
int AcrossLen(const QRect& r, bool horz) { return horz ? r.height() : r.width(); }
// In a vertical dock bar "along" is y and "across" is x: MakeRect(false, 10, 2, 100, 30) gives x
// 2, y 10, width 30, height 100.
QRect MakeRect(bool horz, int along, int across, int alongLen, int acrossLen) {
  return horz ? QRect(along, across, alongLen, acrossLen) : QRect(across, along, acrossLen, alongLen);
}

}  // namespace

TKDockBar::TKDockBar(bool floating, bool mdiChild) : TKDockBarBase(floating), m_bMDIChild(mdiChild) {}

TKDockBar::~TKDockBar() {
  // The sink's handlers hold this object's pointer, so a drag that is still running has to end
  // here.
  if (TKWnd::GetCapture() && m_dragSink) m_dragSink->Finish();
  // The bars outlive their place here only as far as their own destruction goes.
  for (auto& e : m_arrBars)
    if (e.bar && e.bar->m_pDockBar == this) e.bar->m_pDockBar = nullptr;
}

TKControlBar* TKDockBar::AsToolkitBar(TKBarBase* bar) const { return qobject_cast<TKControlBar*>(bar); }

int TKDockBar::GetDockedVisibleCount() const { return TKDockBarBase::GetDockedVisibleCount(); }

// Walks back until the entry before is a row end. An index that is itself a row end belongs to the
// row it closes: in [end, A, B, end] index 3 gives 1.
int TKDockBar::RowStart(int index) const {
  index = std::clamp(index, 0, int(m_arrBars.size()));
  while (index > 0 && !m_arrBars[size_t(index - 1)].IsRowEnd()) --index;
  return index;
}

// Gives the row end at or after index, or the list's size when none follows, so the entries from
// RowStart up to but not including RowEnd are one row. The index is not clamped here and must not
// be negative.
int TKDockBar::RowEnd(int index) const {
  while (index < int(m_arrBars.size()) && !m_arrBars[size_t(index)].IsRowEnd()) ++index;
  return index;
}

// The length of the last layout comes first, because CalcFixedLayout works out sizes before the
// window has them. The client area serves until there has been a layout, and for floating dock
// bars, whose m_layoutLength is kept at 0.
int TKDockBar::DockLength() const {
  if (m_layoutLength > 0) return m_layoutLength;
  return IsHorzDock() ? GetClientRect().width() : GetClientRect().height();
}

DWORD TKDockBar::MeasureMode(TKBarBase* bar) const {
  // Floating bars keep their floating size, whatever their kind.
  if (m_bFloating) return LM_HORZ | LM_MRUWIDTH;
  (void)bar;
  // With LM_LENGTHY a length passed to a bar is its height, which in a vertical dock bar runs
  // along the row. Callers that pass a thickness instead turn the bit round.
  return IsHorzDock() ? (LM_HORZ | LM_HORZDOCK) : (LM_VERTDOCK | LM_LENGTHY);
}

// Asks each visible bar for its size with length -1 and without LM_COMMIT, and keeps the largest
// extent across the row. A row with nothing visible has thickness 0.
int TKDockBar::RowThickness(int index) {
  const bool horz = IsHorzDock();
  int thick = 0;
  for (int i = RowStart(index), end = RowEnd(index); i < end; ++i) {
    TKBarBase* bar = m_arrBars[size_t(i)].bar;
    if (!bar || !bar->IsVisible()) continue;
    const QSize s = bar->CalcDynamicLayout(-1, MeasureMode(bar));
    thick = std::max(thick, horz ? s.height() : s.width());
  }
  return thick;
}

// ---- shares ----

void TKDockBar::UpdateMinimumShare() {
  // The smallest share stands for 18 pixels of the row: 0.03 at a length of 600. A dock bar
  // shorter than 18 pixels clamps to 1, and 0.05 serves while there is no length to divide by.
  const int len = DockLength();
  m_fMinShare = len > 0 ? std::clamp(18.0f / float(len), 0.0f, 1.0f) : 0.05f;
}

float TKDockBar::AddShare(float amount, TKBarBase* bar) {
  TKControlBar* tk = AsToolkitBar(bar);
  if (!tk) return 0.0f;
  tk->m_fPctWidth += amount;
  if (tk->m_fPctWidth < m_fMinShare) {
    const float diff = tk->m_fPctWidth - m_fMinShare;
    tk->m_fPctWidth = m_fMinShare;
    return diff;
  }
  return 0.0f;
}

// Brings the shares of a row's visible sizable bars to a sum of one with none starting below the
// minimum. start must be the row's first entry. Hidden bars are passed over, so the others fill
// the row when one hides. The counts go out through sizable and fixed, either of which may be
// null.
void TKDockBar::NormalizeRow(int start, TKBarBase* favoured, int* sizable, int* fixed) {
  UpdateMinimumShare();
  std::vector<TKControlBar*> bars;
  int nFixed = 0;
  for (int i = start, end = RowEnd(start); i < end; ++i) {
    TKBarBase* bar = m_arrBars[size_t(i)].bar;
    if (!bar || !bar->IsVisible()) continue;
    TKControlBar* tk = AsToolkitBar(bar);
    if (IsFixedBar(tk))
      ++nFixed;
    else
      bars.push_back(tk);
  }
  if (sizable) *sizable = int(bars.size());
  if (fixed) *fixed = nFixed;
  if (bars.empty()) return;
  float sum = 0.0f;
  for (auto* tk : bars) sum += tk->m_fPctWidth;
  if (sum > 0.0f) {
    // Shares of 0.5 and 0.3, left when a third bar went away, become 0.625 and 0.375.
    const float scale = 1.0f / sum;
    for (auto* tk : bars) tk->m_fPctWidth *= scale;
  } else {
    // Nothing to share by (shares read from a layout that had none): equal parts, so that no
    // share is paid below nothing.
    for (auto* tk : bars) tk->m_fPctWidth = 1.0f / float(bars.size());
  }
  // A bar lifted to the minimum is paid for by the bars after it, and one that cannot pay hands on
  // the debt with its own shortfall added. With a minimum of 0.1, shares of 0.02, 0.08 and 0.9
  // first leave 0.08 owing, then 0.1, and end as 0.1, 0.1 and 0.8.
  for (size_t k = 0; k < bars.size(); ++k) {
    const float raised = AddShare(0.0f, bars[k]);
    if (raised >= 0.0f) continue;
    float owed = -raised;
    for (size_t j = k + 1; j < bars.size() && owed > 0.0f; ++j) owed = -AddShare(-owed, bars[j]);
    // Only bars after k have been asked, so whatever the last bar is short of lands here. The
    // favoured bar pays it, or the first sizable bar when the favoured one is not among them.
    if (owed > 0.0f) {
      TKControlBar* from = bars.front();
      for (auto* tk : bars)
        if (tk == favoured) from = tk;
      from->m_fPctWidth -= owed;
    }
  }
}

// True when this bar is the only visible toolkit bar of its row with more than the minimum share.
// The small margin absorbs the float rounding that NormalizeRow's scaling leaves.
BOOL TKDockBar::IsBarExpanded(TKBarBase* bar) {
  const int idx = FindBar(bar);
  if (idx < 0) return FALSE;
  int above = 0;
  bool self = false;
  for (int i = RowStart(idx), end = RowEnd(idx); i < end; ++i) {
    TKControlBar* tk = AsToolkitBar(m_arrBars[size_t(i)].bar);
    if (!tk || !tk->IsVisible()) continue;
    if (tk->m_fPctWidth > m_fMinShare + 1e-4f) {
      ++above;
      self = self || tk == bar;
    }
  }
  return above == 1 && self;
}

// A bar can expand only at the cost of a neighbour, so it needs another visible bar in its row.
// BarArrivedFromFloat uses the same answer to learn whether a bar sits alone.
BOOL TKDockBar::IsExpandDisabled(TKBarBase* bar) {
  const int idx = FindBar(bar);
  if (idx < 0) return TRUE;
  for (int i = RowStart(idx), end = RowEnd(idx); i < end; ++i) {
    TKBarBase* other = m_arrBars[size_t(i)].bar;
    if (other && other != bar && other->IsVisible()) return FALSE;
  }
  return TRUE;
}

// Lists the bars of the row in their order, hidden ones and the bar itself included: those before
// it are met backwards and so go to the front. A null bar, or one that is not here, gives FALSE
// and an empty list.
BOOL TKDockBar::GetRowBars(std::list<TKBarBase*>& list, TKBarBase* bar) {
  list.clear();
  const int idx = bar ? FindBar(bar) : -1;
  if (idx < 0) return FALSE;
  for (int i = idx - 1; i >= 0 && !m_arrBars[size_t(i)].IsRowEnd(); --i)
    if (m_arrBars[size_t(i)].bar) list.push_front(m_arrBars[size_t(i)].bar);
  for (int i = idx, end = RowEnd(idx); i < end; ++i)
    if (m_arrBars[size_t(i)].bar) list.push_back(m_arrBars[size_t(i)].bar);
  return TRUE;
}

void TKDockBar::ExpandBar(TKBarBase* bar, int code) {
  const int idx = FindBar(bar);
  if (idx < 0) return;
  const int start = RowStart(idx);
  for (int i = start, end = RowEnd(idx); i < end; ++i) {
    TKControlBar* tk = AsToolkitBar(m_arrBars[size_t(i)].bar);
    if (!tk) continue;
    // Code 1 gives the bar everything and the others nothing; NormalizeRow then lifts the others
    // to the minimum, which this bar pays for as the favoured one. With a minimum of 0.03, three
    // bars at 0, 1 and 0 end at 0.03, 0.94 and 0.03. Other codes set equal shares, so three bars
    // get a third each.
    tk->m_fPctWidth = code == 1 ? (tk == bar ? 1.0f : 0.0f) : 0.1f;
  }
  NormalizeRow(start, bar, nullptr, nullptr);
  MarkRowForRepaint(bar);
  if (m_pDockSite) m_pDockSite->DelayRecalcLayout();
}

// ---- repainting ----

void TKDockBar::MarkRowForRepaint(TKBarBase* bar) {
  std::list<TKBarBase*> row;
  if (!GetRowBars(row, bar)) return;
  for (TKBarBase* b : row)
    if (AsToolkitBar(b) && std::find(m_arrRepaint.begin(), m_arrRepaint.end(), b) == m_arrRepaint.end())
      m_arrRepaint.push_back(b);
}

void TKDockBar::MarkFrom(int index) {
  // Rows are laid from the top or left, so in a bottom or right dock bar the first rows lie
  // nearest the frame's centre. That side moves when a row changes, which is why the entries up to
  // index are marked there and the ones from index on elsewhere.
  const bool backwards = m_dwStyle & (CBRS_ALIGN_BOTTOM | CBRS_ALIGN_RIGHT);
  const int from = backwards ? 0 : index, to = backwards ? index + 1 : int(m_arrBars.size());
  for (int i = std::max(0, from); i < std::min(to, int(m_arrBars.size())); ++i) {
    TKBarBase* b = m_arrBars[size_t(i)].bar;
    if (b && std::find(m_arrRepaint.begin(), m_arrRepaint.end(), b) == m_arrRepaint.end())
      m_arrRepaint.push_back(b);
  }
}

void TKDockBar::BarArrivedFromFloat(TKBarBase* bar) {
  const int idx = FindBar(bar);
  // A bar alone in its row has brought a new row with it, so the bars of the rows that shift need
  // painting too.
  if (idx >= 0 && IsExpandDisabled(bar)) MarkFrom(idx);
  if (std::find(m_arrRepaint.begin(), m_arrRepaint.end(), bar) == m_arrRepaint.end())
    m_arrRepaint.push_back(bar);
  // The next layout passes this bar to NormalizeRow as the favoured one, so the newcomer rather
  // than the first bar of the row covers a minimum share that is still unpaid.
  m_pArrivedBar = bar;
}

void TKDockBar::Redraw() {
  if (m_arrRepaint.empty()) return;
  update();
  // A bar can be listed more than once, since ApplySplitterMove adds without looking; Qt merges
  // the repeated update() calls into one paint.
  for (TKBarBase* b : m_arrRepaint) b->update();
  m_arrRepaint.clear();
  m_bNoRedraw = FALSE;
}

// ---- splitters and lines ----

namespace {

// The item of `items` with rectangle `rect`, made when there is none; marked used.
template <class T>
T* FindOrAddByRect(std::vector<std::unique_ptr<T>>& items, const QRect& rect) {
  for (auto& item : items) {
    if (item->rect == rect) {
      item->used = true;
      return item.get();
    }
  }
  // Each item has its own allocation, so pointers handed out earlier stay good when the vector
  // grows.
  items.push_back(std::make_unique<T>());
  T* made = items.back().get();
  made->rect = rect;
  made->used = true;
  return made;
}

}  // namespace

// Splitters and lines are kept from one layout to the next by their rectangles, so one being
// dragged survives a relayout.
TKDockBar::Splitter* TKDockBar::AddSplitter(bool withinRow, int orientation, const QRect& rect, int index) {
  Splitter* s = FindOrAddByRect(m_splitters, rect);
  // A splitter found by its rectangle may belong to another entry than in the last layout, so its
  // other fields are written again.
  s->withinRow = withinRow;
  s->orientation = orientation;
  s->index = index;
  return s;
}

TKDockBar::SeparatorLine* TKDockBar::AddSeparatorLine(int orientation, const QRect& rect) {
  SeparatorLine* l = FindOrAddByRect(m_lines, rect);
  l->orientation = orientation;
  return l;
}

TKDockBar::Splitter* TKDockBar::SplitterAt(QPoint pt) const {
  for (auto& s : m_splitters)
    if (s->rect.contains(pt)) return s.get();
  return nullptr;
}

// Works out the range in which a splitter's leading edge may be dragged, in client coordinates.
// The limits depend on the current rows, so StartSplitterDrag calls this before it copies the
// splitter.
void TKDockBar::SetSplitterBounds(Splitter* sp) {
  const bool horz = IsHorzDock();
  const int pos = sp->orientation == 1 ? sp->rect.left() : sp->rect.top();
  if (sp->withinRow) {
    int before = 0, after = 0;
    for (int i = RowStart(sp->index), end = RowEnd(sp->index); i < end; ++i) {
      TKBarBase* b = m_arrBars[size_t(i)].bar;
      if (!b || !b->IsVisible()) continue;
      (i <= sp->index ? before : after)++;
    }
    // The splitter comes after the bar at its index, so that bar counts as before. With two
    // visible bars before and one after, two minimum lengths stay free ahead of it, and one plus
    // the splitter's own width behind.
    sp->minPos = kMinBarInRow * before;
    sp->maxPos = DockLength() - kMinBarInRow * after - kSplitter;
    return;
  }
  // A row splitter: the row keeps 19 pixels and so does the frame's centre.
  int rowNear = 0, rowFar = 0;
  bool any = false;
  for (int i = RowStart(sp->index), end = RowEnd(sp->index); i < end; ++i) {
    TKBarBase* b = m_arrBars[size_t(i)].bar;
    if (!b || !b->IsVisible()) continue;
    const QRect r = b->WindowRectInParent();
    rowNear = any ? std::min(rowNear, Across(r, horz)) : Across(r, horz);
    rowFar = any ? std::max(rowFar, Across(r, horz) + AcrossLen(r, horz)) : Across(r, horz) + AcrossLen(r, horz);
    any = true;
  }
  // The centre is what a trial layout leaves for the frame's view; without a dock site it counts
  // as unlimited.
  int centre = 32767;
  if (m_pDockSite) {
    const QRect rest = TKRepositionBars(m_pDockSite, 0, 0xFFFF, m_pDockSite->GetView(), true);
    centre = horz ? rest.height() : rest.width();
  }
  const int room = std::max(0, centre - kMinRowOrCentre);
  // In a top or left dock bar the splitter lies after its row, so the row's near edge limits it
  // one way and the room of the centre the other. In a bottom or right one it lies before the row
  // and the two limits change sides.
  if (m_dwStyle & (CBRS_ALIGN_TOP | CBRS_ALIGN_LEFT)) {
    sp->minPos = rowNear + kMinRowOrCentre;
    sp->maxPos = pos + room;
  } else {
    sp->maxPos = rowFar - kMinRowOrCentre - kSplitter;
    sp->minPos = pos - room;
  }
  // A row or centre that is already smaller than its limit could turn the range round. Taking in
  // the present position keeps minPos at or below maxPos, and keeps the row splitter from jumping
  // when a drag begins.
  sp->minPos = std::min(sp->minPos, pos);
  sp->maxPos = std::max(sp->maxPos, pos);
}

// Turns a finished drag into sizes: a row splitter gives its row a new thickness, a splitter
// within a row moves share from the bars on one side to the neighbour on the other. It moves no
// window itself; the caller asks for the layout that does.
void TKDockBar::ApplySplitterMove(Splitter* sp, int delta) {
  m_bNoRedraw = TRUE;
  const bool horz = IsHorzDock();
  const int start = RowStart(sp->index), end = RowEnd(sp->index);
  if (!sp->withinRow) {
    // The row grows when its splitter moves toward the frame's centre.
    const int d = (m_dwStyle & (CBRS_ALIGN_TOP | CBRS_ALIGN_LEFT)) ? delta : -delta;
    const int thick = std::max(1, RowThickness(sp->index) + d);
    for (int i = start; i < end; ++i) {
      TKBarBase* b = m_arrBars[size_t(i)].bar;
      if (!b || !b->IsVisible()) continue;
      const DWORD mode = MeasureMode(b);
      // This length is a thickness, so LM_LENGTHY is the reverse of what MeasureMode gives: a
      // height in a horizontal dock bar, a width in a vertical one.
      b->CalcDynamicLayout(thick, (horz ? (mode | LM_LENGTHY) : (mode & ~LM_LENGTHY)) | LM_COMMIT);
      m_arrRepaint.push_back(b);
    }
    return;
  }
  std::vector<TKControlBar*> vis;
  int k = -1;
  for (int i = start; i < end; ++i) {
    TKBarBase* b = m_arrBars[size_t(i)].bar;
    if (!b || !b->IsVisible()) continue;
    if (TKControlBar* tk = AsToolkitBar(b)) {
      // k ends as the last visible toolkit bar at or before the splitter and k + 1 as the first
      // after it. Without a bar on both sides there is nothing to trade.
      if (i <= sp->index) k = int(vis.size());
      vis.push_back(tk);
    }
  }
  if (k < 0 || k + 1 >= int(vis.size()) || delta == 0) return;
  // Shares divide the length that the splitters between the bars leave over, so the pixels of the
  // drag are measured against that.
  const int length = DockLength() - kSplitter * (int(vis.size()) - 1);
  if (length <= 0) return;
  float want = float(std::abs(delta)) / float(length);
  float taken = 0.0f;
  // Takes what is still wanted from one bar, down to its minimum share. What it cannot give is
  // asked of the next bar farther from the splitter.
  auto take = [&](TKControlBar* tk) {
    const float room = std::max(0.0f, tk->m_fPctWidth - m_fMinShare);
    const float t = std::min(room, want - taken);
    if (t <= 0.0f) return;
    tk->m_fPctWidth -= t;
    taken += t;
    m_arrRepaint.push_back(tk);
  };
  // Example: length 500 and delta -100 want 0.2. With a minimum of 0.04, shares of 0.5, 0.14 and
  // 0.36 and the splitter after the second bar, that bar gives 0.1 and the first another 0.1. The
  // third grows by what was really taken, so 0.4, 0.04 and 0.56 still add up to one.
  if (delta < 0) {
    for (int j = k; j >= 0 && taken < want; --j) take(vis[size_t(j)]);
    vis[size_t(k + 1)]->m_fPctWidth += taken;
    m_arrRepaint.push_back(vis[size_t(k + 1)]);
  } else {
    for (int j = k + 1; j < int(vis.size()) && taken < want; ++j) take(vis[size_t(j)]);
    vis[size_t(k)]->m_fPctWidth += taken;
    m_arrRepaint.push_back(vis[size_t(k)]);
  }
}

// ---- layout ----

void TKDockBar::PositionBar(TKBarBase* bar, const QRect& r, TKDeferWindowPos* dwp) {
  const QRect now = bar->WindowRectInParent();
  // The rectangle alone is not enough: a bar that still has another parent may happen to have the
  // same one.
  if (now == r && bar->parentWidget() == this) return;
  if (now.size() != r.size() && std::find(m_arrRepaint.begin(), m_arrRepaint.end(), bar) == m_arrRepaint.end())
    m_arrRepaint.push_back(bar);
  // Layout works in client coordinates, while Qt places a child from the corner of its parent
  // widget, hence the offset.
  const QRect target = r.translated(ClientOffsetOf(this));
  if (dwp)
    dwp->DeferWindowPos(bar, target);
  else
    bar->setGeometry(target);
}

// The arguments are not used: the room comes from m_layoutRect, set by OnSizeParent, or else from
// the parent's client area. A query moves no bar and leaves splitters and lines as they are, but
// it still normalizes shares and passes lengths to the bars with LM_COMMIT. The result is the size
// the dock bar needs.
QSize TKDockBar::CalcFixedLayout(BOOL, BOOL) {
  const bool horz = IsHorzDock();
  QRect avail = m_layoutRect;
  if (avail.isEmpty() && parentWidget()) {
    auto* parent = qobject_cast<TKWnd*>(parentWidget());
    avail = parent ? parent->GetClientRect() : parentWidget()->rect();
  }
  const int availLen = m_bFloating ? 32767 : std::max(0, horz ? avail.width() : avail.height());
  m_layoutLength = m_bFloating ? 0 : availLen;
  const bool query = m_layoutQuery;
  TKDeferWindowPos dwp;
  if (!query) {
    // Everything starts as unused, the pass marks what it finds or makes again, and the rest is
    // erased at the end.
    for (auto& s : m_splitters) s->used = false;
    for (auto& l : m_lines) l->used = false;
  }
  const bool centreAfter = m_dwStyle & (CBRS_ALIGN_TOP | CBRS_ALIGN_LEFT);
  int cross = 0, maxLen = 0;
  std::vector<int> lengthChanged;
  for (int i = 0; i < int(m_arrBars.size());) {
    if (m_arrBars[size_t(i)].IsRowEnd()) {
      ++i;
      continue;
    }
    const int start = i, end = RowEnd(i);
    i = end + 1;
    // Delayed shows and hides are carried out before visibility is read, so that a bar which
    // appears now gets its share and place in this same pass.
    if (!query)
      for (int j = start; j < end; ++j)
        if (TKBarBase* b = m_arrBars[size_t(j)].bar) b->ApplyDelayedShow();
    int sizable = 0, fixed = 0;
    NormalizeRow(start, m_pArrivedBar, &sizable, &fixed);
    std::vector<int> vis;
    for (int j = start; j < end; ++j)
      if (TKBarBase* b = m_arrBars[size_t(j)].bar; b && b->IsVisible()) vis.push_back(j);
    if (vis.empty()) continue;
    const DWORD stretchBit = sizable ? LM_STRETCH : 0;
    const int reserved = kSplitter * int(vis.size());
    int thick = 0;
    for (int j : vis) {
      TKBarBase* b = m_arrBars[size_t(j)].bar;
      const DWORD mode = MeasureMode(b) | stretchBit;
      // There is one splitter fewer than there are bars, so one of the reserved widths is given
      // back: three bars are passed the length less two splitters. Each bar gets this whole
      // length, not a part of it, and is then asked what size it has come to.
      if (!m_bFloating && !IsFixedBar(AsToolkitBar(b)))
        b->CalcDynamicLayout(availLen - reserved + kSplitter, mode | LM_COMMIT);
      const QSize s = b->CalcDynamicLayout(-1, mode);
      thick = std::max(thick, horz ? s.height() : s.width());
    }
    int pos = 0;
    if (!sizable || m_bFloating) {
      // Bars follow each other at their own sizes, as toolbars do.
      for (int j : vis) {
        TKBarBase* b = m_arrBars[size_t(j)].bar;
        TKControlBar* tk = AsToolkitBar(b);
        if (tk && !m_bFloating && !sizable) tk->m_dwExStyle |= TKCBRS_EX_3DBORDERS;
        const QSize s = b->CalcDynamicLayout(-1, MeasureMode(b));
        const int len = horz ? s.width() : s.height();
        const int minPos = pos;
        // A bar keeps its place along the row, gaps included, unless the bar before reaches past
        // it; one that still has another parent starts at pos. A bar that would run over the end
        // is pushed back, but not over its predecessor: with a length of 400, a 100 pixel bar at
        // 350 lands at 300.
        int at = std::max(pos, b->parentWidget() == this ? Along(b->WindowRectInParent(), horz) : 0);
        if (!m_bFloating && at + len > availLen) at = std::max(minPos, availLen - len);
        const QRect r = MakeRect(horz, at, cross, len, horz ? s.height() : s.width());
        if (!query) {
          if (AlongLen(b->WindowRectInParent(), horz) != len) lengthChanged.push_back(j);
          PositionBar(b, r, &dwp);
        }
        pos = at + len;
      }
      cross += thick;
      maxLen = std::max(maxLen, pos);
      continue;
    }
    // A row of sizable bars: a line on the side away from the centre, a splitter toward it.
    const int lineAt = centreAfter ? cross : cross + kSplitter + thick;
    const int rowAt = centreAfter ? cross + kLine : cross + kSplitter;
    const int splitAt = centreAfter ? rowAt + thick : cross;
    // The row's splitter needs an entry index only to find its row again in RowStart and RowEnd;
    // the last visible bar serves for that.
    const int lastBar = vis.back();
    if (!query) {
      AddSeparatorLine(horz ? 0 : 1, MakeRect(horz, 0, lineAt, availLen, kLine));
      AddSplitter(false, horz ? 0 : 1, MakeRect(horz, 0, splitAt, availLen, kSplitter), lastBar);
    }
    for (size_t k = 0; k < vis.size(); ++k) {
      const int j = vis[k];
      TKBarBase* b = m_arrBars[size_t(j)].bar;
      TKControlBar* tk = AsToolkitBar(b);
      // A bar that was in a row without sizable bars still carries the flag set there.
      if (tk) tk->m_dwExStyle &= ~TKCBRS_EX_3DBORDERS;
      const DWORD mode = MeasureMode(b);
      // The thickness of the thickest bar goes to every visible bar first, and only then is its
      // length asked for, since a bar's size may depend on both.
      b->CalcDynamicLayout(thick, (horz ? (mode | LM_LENGTHY) : (mode & ~LM_LENGTHY)) | LM_COMMIT);
      QSize s = b->CalcDynamicLayout(-1, mode | stretchBit);
      int len = horz ? s.width() : s.height();
      // The last bar takes what is left if it can be sized, so that rounding the shares to pixels
      // leaves no gap at the end. When the bars and splitters before it end at 337 of 500, it gets
      // 163.
      if (k + 1 == vis.size() && !IsFixedBar(tk)) {
        len = std::max(0, availLen - pos);
        b->CalcDynamicLayout(len, mode | LM_COMMIT);
      }
      const QRect r = MakeRect(horz, pos, rowAt, len, thick);
      if (!query) {
        if (AlongLen(b->WindowRectInParent(), horz) != len) lengthChanged.push_back(j);
        PositionBar(b, r, &dwp);
        if (b->m_pDockContext) b->m_pDockContext->m_rectMRUDockPos = r;
      }
      pos += len;
      if (k + 1 < vis.size()) {
        if (!query) AddSplitter(true, horz ? 1 : 0, MakeRect(horz, pos, rowAt, kSplitter, thick), j);
        pos += kSplitter;
      }
    }
    cross += thick + kLine + kSplitter;
    maxLen = std::max(maxLen, pos);
  }
  if (!query) {
    dwp.EndDeferWindowPos();
    m_splitters.erase(std::remove_if(m_splitters.begin(), m_splitters.end(),
                                     [](const auto& s) { return !s->used; }),
                      m_splitters.end());
    m_lines.erase(std::remove_if(m_lines.begin(), m_lines.end(), [](const auto& l) { return !l->used; }),
                  m_lines.end());
    // The newcomer is favoured by one real layout only; a query leaves the mark for the layout
    // that follows.
    m_pArrivedBar = nullptr;
    for (int j : lengthChanged) MarkFrom(j);
    update();
  }
  // A docked dock bar fills the length it was offered, a floating one is as long as its longest
  // row.
  const int len = m_bFloating ? maxLen : availLen;
  return horz ? QSize(len, cross) : QSize(cross, len);
}

// CalcFixedLayout has no arguments for the room on offer or for a trial run, so both reach it
// through members; params without dwp mean that sizes are only asked for. The old values are put
// back so that nested passes do not disturb each other, and s_bNoRedraw also because it is static
// and shared by the bars.
void TKDockBar::OnSizeParent(TKSizeParentParams* params) {
  const bool keepNoRedraw = TKControlBar::s_bNoRedraw;
  const QRect keepRect = m_layoutRect;
  const bool keepQuery = m_layoutQuery;
  TKControlBar::s_bNoRedraw = m_bNoRedraw;
  m_layoutRect = params->rect;
  m_layoutQuery = params->dwp == nullptr;
  TKBarBase::OnSizeParent(params);
  TKControlBar::s_bNoRedraw = keepNoRedraw;
  m_layoutRect = keepRect;
  m_layoutQuery = keepQuery;
}

// ---- inserting ----

int TKDockBar::FindInsertIndex(const QRect& rect, QPoint point) const {
  // Picks the first row whose far edge lies beyond the point, and in it the place behind the last
  // bar that starts before rect. Near edges are not tested, so a point ahead of all rows picks the
  // first one. Rows with nothing visible are skipped, and the list's size as the result means past
  // every row.
  const bool horz = IsHorzDock();
  const bool centreAfter = m_dwStyle & (CBRS_ALIGN_TOP | CBRS_ALIGN_LEFT);
  const int crossPt = horz ? point.y() : point.x();
  for (int i = 0; i < int(m_arrBars.size());) {
    if (m_arrBars[size_t(i)].IsRowEnd()) {
      ++i;
      continue;
    }
    const int start = i, end = RowEnd(i);
    i = end + 1;
    int far = INT_MIN;
    bool sizable = false;
    for (int j = start; j < end; ++j) {
      TKBarBase* b = m_arrBars[size_t(j)].bar;
      if (!b || !b->IsVisible()) continue;
      const QRect r = b->WindowRectInParent();
      far = std::max(far, Across(r, horz) + AcrossLen(r, horz));
      sizable = sizable || !IsFixedBar(AsToolkitBar(b));
    }
    if (far == INT_MIN) continue;
    // The strip behind a sizable row still belongs to it: its splitter in a top or left dock bar,
    // its line in the others.
    if (sizable && !m_bFloating) far += centreAfter ? kSplitter : kLine;
    if (crossPt < far) {
      int idx = start;
      for (int j = start; j < end; ++j) {
        TKBarBase* b = m_arrBars[size_t(j)].bar;
        if (b && b->IsVisible() && Along(b->WindowRectInParent(), horz) < Along(rect, horz)) idx = j + 1;
      }
      return idx;
    }
  }
  return int(m_arrBars.size());
}

// Inserts a bar and keeps stretching bars apart: if it or a bar directly beside it stretches, a
// row end goes between them. The far side is done first, so index still points at the bar. A
// stretching S put at 2 in [end, A, B, end] gives [end, A, end, S, end, B, end], and the result is
// 3.
int TKDockBar::InsertEntry(int index, TKBarBase* bar) {
  index = std::clamp(index, 0, int(m_arrBars.size()));
  m_arrBars.insert(m_arrBars.begin() + index, TKDockEntry{bar, 0});
  const bool stretch = IsStretchBar(bar);
  const int next = index + 1;
  if (next < int(m_arrBars.size())) {
    TKBarBase* n = m_arrBars[size_t(next)].bar;
    if (n && (stretch || IsStretchBar(n))) m_arrBars.insert(m_arrBars.begin() + next, TKDockEntry{});
  }
  if (index > 0) {
    TKBarBase* p = m_arrBars[size_t(index - 1)].bar;
    if (p && (stretch || IsStretchBar(p))) {
      m_arrBars.insert(m_arrBars.begin() + index, TKDockEntry{});
      ++index;
    }
  }
  return index;
}

// Puts the bar in a row of its own ahead of the first entry that is not a row end, and returns its
// index. The row end is inserted first and the bar then at the same index, so the bar comes before
// it. The search starts at 1 because entry 0 is the row end that leads the list.
int TKDockBar::InsertAsFirstRow(TKBarBase* bar) {
  for (int i = 1; i < int(m_arrBars.size()); ++i) {
    if (!m_arrBars[size_t(i)].IsRowEnd()) {
      m_arrBars.insert(m_arrBars.begin() + i, TKDockEntry{});
      m_arrBars.insert(m_arrBars.begin() + i, TKDockEntry{bar, 0});
      return i;
    }
  }
  if (m_arrBars.empty() || !m_arrBars.back().IsRowEnd()) m_arrBars.push_back({});
  m_arrBars.push_back({bar, 0});
  m_arrBars.push_back({});
  return int(m_arrBars.size()) - 2;
}

// Inserts a bar where its rectangle was dropped, with rect and middle in client coordinates, and
// returns the index of the new entry. Bars that end before middle are passed over. The first one
// left decides: if it starts beyond middle, the bar becomes a new first row; otherwise rect's
// leading edge is compared along the row. The bar's own old entry is ignored throughout.
int TKDockBar::InsertByRect(TKBarBase* bar, const QRect& rect, QPoint middle) {
  const bool horz = IsHorzDock();
  m_arrRepaint.push_back(bar);
  m_bNoRedraw = TRUE;
  const int mid = horz ? middle.y() : middle.x();
  for (int i = 0; i < int(m_arrBars.size()); ++i) {
    TKBarBase* b = m_arrBars[size_t(i)].bar;
    if (!b || b == bar || !b->IsVisible()) continue;
    const QRect r = b->WindowRectInParent();
    if (Across(r, horz) + AcrossLen(r, horz) < mid) continue;
    if (mid < Across(r, horz)) return InsertAsFirstRow(bar);
    if (Along(rect, horz) < Along(r, horz)) {
      const int idx = InsertEntry(i, bar);
      MarkFrom(idx);
      return idx;
    }
    // With more visible bars behind this one the loop goes on, as the bar may still belong before
    // one of them.
    bool last = true;
    for (int j = i + 1; j < RowEnd(i); ++j)
      if (TKBarBase* o = m_arrBars[size_t(j)].bar; o && o != bar && o->IsVisible()) last = false;
    if (last) {
      const int idx = InsertEntry(i + 1, bar);
      MarkFrom(idx);
      return idx;
    }
  }
  // Past every bar: a new last row.
  int lastBar = -1;
  for (int i = 0; i < int(m_arrBars.size()); ++i)
    if (m_arrBars[size_t(i)].bar) lastBar = i;
  // Cutting behind the last bar also drops trailing placeholders and row ends. The three entries
  // then close the old last row, hold the bar and close its own row; without any bar the first of
  // them leads the list.
  m_arrBars.resize(size_t(lastBar + 1));
  m_arrBars.push_back({});
  m_arrBars.push_back({bar, 0});
  m_arrBars.push_back({});
  return int(m_arrBars.size()) - 2;
}

// Works out, in screen coordinates, the outline that a dragged bar shows over this dock bar. It
// also leaves the row's start and the outline in ctx, where InsertAtOutline finds them, so the
// drop lands where the last outline was. A start equal to the list's size stands for a new row at
// the end.
QRect TKDockBar::ComputeOutline(TKBarBase* bar, const QRect& dragRect, QPoint cursor,
                                TKBarDockContext* ctx) {
  const bool horz = IsHorzDock();
  const QRect rc(ScreenToClient(dragRect.topLeft()), dragRect.size());
  const int found = FindInsertIndex(rc, rc.center());
  const int start = found >= int(m_arrBars.size()) ? int(m_arrBars.size()) : RowStart(found);
  TKControlBar* tk = AsToolkitBar(bar);
  const bool sameRowAsBefore = ctx->m_nInsertIndex == start && !m_lastOutline.isNull();
  QRect outline;
  bool others = false, inRow = false;
  float sum = 0.0f;
  int rowThick = 0;
  if (start < int(m_arrBars.size())) {
    for (int j = start, end = RowEnd(start); j < end; ++j) {
      TKBarBase* b = m_arrBars[size_t(j)].bar;
      if (!b || !b->IsVisible()) continue;
      if (b == bar) {
        inRow = true;
        continue;
      }
      others = true;
      if (TKControlBar* t = AsToolkitBar(b)) sum += t->m_fPctWidth;
      const QSize s = b->CalcDynamicLayout(-1, horz ? (LM_HORZ | LM_HORZDOCK) : LM_VERTDOCK);
      rowThick = std::max(rowThick, horz ? s.height() : s.width());
    }
  }
  if (tk && (tk->GetBarStyle() & CBRS_SIZE_DYNAMIC)) {
    outline = dragRect;
  } else if (!others) {
    // A row of its own across the whole dock bar.
    const QPoint origin = ClientToScreen(QPoint(0, 0));
    outline = horz ? QRect(origin.x(), dragRect.top(), DockLength(), dragRect.height())
                   : QRect(dragRect.left(), origin.y(), dragRect.width(), DockLength());
  } else if (inRow) {
    outline = dragRect;
  } else if (sameRowAsBefore) {
    // While the drag stays over one row the outline keeps its size and only follows the cursor.
    outline = m_lastOutline.translated(cursor - m_lastOutlineCursor);
  } else {
    const float share = tk ? tk->m_fPctWidth : 1.0f;
    // This is the length the bar would have once the shares are normalized: a share of 0.5 joining
    // bars that sum to 1 gets 0.5 / 1.5, a third of the dock bar.
    const int len = int(share / (sum + share) * float(DockLength()));
    const QSize own = bar->CalcDynamicLayout(-1, horz ? (LM_HORZ | LM_HORZDOCK) : LM_VERTDOCK);
    const int thick = std::max(rowThick, horz ? own.height() : own.width());
    const int dragAlong = std::max(1, AlongLen(dragRect, horz)), dragAcross = std::max(1, AcrossLen(dragRect, horz));
    const int cAlong = horz ? cursor.x() : cursor.y(), cAcross = horz ? cursor.y() : cursor.x();
    // Keeps the cursor at the same relative point of the resized outline: held 30 pixels into a
    // rectangle 120 long, it sits 50 pixels into one 200 long.
    const int along = cAlong - (cAlong - Along(dragRect, horz)) * len / dragAlong;
    const int across = cAcross - (cAcross - Across(dragRect, horz)) * thick / dragAcross;
    outline = MakeRect(horz, along, across, len, thick);
  }
  ctx->m_nInsertIndex = start;
  ctx->m_rectOutline = outline;
  ctx->m_ptOutlineCursor = cursor;
  m_lastOutline = outline;
  m_lastOutlineCursor = cursor;
  return outline;
}

// Inserts the bar where ComputeOutline left its outline, so ctx must come from a call on this dock
// bar with the list unchanged since. An old entry of the same bar does not count as a neighbour
// and stays in the list; the caller removes it.
int TKDockBar::InsertAtOutline(TKBarBase* bar, TKBarDockContext* ctx) {
  const bool horz = IsHorzDock();
  const int start = std::clamp(ctx->m_nInsertIndex, 0, int(m_arrBars.size()));
  m_arrRepaint.push_back(bar);
  bool others = false;
  const int end = start < int(m_arrBars.size()) ? RowEnd(start) : start;
  for (int j = start; j < end; ++j)
    if (TKBarBase* b = m_arrBars[size_t(j)].bar; b && b != bar && b->IsVisible()) others = true;
  int idx;
  if (!others) {
    if (start >= int(m_arrBars.size())) {
      if (m_arrBars.empty() || !m_arrBars.back().IsRowEnd()) m_arrBars.push_back({});
      m_arrBars.push_back({bar, 0});
      m_arrBars.push_back({});
      idx = int(m_arrBars.size()) - 2;
    } else {
      // The row at start has no other visible bar, so the bar gets a new row before it; hidden
      // bars and placeholders there keep their own row.
      m_arrBars.insert(m_arrBars.begin() + start, TKDockEntry{});
      m_arrBars.insert(m_arrBars.begin() + start, TKDockEntry{bar, 0});
      idx = start;
    }
  } else {
    const int lead = Along(QRect(ScreenToClient(ctx->m_rectOutline.topLeft()), ctx->m_rectOutline.size()), horz);
    int at = end;
    for (int j = start; j < end; ++j) {
      TKBarBase* b = m_arrBars[size_t(j)].bar;
      if (b && b != bar && b->IsVisible() && lead < Along(b->WindowRectInParent(), horz)) {
        at = j;
        break;
      }
    }
    idx = InsertEntry(at, bar);
  }
  MarkFrom(idx);
  return idx;
}

// ---- docking ----

void TKDockBar::TakeOverStyle(TKBarBase* bar) {
  // Styles pass both ways. The dock bar takes over the bar's sizing bits and, when floating, its
  // right to share a frame; the bar takes the dock bar's alignment, all borders and the floating
  // bit that fits its new place.
  if (m_bFloating && (bar->m_dwDockStyle & CBRS_FLOAT_MULTI)) m_dwStyle |= CBRS_FLOAT_MULTI;
  m_dwStyle = (m_dwStyle & ~(CBRS_SIZE_FIXED | CBRS_SIZE_DYNAMIC)) |
              (bar->GetBarStyle() & (CBRS_SIZE_FIXED | CBRS_SIZE_DYNAMIC));
  // FitToBars copies this text to the floating frame's title, so a frame meant for a single bar is
  // named after it.
  if (!(m_dwStyle & CBRS_FLOAT_MULTI)) SetWindowText(bar->GetWindowText());
  DWORD style = (bar->GetBarStyle() & ~CBRS_ALIGN_ANY) | (m_dwStyle & CBRS_ALIGN_ANY) | CBRS_BORDER_ANY;
  if (m_bFloating)
    style |= CBRS_FLOATING;
  else
    style &= ~CBRS_FLOATING;
  bar->SetBarStyle(style);
}

namespace {
// Moves a bar under a new parent; Qt hides a widget that changes parent, the bar keeps its state.
void AdoptBar(TKBarBase* bar, QWidget* parent) {
  if (bar->parentWidget() == parent) return;
  // isVisibleTo tells whether the bar itself is shown, even while its old parent is hidden. It
  // must be read before setParent, which hides the bar.
  const bool visible = bar->isVisibleTo(bar->parentWidget());
  bar->setParent(parent);
  if (visible) bar->show();
}
}  // namespace

void TKDockBar::AttachBar(TKBarBase* bar, TKBarDockContext* placement) {
  TakeOverStyle(bar);
  const int idx = InsertAtOutline(bar, placement);
  TKDockBarBase* old = bar->m_pDockBar;
  // The bar changes parent before it leaves its old dock bar: taking the last bar out of a
  // floating frame destroys that frame, and Qt deletes child widgets with their parent.
  AdoptBar(bar, this);
  // When the bar moves within this dock bar it is in the list twice for a moment. Excluding the
  // new index makes RemoveControlBar work on the old entry.
  if (old) old->RemoveControlBar(bar, old == this ? idx : -1, true);
  bar->m_pDockBar = this;
  const UINT id = bar->GetDlgCtrlID() & 0xFFFF;
  // A bar that sits here needs no placeholder, and the removal just above may have left one in
  // this very list.
  for (int ph; (ph = FindPlaceholder(id)) >= 0;) m_arrBars.erase(m_arrBars.begin() + ph);
  if (m_pDockSite) m_pDockSite->DelayRecalcLayout();
}

// Docks a bar at a screen rectangle, or in a new last row when rect is null. A bar that is already
// here and would end up in the same place is left alone.
void TKDockBar::DockControlBar(TKBarBase* bar, const QRect* rect) {
  QRect rc;
  QPoint mid;
  if (rect) {
    rc = QRect(ScreenToClient(rect->topLeft()), rect->size());
    mid = rc.center();
  }
  const int own = FindBar(bar);
  if (own >= 0) {
    const QRect now = bar->WindowRectInParent();
    if (AsToolkitBar(bar) && (bar->GetBarStyle() & CBRS_SIZE_DYNAMIC)) {
      if (!rect || rc == now) return;
    } else {
      if (rect && rc == now) return;
      if (rect) {
        const int ins = FindInsertIndex(rc, mid);
        // Going in right before or right behind its own entry would put the bar back where it is.
        if (ins == own || ins == own + 1) return;
      }
    }
  }
  // The old dock bar repaints the area the bar leaves, which has to be read before the bar's
  // geometry changes.
  if (TKDockBarBase* old = bar->m_pDockBar) old->update(bar->geometry());
  TakeOverStyle(bar);
  int idx;
  QPoint at;
  if (rect) {
    idx = InsertByRect(bar, rc, mid);
    at = rc.topLeft();
  } else {
    if (m_arrBars.empty() || !m_arrBars.back().IsRowEnd()) m_arrBars.push_back({});
    m_arrBars.push_back({bar, 0});
    m_arrBars.push_back({});
    idx = int(m_arrBars.size()) - 2;
    at = QPoint(-TKGlobalData().cxBorder2, -TKGlobalData().cyBorder2);
  }
  TKDockBarBase* old = bar->m_pDockBar;
  AdoptBar(bar, this);
  // Only the position matters: in a row of fixed bars the layout starts from it to place the bar
  // along the row, and the layout also sets the size.
  bar->setGeometry(QRect(at + ClientOffsetOf(this), QSize(0, 0)));
  if (old) old->RemoveControlBar(bar, old == this ? idx : -1, true);
  bar->m_pDockBar = this;
  const UINT id = bar->GetDlgCtrlID() & 0xFFFF;
  for (int ph; (ph = FindPlaceholder(id)) >= 0;) m_arrBars.erase(m_arrBars.begin() + ph);
  if (m_pDockSite) m_pDockSite->DelayRecalcLayout();
}

// Brings a bar back to this dock bar. Its placeholder comes first, which returns it to the row it
// left whatever rect says; then the screen rectangle, and failing both a new last row.
void TKDockBar::ReDockControlBar(TKBarBase* bar, const QRect* rect) {
  QRect rc;
  if (rect) rc = QRect(ScreenToClient(rect->topLeft()), rect->size());
  if (FindBar(bar) >= 0 && (!rect || rc == bar->WindowRectInParent())) return;
  TakeOverStyle(bar);
  const UINT id = bar->GetDlgCtrlID() & 0xFFFF;
  int idx = FindPlaceholder(id);
  if (idx >= 0) {
    m_arrBars[size_t(idx)] = TKDockEntry{bar, 0};
    m_arrRepaint.push_back(bar);
  } else if (rect) {
    idx = InsertByRect(bar, rc, rc.center());
  } else {
    if (m_arrBars.empty() || !m_arrBars.back().IsRowEnd()) m_arrBars.push_back({});
    m_arrBars.push_back({bar, 0});
    m_arrBars.push_back({});
    idx = int(m_arrBars.size()) - 2;
  }
  TKDockBarBase* old = bar->m_pDockBar;
  const bool visible = bar->isVisibleTo(bar->parentWidget()) || bar->IsVisible();
  AdoptBar(bar, this);
  if (rect)
    bar->setGeometry(QRect(rc.topLeft(), QSize(rc.width() + 1, rc.height())).translated(ClientOffsetOf(this)));
  else
    bar->move(QPoint(-TKGlobalData().cxBorder2, -TKGlobalData().cyBorder2) + ClientOffsetOf(this));
  // Shown again by the next layout, in its new place.
  if (visible) {
    bar->hide();
    bar->DelayShow(true);
  }
  if (old) old->RemoveControlBar(bar, old == this ? idx : -1, true);
  bar->m_pDockBar = this;
  for (int ph; (ph = FindPlaceholder(id)) >= 0;) m_arrBars.erase(m_arrBars.begin() + ph);
  if (m_pDockSite) m_pDockSite->DelayRecalcLayout();
  m_pArrivedBar = bar;
}

// Takes a bar's entry out of the list, passing over the index exclude, and leaves a placeholder
// with its id when asked to. TRUE means that the floating frame around this dock bar is being
// destroyed; FALSE covers both a bar not found and an ordinary removal.
BOOL TKDockBar::RemoveControlBar(TKBarBase* bar, int exclude, bool placeholder) {
  const int idx = FindBar(bar, exclude);
  if (idx < 0) return FALSE;
  bool alone = true;
  for (int j = RowStart(idx), end = RowEnd(idx); j < end; ++j)
    if (j != idx && m_arrBars[size_t(j)].bar) alone = false;
  if (alone) {
    // The row disappears with its only bar, so the rows that shift are marked while the index is
    // still valid.
    MarkFrom(idx);
    m_bNoRedraw = TRUE;
  }
  const UINT id = bar->GetDlgCtrlID() & 0xFFFF;
  // There is at most one placeholder for an id, and none for id 0, because an entry with neither
  // bar nor id would read as a row end.
  if (placeholder && id && FindPlaceholder(id) < 0) {
    m_arrBars[size_t(idx)] = TKDockEntry{nullptr, id};
  } else {
    m_arrBars.erase(m_arrBars.begin() + idx);
    // An emptied row leaves two row ends side by side and one of them goes: [end, A, end] becomes
    // [end], not [end, end].
    if (idx > 0 && idx < int(m_arrBars.size()) && m_arrBars[size_t(idx)].IsRowEnd() &&
        m_arrBars[size_t(idx - 1)].IsRowEnd())
      m_arrBars.erase(m_arrBars.begin() + idx);
  }
  // Both hold plain pointers, and the bar may be deleted once it is out of the list.
  m_arrRepaint.erase(std::remove(m_arrRepaint.begin(), m_arrRepaint.end(), bar), m_arrRepaint.end());
  if (m_pArrivedBar == bar) m_pArrivedBar = nullptr;
  if (!bar->m_pDockContext) return FALSE;  // shutting down
  if (!m_bFloating || GetDockedVisibleCount() > 0) {
    if (m_pDockSite) m_pDockSite->DelayRecalcLayout();
  }
  if (m_bFloating) {
    auto* mini = qobject_cast<TKMiniDockFrameWnd*>(parentWidget());
    if (mini && GetDockedCount() == 0) {
      mini->DestroyWindow();
      // The frame has this dock bar as a member, so it may be deleted only after this call has
      // returned.
      mini->deleteLater();
      return TRUE;
    }
    if (mini && GetDockedVisibleCount() == 0) mini->hide();
    if (mini) mini->DelayRecalcLayout();
  }
  return FALSE;
}

// ---- saved layout ----

void TKDockBar::SaveDockBarInfo(TKBarSavedInfo* info) {
  info->m_nBarID = GetDlgCtrlID() & 0xFFFF;
  info->m_pBar = this;
  info->m_bVisible = IsVisible();
  info->m_bFloating = m_bFloating;
  info->m_bHorz = IsHorzDock();
  info->m_bDockBar = TRUE;
  info->m_nMRUWidth = m_nMRUWidth;
  if (m_bFloating) info->m_pointPos = GetWindowRect().topLeft();
  info->m_arrBarID.clear();
  // The rows are saved as numbers: 0 ends a row, an id stands for a bar, and an id with
  // kPlaceholderFlag for a placeholder. Docked bars therefore need an id that is not 0 in its low
  // 16 bits, or they would read back as row ends.
  for (const TKDockEntry& e : m_arrBars) {
    if (e.bar)
      info->m_arrBarID.push_back(e.bar->GetDlgCtrlID() & 0xFFFF);
    else if (e.placeholder)
      info->m_arrBarID.push_back((e.placeholder & 0xFFFF) | kPlaceholderFlag);
    else
      info->m_arrBarID.push_back(0);
  }
  info->m_bMDIChild = m_bMDIChild;
  if (m_bMDIChild) {
    info->m_pointPos = QPoint(0, 0);
    if (parentWidget()) info->m_wpMDIChild = TKGetWindowPlacement(TKPlacedWindow(parentWidget()));
  }
}

// Rebuilds the rows from the numbers SaveDockBarInfo wrote. They are put together in a local list,
// the bars are then moved here from wherever they are docked, and only after that does the new
// list replace m_arrBars.
void TKDockBar::RestoreDockBarInfo(TKBarSavedInfo* info, TKFrameBase* frame) {
  std::vector<TKDockEntry> rows{TKDockEntry{}};
  std::vector<TKBarBase*> placed;
  auto endRow = [&rows] {
    // The list starts with a row end and gets another only behind a bar or placeholder, so
    // repeated zeros make no empty rows: 0, 0, 5, 0 becomes [end, 5, end].
    if (!rows.back().IsRowEnd()) rows.push_back({});
  };
  auto listed = [&rows](UINT id) {
    for (const TKDockEntry& e : rows)
      if (!e.bar && e.placeholder == id) return true;
    return false;
  };
  for (DWORD entry : info->m_arrBarID) {
    if (entry == 0) {
      endRow();
      continue;
    }
    // Anything above the placeholder flag is not an id of ours.
    if (entry & ~DWORD(kPlaceholderFlag | 0xFFFF)) continue;
    const UINT id = entry & 0xFFFF;
    if (entry & kPlaceholderFlag) {
      if (id && !listed(id)) rows.push_back({nullptr, id});
      continue;
    }
    TKBarBase* bar = frame ? frame->GetControlBar(id) : nullptr;
    // Ids the frame does not know, dock bars and a bar listed a second time are dropped, so that a
    // bar has one entry at most.
    if (!bar || bar->IsDockBar() || std::find(placed.begin(), placed.end(), bar) != placed.end()) continue;
    placed.push_back(bar);
    rows.push_back({bar, 0});
  }
  endRow();
  // Bars that sit here and are not listed keep a row each after the saved ones.
  for (const TKDockEntry& e : m_arrBars) {
    if (e.bar && e.bar->m_pDockBar == this && std::find(placed.begin(), placed.end(), e.bar) == placed.end()) {
      rows.push_back({e.bar, 0});
      rows.push_back({});
    }
  }
  // A bar that is back needs no placeholder.
  for (TKBarBase* bar : placed) {
    const UINT id = bar->GetDlgCtrlID() & 0xFFFF;
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [id](const TKDockEntry& e) { return !e.bar && e.placeholder == id; }),
               rows.end());
  }
  for (TKBarBase* bar : placed) {
    TKDockBarBase* old = bar->m_pDockBar;
    if (old && old != this) old->RemoveControlBar(bar, -1, false);
    TakeOverStyle(bar);
    AdoptBar(bar, this);
    bar->m_pDockBar = this;
  }
  m_arrBars = std::move(rows);
  m_arrRepaint.clear();
  m_pArrivedBar = nullptr;
  if (m_pDockSite) m_pDockSite->DelayRecalcLayout();
}

// ---- messages, mouse and painting ----

bool TKDockBar::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_DESTROY) {
    m_splitters.clear();
    m_lines.clear();
  }
  return TKDockBarBase::OnMessage(message, wParam, lParam, result);
}

void TKDockBar::mouseMoveEvent(QMouseEvent* e) {
  if (Splitter* s = SplitterAt(WidgetToClient(e->position())))
    setCursor(s->orientation == 1 ? Qt::SplitHCursor : Qt::SplitVCursor);
  else
    unsetCursor();
  TKDockBarBase::mouseMoveEvent(e);
}

void TKDockBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    if (Splitter* s = SplitterAt(WidgetToClient(e->position()))) {
      StartSplitterDrag(s, e->globalPosition().toPoint());
      return;
    }
  }
  TKDockBarBase::mousePressEvent(e);
}

BOOL TKDockBar::StartSplitterDrag(Splitter* sp, QPoint screen) {
  if (TKWnd::GetCapture() || m_dragSink) return FALSE;
  if (sp->index >= 0 && sp->index < int(m_arrBars.size()) && m_arrBars[size_t(sp->index)].bar)
    MarkRowForRepaint(m_arrBars[size_t(sp->index)].bar);
  SetSplitterBounds(sp);
  // The drag works on a copy, since a layout in the meantime may erase the splitter that sp points
  // to.
  m_dragCopy = *sp;
  m_dragSplitter = &m_dragCopy;
  m_dragStart = screen;
  m_dragStartPos = m_dragPos = sp->orientation == 1 ? sp->rect.left() : sp->rect.top();
  TKCaptureSink::Handlers h;
  h.move = [this](QPoint p, Qt::KeyboardModifiers) { SplitterDragMove(p); };
  h.release = [this](QPoint p, Qt::KeyboardModifiers) { SplitterDragEnd(p, true); };
  h.cancel = [this] { SplitterDragEnd(QPoint(), false); };
  m_dragSink = new TKCaptureSink(std::move(h));
  if (!m_dragSink->Start()) {
    // Only a sink that did not start is deleted here; one that did is ended with Finish and then
    // let go.
    delete m_dragSink;
    m_dragSink = nullptr;
    m_dragSplitter = nullptr;
    return FALSE;
  }
  // Nothing has moved yet, but as no outline is up this first call shows it.
  SplitterDragMove(screen);
  return TRUE;
}

QRect TKDockBar::SplitterOutline() const {
  if (!m_dragSplitter) return QRect();
  QRect r = m_dragSplitter->rect;
  if (m_dragSplitter->orientation == 1)
    r = QRect(m_dragPos, r.top(), 5, r.height());
  else
    r = QRect(r.left(), m_dragPos, r.width(), 5);
  return QRect(ClientToScreen(r.topLeft()), r.size());
}

void TKDockBar::SplitterDragMove(QPoint screen) {
  if (!m_dragSplitter) return;
  const int d = m_dragSplitter->orientation == 1 ? screen.x() - m_dragStart.x() : screen.y() - m_dragStart.y();
  const int pos = std::clamp(m_dragStartPos + d, m_dragSplitter->minPos, m_dragSplitter->maxPos);
  // Mouse moves that leave the clamped position unchanged need no new outline, except for the
  // first one.
  if (pos == m_dragPos && !m_dragOutline.Shown().isNull()) return;
  m_dragPos = pos;
  m_dragOutline.Show(SplitterOutline(), 3, true);
}

void TKDockBar::SplitterDragEnd(QPoint screen, bool accept) {
  if (!m_dragSplitter) return;
  // The release point counts as a last move, so the splitter lands where the button went up. A
  // cancelled drag gives a delta of 0 and changes nothing.
  if (accept) SplitterDragMove(screen);
  const int delta = accept ? m_dragPos - m_dragStartPos : 0;
  m_dragOutline.Hide();
  if (m_dragSink) {
    m_dragSink->Finish();
    m_dragSink = nullptr;
  }
  Splitter sp = *m_dragSplitter;
  m_dragSplitter = nullptr;
  if (delta) {
    // During the drag only the outline moved; the bars get their new sizes here, once.
    ApplySplitterMove(&sp, delta);
    if (m_pDockSite) m_pDockSite->DelayRecalcLayout();
  }
}

void TKDockBar::OnPaint(QPainter& p, const QRect& clip) {
  const TKGlobals& g = TKGlobalData();
  TKFillSolidRect(p, clip, g.clrBtnFace);
  for (auto& l : m_lines) {
    const QRect& r = l->rect;
    if (l->orientation == 0) {
      TKFillSolidRect(p, QRect(r.left(), r.top(), r.width(), 1), g.clrBtnShadow);
      TKFillSolidRect(p, QRect(r.left(), r.top() + 1, r.width(), 1), g.clrBtnHilite);
    } else {
      TKFillSolidRect(p, QRect(r.left(), r.top(), 1, r.height()), g.clrBtnShadow);
      TKFillSolidRect(p, QRect(r.left() + 1, r.top(), 1, r.height()), g.clrBtnHilite);
    }
  }
  for (auto& s : m_splitters) {
    const QRect& r = s->rect;
    if (s->orientation == 0) {
      TKFillSolidRect(p, QRect(r.left(), r.top(), r.width(), 1), g.clrBtnHilite);
      TKFillSolidRect(p, QRect(r.left(), r.top() + 1, r.width(), std::max(0, r.height() - 4)), g.clrBtnFace);
      // QRect::bottom() is the last row inside the rectangle, so shadow and frame line take its
      // last two rows: y 13 and 14 for a splitter 5 high at y 10.
      TKFillSolidRect(p, QRect(r.left(), r.bottom() - 1, r.width(), 1), g.clrBtnShadow);
      TKFillSolidRect(p, QRect(r.left(), r.bottom(), r.width(), 1), g.clrWindowFrame);
    } else {
      TKFillSolidRect(p, QRect(r.left(), r.top(), 1, r.height()), g.clrBtnHilite);
      TKFillSolidRect(p, QRect(r.left() + 1, r.top(), std::max(0, r.width() - 4), r.height()), g.clrBtnFace);
      TKFillSolidRect(p, QRect(r.right() - 1, r.top(), 1, r.height()), g.clrBtnShadow);
      TKFillSolidRect(p, QRect(r.right(), r.top(), 1, r.height()), g.clrWindowFrame);
    }
  }
}

// ---- floating frame ----

TKMiniDockFrameWnd::TKMiniDockFrameWnd() = default;

TKMiniDockFrameWnd::~TKMiniDockFrameWnd() = default;

BOOL TKMiniDockFrameWnd::Create(TKFrameBase* parent, DWORD barStyle) {
  // While this is set, RecalcLayout and FitToBars return at once, so nothing is laid out round a
  // half-made dock bar. Each way out of this method has to clear it again.
  m_bInLayout = true;
  m_pParentFrame = parent;
  m_dwFrameStyle = MFS_SYNCACTIVE | MFS_4THICKFRAME | MFS_BLOCKSYSMENU;
  if (!(barStyle & CBRS_SIZE_DYNAMIC)) m_dwFrameStyle |= MFS_MOVEFRAME;
  if (!CreateEx(0, WS_POPUP, QRect(0, 0, 60, 40), parent, 0)) {
    m_bInLayout = false;
    return FALSE;
  }
  const DWORD dockStyle = WS_VISIBLE | ((barStyle & CBRS_ORIENT_VERT) ? CBRS_ALIGN_LEFT : CBRS_ALIGN_TOP) |
                          (barStyle & CBRS_FLOAT_MULTI);
  if (!m_wndDockBar.CreateBar(parent, dockStyle, AFX_IDW_DOCKBAR_FLOAT)) {
    m_bInLayout = false;
    return FALSE;
  }
  // The dock site is the main frame although the Qt parent becomes this window, so a change in the
  // floating dock bar can ask both for a new layout.
  m_wndDockBar.m_pDockSite = parent;
  m_wndDockBar.setParent(this);
  m_wndDockBar.show();
  m_bInLayout = false;
  return TRUE;
}

void TKMiniDockFrameWnd::RecalcLayout() {
  if (m_bInLayout) return;
  FitToBars(x(), y());
  if (m_wndDockBar.GetDockedVisibleCount() == 0)
    hide();
  else if (!isVisible())
    show();
}

// Sizes the window to its bars in two passes: the first only measures them in a practically
// unlimited rectangle, the second places them in a client area of just that total. The flag stops
// any layout that resizing the window sets off from starting this again.
void TKMiniDockFrameWnd::FitToBars(int x, int y) {
  if (m_bInLayout) return;
  m_bInLayout = true;
  QSize total;
  const QRect huge(0, 0, 32767, 32767);
  TKRepositionBars(this, 0, 0xFFFF, nullptr, true, &huge, false, &total);
  const QRect client(QPoint(0, 0), total);
  TKRepositionBars(this, 0, 0xFFFF, nullptr, false, &client, false);
  setGeometry(QRect(QPoint(x, y), WindowSizeFor(total)));
  SetWindowText(m_wndDockBar.GetWindowText());
  update();
  m_bInLayout = false;
}

bool TKMiniDockFrameWnd::SyncsActive() const { return (m_dwFrameStyle & MFS_SYNCACTIVE) != 0; }

bool TKMiniDockFrameWnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_CLOSE) {
    // Closing hides the bars and keeps the frame with its rows, so they can be shown again;
    // RecalcLayout hides the window once no bar is visible.
    m_wndDockBar.ShowAll(false);
    result = 0;
    return true;
  }
  return TKMiniFrameBase::OnMessage(message, wParam, lParam, result);
}

bool TKMiniDockFrameWnd::OnNcLButtonDown(int hit, QPoint screen) {
  TKBarBase* bar = m_wndDockBar.GetFirstBar();
  if (hit == HTCLOSE) {
    // The press is only remembered; mouseReleaseEvent closes if the button goes up over the close
    // box, so moving off it first takes the press back.
    m_closePressed = true;
    update();
    return true;
  }
  if (!bar || !bar->m_pDockContext) return false;
  if (hit == HTCAPTION) {
    if (m_pParentFrame) m_pParentFrame->window()->activateWindow();
    // A frame that may hold several bars starts no drag from its caption, since the drag belongs
    // to the first bar alone.
    if (!(m_wndDockBar.GetBarStyle() & CBRS_FLOAT_MULTI)) bar->m_pDockContext->StartDrag(screen);
    return true;
  }
  // The hit codes of the four edges and four corners follow one another, so the range covers all
  // eight.
  if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) {
    if (m_pParentFrame) m_pParentFrame->window()->activateWindow();
    bar->m_pDockContext->StartResize(hit, screen);
    return true;
  }
  return false;
}

void TKMiniDockFrameWnd::OnNcLButtonDblClk(int hit, QPoint) {
  TKBarBase* bar = m_wndDockBar.GetFirstBar();
  if (hit == HTCAPTION && bar && bar->m_pDockContext && !(m_wndDockBar.GetBarStyle() & CBRS_FLOAT_MULTI))
    bar->m_pDockContext->ToggleDocking();
}

void TKMiniDockFrameWnd::mouseReleaseEvent(QMouseEvent* e) {
  if (m_closePressed) {
    m_closePressed = false;
    update();
    if (CloseRect().contains(e->position().toPoint())) SendMessage(WM_CLOSE);
    return;
  }
  TKMiniFrameBase::mouseReleaseEvent(e);
}
