/*
 * Implements a tool bar that owns its buttons, lays them out, draws them and turns mouse input
 * into commands or button drags. m_buttons is the ordered list behind everything, and m_iSelected,
 * m_iHot and m_iActiveWnd are indices into it, so an edit of the list has to move or reset them.
 * Edits normally end in AfterChange, which marks the stored sizes stale and asks the floating
 * frame, the dock site or the bar itself for a new layout; measuring and placing come together in
 * CalcLayout. An optional site, m_pSite, links several bars: it supplies the drop targets, the
 * single selection and, if it has one, the drawing cache, and without it the bar falls back to its
 * own data.
 */
#include "uikit/toolbars/TKCustomToolBar.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "uikit/bars/TKDockBar.h"
#include "uikit/frame/TKFrameWnd.h"
#include "uikit/menus/TKBmpMgr.h"
#include "uikit/toolbars/TKCmdUI.h"
#include "uikit/toolbars/TKCustomToolBarInfoEx.h"
#include "uikit/toolbars/TKToolBarEdit.h"
#include "uikit/wnd/TKDragTracker.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNCREATE(TKCustomToolBar, TKControlBar)

namespace {

// Items() uses button addresses as tokens. An odd number this small cannot be the address of an
// aligned heap object, so DropButton can tell the newly dropped button from those already in the
// bar.
constexpr std::uintptr_t kDroppedToken = 3;

// The update step of one button: enabling and checking change its style.
class ButtonCmdUI : public TKCmdUI {
 public:
  explicit ButtonCmdUI(TKBarButton* b) : m_button(b) { m_nID = b->m_nID; }
  void Enable(BOOL on) override {
    // Set before the always-enabled test, so a refused attempt to disable still counts as a call
    // to Enable.
    m_bEnableChanged = TRUE;
    if (!on && (m_button->m_dwStyle & TKBBS_ALWAYSENABLED)) return;
    style = on ? (style & ~TKBBS_DISABLED) : (style | TKBBS_DISABLED);
  }
  // Any call makes the button a check box. 1 means checked, 2 indeterminate, and other values,
  // such as 0, leave it unchecked.
  void SetCheck(int check) override {
    style &= ~(TKBBS_CHECKED | TKBBS_INDETERMINATE);
    style |= TKBBS_CHECKBOX;
    if (check == 1) style |= TKBBS_CHECKED;
    if (check == 2) style |= TKBBS_INDETERMINATE;
  }
  TKBarButton* m_button;
  // A working copy: the button itself changes only when UpdateButtonCmdUI hands this value to
  // SetButtonStyle. m_button has to stay declared above it, because members are initialized in
  // declaration order and this initializer reads through that pointer.
  DWORD style = m_button->m_dwStyle;
};

}  // namespace

// The bar gives up its hold on this image manager through Release, either in SetBmpMgr or in the
// destructor.
TKCustomToolBar::TKCustomToolBar() : m_pBmpMgr(new TKBmpMgr), m_font(QApplication::font()) {}

namespace {
bool IsWndKind(const TKBarButton* b) { return b && (b->m_nKind == 3 || b->m_nKind == 4); }
bool IsUsableWnd(const TKBarButton* b) {
  return IsWndKind(b) && !(b->m_dwStyle & (TKBBS_DISABLED | TKBBS_HIDDEN));
}
}  // namespace

void TKCustomToolBar::SetFont(const QFont& font) {
  m_font = font;
  for (TKBarButton* b : m_buttons) b->FontChange();
  AfterChange();
}

void TKCustomToolBar::ActivateWndButton(TKBarButton* button) { ActivateWndButton(IndexOf(button)); }

// Keeps at most one button active: the old one is told it is deactivated before the new one is
// told it is activated. An index that is invalid, of another kind or already active changes
// nothing.
void TKCustomToolBar::ActivateWndButton(int index) {
  TKBarButton* b = GetButton(index);
  if (!IsWndKind(b) || index == m_iActiveWnd) return;
  DeactivateWndButton();
  m_iActiveWnd = index;
  b->SendNotification(TKBN_ACTIVATE, b->m_x, b->m_y);
}

void TKCustomToolBar::DeactivateWndButton() {
  TKBarButton* b = GetButton(m_iActiveWnd);
  // Cleared before the notification, so a handler that calls back into the bar finds no active
  // button.
  m_iActiveWnd = -1;
  if (b) b->SendNotification(TKBN_DEACTIVATE);
}

bool TKCustomToolBar::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip && ShowButtonTip(static_cast<QHelpEvent*>(e))) return true;
  return TKControlBar::event(e);
}

bool TKCustomToolBar::ShowButtonTip(const QHelpEvent* help) {
  if (!(GetBarStyle() & CBRS_TOOLTIPS)) return false;
  const QPoint client = WidgetToClient(help->pos());
  const TKBarButton* button = GetButton(HitTest(client));
  if (!button) return false;
  QRect rect;
  const UINT id = button->ToolHitTest(client, &rect);
  // Wherever the bar is (docked, floating, in a child window): the command's string gives the tip.
  const QString tip = TKLoadStringResource(id).section('\n', 1, 1);
  // section() picks the text after the first line break: "Open a file", a break, then "Open" gives
  // the tip "Open". A string without a break gives an empty tip, and the event goes on to the base
  // class.
  if (tip.isEmpty()) return false;
  // The hit rectangle is in client coordinates while showText expects widget coordinates, hence
  // the shift by the client area's origin.
  QToolTip::showText(help->globalPos(), tip, this, rect.translated(ClientRectInWidget().topLeft()));
  return true;
}

// Drops the pressed look and the active index without sending TKBN_DEACTIVATE, unlike
// DeactivateWndButton.
void TKCustomToolBar::ReleaseWndButton() {
  for (TKBarButton* b : m_buttons)
    if (b->m_dwStyle & TKBBS_PRESSED) {
      b->m_dwStyle &= ~TKBBS_PRESSED;
      b->Invalidate();
    }
  m_iActiveWnd = -1;
}

int TKCustomToolBar::FirstWndButton() const {
  for (int i = 0; i < int(m_buttons.size()); ++i)
    if (IsUsableWnd(m_buttons[size_t(i)])) return i;
  return -1;
}

int TKCustomToolBar::LastWndButton() const {
  for (int i = int(m_buttons.size()) - 1; i >= 0; --i)
    if (IsUsableWnd(m_buttons[size_t(i)])) return i;
  return -1;
}

// Steps from the active button to the next or previous usable one, wrapping at the ends. With no
// valid active button it starts at the first or last usable one.
int TKCustomToolBar::NextWndButton(BOOL next) const {
  if (!GetButton(m_iActiveWnd)) return next ? FirstWndButton() : LastWndButton();
  const int n = int(m_buttons.size());
  for (int k = 1; k <= n; ++k) {
    // The second "+ n) % n" is there because % keeps the sign in C++: with four buttons, stepping
    // back from 0 gives -1, then 3. As k runs up to n, the active button itself is tried last and
    // is returned if it alone is usable.
    const int i = ((m_iActiveWnd + (next ? k : -k)) % n + n) % n;
    if (IsUsableWnd(m_buttons[size_t(i)])) return i;
  }
  return -1;
}

