#include "console/flex/CNSFlexPropertySheet.h"

#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QTabBar>
#include <QTabWidget>

#include "console/flex/CNSFlexPropertyPage.h"

namespace {
constexpr int kMargin = 7;
constexpr int kButtonW = 75;
constexpr int kButtonH = 23;
constexpr int kButtonGap = 6;
}  // namespace

CNSFlexPropertySheet::CNSFlexPropertySheet(const QString& caption, QWidget* parent, int selectPage, int applyContext,
                                           int flags)
    : QDialog(parent, (flags & kModeless) ? Qt::Widget : Qt::Dialog),
      m_layout(this),
      m_selectPage(selectPage),
      m_applyContext(applyContext),
      m_flags(flags) {
  setObjectName(QStringLiteral("CNSFlexPropertySheet"));
  setWindowTitle(caption);
  setSizeGripEnabled(!(flags & kModeless));
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName(QString::number(AFX_IDC_TAB_CONTROL));
  connect(m_tabs, &QTabWidget::currentChanged, this, [this] { ResizePage(); });
  if (!(flags & kModeless)) {
    auto make = [this](int id, const QString& text) {
      auto* b = new QPushButton(text, this);
      b->setObjectName(QString::number(id));
      b->setAutoDefault(false);
      return b;
    };
    m_ok = make(IDOK, tr("OK"));
    m_ok->setDefault(true);
    m_cancel = make(IDCANCEL, tr("Cancel"));
    if (!(flags & kNoApply)) {
      m_apply = make(ID_APPLY_NOW, tr("&Apply"));
      m_apply->setEnabled(false);
    }
    if (flags & kHasHelp) m_help = make(IDHELP, tr("Help"));
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    if (m_apply) connect(m_apply, &QPushButton::clicked, this, [this] { OnApplyNow(); });
  }
}

CNSFlexPropertySheet::~CNSFlexPropertySheet() = default;

void CNSFlexPropertySheet::AddPage(CNSFlexPropertyPage* page) {
  m_pages.push_back(page);
  m_tabs->addTab(page, page->Caption());
  connect(page, &CNSFlexPropertyPage::modifiedChanged, this, [this] { UpdateApplyButton(); });
}

CNSFlexPropertyPage* CNSFlexPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

int CNSFlexPropertySheet::GetActiveIndex() const { return m_tabs->currentIndex(); }

CNSFlexPropertyPage* CNSFlexPropertySheet::GetActivePage() const { return GetPage(GetActiveIndex()); }

bool CNSFlexPropertySheet::SetActivePage(int index) {
  if (!GetPage(index)) return false;
  m_tabs->setCurrentIndex(index);
  return true;
}

QPushButton* CNSFlexPropertySheet::Button(int id) const {
  switch (id) {
    case IDOK: return m_ok;
    case IDCANCEL: return m_cancel;
    case ID_APPLY_NOW: return m_apply;
    case IDHELP: return m_help;
    default: return nullptr;
  }
}

void CNSFlexPropertySheet::OnInitDialog() {
  if (IsInitialised()) return;
  if (GetPage(m_selectPage)) m_tabs->setCurrentIndex(m_selectPage);
  // The tab control is as large as the largest page needs; the buttons sit below it on the right.
  const QSize tabs = m_tabs->sizeHint();
  const bool modeless = m_flags & kModeless;
  const int origin = modeless ? 0 : kMargin;
  m_tabs->setGeometry(origin, origin, tabs.width(), tabs.height());
  int width = origin * 2 + tabs.width();
  int height = origin * 2 + tabs.height();
  if (!modeless) {
    std::vector<QPushButton*> buttons;
    for (QPushButton* b : {m_ok, m_cancel, m_apply, m_help})
      if (b) buttons.push_back(b);
    const int y = origin + tabs.height() + kMargin;
    int x = width - kMargin - kButtonW;
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
      (*it)->setGeometry(x, y, kButtonW, kButtonH);
      x -= kButtonW + kButtonGap;
    }
    height = y + kButtonH + kMargin;
  }
  resize(width, height);
  m_minSize = QSize(width, height);
  setMinimumSize(m_minSize);
  m_layout.SetBaseSize(width, height);
  if (m_ok) m_layout.Add(IDOK, flexHorzMove, flexVertMove);
  if (m_cancel) m_layout.Add(IDCANCEL, flexHorzMove, flexVertMove);
  if (m_apply) m_layout.Add(ID_APPLY_NOW, flexHorzMove, flexVertMove);
  if (m_help) m_layout.Add(IDHELP, flexHorzMove, flexVertMove);
  m_layout.Add(AFX_IDC_TAB_CONTROL, flexHorzStretch, flexVertStretch);
  m_layout.Initialise();
}

bool CNSFlexPropertySheet::ResizePage() {
  if (!IsInitialised()) return false;
  // The tab control keeps its current page in its display area itself; a layout pass is enough.
  if (QWidget* page = m_tabs->currentWidget()) page->updateGeometry();
  return true;
}

bool CNSFlexPropertySheet::ValidateSheet(int) { return true; }

bool CNSFlexPropertySheet::WritePages() {
  CNSFlexPropertyPage* active = GetActivePage();
  if (active && !active->UpdateData(true)) return false;
  if (!ValidateSheet(m_applyContext)) return false;
  // Pages never shown hold nothing the user changed; they are not written.
  for (CNSFlexPropertyPage* page : m_pages)
    if (page->WasShown() && !page->OnApply()) return false;
  return true;
}

bool CNSFlexPropertySheet::OnOK() {
  if (!WritePages()) return false;
  done(IDOK);
  return true;
}

bool CNSFlexPropertySheet::OnApplyNow() {
  if (!WritePages()) return false;
  for (CNSFlexPropertyPage* page : m_pages) page->SetModified(false);
  UpdateApplyButton();
  return true;
}

void CNSFlexPropertySheet::OnCancel() {
  for (CNSFlexPropertyPage* page : m_pages)
    if (page->WasShown()) page->OnCancel();
  done(IDCANCEL);
}

void CNSFlexPropertySheet::accept() { OnOK(); }

void CNSFlexPropertySheet::reject() { OnCancel(); }

void CNSFlexPropertySheet::UpdateApplyButton() {
  if (!m_apply) return;
  bool any = false;
  for (CNSFlexPropertyPage* page : m_pages) any = any || page->IsModified();
  m_apply->setEnabled(any);
}

void CNSFlexPropertySheet::showEvent(QShowEvent* e) {
  OnInitDialog();
  QDialog::showEvent(e);
}

void CNSFlexPropertySheet::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  if (!IsInitialised()) return;
  m_layout.Apply(e->size().width(), e->size().height());
  ResizePage();
}

void CNSFlexPropertySheet::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.fillRect(e->rect(), palette().color(QPalette::Button));
}
