/*
 * Shows the manager's toolbars as checkable lines and turns what the user does there into calls on
 * the manager, its frame and the bar. Changes to bars come back as notifications: OnMessage passes
 * them to OnBarNotify, which adds, removes or checks lines, so OnNew and OnResetOrDelete don't
 * touch the list themselves. m_bFilling marks the page's own writes to the list, which must not
 * count as the user's. SetManager has to come before OnInitDialog, which reads the settings, fills
 * the list and starts listening.
 */
#include "uikit/customize/TKToolBarListPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

#include "uikit/customize/CCustomizeSheet.h"
#include "uikit/customize/TKToolBarNameDialog.h"
#include "uikit/frame/TKMenuBar.h"
#include "uikit/frame/TKToolBarManager.h"

TK_IMPLEMENT_DYNAMIC(TKToolBarListPage, TKPropertyPage)

namespace {
constexpr DWORD kCoolLookBits = 0x300;
const QString kReset = QStringLiteral("&Reset");
const QString kDelete = QStringLiteral("&Delete");
}  // namespace

TKToolBarListPage::TKToolBarListPage() : TKPropertyPage(TKIDD_TOOLBAR_LISTPAGE, QStringLiteral("Toolbars"), QSize(250, 150)) {
  AddControl(0, new QLabel(QStringLiteral("Toolbars:")), QRect(7, 7, 160, 9));
  m_list = new QListWidget;
  AddControl(TKIDC_LIST, m_list, QRect(7, 18, 160, 98));
  m_new = new QPushButton(QStringLiteral("&New..."));
  AddControl(TKIDC_NEW, m_new, QRect(176, 18, 67, 14));
  m_reset = new QPushButton(kReset);
  AddControl(TKIDC_RESET, m_reset, QRect(176, 36, 67, 14));
  m_tips = new QCheckBox(QStringLiteral("&Show Tooltips"));
  AddControl(TKIDC_TOOLTIPS, m_tips, QRect(176, 62, 70, 10));
  m_cool = new QCheckBox(QStringLiteral("C&ool Look"));
  AddControl(TKIDC_COOLLOOK, m_cool, QRect(176, 76, 70, 10));
  m_large = new QCheckBox(QStringLiteral("&Large Buttons"));
  AddControl(TKIDC_LARGEBUTTONS, m_large, QRect(176, 90, 70, 10));
  m_nameLabel = new QLabel(QStringLiteral("Toolbar name:"));
  AddControl(TKIDC_NAME_LABEL, m_nameLabel, QRect(7, 125, 52, 9));
  m_title = new QLineEdit;
  AddControl(TKIDC_TITLE, m_title, QRect(62, 123, 105, 13));
  m_nameLabel->setBuddy(m_title);
  m_nameLabel->setEnabled(false);
  m_title->setEnabled(false);

  connect(m_list, &QListWidget::currentRowChanged, this, [this](int) { OnSelChange(); });
  connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (!m_bFilling) OnCheckChange(m_list->row(item));
  });
  connect(m_title, &QLineEdit::editingFinished, this, &TKToolBarListPage::OnRename);
  connect(m_new, &QPushButton::clicked, this, &TKToolBarListPage::OnNew);
  connect(m_reset, &QPushButton::clicked, this, &TKToolBarListPage::OnResetOrDelete);
  connect(m_tips, &QCheckBox::toggled, this, &TKToolBarListPage::OnToolTips);
  connect(m_cool, &QCheckBox::toggled, this, &TKToolBarListPage::OnCoolLook);
  connect(m_large, &QCheckBox::toggled, this, &TKToolBarListPage::OnLargeButtons);
}

// The manager is held by a plain pointer and has to outlive the page; unregistering here keeps it
// from notifying a destroyed window.
TKToolBarListPage::~TKToolBarListPage() {
  if (m_pManager) {
    m_pManager->RemoveNotifyWindow(this);
    m_pManager->SetExclusionWindow(nullptr);
  }
}

void TKToolBarListPage::SetManager(TKToolBarManager* manager) {
  m_pManager = manager;
  if (!manager) return;
  m_bToolTips = m_bOpenToolTips = manager->IsToolTips();
  m_bCoolLook = m_bOpenCoolLook = manager->IsCoolLook();
  m_bLargeButtons = m_bOpenLargeButtons = manager->IsLargeButtons();
}