// Works only while a button is active. Moving over another usable button switches to it, and
// pressing the active one again deactivates it; both return TRUE to say the event was used up.
// Everything else returns FALSE.
BOOL TKCustomToolBar::WndButtonMouseFilter(QPoint pt, BOOL press) {
  if (m_iActiveWnd < 0) return FALSE;
  QRect r;
  const int idx = HitTest(pt, &r);
  if (!press) {
    if (idx >= 0 && idx != m_iActiveWnd && IsUsableWnd(GetButton(idx))) {
      ActivateWndButton(idx);
      return TRUE;
    }
    return FALSE;
  }
  if (idx == m_iActiveWnd) {
    DeactivateWndButton();
    return TRUE;
  }
  return FALSE;
}

TKCustomToolBar::~TKCustomToolBar() {
  // The site holds a plain pointer to the bar with the selection, so it must be cleared before
  // this object is gone.
  if (m_pSite && m_pSite->GetSelectionBar() == this) m_pSite->SetSelectionBar(nullptr);
  for (TKBarButton* b : m_buttons) delete b;
  m_buttons.clear();
  if (m_pBmpMgr) m_pBmpMgr->Release();
}

BOOL TKCustomToolBar::Create(QWidget* parent, const QString& title, DWORD style, DWORD exStyle, UINT id) {
  if (!TKControlBar::Create(parent, title, style, exStyle | TKTBS_EX_CREATED, id)) return FALSE;
  MarkLayoutsDirty();
  // Without tracking, Qt reports moves only while a mouse button is held, and CheckFlyBy could not
  // follow the cursor.
  setMouseTracking(true);
  ApplyOrientation();
  Notify(TKBAR_CREATED);
  return TRUE;
}

BOOL TKCustomToolBar::CreateEx(DWORD style, QWidget* parent, UINT id, DWORD exStyle) {
  return Create(parent, QString(), style, exStyle, id);
}

void TKCustomToolBar::SetAutoDelete(BOOL on) { m_bAutoDelete = on; }

void TKCustomToolBar::PostNcDestroy() {
  TKControlBar::PostNcDestroy();
  // Deletion waits for the event loop, so code still running in this bar's methods can finish
  // first.
  if (m_bAutoDelete) deleteLater();
}

// ---- images and cache ----

void TKCustomToolBar::SetBmpMgr(TKBmpMgr* store) {
  if (!store || store == m_pBmpMgr) return;
  // The new manager is referenced before the old one is released. Image indices belong to one
  // manager, so the buttons look theirs up again afterwards.
  store->AddRef();
  if (m_pBmpMgr) m_pBmpMgr->Release();
  m_pBmpMgr = store;
  for (TKBarButton* b : m_buttons) b->m_iImage = m_pBmpMgr->ImageIndex(b->m_nID);
}

QSize TKCustomToolBar::ImageSize() const { return m_pBmpMgr ? m_pBmpMgr->ImageSize() : QSize(16, 15); }

// Prefers the site's shared cache; the bar's own is created on first need and then kept.
TKBarDrawCache* TKCustomToolBar::DrawCache() {
  if (m_pSite)
    if (TKBarDrawCache* shared = m_pSite->GetDrawCache()) return shared;
  if (!m_pOwnCache) m_pOwnCache = std::make_unique<TKBarDrawCache>();
  return m_pOwnCache.get();
}

// ---- buttons ----

TKBarButton* TKCustomToolBar::GetButton(int index) const {
  return index >= 0 && index < int(m_buttons.size()) ? m_buttons[size_t(index)] : nullptr;
}

// Finds the leftmost button with this command, so later duplicates are not reported. Gives -1 when
// there is none.
int TKCustomToolBar::CommandToIndex(UINT id) const {
  for (size_t i = 0; i < m_buttons.size(); ++i)
    if (m_buttons[i]->m_nID == id && !m_buttons[i]->IsSeparator()) return int(i);
  return -1;
}

int TKCustomToolBar::IndexOf(const TKBarButton* button) const {
  auto it = std::find(m_buttons.begin(), m_buttons.end(), button);
  return it == m_buttons.end() ? -1 : int(it - m_buttons.begin());
}

UINT TKCustomToolBar::GetItemID(int index) const {
  const TKBarButton* b = GetButton(index);
  return b ? b->m_nID : 0;
}

BOOL TKCustomToolBar::GetItemRect(int index, QRect* rect) const {
  const TKBarButton* b = GetButton(index);
  if (!b) return FALSE;
  if (rect) *rect = b->Rect();
  return TRUE;
}

// Hiding changes the space the bar needs, so this recalculates the button and lays the bar out
// again. SetButtonStyle only repaints.
void TKCustomToolBar::HideButton(int index, BOOL hide) {
  TKBarButton* b = GetButton(index);
  if (!b) return;
  b->SetStyle(hide ? (b->GetStyle() | TKBBS_HIDDEN) : (b->GetStyle() & ~TKBBS_HIDDEN));
  b->Recalc();
  AfterChange();
}

void TKCustomToolBar::SetButtonStyle(int index, DWORD style) {
  TKBarButton* b = GetButton(index);
  if (!b || b->GetStyle() == style) return;
  b->SetStyle(style);
  b->Invalidate();
}

DWORD TKCustomToolBar::GetButtonStyle(int index) const {
  const TKBarButton* b = GetButton(index);
  return b ? b->GetStyle() : 0;
}

// Marks the stored layouts stale but does not lay the bar out; the caller has to trigger that.
void TKCustomToolBar::RecalcButtonSizes() {
  m_nMaxButtonWidth = 0;
  for (TKBarButton* b : m_buttons) b->RecalcSize();
  MarkLayoutsDirty();
}

void TKCustomToolBar::ApplyOrientation() {
  // Zero means a flat bar, at the top or bottom or floating; a left or right bit means an upright
  // one. CalcLayout compares against this value to see whether buttons must be turned.
  m_dwOrientation = m_dwStyle & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT);
  for (TKBarButton* b : m_buttons) b->SetOrientation(m_dwOrientation);
}

void TKCustomToolBar::SetBarStyle(DWORD style) {
  const DWORD before = GetBarStyle();
  TKControlBar::SetBarStyle(style);
  ApplyOrientation();
  // A bar that starts or stops floating changes its borders: sizes measured before are stale.
  if ((before ^ GetBarStyle()) & CBRS_FLOATING) MarkLayoutsDirty();
}

