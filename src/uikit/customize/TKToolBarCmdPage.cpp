/*
 * Shows command groups by category, describes the command picked and switches the frame's
 * customize mode with the page. The Add calls only record groups; OnInitDialog creates a window
 * for each, so groups must be added before the page is set up. The manager has to be set earlier
 * still, because the groups take their look and texts from it. m_nShown is the index of the group
 * on show, or -1, and follows the row of the category list. Messages about selections and styles
 * come in through OnMessage and update the description line or the palettes.
 */
#include "uikit/customize/TKToolBarCmdPage.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>

#include "uikit/customize/CCustomizeSheet.h"
#include "uikit/customize/TKCustomizeToolBar.h"
#include "uikit/customize/TKMenuListBox.h"
#include "uikit/customize/TKToolBarListPage.h"
#include "uikit/frame/TKFrameWnd.h"
#include "uikit/frame/TKMenuBar.h"
#include "uikit/frame/TKToolBarManager.h"

TK_IMPLEMENT_DYNCREATE(TKToolBarCmdPage, TKPropertyPage)

namespace {

constexpr DWORD kPaletteStyle = 0x50000085;
constexpr DWORD kFlyBy = 0x20;
constexpr DWORD kCoolLookBits = 0x300;

// The type entry of a command: the button-type map first, then the menu bar's buttons.
const TKButtonTypeEntry* TypeEntry(const TKToolBarManager* manager, UINT id) {
  // A map may be null, and its end is the entry with a null cls. The first match wins.
  for (const TKButtonTypeEntry* map : {manager->GetButtonTypeMap(), manager->GetMenuButtonTable()})
    for (; map && map->cls; ++map)
      if (map->id == id) return map;
  return nullptr;
}

bool IsMenuTextButton(const TKToolBarManager* manager, UINT id) {
  const TKButtonTypeEntry* entry = TypeEntry(manager, id);
  return entry && entry->cls == &TKTextButton::classTKTextButton;
}

// Null when the manager's frame is not a TKFrameWnd.
TKMenuBar* FrameMenuBar(const TKToolBarManager* manager) {
  auto* frame = dynamic_cast<TKFrameWnd*>(manager->GetFrame());
  return frame ? frame->GetMenuBar() : nullptr;
}

}  // namespace

// ---- groups ----

TKButtonGroup::~TKButtonGroup() { delete m_pWnd; }

// Takes fly-by and cool look from the manager as they are now; later changes of look arrive
// through OnStyleChanging. Without a manager the palette is still created, with the plain style.
BOOL TKPaletteButtonGroup::CreateWnd(TKToolBarCmdPage* page, TKToolBarManager* manager, UINT id) {
  auto* bar = new TKCustomizeToolBar;
  DWORD style = kPaletteStyle, exStyle = 0;
  if (manager) {
    bar->SetSite(manager);
    bar->m_pBarManager = manager;
    bar->SetBmpMgr(manager->GetBmpMgr());
    if (manager->IsFlyBy()) style |= kFlyBy;
    if (manager->IsCoolLook()) exStyle = kCoolLookBits;
  }
  if (!bar->Create(page, QString(), style, exStyle, id)) {
    delete bar;
    return FALSE;
  }
  // Set only once Create has succeeded, so a bar that failed is deleted above and not again by the
  // group's destructor.
  m_pWnd = bar;
  if (manager) {
    manager->SizeButtons(bar);
    if (manager->GetFrame()) bar->SetOwner(manager->GetFrame());
  }
  bar->SetButtons(m_pIds, m_nCount);
  return TRUE;
}

TKCustomizeToolBar* TKPaletteButtonGroup::Palette() const { return static_cast<TKCustomizeToolBar*>(m_pWnd); }

void TKPaletteButtonGroup::LayoutIn(const QRect& rect) {
  if (Palette()) Palette()->LayoutIn(rect);
}

void TKPaletteButtonGroup::Activate(BOOL on) {
  if (Palette()) Palette()->SetCustomizeMode(on);
}

// The base is built before m_ownIds, so it reads the size before the vector is moved from and gets
// its ID pointer only in the body. m_ownIds must not change afterwards, or m_pIds would dangle.
TKMenuButtonGroup::TKMenuButtonGroup(const QString& name, std::vector<UINT> ids)
    : TKButtonGroup(name, int(ids.size()), nullptr), m_ownIds(std::move(ids)) {
  m_pIds = m_ownIds.data();
}