BOOL TKToolBarListPage::OnInitDialog() {
  TKPropertyPage::OnInitDialog();
  {
    // Without the blockers setChecked would emit toggled, and merely opening the page would run
    // the handlers that switch the manager and tell the other pages.
    const QSignalBlocker a(m_tips), b(m_cool), c(m_large);
    m_tips->setChecked(m_bToolTips);
    m_cool->setChecked(m_bCoolLook);
    m_large->setChecked(m_bLargeButtons);
  }
  m_list->clear();
  if (m_pManager)
    for (TKCustomToolBar* bar : m_pManager->ToolBars())
      InsertLine(m_list->count(), bar->GetWindowText(), bar->GetDlgCtrlID(), bar->IsVisible());
  if (m_list->count()) m_list->setCurrentRow(0);
  UpdateNameControls();
  if (m_pManager) m_pManager->AddNotifyWindow(this);
  return TRUE;
}

// ---- lines ----

void TKToolBarListPage::InsertLine(int row, const QString& title, UINT barId, bool checked) {
  m_bFilling = true;
  auto* item = new QListWidgetItem(title);
  // The bar's ID identifies the line, since rows shift when bars come and go and titles can be
  // renamed.
  item->setData(Qt::UserRole, QVariant::fromValue<uint>(barId));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  m_list->insertItem(row, item);
  m_bFilling = false;
}

UINT TKToolBarListPage::BarIdAt(int row) const {
  const QListWidgetItem* item = m_list->item(row);
  return item ? item->data(Qt::UserRole).toUInt() : 0;
}

int TKToolBarListPage::RowOf(UINT barId) const {
  for (int i = 0; i < m_list->count(); ++i)
    if (BarIdAt(i) == barId) return i;
  return -1;
}

void TKToolBarListPage::SetRowCheck(int row, bool checked) {
  QListWidgetItem* item = m_list->item(row);
  if (!item) return;
  m_bFilling = true;
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  m_bFilling = false;
}

TKCustomToolBar* TKToolBarListPage::BarOf(UINT id) const { return m_pManager ? m_pManager->FindToolBar(id) : nullptr; }

// The bar is looked up by ID at each call and no bar pointer is kept, so a bar the manager no
// longer finds gives null.
TKCustomToolBar* TKToolBarListPage::SelectedBar() const {
  const int row = m_list->currentRow();
  return row >= 0 ? BarOf(BarIdAt(row)) : nullptr;
}

// Only a user toolbar gets an enabled name field and a Delete button; for other bars the field is
// greyed and the button says Reset. OnResetOrDelete makes the same ID test, so the two have to
// stay in step.
void TKToolBarListPage::UpdateNameControls() {
  m_title->clear();
  m_reset->setText(kReset);
  bool user = false;
  if (TKCustomToolBar* bar = SelectedBar()) {
    m_title->setText(bar->GetWindowText());
    user = TKIsUserToolBarID(bar->GetDlgCtrlID());
    if (user) m_reset->setText(kDelete);
  }
  m_title->setEnabled(user);
  m_nameLabel->setEnabled(user);
  // Text put in by code is not an edit; OnRename skips the field until the user types.
  m_title->setModified(false);
}

void TKToolBarListPage::OnSelChange() { UpdateNameControls(); }

bool TKToolBarListPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == TKToolBarManager::BarNotifyMessage()) {
    OnBarNotify(UINT(wParam), int(lParam));
    result = 0;
    return true;
  }
  return TKPropertyPage::OnMessage(message, wParam, lParam, result);
}

void TKToolBarListPage::OnBarNotify(UINT barId, int code) {
  const int row = RowOf(barId);
  switch (code) {
    case TKBAR_SHOWN:
    case TKBAR_HIDDEN:
      if (row >= 0) SetRowCheck(row, code == TKBAR_SHOWN);
      break;
    case TKBAR_CREATED: {
      TKCustomToolBar* bar = BarOf(barId);
      if (!bar || row >= 0) break;
      // The line goes before the first one with a larger ID, which keeps ascending lines
      // ascending: with IDs 10, 20 and 30 listed, 25 stops at the third line and is inserted at
      // row 2. With none larger it goes to the end.
      int at = 0;
      while (at < m_list->count() && BarIdAt(at) <= barId) ++at;
      InsertLine(at, bar->GetWindowText(), barId, true);
      break;
    }
    case TKBAR_DESTROYED: {
      if (row < 0) break;
      const bool selected = m_list->currentRow() == row;
      m_bFilling = true;
      delete m_list->takeItem(row);
      m_bFilling = false;
      if (selected) {
        // The selection goes to the line that moved up into the gap, or to the one above when the
        // last line went: of 4 lines, removing row 1 selects the new row 1, removing row 3 selects
        // row 2. Removing the only line gives -1, no selection. The name controls are refreshed
        // directly because the row number may be unchanged though another bar now has it.
        m_list->setCurrentRow(row < m_list->count() ? row : row - 1);
        UpdateNameControls();
      }
      break;
    }
    default:
      break;
  }
}