// Builds a button from a table entry, or a plain one when entry is null. Id, style and image are
// set before Init runs, and the caller must put the result in m_buttons, which owns it.
TKBarButton* TKCustomToolBar::MakeButtonFrom(const TKButtonTypeEntry* entry, UINT id) {
  TKBarButton* b = entry && entry->cls ? entry->cls->create() : new TKBarButton;
  b->m_nID = id;
  b->m_dwStyle = entry ? entry->style : 0;
  if (b->m_nKind != 3) b->m_iImage = m_pBmpMgr ? m_pBmpMgr->ImageIndex(id) : -1;
  b->Init(this, entry ? entry->words : nullptr);
  b->SetOrientation(m_dwOrientation);
  return b;
}

TKBarButton* TKCustomToolBar::CreateButton(UINT id) {
  auto find = [id](const TKButtonTypeEntry* map) -> const TKButtonTypeEntry* {
    // A table ends at the first entry without a class, so a table lacking that end mark would be
    // read past its end.
    for (; map && map->cls; ++map)
      if (map->id == id) return map;
    return nullptr;
  };
  // With a site, its map replaces the bar's own m_pTypeMap entirely, and the site's menu table is
  // the second choice. An id found in neither becomes a plain button.
  const TKButtonTypeEntry* entry = find(m_pSite ? m_pSite->GetButtonTypeMap() : m_pTypeMap);
  if (!entry && m_pSite) entry = find(m_pSite->GetMenuButtonTable());
  return MakeButtonFrom(entry, id);
}

TKBarButton* TKCustomToolBar::CreateSeparator() {
  auto* b = new TKBarButton;
  b->m_dwStyle = TKBBS_SEPARATOR;
  b->m_pBar = this;
  b->m_cx = m_nSepWidth;
  // The same height OnPaint uses for its cache: with the fallback image height of 15 this gives
  // 22. Bar and size are set by hand here because Init is not called.
  b->m_cy = ImageSize().height() + 7;
  return b;
}

// Describes the buttons for TKToolBarEdit in the same order as m_buttons, so an index into the
// result is also a button index. The token holds the button's address, which DropButton turns back
// into a pointer.
std::vector<TKBarItem> TKCustomToolBar::Items() const {
  std::vector<TKBarItem> items;
  for (const TKBarButton* b : m_buttons) {
    TKBarItem it;
    it.token = reinterpret_cast<std::uintptr_t>(b);
    it.separator = b->IsSeparator();
    it.wrap = (b->m_dwStyle & TKBBS_WRAP) != 0;
    it.hidden = (b->m_dwStyle & TKBBS_HIDDEN) != 0;
    it.rect = b->Rect();
    items.push_back(it);
  }
  return items;
}

// Returns TRUE while buttons remain, so FALSE means either a bad index or a bar that is now empty.
// With noRecalc the caller must do the layout itself, and an emptied user toolbar is not
// destroyed.
BOOL TKCustomToolBar::RemoveButton(int index, BOOL noRecalc) {
  if (index < 0 || index >= int(m_buttons.size())) return FALSE;
  std::vector<TKBarItem> items = Items();
  const std::vector<int> removed = TKToolBarEdit::Remove(items, index);
  // More than one index can be in the list. Going from the back keeps the earlier ones valid: for
  // 2 and 3, button 3 is erased first and 2 still names the right one.
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
    delete m_buttons[size_t(*it)];
    m_buttons.erase(m_buttons.begin() + *it);
  }
  const int oldSelected = m_iSelected;
  m_iSelected = TKToolBarEdit::FollowRemoval(m_iSelected, removed);
  const int hot = TKToolBarEdit::FollowRemoval(m_iHot, removed);
  // The hot button has already been deleted, and its old index may now name a neighbour. SetHot
  // would change that neighbour's style, so the index and timer are reset directly.
  if (hot < 0 && m_iHot >= 0) {
    m_iHot = -1;
    if (m_bFlyByTimer) KillTimer(TKID_FLYBY_TIMER), m_bFlyByTimer = FALSE;
  }
  m_iHot = hot;
  m_iActiveWnd = TKToolBarEdit::FollowRemoval(m_iActiveWnd, removed);
  if (oldSelected >= 0 && m_iSelected < 0) Notify(TKBAR_SELCHANGE);
  if (noRecalc) return !m_buttons.empty();
  if (m_buttons.empty() && TKIsUserToolBarID(GetDlgCtrlID())) {
    // A user toolbar goes with its last button (its floating frame with it).
    if (m_pDockBar) {
      TKDockBarBase* dock = m_pDockBar;
      dock->RemoveControlBar(this, -1, false);
      // The dock bar has let go of this bar, so the pointer is cleared before the window is
      // destroyed.
      m_pDockBar = nullptr;
    }
    DestroyWindow();
    if (m_pDockSite) m_pDockSite->DelayRecalcLayout();
    return FALSE;
  }
  AfterChange();
  return !m_buttons.empty();
}

void TKCustomToolBar::InsertButton(int index, UINT id, BOOL separator, BOOL noRecalc) {
  // Out-of-range positions are accepted: -1 inserts at the front, and anything past the end
  // appends.
  index = std::clamp(index, 0, int(m_buttons.size()));
  TKBarButton* b = separator ? CreateSeparator() : CreateButton(id);
  m_buttons.insert(m_buttons.begin() + index, b);
  // Indices at or behind the new button move up so that they keep naming the same button: with 2
  // selected, inserting at 2 makes it 3, while inserting at 3 leaves it alone.
  if (m_iSelected >= index) ++m_iSelected;
  if (m_iHot >= index) ++m_iHot;
  if (m_iActiveWnd >= index) ++m_iActiveWnd;
  if (!separator) UpdateButtonCmdUI(index);
  if (!noRecalc) AfterChange();
}

// An id of 0 stands for a separator, and a null array leaves the bar empty. The buttons go in
// without a layout each, and one layout follows at the end.
BOOL TKCustomToolBar::SetButtons(const UINT* ids, int count) {
  RemoveAllButtons();
  for (int i = 0; ids && i < count; ++i) InsertButton(int(m_buttons.size()), ids[i], ids[i] == 0, TRUE);
  AfterChange();
  return TRUE;
}

void TKCustomToolBar::RemoveAllButtons() {
  // Must come before the deletion, since ClearSelection still writes to the selected button.
  if (m_iSelected >= 0) ClearSelection();
  for (TKBarButton* b : m_buttons) delete b;
  m_buttons.clear();
  m_iSelected = m_iHot = m_iActiveWnd = -1;
  MarkLayoutsDirty();
}

std::vector<TKButtonRecord> TKCustomToolBar::GetButtonRecords() const {
  std::vector<TKButtonRecord> out;
  for (const TKBarButton* b : m_buttons) {
    TKButtonRecord r;
    // Id 0 marks a separator, which SetButtonRecords reads back the same way. The saved data is
    // what carries a button's own state across.
    r.id = b->IsSeparator() ? 0 : b->m_nID;
    r.data = b->GetSavedData();
    out.push_back(std::move(r));
  }
  return out;
}

