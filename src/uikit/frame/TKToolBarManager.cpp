/*
 * Holds one set of look and size settings for a frame and pushes each change to the bars the frame
 * has at that moment; the manager keeps no bar list of its own. Set-up calls only record button
 * lists, default bars and menu IDs. Loading a state then applies the settings and ends in
 * AttachOrCreateBars, which adopts the toolbars it finds or makes the recorded defaults. A new bar
 * goes through Attach before CreateBar, so that its window is made with the site, the manager and
 * the image store in place. The settings must come before the bars, since CreateBar reads the
 * styles and the button size from them.
 */
#include "uikit/frame/TKToolBarManager.h"

#include <algorithm>

#include "uikit/bars/TKDockState.h"
#include "uikit/bars/TKPersistentTreeNode.h"
#include "uikit/bars/TKProfile.h"
#include "uikit/frame/TKFrameWnd.h"
#include "uikit/frame/TKMenuBar.h"
#include "uikit/menus/TKBmpMgr.h"
#include "uikit/toolbars/TKCustomToolBarInfoEx.h"

TK_IMPLEMENT_DYNAMIC(TKToolBarManager, TKControlBarManager)

namespace {
constexpr DWORD kFlyByStyle = 0x20;
// The same bits that BarExStyle gives a new bar, so that bars switched after loading and bars made
// after it look alike.
constexpr DWORD kCoolLookBits = 0x300;
}  // namespace

TKToolBarManager::TKToolBarManager(TKFrameBase* frame, QWidget* owner)
    : TKControlBarManager(frame), m_pBmpMgr(new TKBmpMgr), m_pOwner(owner), m_frameAlive(frame) {}

// m_pFrame alone can't tell whether the frame still exists, so the guarded m_frameAlive is tested
// before ToolBars reads the frame's bar list.
TKToolBarManager::~TKToolBarManager() {
  // Bars that outlive the manager must not reach it any more.
  if (m_pFrame && m_frameAlive)
    for (TKCustomToolBar* bar : ToolBars())
      if (bar->GetSite() == this) {
        // Only bars whose site is this manager are cut loose; a bar attached elsewhere keeps its
        // links.
        bar->SetSite(nullptr);
        bar->m_pBarManager = nullptr;
      }
  m_pBmpMgr->Release();
}

UINT TKToolBarManager::BarNotifyMessage() {
  static const UINT message = TKRegisterWindowMessage("WM_BARNOTIFY");
  return message;
}

std::string TKToolBarManager::SectionName(const std::string& profileName) {
  // The section name has room for 255 characters.
  std::string name = profileName + "-ToolBarManager";
  // The cut takes the end of the suffix first: a profile name of 250 characters makes 265 with the
  // suffix and keeps only "-Tool" of it.
  if (name.size() > 255) name.resize(255);
  return name;
}

BOOL TKToolBarManager::LoadButtonBitmaps(const TKResourceId& small, const TKResourceId& large, const UINT* ids,
                                         int count) {
  return m_pBmpMgr->AddBitmap(small, large, ids, count);
}

DWORD TKToolBarManager::BarStyle() const {
  return TKTBM_BARSTYLE | (m_bFlyBy ? kFlyByStyle : 0) | (m_bToolTips ? CBRS_TOOLTIPS : 0);
}

// Builds a fresh list on each call, in the order of the frame's bars and with the menu bar among
// them once it is there; without a frame the list is empty.
std::vector<TKCustomToolBar*> TKToolBarManager::ToolBars() const {
  std::vector<TKCustomToolBar*> out;
  if (!m_pFrame) return out;
  for (TKBarBase* b : m_pFrame->ControlBars())
    if (auto* t = qobject_cast<TKCustomToolBar*>(b)) out.push_back(t);
  return out;
}

TKCustomToolBar* TKToolBarManager::FindToolBar(UINT id) const {
  for (TKCustomToolBar* bar : ToolBars())
    if (bar->GetDlgCtrlID() == id) return bar;
  return nullptr;
}

void TKToolBarManager::EnableLargeButtons(BOOL on) {
  // Folding a nonzero value to TRUE lets the next line compare it with the stored flag: a 2 would
  // otherwise differ from a stored 1 and cause a needless layout.
  on = on ? TRUE : FALSE;
  if (on == m_bLargeButtons) return;
  m_bLargeButtons = on;
  RelayoutForButtonSize();
}