// ---- the controls ----

void TKToolBarListPage::OnRename() {
  // editingFinished comes for Return and again when the focus leaves, and OnKillActive and the
  // stand-alone dialog call this too. The modified flag, cleared below, lets each edit through
  // once.
  if (!m_title->isEnabled() || !m_title->isModified()) return;
  QString title = m_title->text();
  if (title.size() > kMaxTitle) {
    title.truncate(kMaxTitle);
    m_title->setText(title);
  }
  m_title->setModified(false);
  TKCustomToolBar* bar = SelectedBar();
  if (!bar) return;
  bar->SetWindowText(title);
  if (bar->IsFloating() && bar->m_pDockBar)
    if (auto* mini = qobject_cast<TKWnd*>(bar->m_pDockBar->parentWidget())) {
      bar->m_pDockBar->SetWindowText(title);
      mini->SetWindowText(title);
      mini->update();
    }
  if (QListWidgetItem* item = m_list->currentItem()) {
    // Without the flag the new text would reach OnCheckChange as a changed check and show or hide
    // the bar again.
    m_bFilling = true;
    item->setText(title);
    m_bFilling = false;
  }
}

void TKToolBarListPage::OnCheckChange(int row) {
  QListWidgetItem* item = m_list->item(row);
  if (!item) return;
  const UINT id = BarIdAt(row);
  TKCustomToolBar* bar = BarOf(id);
  TKFrameBase* frame = m_pManager ? m_pManager->GetFrame() : nullptr;
  if (id == TKID_MENUBAR) {
    // The menu bar stays shown (and one that a damaged layout left hidden comes back).
    SetRowCheck(row, true);
    if (bar && frame && !bar->IsVisible()) frame->ShowControlBar(bar, true, false);
    return;
  }
  if (!bar || !frame) return;
  frame->ShowControlBar(bar, item->checkState() == Qt::Checked, false);
  frame->RecalcLayout();
}

BOOL TKToolBarListPage::OnNew() {
  if (!m_pManager) return FALSE;
  TKFrameBase* frame = m_pManager->GetFrame();
  QString name;
  {
    // The frame waits while the name is asked.
    m_pManager->LeaveCustomizeMode();
    TKToolBarNameDialog dialog(this);
    const int code = dialog.DoModal();
    name = dialog.m_strName;
    // Customize mode is entered again before the result is looked at, so that Cancel restores it
    // too.
    m_pManager->EnterCustomizeMode();
    if (code != TKID_OK) return FALSE;
  }
  TKCustomToolBar* bar = m_pManager->NewUserToolBar(name);
  if (!bar || !frame) return FALSE;
  QPoint at;
  if (TKDockBarBase* top = frame->GetDockBar(AFX_IDW_DOCKBAR_TOP)) {
    // QRect's bottom is inclusive, hence the + 1. A dock bar at left 100, top 50 and 30 high has
    // bottom 79, so the toolbar floats at (105, 85), just below the dock bar's lower left corner.
    const QRect r = top->GetWindowRect();
    at = QPoint(r.left(), r.bottom() + 1) + QPoint(5, 5);
  } else {
    at = frame->ClientToScreen(frame->GetClientRect().bottomRight() + QPoint(1, 1)) + QPoint(5, 5);
  }
  frame->FloatControlBar(bar, at, CBRS_ALIGN_TOP);
  return TRUE;
}