void TKCustomToolBar::SetButtonRecords(const std::vector<TKButtonRecord>& records) {
  RemoveAllButtons();
  for (const auto& r : records) {
    InsertButton(int(m_buttons.size()), r.id, r.id == 0, TRUE);
    m_buttons.back()->SetSavedData(r.data.data(), r.data.size());
  }
  AfterChange();
}

void TKCustomToolBar::GetBarInfoEx(TKControlBarInfoEx* info) {
  auto* ex = dynamic_cast<TKCustomToolBarInfoEx*>(info);
  if (!ex) return;
  ex->m_strTitle = GetWindowText().toStdString();
  ex->m_buttons = GetButtonRecords();
}

void TKCustomToolBar::SetBarInfoEx(TKControlBarInfoEx* info, TKFrameBase*) {
  // An info object of another type is ignored, leaving the bar unchanged. An empty title keeps the
  // present one, but the buttons are replaced in any case.
  auto* ex = dynamic_cast<TKCustomToolBarInfoEx*>(info);
  if (!ex) return;
  if (!ex->m_strTitle.empty()) SetWindowText(QString::fromStdString(ex->m_strTitle));
  SetButtonRecords(ex->m_buttons);
}

// Hidden buttons are passed over, and a separator counts as no hit. The rectangle is written only
// when an index is returned.
int TKCustomToolBar::HitTest(QPoint pt, QRect* rect) const {
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    const TKBarButton* b = m_buttons[i];
    if ((b->m_dwStyle & TKBBS_HIDDEN) || !b->Rect().contains(pt)) continue;
    if (b->IsSeparator()) return -1;
    if (rect) *rect = b->Rect();
    return int(i);
  }
  return -1;
}

void TKCustomToolBar::UpdateButtonCmdUI(int index) {
  TKBarButton* b = GetButton(index);
  if (!b || b->IsSeparator()) return;
  // The owner answers for the command if it is a frame; otherwise the parent frame does.
  QWidget* target = qobject_cast<TKFrameBase*>(GetOwner());
  if (!target) target = TKGetParentFrame(this);
  ButtonCmdUI ui(b);
  // Always-enabled buttons pass false here, in line with Enable refusing to disable them. An
  // unchanged style costs no repaint, because SetButtonStyle returns early.
  ui.DoUpdate(target, !(b->m_dwStyle & TKBBS_ALWAYSENABLED));
  SetButtonStyle(index, ui.style);
}

void TKCustomToolBar::BroadcastStyleChange(UINT id, int code, DWORD mask, DWORD bits) {
  if (m_pSite)
    m_pSite->BroadcastStyleChange(id, code, mask, bits);
  else
    ApplyStyleChange(id, code, mask, bits);
}

void TKCustomToolBar::ApplyStyleChange(UINT id, int code, DWORD mask, DWORD bits) {
  for (TKBarButton* b : m_buttons)
    if (b->m_nID == id && !b->IsSeparator()) b->ApplyStyleChange(code, mask, bits);
}

void TKCustomToolBar::InvalidateButton(const QRect& rect, BOOL) {
  if (IsWindow()) InvalidateClient(rect);
}

// ---- customize mode and selection ----

void TKCustomToolBar::SetCustomizeMode(BOOL on) {
  // m_iSelected names the pressed button in normal use and the selected one while customizing, so
  // it has to be emptied before the mode flips.
  ClearSelection();
  ReleasePressed();
  SetHot(-1);
  m_bCustomize = on;
  update();
}

// Keeps one selection across all bars of a site. The other bar clears itself first, because its
// ClearSelection also resets the site's pointer, which is then set to this bar. An invalid index
// selects nothing but still makes this the selection bar.
void TKCustomToolBar::SelectButton(int index) {
  if (m_pSite) {
    TKCustomToolBar* other = m_pSite->GetSelectionBar();
    if (other && other != this) other->ClearSelection();
    m_pSite->SetSelectionBar(this);
  }
  if (TKBarButton* old = GetButton(m_iSelected)) {
    old->m_dwStyle &= ~TKBBS_SELECTED;
    old->Invalidate();
  }
  m_iSelected = GetButton(index) ? index : -1;
  if (TKBarButton* b = GetButton(m_iSelected)) {
    b->m_dwStyle |= TKBBS_SELECTED;
    b->Invalidate();
  }
  Notify(TKBAR_SELCHANGE);
}

void TKCustomToolBar::ClearSelection() {
  if (TKBarButton* old = GetButton(m_iSelected)) {
    old->m_dwStyle &= ~TKBBS_SELECTED;
    old->Invalidate();
  }
  m_iSelected = -1;
  if (m_pSite && m_pSite->GetSelectionBar() == this) m_pSite->SetSelectionBar(nullptr);
  // Sent even when nothing was selected before, so receivers must cope with repeated notices.
  Notify(TKBAR_SELCHANGE);
}

// ---- drag and drop ----

BOOL TKCustomToolBar::IsCopyDrag() const {
  // Asks for the keyboard state at this moment rather than that of the last event, so Ctrl can be
  // pressed or let go during a drag.
  return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
}

// Starts tracking a button and returns; the drop is handled later in the callback. A second drag
// is refused while one is running, since it would replace the tracker in use.
void TKCustomToolBar::DragButton(int index, QPoint client) {
  TKBarButton* b = GetButton(index);
  if (!b || !b->CanDrag() || (m_pTracker && m_pTracker->IsTracking())) return;
  SelectButton(index);
  // Copied now because the callback clears the member before it passes the value on to
  // EndButtonDrag.
  const BOOL alt = m_bAltDrag;
  m_pTracker = std::make_unique<TKDragTracker>(b->Rect());
  QPointer<TKCustomToolBar> self(this);
  TKDragTracker* tracker = m_pTracker.get();
  // A copy shows as such while the button moves.
  tracker->m_isCopy = [self] { return self && self->IsCopyDrag(); };
  const BOOL started = tracker->TrackMove(this, client, [self, b, alt, tracker](BOOL moved) {
    if (!self) return;
    self->m_bAltDrag = FALSE;
    if (!moved) return;
    // The list may have changed during the drag. IndexOf compares addresses without reading
    // through b, so a button that has left the bar simply ends the drag.
    const int idx = self->IndexOf(b);
    if (idx < 0) return;
    const QRect r = tracker->m_rect;
    const QRect screen(self->ClientToScreen(r.topLeft()), r.size());
    self->EndButtonDrag(idx, screen, self->IsCopyDrag(), alt);
  });
  if (!started) m_bAltDrag = FALSE;
}

