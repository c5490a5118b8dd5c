/*
 * Wraps the toolbars list page in a window of its own and runs it in place of a sheet, so the
 * page's calls have to come from here: SetManager when the dialog is built, OnInitDialog and
 * OnSetActive in Create, OnRename, LeaveCustomizeMode and OnOK in EndDialog. Close, Customize...,
 * Escape, the close box and the destructor end a running dialog through EndDialog. m_bRunning
 * guards both ends, and DoModal only adds a local event loop that EndDialog quits.
 */
#include "uikit/customize/TKToolBarsDialog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "uikit/customize/CCustomizeSheet.h"
#include "uikit/customize/TKToolBarListPage.h"
#include "uikit/frame/TKToolBarManager.h"
#include "uikit/toolbars/TKCmdUI.h"
#include "uikit/wnd/TKWnd.h"

TKToolBarsDialog::TKToolBarsDialog(TKToolBarManager* manager, QWidget* owner)
    : QDialog(nullptr), m_pManager(manager), m_owner(owner) {
  // Not a child of the frame: the frame's children are what customize mode disables.
  setWindowTitle(QStringLiteral("Toolbars"));
  setObjectName(QStringLiteral("ToolbarsDialog"));
  setWindowModality(Qt::NonModal);
  m_page = new TKToolBarListPage;
  m_page->SetManager(manager);
  m_page->setFixedSize(m_page->PageSize());
  auto makeButton = [this](const QString& text, UINT id) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QStringLiteral("ctl%1").arg(id));
    b->setAutoDefault(false);
    return b;
  };
  m_close = makeButton(QStringLiteral("&Close"), TKID_OK);
  m_close->setDefault(true);
  m_customize = makeButton(QStringLiteral("C&ustomize..."), TKIDC_CUSTOMIZE);
  m_help = makeButton(QStringLiteral("&Help"), TKID_HELP);
  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(6);
  buttons->addWidget(m_close);
  buttons->addWidget(m_customize);
  buttons->addStretch(1);
  buttons->addWidget(m_help);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(7, 7, 7, 7);
  layout->setSpacing(7);
  layout->addWidget(m_page);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(m_close, &QPushButton::clicked, this, [this] { EndDialog(TKID_OK); });
  connect(m_customize, &QPushButton::clicked, this, [this] { EndDialog(int(TKIDC_CUSTOMIZE)); });
  connect(m_help, &QPushButton::clicked, this, &TKToolBarsDialog::OnHelp);
  // New... ends the dialog when it made a toolbar.
  if (QWidget* newButton = m_page->GetControl(TKIDC_NEW)) {
    // The page's constructor connected New... to its own OnNew. Left in place, one click would ask
    // for a name twice.
    newButton->disconnect(m_page);
    connect(static_cast<QPushButton*>(newButton), &QPushButton::clicked, this, &TKToolBarsDialog::OnNew);
  }
}

TKToolBarsDialog::~TKToolBarsDialog() {
  // Gone while it runs: as Cancel, so the frame's bars leave customize mode.
  if (m_bRunning) EndDialog(TKID_CANCEL);
}

QPushButton* TKToolBarsDialog::GetButton(UINT id) const {
  return id == UINT(TKID_OK) ? m_close : id == TKIDC_CUSTOMIZE ? m_customize : id == TKID_HELP ? m_help : nullptr;
}

BOOL TKToolBarsDialog::Create() {
  if (m_bRunning) return FALSE;
  if (!m_page->IsInitialized()) m_page->OnInitDialog();
  m_nResult = -1;
  m_bRunning = TRUE;
  m_help->setEnabled(TKIsCommandEnabled(m_owner, TKID_HELP, TRUE));
  // The frame waits for the dialog; customize mode lets its bars take part.
  if (m_owner) m_owner->setEnabled(false);
  // A dialog that was placed before keeps its position. Otherwise a frame at (100, 100) puts it at
  // (140, 160).
  if (m_owner && !testAttribute(Qt::WA_Moved)) {
    const QRect frame = m_owner->frameGeometry();
    move(frame.left() + 40, frame.top() + 60);
  }
  show();
  // The dialog's native window handle may not exist until it is shown, so the link to the owner's
  // window comes after show.
  if (m_owner && m_owner->windowHandle() && windowHandle()) windowHandle()->setTransientParent(m_owner->windowHandle());
  m_page->OnSetActive();
  return TRUE;
}

int TKToolBarsDialog::DoModal() {
  if (!Create()) return -1;
  QEventLoop loop;
  m_loop = &loop;
  // The dialog may be deleted while the loop runs; its destructor then quits the loop through
  // EndDialog, and no member may be touched afterwards.
  QPointer<TKToolBarsDialog> self(this);
  loop.exec();
  if (!self) return TKID_CANCEL;
  m_loop = nullptr;
  return m_nResult;
}

void TKToolBarsDialog::EndDialog(int code) {
  if (!m_bRunning) return;
  // A name being typed counts.
  m_page->OnRename();
  // Cleared before the steps below, so that a call that comes in during them returns at once and
  // the end runs once.
  m_bRunning = FALSE;
  m_nResult = code;
  // Customize mode ends, the list stops listening and drops are no longer kept off the dialog.
  m_page->LeaveCustomizeMode();
  if (m_pManager) m_pManager->RemoveNotifyWindow(m_page);
  if (code != TKID_CANCEL) m_page->OnOK();
  if (m_owner) m_owner->setEnabled(true);
  hide();
  if (m_owner) m_owner->activateWindow();
  // Null when the dialog was started with Create alone.
  if (m_loop) m_loop->quit();
}

void TKToolBarsDialog::reject() {
  if (m_bRunning)
    EndDialog(TKID_CANCEL);
  else
    QDialog::reject();
}

void TKToolBarsDialog::closeEvent(QCloseEvent* e) {
  if (m_bRunning) {
    // EndDialog hides the window itself, so the close event goes no further.
    e->ignore();
    EndDialog(TKID_CANCEL);
    return;
  }
  QDialog::closeEvent(e);
}

void TKToolBarsDialog::OnNew() {
  // With the name dialog cancelled no bar was made, and this dialog stays up.
  if (m_page->OnNew()) EndDialog(int(TKIDC_CUSTOMIZE));
}

void TKToolBarsDialog::OnHelp() {
  if (m_owner) TKWnd::SendMessage(m_owner, WM_COMMAND, MAKEWPARAM(WORD(TKID_HELP), 0), 0);
}