BOOL TKMenuButtonGroup::CreateWnd(TKToolBarCmdPage* page, TKToolBarManager* manager, UINT id) {
  auto* list = new TKMenuListBox(page);
  list->hide();
  list->setFont(page->font());
  list->setObjectName(QStringLiteral("ctl%1").arg(id));
  list->SetManager(manager);
  m_pWnd = list;
  TKMenuBar* menuBar = manager ? FrameMenuBar(manager) : nullptr;
  for (int i = 0; manager && i < m_nCount; ++i) {
    const TKButtonTypeEntry* entry = TypeEntry(manager, m_pIds[i]);
    // IDs that are not menu text buttons get no row, so the list can be shorter than m_nCount.
    // Without a manager it stays empty.
    if (!entry || entry->cls != &TKTextButton::classTKTextButton) continue;
    QString text = menuBar ? menuBar->TextAt(int(entry->words[2])) : QString();
    text.truncate(255);
    // Only the first ampersand goes: "&Open" reads "Open", and "Cut && Paste" reads "Cut & Paste".
    const int amp = text.indexOf('&');
    if (amp >= 0) text.remove(amp, 1);
    list->AddCommand(text, m_pIds[i]);
  }
  QObject::connect(list, &TKMenuListBox::commandPressed, page, &TKToolBarCmdPage::DescribeCommand);
  return TRUE;
}

TKMenuListBox* TKMenuButtonGroup::ListBox() const { return static_cast<TKMenuListBox*>(m_pWnd); }

// ---- the page ----

TKToolBarCmdPage::TKToolBarCmdPage(UINT templateId, const QString& caption)
    : TKPropertyPage(templateId, caption.isEmpty() ? QStringLiteral("Commands") : caption, QSize(250, 150)) {
  AddControl(0, new QLabel(QStringLiteral("Categories:")), QRect(7, 7, 72, 9));
  m_categories = new QListWidget;
  AddControl(TKIDC_LIST, m_categories, QRect(7, 18, 72, 78));
  m_buttonsBox = new QGroupBox(QStringLiteral("Buttons"));
  AddControl(TKIDC_BUTTONS, m_buttonsBox, QRect(86, 7, 157, 89));
  auto* hint = new QLabel(
      QStringLiteral("Select a category, then click a button to see its description. Drag the button to any toolbar."));
  hint->setWordWrap(true);
  AddControl(0, hint, QRect(7, 100, 236, 17));
  AddControl(0, new QGroupBox(QStringLiteral("Description")), QRect(7, 119, 236, 25));
  m_description = new QLabel;
  AddControl(TKIDC_DESCRIPTION, m_description, QRect(14, 129, 222, 10));
  connect(m_categories, &QListWidget::currentRowChanged, this, [this](int) { OnCategoryChange(); });
}

TKToolBarCmdPage::~TKToolBarCmdPage() {
  if (m_pManager) {
    m_pManager->RemoveNotifyWindow(this);
    m_pManager->SetExclusionWindow(nullptr);
  }
  // The group windows are also children of the page. Deleting them here takes them off their
  // parent before QWidget deletes its children, so each is freed once.
  m_groups.clear();
}

void TKToolBarCmdPage::SetManager(TKToolBarManager* manager) {
  // Leaving the old manager first also keeps a second call with the same manager from listing the
  // page twice.
  if (m_pManager) m_pManager->RemoveNotifyWindow(this);
  m_pManager = manager;
  if (manager) manager->AddNotifyWindow(this);
}

void TKToolBarCmdPage::AddButtonGroup(const QString& name, int count, const UINT* ids) {
  m_groups.push_back(std::make_unique<TKPaletteButtonGroup>(name, count, ids));
}

void TKToolBarCmdPage::AddListButtonGroup(const QString& name, int count, const UINT* ids) {
  m_groups.push_back(std::make_unique<TKMenuButtonGroup>(name, count, ids));
}