// Climbs from the innermost widget at the point. Reaching a floating frame gives the bar inside
// it, so its caption and edges count as the bar too.
TKCustomToolBar* TKCustomToolBar::BarAt(QPoint screen) {
  for (QWidget* w = QApplication::widgetAt(screen); w; w = w->parentWidget()) {
    if (auto* bar = qobject_cast<TKCustomToolBar*>(w)) return bar;
    if (qobject_cast<TKMiniDockFrameWnd*>(w)) return w->findChild<TKCustomToolBar*>();
  }
  return nullptr;
}

// Decides what a finished drag means. A bar that accepts drops gets the button; on one that does
// not, a move deletes the button and a copy is refused. Over free space a move also deletes it,
// while a copy becomes a new floating user bar. Returns TRUE when the drop had an effect.
BOOL TKCustomToolBar::EndButtonDrag(int index, const QRect& screen, BOOL copy, BOOL altDrag) {
  TKBarButton* b = GetButton(index);
  if (!b) return FALSE;
  TKCustomToolBar* target = nullptr;
  if (m_pSite) {
    target = m_pSite->FindDropTarget(screen);
    // The customize dialog's palettes are no bars of the frame: a drop on one counts there.
    if (!target)
      for (QPoint corner : {screen.topLeft(), screen.bottomRight()})
        if (TKCustomToolBar* under = BarAt(corner); under && !under->AcceptsDrops()) {
          target = under;
          break;
        }
  } else {
    target = BarAt(screen.topLeft());
    if (!target) target = BarAt(screen.bottomRight());
  }
  // Bit 0 of m_dwFlags keeps buttons from being dropped on other bars, for copies as well as
  // moves.
  if (target && target != this && (m_dwFlags & 1)) return FALSE;
  if (target && target->AcceptsDrops()) {
    const BOOL placed = target->DropButton(screen, this, index, copy, altDrag);
    // The original goes only after the target has taken it. Within one bar DropButton has already
    // dealt with it, and b may be deleted by then, so it is not touched.
    if (placed && target != this && !copy) RemoveButton(IndexOf(b));
    return placed;
  }
  if (target) {
    if (copy) return FALSE;
    RemoveButton(index);
    return TRUE;
  }
  // A drop that overlaps this rectangle is undone: nothing is removed or created.
  if (m_pSite && m_pSite->ExclusionRect().intersects(screen)) return FALSE;
  if (!copy) {
    RemoveButton(index);
    return TRUE;
  }
  if (!m_pSite) return FALSE;
  TKCustomToolBar* bar = m_pSite->NewUserToolBar(QString());
  if (!bar) return FALSE;
  bar->InsertButton(0, b->m_nID, FALSE, TRUE);
  const std::vector<std::uint8_t> data = b->GetSavedData();
  bar->GetButton(0)->SetSavedData(data.data(), data.size());
  if (!altDrag) bar->SelectButton(0);
  const QMargins border = bar->LayoutBorders(TRUE);
  const int edge = TKGetSystemMajorVersion() >= 4 ? 2 : 1;
  // Moves the frame up and left by its edge and the bar's borders so that the button lands where
  // it was dropped. With borders of 4 left and 7 top and an edge of 2, a drop at (300, 200) puts
  // the frame at (294, 191).
  const QPoint at = screen.topLeft() - QPoint(border.left() + edge, border.top() + edge);
  bar->AfterChange();
  if (TKFrameBase* frame = bar->m_pDockSite ? bar->m_pDockSite : m_pDockSite)
    frame->FloatControlBar(bar, at, CBRS_ALIGN_TOP);
  return TRUE;
}

// Rebuilds the button list from an edited description of it. For another bar as source it only
// adds the button; EndButtonDrag removes the original.
BOOL TKCustomToolBar::DropButton(const QRect& screen, TKCustomToolBar* source, int sourceIndex, BOOL copy,
                                 BOOL altDrag) {
  const TKBarButton* src = source ? source->GetButton(sourceIndex) : nullptr;
  if (!src) return FALSE;
  // Id and saved data are copied first, because within the same bar the source button may be
  // deleted before the method ends.
  const UINT id = src->m_nID;
  const std::vector<std::uint8_t> data = src->GetSavedData();
  std::vector<TKBarItem> items = Items();
  TKToolBarEdit::Drop d;
  d.client = GetClientRect();
  d.drop = QRect(ScreenToClient(screen.topLeft()), screen.size());
  d.selected = m_iSelected;
  d.sameBar = source == this;
  d.source = d.sameBar ? sourceIndex : -1;
  d.copy = copy;
  int placed = -1;
  // Only the description has been edited so far, so a refused drop leaves the real buttons
  // untouched.
  if (!TKToolBarEdit::ApplyDrop(items, d, kDroppedToken, &placed)) return FALSE;
  std::vector<TKBarButton*> next;
  for (const TKBarItem& it : items) {
    if (it.token == TKToolBarEdit::kNewSeparator) {
      next.push_back(CreateSeparator());
    } else if (it.token == kDroppedToken) {
      TKBarButton* b = CreateButton(id);
      b->SetSavedData(data.data(), data.size());
      next.push_back(b);
    } else {
      next.push_back(reinterpret_cast<TKBarButton*>(it.token));
    }
  }
  // Buttons missing from the new list have no owner left and are deleted while m_buttons still
  // names them.
  for (TKBarButton* b : m_buttons)
    if (std::find(next.begin(), next.end(), b) == next.end()) delete b;
  m_buttons = std::move(next);
  // m_iSelected refers to the old order, so the mark is removed from every button instead of
  // looking one up.
  for (TKBarButton* b : m_buttons) b->m_dwStyle &= ~TKBBS_SELECTED;
  m_iSelected = -1;
  SetHot(-1);
  if (placed >= 0) UpdateButtonCmdUI(placed);
  if (!altDrag && placed >= 0)
    SelectButton(placed);
  else
    Notify(TKBAR_SELCHANGE);
  AfterChange();
  return TRUE;
}

// ---- layout ----

QMargins TKCustomToolBar::LayoutBorders(BOOL horz) const {
  // Measures the borders by sending a test rectangle through the base class and reading how far
  // each side moved. QRect::right() is the last pixel inside, so untouched it is 999; a right
  // inset of 2 makes it 997 and the margin 2.
  QRect r(0, 0, 1000, 1000);
  TKControlBar::CalcInsideRect(r, horz, TRUE);
  QMargins m(r.left(), r.top(), 999 - r.right(), 999 - r.bottom());
  // The bar's own top and bottom borders (its left and right ones when it stands upright).
  if (horz)
    m += QMargins(0, 3, 0, 3);
  else
    m += QMargins(3, 0, 3, 0);
  return m;
}