void TKToolBarManager::RelayoutForButtonSize() {
  // The store must change its image size before the loop, because SizeButtons measures the buttons
  // by the store's current images.
  m_pBmpMgr->SetSmallImages(!m_bLargeButtons);
  bool any = false;
  for (TKCustomToolBar* bar : ToolBars()) {
    // A bar with an image store of its own is not touched by the size switch.
    if (bar->GetBmpMgr() != m_pBmpMgr) continue;
    SizeButtons(bar);
    if (bar->IsFloating() && bar->m_pDockBar)
      if (auto* mini = qobject_cast<TKWnd*>(bar->m_pDockBar->parentWidget())) mini->RecalcLayout();
    any = true;
  }
  // One delayed layout serves all the bars, and none is asked for when no bar uses the store.
  if (any && m_pFrame) m_pFrame->DelayRecalcLayout();
}

void TKToolBarManager::SizeButtons(TKCustomToolBar* bar) {
  bar->RecalcButtonSizes();
  bar->MarkLayoutsDirty();
}

// Only records the bar. CreateDefaultToolBars makes the bars in the order of these calls, so the
// bar named by dockNextTo has to be added earlier or exist already. The button array must stay
// valid, since GetDefaultButtons hands out the same pointer later.
void TKToolBarManager::AddDefaultToolBar(UINT id, const QString& title, int count, const UINT* buttons,
                                         DWORD dockStyle, UINT dockBarId, UINT dockNextTo, BOOL docked,
                                         BOOL visible) {
  m_defaults.push_back({id, title, count, buttons, dockStyle, dockBarId, dockNextTo, docked, visible});
}

void TKToolBarManager::EnableCoolLook(BOOL on, DWORD bits) {
  on = on ? TRUE : FALSE;
  if (on == m_bCoolLook) return;
  m_bCoolLook = on;
  for (TKCustomToolBar* bar : ToolBars()) {
    if (bar->GetSite() != this) continue;
    // Only the given bits change: with bits 0x300 an extended style of 0x304 becomes 0x004 when
    // switched off and 0x304 again when switched on.
    const DWORD ex = on ? (bar->GetExtendedStyle() | bits) : (bar->GetExtendedStyle() & ~bits);
    bar->SetExtendedStyle(ex, (bits & 0x100) != 0);
    bar->MarkLayoutsDirty();
  }
  if (m_pFrame) m_pFrame->DelayRecalcLayout();
}

// Unlike the cool look this changes no sizes, so neither the bars nor the frame are laid out
// again.
void TKToolBarManager::EnableToolTips(BOOL on) {
  on = on ? TRUE : FALSE;
  if (on == m_bToolTips) return;
  m_bToolTips = on;
  for (TKCustomToolBar* bar : ToolBars()) {
    if (bar->GetSite() != this) continue;
    const DWORD style = on ? (bar->GetBarStyle() | CBRS_TOOLTIPS) : (bar->GetBarStyle() & ~CBRS_TOOLTIPS);
    bar->SetBarStyle(style);
  }
}

void TKToolBarManager::SetMenuBarCommandIds(int count, const UINT* ids) {
  // A negative count is taken as 0 and leaves the list empty. The bar itself isn't changed here;
  // it gets the IDs when its window is made.
  m_menuBarIds.assign(ids, ids + std::max(count, 0));
}

const TKButtonTypeEntry* TKToolBarManager::GetMenuButtonTable() const {
  // An empty table is given as null, so that a caller can test the pointer. The pointer holds
  // until the table is next replaced.
  return m_menuTable.empty() ? nullptr : m_menuTable.data();
}

// Either output may be null. When the ID is not a default bar's, both are left as they were.
BOOL TKToolBarManager::GetDefaultButtons(UINT id, int* count, const UINT** buttons) const {
  for (const DefaultBar& d : m_defaults)
    if (d.id == id) {
      if (count) *count = d.count;
      if (buttons) *buttons = d.buttons;
      return TRUE;
    }
  return FALSE;
}

BOOL TKToolBarManager::LoadState(const std::string& profileName) {
  const std::string section = SectionName(profileName);
  // The current settings are the defaults of the three reads, so a missing key changes nothing.
  const int tips = TKGetProfileInt(section, "ToolTips", m_bToolTips);
  const int cool = TKGetProfileInt(section, "CoolLook", m_bCoolLook);
  const int large = TKGetProfileInt(section, "LargeButtons", m_bLargeButtons);
  EnableToolTips(tips != 0);
  EnableCoolLook(cool != 0, kCoolLookBits);
  EnableLargeButtons(large != 0);
  AttachOrCreateBars();
  return TRUE;
}