void TKToolBarListPage::OnResetOrDelete() {
  TKCustomToolBar* bar = SelectedBar();
  if (!bar || !m_pManager) return;
  TKFrameBase* frame = m_pManager->GetFrame();
  const UINT id = bar->GetDlgCtrlID();
  if (id == TKID_MENUBAR) {
    if (auto* menuBar = qobject_cast<TKMenuBar*>(bar)) menuBar->ResetMenuBar(FALSE);
    if (frame && !bar->IsVisible()) frame->ShowControlBar(bar, true, false);
    return;
  }
  if (TKIsUserToolBarID(id)) {
    // Its line goes when the bar tells it is destroyed.
    if (TKDockBarBase* dock = bar->m_pDockBar) {
      // The bar is taken out of its dock bar first, so that it is no longer docked when its window
      // is destroyed.
      dock->RemoveControlBar(bar, -1, false);
      bar->m_pDockBar = nullptr;
    }
    bar->DestroyWindow();
    if (frame) frame->DelayRecalcLayout();
    return;
  }
  int count = 0;
  const UINT* buttons = nullptr;
  if (!m_pManager->GetDefaultButtons(id, &count, &buttons)) return;
  bar->SetButtons(buttons, count);
  if (frame) frame->RecalcLayout();
  bar->update();
}

// Does nothing in the stand-alone dialog, where there is no sheet. The callers switch the manager
// first, so the other pages find the new look in place when the message arrives; code 1 stands for
// large buttons, 2 for cool look.
void TKToolBarListPage::TellSiblings(WPARAM code) {
  CCustomizeSheet* sheet = GetSheet();
  if (!sheet) return;
  for (int i = 0; i < sheet->GetPageCount(); ++i)
    if (TKPropertyPage* page = sheet->GetPage(i); page && page != this)
      page->SendMessage(CCustomizeSheet::StyleChangingMessage(), code, 0);
}

void TKToolBarListPage::OnToolTips(bool on) {
  m_bToolTips = on;
  if (m_pManager) m_pManager->EnableToolTips(on);
}

void TKToolBarListPage::OnCoolLook(bool on) {
  m_bCoolLook = on;
  if (!m_pManager) return;
  m_pManager->EnableCoolLook(on, kCoolLookBits);
  TellSiblings(2);
}

void TKToolBarListPage::OnLargeButtons(bool on) {
  m_bLargeButtons = on;
  if (!m_pManager) return;
  m_pManager->EnableLargeButtons(on);
  TellSiblings(1);
}

// ---- customize mode and the end of the sheet ----

void TKToolBarListPage::EnterCustomize() {
  m_pManager->SetBarsCustomizeMode(TRUE);
  m_pManager->EnterCustomizeMode();
  m_pManager->SetExclusionWindow(window() != this ? window() : nullptr);
}

void TKToolBarListPage::LeaveCustomize(BOOL clearExclusion) {
  m_pManager->SetBarsCustomizeMode(FALSE);
  m_pManager->LeaveCustomizeMode();
  if (window() != this) window()->setEnabled(true);
  // OnKillActive passes FALSE since the dialog may stay up and drops must still be kept off it;
  // the ends of the dialog pass TRUE.
  if (clearExclusion) m_pManager->SetExclusionWindow(nullptr);
}

BOOL TKToolBarListPage::OnSetActive() {
  if (m_pManager) EnterCustomize();
  return TKPropertyPage::OnSetActive();
}

BOOL TKToolBarListPage::OnKillActive() {
  OnRename();
  if (m_pManager) LeaveCustomize(FALSE);
  return TKPropertyPage::OnKillActive();
}

void TKToolBarListPage::OnReset() {
  if (m_pManager) LeaveCustomize(TRUE);
  OnCancel();
}

void TKToolBarListPage::OnOK() {
  if (!m_pManager) return;
  m_pManager->EnableToolTips(m_bToolTips);
  m_pManager->EnableCoolLook(m_bCoolLook, kCoolLookBits);
  m_pManager->EnableLargeButtons(m_bLargeButtons);
}

// Only the three settings go back: bars renamed, made, deleted, shown or hidden meanwhile stay
// that way. If large buttons were off at binding and ticked since, m_bLargeButtons turns from TRUE
// to FALSE and the manager is switched back.
void TKToolBarListPage::OnCancel() {
  if (!m_pManager) return;
  m_bToolTips = m_bOpenToolTips;
  m_bCoolLook = m_bOpenCoolLook;
  m_bLargeButtons = m_bOpenLargeButtons;
  m_pManager->EnableToolTips(m_bToolTips);
  m_pManager->EnableCoolLook(m_bCoolLook, kCoolLookBits);
  m_pManager->EnableLargeButtons(m_bLargeButtons);
}