// Copies the button sizes into items, lets Compute place those, then writes back what the request
// allows. Moving the buttons depends on whether the request fits the bar's present place; storing
// the size depends only on LM_COMMIT.
QSize TKCustomToolBar::CalcLayout(DWORD mode, int length) {
  const bool horzDock = mode & LM_HORZDOCK, vertDock = mode & LM_VERTDOCK;
  const bool horz = horzDock || ((mode & LM_HORZ) && !vertDock);
  // Only a request for the bar's present place moves its buttons; others are measured on a copy.
  bool apply = !m_pDockBar;
  if (m_pDockBar) {
    // For example, a bar docked at the top moves its buttons for LM_HORZDOCK, but for LM_VERTDOCK
    // it only reports a size.
    if (IsFloating())
      apply = !horzDock && !vertDock;
    else
      apply = IsHorzOrientation() ? horzDock : vertDock;
  }
  // The left bit is added so that a bar now lying flat still gets a non-zero, upright orientation
  // when measured for a side.
  const DWORD orientation = vertDock ? (m_dwStyle & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT)) | CBRS_ALIGN_LEFT : 0;
  std::vector<TKLayoutItem> items;
  for (TKBarButton* b : m_buttons) {
    // Sizes are read with the button turned the requested way, then it is turned back if this is
    // only a measurement. m_dwOrientation must keep its old value until the loop ends, as both
    // tests read it.
    if (orientation != m_dwOrientation) b->SetOrientation(orientation);
    TKLayoutItem it;
    it.cx = b->m_cx;
    it.cy = b->m_cy;
    it.style = b->m_dwStyle;
    it.kind = b->m_nKind;
    items.push_back(it);
    if (orientation != m_dwOrientation && !apply) b->SetOrientation(m_dwOrientation);
  }
  if (apply) m_dwOrientation = orientation;
  TKToolBarLayout::Request req;
  req.mode = mode;
  req.length = length;
  req.barStyle = m_dwStyle;
  req.exStyle = m_dwExStyle;
  req.border = LayoutBorders(horz);
  req.image = ImageSize();
  req.sepWidth = m_nSepWidth;
  req.mruWidth = m_nMRUWidth;
  req.pctWidth = m_fPctWidth;
  req.floating = IsFloating() && !horzDock && !vertDock;
  req.balance = BalancesRows() != FALSE;
  if (horzDock) {
    // A stretched bar takes its length from the owner's width, or when upright from the height of
    // the left dock bar, or the right one if there is no left.
    if (QWidget* owner = GetOwner()) {
      auto* tk = qobject_cast<TKWnd*>(owner);
      req.stretchLength = tk ? tk->GetClientRect().width() : owner->width();
    }
  } else if (vertDock && m_pDockSite) {
    TKDockBarBase* side = m_pDockSite->GetDockBar(AFX_IDW_DOCKBAR_LEFT);
    if (!side) side = m_pDockSite->GetDockBar(AFX_IDW_DOCKBAR_RIGHT);
    if (side) req.stretchLength = side->height();
  }
  const TKToolBarLayout::Result res = TKToolBarLayout::Compute(items, req);
  if (apply) {
    for (size_t i = 0; i < items.size(); ++i) {
      m_buttons[i]->SetPosition(items[i].x, items[i].y);
      // Only the wrap bit is taken over from the computed items; the other style bits stay as they
      // are on the button.
      m_buttons[i]->m_dwStyle = (m_buttons[i]->m_dwStyle & ~TKBBS_WRAP) | (items[i].style & TKBBS_WRAP);
    }
  }
  if (mode & LM_COMMIT) {
    // One size is kept per kind of place, and storing it clears that place's stale mark only. The
    // others stay stale until they are asked for.
    switch (res.store) {
      case TKToolBarLayout::kHorzDock:
        m_szHorz = res.stored;
        m_bDirtyHorz = FALSE;
        break;
      case TKToolBarLayout::kVertDock:
        m_szVert = res.stored;
        m_bDirtyVert = FALSE;
        break;
      case TKToolBarLayout::kFloat:
        m_szFloat = res.stored;
        if (res.setMRU) m_nMRUWidth = res.stored.width();
        m_bDirtyFloat = FALSE;
        break;
    }
  }
  return res.size;
}

// Carries no LM_COMMIT, so it never updates the stored sizes, though it does move the buttons when
// the shape matches the bar's present place.
QSize TKCustomToolBar::CalcFixedLayout(BOOL stretch, BOOL horz) {
  return CalcLayout((stretch ? LM_STRETCH : 0) | (horz ? (LM_HORZ | LM_HORZDOCK) : LM_VERTDOCK), -1);
}

QSize TKCustomToolBar::CalcDynamicLayout(int length, DWORD mode) {
  const bool commit = mode & LM_COMMIT;
  if (!commit) {
    // A plain query is answered by the base class, so a stale stored size for the requested place
    // is refreshed first by a committing call.
    if ((mode & LM_HORZDOCK) && m_bDirtyHorz)
      CalcLayout(mode | LM_COMMIT, 32767);
    else if ((mode & LM_VERTDOCK) && m_bDirtyVert)
      CalcLayout(mode | LM_COMMIT, 0);
    else if ((mode & LM_MRUWIDTH) && m_bDirtyFloat)
      CalcLayout(mode | LM_COMMIT, 32767);
  }
  // Some committing requests also go to the base class: a horizontal dock with LM_LENGTHY and a
  // vertical dock without it. The rest commit here with the given length.
  if (!commit || ((mode & LM_HORZDOCK) && (mode & LM_LENGTHY)) ||
      ((mode & LM_VERTDOCK) && !(mode & LM_LENGTHY)))
    return TKControlBar::CalcDynamicLayout(length, mode);
  return CalcLayout(mode, length);
}

// For bars outside docking: stretches one dimension to the parent's client area. It runs at every
// idle update, so it resizes only when the size really differs.
void TKCustomToolBar::FitToParent() {
  if (m_pDockContext || !parentWidget()) return;
  QWidget* parent = parentWidget();
  const QRect client = qobject_cast<TKWnd*>(parent) ? static_cast<TKWnd*>(parent)->GetClientRect() : parent->rect();
  if (m_dwStyle & 0x5500) {
    if (height() != client.height()) resize(width(), client.height());
  } else if (width() != client.width()) {
    resize(client.width(), height());
  }
}

UINT TKCustomToolBar::NoDelayHideMessage() {
  static const UINT message = TKRegisterWindowMessage("WM_NODELAYHIDE");
  return message;
}

void TKCustomToolBar::DelayShow(bool show) {
  TKControlBar::DelayShow(show);
  // While customizing, hiding a floating bar should take effect soon, so a message is posted for
  // OnMessage to apply it. The flag keeps several hides from queueing more than one.
  if (show || !m_bCustomize || !IsFloating() || m_bNoDelayHidePosted) return;
  m_bNoDelayHidePosted = TRUE;
  PostMessage(NoDelayHideMessage());
}