BOOL TKToolBarManager::SaveState(const std::string& profileName) {
  TKProfileBatch batch;
  const std::string section = SectionName(profileName);
  bool ok = TKWriteProfileInt(section, "ToolTips", m_bToolTips);
  // The write stands before "&& ok", so that it is still tried when an earlier one has failed.
  ok = TKWriteProfileInt(section, "CoolLook", m_bCoolLook) && ok;
  ok = TKWriteProfileInt(section, "LargeButtons", m_bLargeButtons) && ok;
  // The writes are only kept once the batch reaches the file.
  ok = batch.Commit() == 0 && ok;
  return ok ? TRUE : FALSE;
}

BOOL TKToolBarManager::LoadState(TKPersistentTreeNode* node) {
  if (!node) return FALSE;
  if (TKPersistentTreeNode* mine = node->FindChild("ToolBarMgr")) {
    int tips = m_bToolTips, cool = m_bCoolLook, large = m_bLargeButtons;
    mine->GetInt("ToolTips", &tips, m_bToolTips);
    mine->GetInt("CoolLook", &cool, m_bCoolLook);
    mine->GetInt("LargeButtons", &large, m_bLargeButtons);
    EnableToolTips(tips != 0);
    EnableCoolLook(cool != 0, kCoolLookBits);
    EnableLargeButtons(large != 0);
  } else {
    // With nothing saved only the flags are set, the cool look to on although a new manager starts
    // with it off. Bars that AttachOrCreateBars makes then read them through BarStyle and
    // BarExStyle.
    m_bLargeButtons = FALSE;
    m_bToolTips = TRUE;
    m_bCoolLook = TRUE;
  }
  AttachOrCreateBars();
  return TRUE;
}

BOOL TKToolBarManager::SaveState(TKPersistentTreeNode* tree, TKPersistentTreeNode* node) {
  if (!node) return FALSE;
  // An existing child node is used again, so that a second save overwrites the first.
  TKPersistentTreeNode* mine = node->FindChild("ToolBarMgr");
  if (!mine) mine = node->CreateChild("ToolBarMgr", node);
  if (!mine) return FALSE;
  mine->SetInt("ToolTips", m_bToolTips);
  mine->SetInt("CoolLook", m_bCoolLook);
  mine->SetInt("LargeButtons", m_bLargeButtons);
  (void)tree;
  return TRUE;
}

UINT TKToolBarManager::GetBarTypeID(TKControlBar* bar) {
  // The menu bar is tested first because it is a TKCustomToolBar too and would pass the next test.
  // The null test matters in a frame without a menu bar, where a null bar would equal the null
  // menu bar.
  if (bar && bar == FrameMenuBar()) return TKBARTYPE_MENUBAR;
  if (qobject_cast<TKCustomToolBar*>(bar)) return TKBARTYPE_CUSTOMTOOLBAR;
  return TKControlBarManager::GetBarTypeID(bar);
}

TKControlBarInfoEx* TKToolBarManager::CreateBarInfoEx(UINT typeId) {
  if (typeId == TKBARTYPE_CUSTOMTOOLBAR || typeId == TKBARTYPE_MENUBAR) return new TKCustomToolBarInfoEx;
  return TKControlBarManager::CreateBarInfoEx(typeId);
}

TKCustomToolBar* TKToolBarManager::FrameMenuBar() const {
  auto* frame = dynamic_cast<TKFrameWnd*>(m_pFrame);
  return frame ? frame->GetMenuBar() : nullptr;
}

TKCustomToolBar* TKToolBarManager::NewToolBarObject() {
  auto* bar = new TKCustomToolBar;
  Attach(bar);
  // Set here and not in Attach, because the frame's menu bar goes through Attach as well and
  // belongs to the frame.
  bar->SetAutoDelete(TRUE);
  return bar;
}

void TKToolBarManager::Attach(TKCustomToolBar* bar) {
  bar->SetSite(this);
  bar->m_pBarManager = this;
  bar->SetBmpMgr(m_pBmpMgr);
}

// The bar must have been through Attach. On failure it is left to the caller, who deletes it
// unless it is the frame's menu bar.
BOOL TKToolBarManager::CreateBar(TKCustomToolBar* bar, UINT id, const QString& title) {
  if (!bar->Create(m_pFrame, title, BarStyle(), BarExStyle(), id)) return FALSE;
  if (m_pOwner) bar->SetOwner(m_pOwner);
  SizeButtons(bar);
  return TRUE;
}