// Collects the menu bar's commands at the time of the call. Without a manager, a menu bar or a
// fitting command, no category is added.
void TKToolBarCmdPage::AddMenuButtonGroup(const QString& name) {
  if (!m_pManager) return;
  TKMenuBar* menuBar = FrameMenuBar(m_pManager);
  if (!menuBar) return;
  // Only buttons that share a bit with the current menu's mask are taken: mask 0x2 takes a button
  // with 0x6 and leaves one with 0x4. A mask of 0 is widened to all bits.
  DWORD mask = menuBar->MaskBitOf(menuBar->GetCurrentMenuID());
  if (!mask) mask = 0xFFFFFFFF;
  std::vector<UINT> ids;
  for (int i = 0; i < menuBar->GetButtonCount(); ++i) {
    auto* button = dynamic_cast<TKTextButton*>(menuBar->GetButton(i));
    if (!button || !(button->m_dwMask & mask) || !IsMenuTextButton(m_pManager, button->m_nID)) continue;
    ids.push_back(button->m_nID);
  }
  if (ids.empty()) return;
  m_groups.push_back(std::make_unique<TKMenuButtonGroup>(name, std::move(ids)));
}

// Null for an index out of range, so m_nShown at -1 means no group to the callers.
TKButtonGroup* TKToolBarCmdPage::GetGroup(int index) const {
  return index >= 0 && index < int(m_groups.size()) ? m_groups[size_t(index)].get() : nullptr;
}

BOOL TKToolBarCmdPage::OnInitDialog() {
  TKPropertyPage::OnInitDialog();
  const TKDialogUnits u(font());
  // With cx 6 and cy 13 the inset is 9 pixels at the sides and 13 at the top and bottom.
  m_groupRect = m_buttonsBox->geometry().adjusted(u.X(6), u.Y(8), -u.X(6), -u.Y(8));
  // Where the group box's title takes more room than its place in the frame line, the groups
  // start below it.
  const int inside = m_buttonsBox->geometry().top() + m_buttonsBox->contentsRect().top() + u.Y(3);
  if (m_groupRect.top() < inside) m_groupRect.setTop(inside);
  for (size_t i = 0; i < m_groups.size(); ++i) {
    TKButtonGroup* group = m_groups[i].get();
    // IDs count down from the first, so each group's window has its own and OnSelectionNotify can
    // tell the palettes apart. A failure here makes the sheet's Create fail.
    if (!group->CreateWnd(this, m_pManager, TKID_FIRST_BUTTONGROUP - UINT(i))) return FALSE;
    group->GetWnd()->setGeometry(m_groupRect);
    group->LayoutIn(m_groupRect);
    group->GetWnd()->setVisible(i == 0);
    // The group box is a sibling covering the same area, so the group has to lie above it.
    group->GetWnd()->raise();
    m_categories->addItem(group->m_strName);
  }
  if (!m_groups.empty()) {
    m_nShown = 0;
    // Without the block, selecting the row would run OnCategoryChange and activate the group
    // before the page itself is active.
    const QSignalBlocker block(m_categories);
    m_categories->setCurrentRow(0);
  }
  return TRUE;
}

// Rows match group indexes because OnInitDialog adds both in the same order. The old group is
// deactivated before it is hidden, and the new one activated once it is visible.
void TKToolBarCmdPage::OnCategoryChange() {
  const int next = m_categories->currentRow();
  if (TKButtonGroup* shown = GetGroup(m_nShown)) shown->Activate(FALSE);
  m_nShown = GetGroup(next) ? next : -1;
  for (size_t i = 0; i < m_groups.size(); ++i)
    if (QWidget* w = m_groups[i]->GetWnd()) w->setVisible(int(i) == m_nShown);
  if (TKButtonGroup* shown = GetGroup(m_nShown)) shown->Activate(TRUE);
}

QString TKToolBarCmdPage::Description() const { return m_description->text(); }

// UINT(-1) stands for no command and clears the line. Only the prompt is shown: "Open a
// file\nOpen" gives "Open a file".
void TKToolBarCmdPage::DescribeCommand(UINT id) {
  QString text = id == UINT(-1) ? QString() : TKLoadStringResource(id);
  const int nl = text.indexOf('\n');
  if (nl >= 0) text.truncate(nl);
  m_description->setText(text);
}