void TKCustomToolBar::AfterChange() {
  MarkLayoutsDirty();
  // Before the window exists, only the stale marks are set; the layout has to follow later.
  if (!IsWindow()) return;
  if (IsFloating()) {
    if (auto* mini = qobject_cast<TKMiniDockFrameWnd*>(m_pDockBar->parentWidget())) mini->RecalcLayout();
  } else if (m_pDockBar && m_pDockSite) {
    m_pDockSite->RecalcLayout();
  } else {
    // Outside a frame's layout the bar arranges itself: this call places the buttons, then the bar
    // is fitted to its parent or takes the computed size.
    const QSize s = CalcFixedLayout(FALSE, IsHorzOrientation() || !(m_dwStyle & CBRS_ORIENT_VERT));
    if (!m_pDockContext && parentWidget()) FitToParent();
    else resize(s);
  }
  update();
}

// ---- messages ----

void TKCustomToolBar::Notify(int code) {
  if (m_pSite) m_pSite->BarNotify(this, code);
}

void TKCustomToolBar::ShowPrompt(UINT id) {
  if (QWidget* owner = GetOwner()) TKWnd::SendMessage(owner, WM_SETMESSAGESTRING, id, 0);
}

void TKCustomToolBar::showEvent(QShowEvent* e) {
  TKControlBar::showEvent(e);
  Notify(TKBAR_SHOWN);
}

void TKCustomToolBar::hideEvent(QHideEvent* e) {
  TKControlBar::hideEvent(e);
  Notify(TKBAR_HIDDEN);
}

// Returning true ends the handling with result as the answer; cases that break also run the base
// class.
bool TKCustomToolBar::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // A registered message gets its number at run time, so it cannot be a case label below.
  if (message == NoDelayHideMessage()) {
    m_bNoDelayHidePosted = FALSE;
    // Checked again because the message arrives later: the bar may have been shown or docked, or
    // customizing may have ended.
    if (m_bCustomize && IsFloating() && !IsVisible()) {
      ApplyDelayedShow();
      // Its floating frame goes with its last shown bar.
      if (auto* mini = qobject_cast<TKWnd*>(m_pDockBar->parentWidget())) mini->RecalcLayout();
    }
    result = 0;
    return true;
  }
  switch (message) {
    case WM_SIZE:
      // A docked bar measures itself again after a size change, which also moves its buttons.
      if (m_pDockBar && !IsFloating()) CalcFixedLayout(FALSE, IsHorzOrientation());
      update();
      break;
    case WM_TIMER:
      if (wParam == TKID_FLYBY_TIMER) {
        // Uses the real cursor position, so the highlight goes away even when no mouse event
        // reports that the cursor left.
        CheckFlyBy(ScreenToClient(QCursor::pos()));
        result = 0;
        return true;
      }
      break;
    case WM_CANCELMODE:
      ReleasePressed();
      break;
    case WM_MOUSEACTIVATE:
      // Customizing, a press on a docked bar leaves the customize dialog the active window.
      if (m_bCustomize && m_pDockBar && !IsFloating()) {
        result = MA_NOACTIVATE;
        return true;
      }
      break;
    case WM_IDLEUPDATECMDUI:
      FitToParent();
      for (int i = 0; i < int(m_buttons.size()); ++i) UpdateButtonCmdUI(i);
      break;
    case WM_SYSCOLORCHANGE:
      if (m_pOwnCache) m_pOwnCache->RebuildDither();
      if (m_pSite)
        if (TKBarDrawCache* shared = m_pSite->GetDrawCache()) shared->RebuildDither();
      if (m_pBmpMgr) m_pBmpMgr->Reload(TRUE);
      update();
      break;
    case WM_DESTROY:
      ClearSelection();
      Notify(TKBAR_DESTROYED);
      break;
    case TB_ADDBUTTONS: {
      const auto* recs = reinterpret_cast<const TKTBBUTTON*>(lParam);
      // wParam is the number of records and lParam points to them; a null pointer adds none. A
      // command id of 0 makes a separator, whose style is left alone.
      for (WPARAM i = 0; recs && i < wParam; ++i) {
        const TKTBBUTTON& r = recs[i];
        InsertButton(int(m_buttons.size()), UINT(r.idCommand), r.idCommand == 0, TRUE);
        TKBarButton* b = m_buttons.back();
        // Replaces the low byte with the style and bits 16 to 23 with the state, keeping the other
        // bits: state 4 and style 2 give 0x040002 there.
        if (r.idCommand != 0) b->m_dwStyle = (b->m_dwStyle & ~0xFF00FFu) | (DWORD(r.fsState) << 16) | r.fsStyle;
      }
      AfterChange();
      result = TRUE;
      return true;
    }
    case TB_DELETEBUTTON:
      result = RemoveButton(int(wParam));
      return true;
    default:
      break;
  }
  return TKControlBar::OnMessage(message, wParam, lParam, result);
}

void TKCustomToolBar::DrawBarBorders(QPainter& p, QRect& r) {
  if (!(m_dwStyle & CBRS_BORDER_ANY) || !IsCoolLook()) {
    TKControlBar::DrawBarBorders(p, r);
    return;
  }
  // Draws single-pixel lines just inside the rectangle, the left and top ones light for a 3D
  // border. r is passed on unchanged, so the base class works from the full rectangle.
  const TKGlobals& g = TKGlobalData();
  const COLORREF lead = (m_dwStyle & CBRS_BORDER_3D) ? g.clrBtnHilite : g.clrBtnShadow;
  if (m_dwStyle & CBRS_BORDER_LEFT) TKFillSolidRect(p, QRect(r.left(), r.top(), 1, r.height()), lead);
  if (m_dwStyle & CBRS_BORDER_TOP) TKFillSolidRect(p, QRect(r.left(), r.top(), r.width(), 1), lead);
  if (m_dwStyle & CBRS_BORDER_RIGHT) TKFillSolidRect(p, QRect(r.right(), r.top(), 1, r.height()), g.clrBtnShadow);
  if (m_dwStyle & CBRS_BORDER_BOTTOM) TKFillSolidRect(p, QRect(r.left(), r.bottom(), r.width(), 1), g.clrBtnShadow);
  TKControlBar::DrawBarBorders(p, r);
}

void TKCustomToolBar::OnPaint(QPainter& p, const QRect& clip) {
  const TKGlobals& g = TKGlobalData();
  TKFillSolidRect(p, clip, g.clrBtnFace);
  QRect r = GetClientRect();
  DrawBarBorders(p, r);
  // A bar outside docking gets a dark and a light line across its top, setting it off from what
  // lies above.
  if (!m_pDockContext && IsCoolLook()) {
    TKFillSolidRect(p, QRect(0, 0, width(), 1), g.clrBtnShadow);
    TKFillSolidRect(p, QRect(0, 1, width(), 1), g.clrBtnHilite);
  }
  TKBarDrawCache* cache = DrawCache();
  // The width is at least 1, so a bar with no width still asks for a valid size. If the cache
  // cannot be prepared, the background and borders are already painted and only the buttons are
  // left out.
  if (!cache || !cache->Begin(QSize(std::max(1, width()), ImageSize().height() + 7))) return;
  cache->End();
  for (TKBarButton* b : m_buttons)
    if (b->Rect().intersects(clip)) b->Draw(p, *cache);
}