TKControlBar* TKToolBarManager::CreateControlBar(TKBarSavedInfo* info) {
  if (!info || !m_pFrame) return nullptr;
  TKCustomToolBar* bar = nullptr;
  if (info->m_nTypeID == TKBARTYPE_CUSTOMTOOLBAR) {
    bar = NewToolBarObject();
  } else if (info->m_nTypeID == TKBARTYPE_MENUBAR) {
    bar = FrameMenuBar();
    if (!bar) return nullptr;
    // The frame owns its menu bar: it is not deleted with its window.
    if (bar->IsWindow()) return bar;
    Attach(bar);
  } else {
    return TKControlBarManager::CreateControlBar(info);
  }
  if (!CreateBar(bar, info->m_nBarID, QString())) {
    if (bar != FrameMenuBar()) delete bar;
    return nullptr;
  }
  // Only the menu bar gets its buttons here; a toolbar made from a saved record is returned
  // without any, and neither is docked yet.
  if (bar == FrameMenuBar()) bar->SetButtons(m_menuBarIds.data(), int(m_menuBarIds.size()));
  bar->EnableDocking(CBRS_ALIGN_ANY);
  return bar;
}

void TKToolBarManager::AttachOrCreateBars() {
  bool any = false;
  for (TKCustomToolBar* bar : ToolBars()) {
    // The menu bar doesn't count as a toolbar: a frame with nothing but its menu bar still gets
    // the default toolbars.
    if (bar == FrameMenuBar()) continue;
    Attach(bar);
    bar->update();
    any = true;
  }
  if (!any) CreateDefaultToolBars();
}

// Works in three passes: the menu bar in the top row, then each default bar made and docked, then
// one layout before bars are hidden or floated. A failure returns at once and leaves the bars made
// so far in the frame.
BOOL TKToolBarManager::CreateDefaultToolBars() {
  if (!m_pFrame) return FALSE;
  if (TKCustomToolBar* menuBar = FrameMenuBar(); menuBar && !menuBar->IsWindow()) {
    Attach(menuBar);
    if (!CreateBar(menuBar, TKID_MENUBAR, QStringLiteral("Menu bar"))) return FALSE;
    menuBar->SetButtons(m_menuBarIds.data(), int(m_menuBarIds.size()));
    menuBar->EnableDocking(CBRS_ALIGN_ANY);
    m_pFrame->DockControlBar(menuBar, AFX_IDW_DOCKBAR_TOP);
  }
  std::vector<TKCustomToolBar*> made;
  for (const DefaultBar& d : m_defaults) {
    TKCustomToolBar* bar = NewToolBarObject();
    if (!CreateBar(bar, d.id, d.title)) {
      delete bar;
      return FALSE;
    }
    bar->SetButtons(d.buttons, d.count);
    bar->EnableDocking(d.dockStyle);
    TKBarBase* next = d.dockNextTo ? m_pFrame->GetControlBar(d.dockNextTo) : nullptr;
    if (next) {
      // The neighbour's rectangle is only right once the frame has placed the bars docked before.
      m_pFrame->RecalcLayout();
      QRect r = static_cast<TKWnd*>(next)->GetWindowRect();
      const bool horz = d.dockBarId == AFX_IDW_DOCKBAR_TOP || d.dockBarId == AFX_IDW_DOCKBAR_BOTTOM;
      // The neighbour's rectangle moved by one pixel along the row asks for the place after it. In
      // a top or bottom row a neighbour starting at x 0 gives x 1; at the sides y moves instead.
      r.translate(horz ? 1 : 0, horz ? 0 : 1);
      m_pFrame->DockControlBar(bar, d.dockBarId, &r);
    } else {
      m_pFrame->DockControlBar(bar, d.dockBarId);
    }
    made.push_back(bar);
  }
  m_pFrame->RecalcLayout();
  // Index i means the same bar in both lists, because the loop above adds one bar for each default
  // or returns.
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (!m_defaults[i].visible) m_pFrame->ShowControlBar(made[i], false, false);
    if (!m_defaults[i].docked && made[i]->m_pDockContext) made[i]->m_pDockContext->ToggleDocking();
  }
  return TRUE;
}

TKCustomToolBar* TKToolBarManager::NewUserToolBar(const QString& name) {
  if (!m_pFrame) return nullptr;
  UINT id = TKID_FIRST_USERTOOLBAR;
  // The menu bar keeps its own ID, also when it is not made yet.
  while (id <= TKID_LAST_USERTOOLBAR && FindToolBar(id)) ++id;
  if (id > TKID_LAST_USERTOOLBAR) return nullptr;
  TKCustomToolBar* bar = NewToolBarObject();
  // The default name counts from the ID: the last user ID, 0xE8FE, gives "ToolBar223".
  const QString title = name.isEmpty() ? QStringLiteral("ToolBar%1").arg(id - 0xE81F) : name;
  if (!CreateBar(bar, id, title)) {
    delete bar;
    return nullptr;
  }
  // A bar made while the others are being customised joins them in that mode. The caller still has
  // to place it.
  bar->SetCustomizeMode(m_bBarsCustomize);
  bar->EnableDocking(CBRS_ALIGN_ANY);
  return bar;
}