bool TKToolBarCmdPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // The registered messages get their numbers at run time, so they are compared here and cannot be
  // switch cases. Bar notifications other than a selection change are consumed without effect.
  if (message == TKToolBarManager::BarNotifyMessage()) {
    if (lParam == TKBAR_SELCHANGE) OnSelectionNotify(UINT(wParam));
    result = 0;
    return true;
  }
  if (message == CCustomizeSheet::StyleChangingMessage()) {
    OnStyleChanging(wParam);
    result = 0;
    return true;
  }
  return TKPropertyPage::OnMessage(message, wParam, lParam, result);
}

// The message carries only a bar's ID, so the frame's bars are searched first and then the
// palettes. An unknown ID leaves the description as it is; a bar without a selection clears it.
void TKToolBarCmdPage::OnSelectionNotify(UINT barId) {
  TKCustomToolBar* bar = nullptr;
  if (m_pManager && m_pManager->GetFrame())
    bar = qobject_cast<TKCustomToolBar*>(m_pManager->GetFrame()->GetControlBar(barId));
  for (size_t i = 0; !bar && i < m_groups.size(); ++i)
    if (auto* palette = dynamic_cast<TKPaletteButtonGroup*>(m_groups[i].get()))
      if (palette->Palette() && palette->Palette()->GetDlgCtrlID() == barId) bar = palette->Palette();
  if (!bar) return;
  const int selected = bar->GetSelectedIndex();
  DescribeCommand(selected >= 0 ? bar->GetItemID(selected) : UINT(-1));
}

// Menu lists have no palette and are skipped.
void TKToolBarCmdPage::OnStyleChanging(WPARAM code) {
  for (const auto& group : m_groups) {
    auto* palette = dynamic_cast<TKPaletteButtonGroup*>(group.get());
    TKCustomizeToolBar* bar = palette ? palette->Palette() : nullptr;
    if (!bar) continue;
    if (code == 1 && m_pManager) m_pManager->SizeButtons(bar);
    if (code == 2) {
      const bool cool = m_pManager && m_pManager->IsCoolLook();
      // Only the cool look bits change: with cool look off, 0x310 becomes 0x010.
      bar->SetExtendedStyle(cool ? (bar->GetExtendedStyle() | kCoolLookBits) : (bar->GetExtendedStyle() & ~kCoolLookBits),
                            TRUE);
    }
    // Fits the rows again into the rectangle the palette already has, since button sizes may have
    // changed.
    bar->LayoutIn(bar->geometry());
  }
}

// Undoes what OnSetActive did. Callers must have checked m_pManager. The exclusion window is
// dropped on Cancel only; when the page is just left, it stays set.
void TKToolBarCmdPage::LeaveCustomize(BOOL clearExclusion) {
  m_pManager->SetBarsCustomizeMode(FALSE);
  m_pManager->LeaveCustomizeMode();
  if (GetSheet()) GetSheet()->setEnabled(true);
  if (clearExclusion) m_pManager->SetExclusionWindow(nullptr);
}

// Without a manager the page still shows its groups, but no customize mode is entered.
BOOL TKToolBarCmdPage::OnSetActive() {
  if (!m_pManager) return TKPropertyPage::OnSetActive();
  m_pManager->SetBarsCustomizeMode(TRUE);
  m_pManager->EnterCustomizeMode();
  m_pManager->SetExclusionWindow(GetSheet());
  // The category on show is the one activated (also after another tab was shown).
  m_nShown = GetGroup(m_categories->currentRow()) ? m_categories->currentRow() : -1;
  if (TKButtonGroup* shown = GetGroup(m_nShown)) shown->Activate(TRUE);
  return TKPropertyPage::OnSetActive();
}

// m_nShown is kept, so the group stays in place, inactive, until OnSetActive activates it again.
BOOL TKToolBarCmdPage::OnKillActive() {
  if (m_pManager) {
    LeaveCustomize(FALSE);
    if (TKButtonGroup* shown = GetGroup(m_nShown)) shown->Activate(FALSE);
  }
  return TKPropertyPage::OnKillActive();
}

// The sheet calls this on Cancel whichever tab is active and without OnKillActive before it, so
// LeaveCustomize may run here when customize mode is already off.
void TKToolBarCmdPage::OnReset() {
  if (m_pManager) {
    LeaveCustomize(TRUE);
    if (TKButtonGroup* shown = GetGroup(m_nShown)) shown->Activate(FALSE);
  }
  OnCancel();
}