// ---- mouse ----

void TKCustomToolBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    const QPoint pt = WidgetToClient(e->position());
    // Presses on a button stop here; while a command is running they go to the base class instead,
    // so a second command cannot start.
    if (HitTest(pt) >= 0 && !m_bCommandRunning) {
      OnLButtonDown(pt, e->modifiers());
      return;
    }
  }
  TKControlBar::mousePressEvent(e);
}

// Qt sends this event in place of the second press, so treating it as a press makes every one of
// several fast clicks count.
void TKCustomToolBar::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    const QPoint pt = WidgetToClient(e->position());
    if (HitTest(pt) >= 0 && !m_bCommandRunning) {
      OnLButtonDown(pt, e->modifiers());
      return;
    }
  }
  TKControlBar::mouseDoubleClickEvent(e);
}

void TKCustomToolBar::OnLButtonDown(QPoint pt, Qt::KeyboardModifiers mods) {
  const int idx = HitTest(pt);
  TKBarButton* b = GetButton(idx);
  if (!b) return;
  const bool alt = mods & Qt::AltModifier;
  // Disabled buttons ignore an ordinary press but can still be dragged, by customizing or with Alt
  // held.
  if (!m_bCustomize && !alt && (b->m_dwStyle & TKBBS_DISABLED)) return;
  if (m_bCustomize && m_pSite) {
    DragButton(idx, pt);
    return;
  }
  if (alt && m_pSite && !m_bCustomize) {
    m_bAltDrag = TRUE;
    DragButton(idx, pt);
    return;
  }
  // The enabled state may be older than the last idle update, so it is refreshed just before Press
  // decides whether to accept.
  UpdateButtonCmdUI(idx);
  if (!b->Press(pt.x(), pt.y())) return;
  m_iSelected = idx;
  b->Invalidate();
  // With the mouse captured, the release arrives here even when it happens outside the bar.
  SetCapture();
  ShowPrompt(b->m_nID);
}

void TKCustomToolBar::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = WidgetToClient(e->position());
  TKBarButton* b = m_bCustomize ? nullptr : GetButton(m_iSelected);
  if (b) {
    // Losing the capture cancels the press: the button springs back, the idle prompt returns and
    // no command is sent.
    if (TKWnd::GetCapture() == this) {
      b->Track(pt.x(), pt.y());
    } else {
      b->Release();
      m_iSelected = -1;
      ShowPrompt(AFX_IDS_IDLEMESSAGE);
    }
    return;
  }
  CheckFlyBy(pt);
  TKControlBar::mouseMoveEvent(e);
}

void TKCustomToolBar::mouseReleaseEvent(QMouseEvent* e) {
  TKBarButton* b = m_bCustomize ? nullptr : GetButton(m_iSelected);
  if (!b || e->button() != Qt::LeftButton) {
    TKControlBar::mouseReleaseEvent(e);
    return;
  }
  const QPoint pt = WidgetToClient(e->position());
  if (TKWnd::GetCapture() == this) TKWnd::ReleaseCapture();
  // Cleared before the command is sent, so a handler that reenters the bar finds no pressed
  // button.
  m_iSelected = -1;
  // Gives 0 when the release should not fire anything; the button is then only redrawn.
  const UINT id = b->CommandOnRelease(pt.x(), pt.y());
  ShowPrompt(AFX_IDS_IDLEMESSAGE);
  b->Invalidate();
  if (!id) return;
  QPointer<TKCustomToolBar> self(this);
  // The handler may run its own event loop, for instance in a dialog. Until it returns, this flag
  // blocks new presses and the hot highlight.
  m_bCommandRunning = TRUE;
  if (m_pSite) m_pSite->SetCommandSource(QRect(ClientToScreen(b->Rect().topLeft()), b->Rect().size()));
  // Only the low 16 bits of the id fit in the message, so 0x18001 would arrive as 0x8001; the
  // signal below carries the full id.
  TKWnd::SendMessage(GetOwner(), WM_COMMAND, MAKEWPARAM(WORD(id), 0), reinterpret_cast<LPARAM>(this));
  // The command may have deleted this bar, and then no member may be touched any more.
  if (!self) return;
  emit commandFired(id);
  if (m_pSite) m_pSite->SetCommandSource(QRect());
  m_bCommandRunning = FALSE;
}

// Cancels a press without firing its command. While customizing it does nothing, as m_iSelected
// then names the selected button.
void TKCustomToolBar::ReleasePressed() {
  TKBarButton* b = m_bCustomize ? nullptr : GetButton(m_iSelected);
  if (!b) return;
  if (TKWnd::GetCapture() == this) TKWnd::ReleaseCapture();
  b->Release();
  m_iSelected = -1;
  ShowPrompt(AFX_IDS_IDLEMESSAGE);
}

void TKCustomToolBar::leaveEvent(QEvent* e) {
  SetHot(-1);
  TKControlBar::leaveEvent(e);
}

void TKCustomToolBar::CheckFlyBy(QPoint pt) {
  // In these states the highlight is left as it is, neither moved nor cleared.
  if (!IsCoolLook() || m_bCommandRunning || m_bCustomize || (m_pTracker && m_pTracker->IsTracking()) ||
      GetButton(m_iSelected)) {
    return;
  }
  int idx = GetClientRect().contains(pt) ? HitTest(pt) : -1;
  if (TKBarButton* b = GetButton(idx))
    if (b->m_dwStyle & (TKBBS_DISABLED | TKBBS_HIDDEN)) idx = -1;
  SetHot(idx);
}

void TKCustomToolBar::SetHot(int index) {
  // Repeated moves over the same button end here, without a repaint or timer call.
  if (index == m_iHot) return;
  if (TKBarButton* old = GetButton(m_iHot)) {
    old->m_dwStyle &= ~TKBBS_HOT;
    old->Invalidate();
  }
  m_iHot = GetButton(index) ? index : -1;
  if (TKBarButton* b = GetButton(m_iHot)) {
    b->m_dwStyle |= TKBBS_HOT;
    b->Invalidate();
  }
  // The timer runs only while a button is hot, and m_bFlyByTimer keeps it from being started or
  // stopped twice.
  if (m_iHot >= 0 && !m_bFlyByTimer && IsWindow()) {
    SetTimer(TKID_FLYBY_TIMER, 100);
    m_bFlyByTimer = TRUE;
  } else if (m_iHot < 0 && m_bFlyByTimer) {
    KillTimer(TKID_FLYBY_TIMER);
    m_bFlyByTimer = FALSE;
  }
}