void TKToolBarManager::BroadcastStyleChange(UINT id, int code, DWORD mask, DWORD bits) {
  for (TKCustomToolBar* bar : ToolBars()) bar->ApplyStyleChange(id, code, mask, bits);
}

// The first visible bar that touches the rectangle wins, in the frame's order. A floating bar
// counts with its whole mini frame, so that a drop on its caption hits it too.
TKCustomToolBar* TKToolBarManager::FindDropTarget(const QRect& screen) {
  for (TKCustomToolBar* bar : ToolBars()) {
    if (!bar->isVisible()) continue;
    QRect r = bar->GetWindowRect();
    if (bar->IsFloating() && bar->m_pDockBar)
      if (auto* mini = qobject_cast<TKWnd*>(bar->m_pDockBar->parentWidget())) r = mini->GetWindowRect();
    if (r.intersects(screen)) return bar;
  }
  return nullptr;
}

QRect TKToolBarManager::ExclusionRect() const {
  if (!m_pExclusion) return {};
  return QRect(m_pExclusion->mapToGlobal(QPoint(0, 0)), m_pExclusion->frameGeometry().size());
}

void TKToolBarManager::EnterCustomizeMode() {
  if (m_bCustomizeDialog || !m_pFrame) return;
  m_bCustomizeDialog = TRUE;
  // Must come before the loop: in a disabled frame the child widgets report themselves disabled,
  // and none would be recorded.
  m_pFrame->setEnabled(true);
  for (QObject* o : m_pFrame->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Floating frames are windows of their own (owned, not children): they stay usable.
    if (!w || !w->isEnabled() || w->isWindow() || qobject_cast<TKDockBarBase*>(w)) continue;
    w->setEnabled(false);
    // Only widgets disabled here are recorded, so that LeaveCustomizeMode doesn't enable one that
    // was disabled before.
    m_disabled.push_back(w);
  }
}

void TKToolBarManager::LeaveCustomizeMode() {
  if (!m_bCustomizeDialog) return;
  m_bCustomizeDialog = FALSE;
  // The frame ends up disabled. The widgets' own disabled marks are lifted all the same, and they
  // become usable once the frame is enabled again.
  if (m_pFrame) m_pFrame->setEnabled(false);
  for (const QPointer<QWidget>& w : m_disabled)
    if (w) w->setEnabled(true);
  m_disabled.clear();
}

// Separate from EnterCustomizeMode, which only deals with the frame's widgets: this one switches
// the bars themselves and is remembered for new user toolbars.
void TKToolBarManager::SetBarsCustomizeMode(BOOL on) {
  on = on ? TRUE : FALSE;
  if (on == m_bBarsCustomize) return;
  m_bBarsCustomize = on;
  for (TKCustomToolBar* bar : ToolBars()) bar->SetCustomizeMode(on);
}

void TKToolBarManager::AddNotifyWindow(QWidget* w) {
  // A window is listed once, so that it gets each notification once.
  if (w && std::find(m_notify.begin(), m_notify.end(), w) == m_notify.end()) m_notify.push_back(w);
}

void TKToolBarManager::RemoveNotifyWindow(QWidget* w) {
  m_notify.erase(std::remove(m_notify.begin(), m_notify.end(), w), m_notify.end());
}

void TKToolBarManager::SendBarNotify(UINT barId, int code) {
  const auto targets = m_notify;  // a receiver may remove itself
  for (const QPointer<QWidget>& w : targets)
    if (w) TKWnd::SendMessage(w, BarNotifyMessage(), WPARAM(barId), LPARAM(code));
}

int TKToolBarManager::SetMenuBarMenus(int count, const UINT* menuIds) {
  auto* bar = qobject_cast<TKMenuBar*>(FrameMenuBar());
  if (!bar) return 0;
  std::vector<TKButtonTypeEntry> table;
  const int made = bar->BuildMenuRecords(count, menuIds, table);
  // The table ends with an empty entry that "made" doesn't count: three menu items give four
  // entries and three command IDs. The old table is replaced even when no item was found.
  m_menuTable = std::move(table);
  m_menuBarIds.clear();
  for (int i = 0; i < made; ++i) m_menuBarIds.push_back(m_menuTable[size_t(i)].id);
  // Before the bar has a window there is nothing to reset; it takes the IDs when it is created.
  if (bar->IsWindow()) bar->ResetMenuBar(FALSE);
  return made ? 1 : 0;
}
