/*
 * Runs the sheet from Create to Finish, with m_bRunning telling whether it is up. Create sets up
 * the pages and disables the owner; accept and reject both end in Finish, which enables the owner
 * again and releases a DoModal that waits. Tab changes go through OnTabChanged, which tells the
 * old page it is left before the new one is made active. Pages must be added before Create, since
 * it is what sets them up. They are held as guarded pointers, and a deleted page leaves a null
 * slot that the calls to pages skip.
 */
#include "uikit/customize/CCustomizeSheet.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "uikit/customize/TKPropertyPage.h"

CCustomizeSheet::CCustomizeSheet(QWidget* owner) : QDialog(nullptr), m_owner(owner) {
  // Not a child of the frame: the frame's children are what customize mode disables.
  setWindowTitle(QStringLiteral("Customize"));
  setWindowModality(Qt::NonModal);
  m_tabs = new QTabWidget(this);
  m_tabs->setUsesScrollButtons(false);
  m_ok = new QPushButton(QStringLiteral("OK"), this);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_ok->setDefault(true);
  m_ok->setAutoDefault(true);
  m_cancel->setAutoDefault(false);
  m_ok->setObjectName(QStringLiteral("ctl1"));
  m_cancel->setObjectName(QStringLiteral("ctl2"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_ok);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(7, 7, 7, 7);
  layout->setSpacing(7);
  layout->addWidget(m_tabs);
  layout->addLayout(buttons);
  // The dialog takes its size from the fixed page sizes that AddPage sets, and the user cannot
  // resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(m_ok, &QPushButton::clicked, this, &CCustomizeSheet::accept);
  connect(m_cancel, &QPushButton::clicked, this, &CCustomizeSheet::reject);
  connect(m_tabs, &QTabWidget::currentChanged, this, &CCustomizeSheet::OnTabChanged);
}

// The child pages still exist here, as QWidget deletes them later, so reject can still call their
// OnReset.
CCustomizeSheet::~CCustomizeSheet() {
  // Gone while it runs: as Cancel, so the frame's bars leave customize mode.
  if (m_bRunning) CCustomizeSheet::reject();
}

UINT CCustomizeSheet::StyleChangingMessage() {
  static const UINT message = TKRegisterWindowMessage("WM_TOOLBARSTYLECHANGING");
  return message;
}

void CCustomizeSheet::AddPage(TKPropertyPage* page) {
  if (!page) return;
  page->SetSheet(this);
  m_pages.push_back(page);
  page->setFixedSize(page->PageSize());
  // The first tab added becomes current and emits currentChanged; the flag makes OnTabChanged
  // ignore it.
  m_bSwitching = TRUE;
  m_tabs->addTab(page, page->GetCaption());
  m_bSwitching = FALSE;
}

// Null for an index out of range, so GetActivePage gives null while m_nActive is -1.
TKPropertyPage* CCustomizeSheet::GetPage(int index) const {
  return index >= 0 && index < int(m_pages.size()) ? m_pages[size_t(index)].data() : nullptr;
}

QPushButton* CCustomizeSheet::GetButton(int id) const {
  return id == TKID_OK ? m_ok : id == TKID_CANCEL ? m_cancel : nullptr;
}

// Goes through indexOf because tab positions shift when a page is deleted and m_pages indexes do
// not. Before Create the tab changes but m_nActive stays -1, so the answer is FALSE.
BOOL CCustomizeSheet::SetActivePage(int index) {
  if (!GetPage(index)) return FALSE;
  m_tabs->setCurrentIndex(m_tabs->indexOf(GetPage(index)));
  return m_nActive == index;
}

BOOL CCustomizeSheet::Create() {
  if (m_bRunning) return FALSE;
  // Set-up comes before the owner is disabled, so a failure leaves the frame usable. Pages already
  // set up are skipped when the sheet runs again.
  for (const QPointer<TKPropertyPage>& page : m_pages)
    if (page && !page->IsInitialized() && !page->OnInitDialog()) return FALSE;
  m_nResult = -1;
  m_bRunning = TRUE;
  // The frame waits for the sheet; the active page lets its bars take part.
  if (m_owner) m_owner->setEnabled(false);
  // A sheet that already has a position keeps it. Otherwise a frame at (100, 50) puts it at (140,
  // 110).
  if (m_owner && !testAttribute(Qt::WA_Moved)) {
    const QRect frame = m_owner->frameGeometry();
    move(frame.left() + 40, frame.top() + 60);
  }
  show();
  if (m_owner && m_owner->windowHandle() && windowHandle()) windowHandle()->setTransientParent(m_owner->windowHandle());
  // Showing the sheet changes no tab, so the current one is activated by hand; -1 keeps it from
  // being taken for the page already active.
  m_nActive = -1;
  OnTabChanged(m_tabs->currentIndex());
  return TRUE;
}

int CCustomizeSheet::DoModal() {
  if (!Create()) return -1;
  QEventLoop loop;
  m_loop = &loop;
  // The sheet may be deleted while the loop runs; no member may be touched then.
  QPointer<CCustomizeSheet> self(this);
  loop.exec();
  if (!self) return TKID_CANCEL;
  m_loop = nullptr;
  return m_nResult;
}

void CCustomizeSheet::OnTabChanged(int index) {
  if (m_bSwitching || !m_bRunning) return;
  auto* page = qobject_cast<TKPropertyPage*>(m_tabs->widget(index));
  int next = -1;
  for (size_t i = 0; i < m_pages.size(); ++i)
    if (m_pages[i] == page) next = int(i);
  if (next == m_nActive) return;
  // The answer is not used, because the tab has already changed; only accept lets a page refuse.
  if (TKPropertyPage* old = GetActivePage()) old->OnKillActive();
  m_nActive = next;
  if (page) page->OnSetActive();
}

void CCustomizeSheet::accept() {
  if (!m_bRunning) {
    QDialog::accept();
    return;
  }
  // A page that answers FALSE keeps the sheet open and stays active.
  if (TKPropertyPage* active = GetActivePage())
    if (!active->OnKillActive()) return;
  m_nActive = -1;
  for (const QPointer<TKPropertyPage>& page : m_pages)
    if (page) page->OnOK();
  Finish(TKID_OK);
}

// Pages get OnReset without OnKillActive, so a page must undo its active state there too.
void CCustomizeSheet::reject() {
  if (m_bRunning) {
    for (const QPointer<TKPropertyPage>& page : m_pages)
      if (page) page->OnReset();
    m_nActive = -1;
    Finish(TKID_CANCEL);
    return;
  }
  QDialog::reject();
}

void CCustomizeSheet::closeEvent(QCloseEvent* e) {
  if (m_bRunning) {
    // The event is ignored because Finish does the hiding, as for the Cancel button.
    e->ignore();
    reject();
    return;
  }
  QDialog::closeEvent(e);
}

// The result is stored before the loop quits, since DoModal reads it afterwards. The owner is
// enabled before the sheet hides, so that it can take the activation.
void CCustomizeSheet::Finish(int code) {
  m_bRunning = FALSE;
  m_nResult = code;
  if (m_owner) m_owner->setEnabled(true);
  hide();
  if (m_owner) m_owner->activateWindow();
  if (m_loop) m_loop->quit();
}
