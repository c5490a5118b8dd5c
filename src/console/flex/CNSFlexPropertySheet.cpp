#include "console/flex/CNSFlexPropertySheet.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

#include "console/flex/CNSFlexPropertyPage.h"

namespace {

// The application's style with less room beside a tab's title.
class NarrowTabsStyle : public QProxyStyle {
 public:
  explicit NarrowTabsStyle(int space) : m_space(space) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    return metric == PM_TabBarTabHSpace ? m_space : QProxyStyle::pixelMetric(metric, option, widget);
  }

 private:
  int m_space;
};

constexpr int kMargin = 7;
constexpr int kButtonW = 75;
constexpr int kButtonH = 23;
constexpr int kButtonGap = 6;
// What a window manager's title bar takes above a dialog, about.
constexpr int kTitleRoom = 30;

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
  // The tab control is as large as the largest page needs, and as wide as its row of tabs where
  // the screen has room for that; the buttons sit below it on the right.
  for (CNSFlexPropertyPage* page : m_pages) page->GrowToLayout();
  QSize tabs = m_tabs->sizeHint();
  const bool modeless = m_flags & kModeless;
  const int origin = modeless ? 0 : kMargin;
  if (!modeless) {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().width() - 2 * origin - 16 : tabs.width();
    // Where the row is wider than the screen (a large font or scale), the tabs' padding narrows
    // so that every tab shows whole without scroll buttons.
    QTabBar* bar = m_tabs->tabBar();
    const int over = bar->sizeHint().width() + 4 - room;
    if (over > 0 && bar->count() > 0) {
      const int space = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
      auto* narrow = new NarrowTabsStyle(std::max(0, space - (over + bar->count() - 1) / bar->count()));
      narrow->setParent(bar);
      bar->setStyle(narrow);
      tabs = m_tabs->sizeHint();
    }
    const int row = bar->sizeHint().width() + 4;
    tabs.setWidth(std::max(tabs.width(), std::min(row, room)));
    // Taller than the screen (a large font or scale): the pages laid out with wrapped texts take
    // the screen's width, so that their texts take fewer lines.
    const int spare = screen ? screen->availableGeometry().height() - 2 * origin - 2 * kMargin - kButtonH - kTitleRoom
                             : tabs.height();
    if (tabs.height() > spare && tabs.width() < room) {
      int widest = 0;
      for (CNSFlexPropertyPage* page : m_pages) widest = std::max(widest, page->sizeHint().width());
      const int pageWidth = widest + room - tabs.width();
      for (CNSFlexPropertyPage* page : m_pages) page->GrowToLayout(pageWidth);
      tabs = m_tabs->sizeHint();
      tabs.setWidth(std::max(tabs.width(), std::min(row, room)));
    }
  }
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

void CNSFlexPropertySheet::done(int result) {
  if (m_flags & kModeless) return;
  QDialog::done(result);
}

void CNSFlexPropertySheet::keyPressEvent(QKeyEvent* e) {
  // Escape and Enter in an embedded sheet are the window's keys (Enter opens the properties of
  // the selection): they go on to the view and the frame.
  if (m_flags & kModeless) {
    QWidget::keyPressEvent(e);
    return;
  }
  QDialog::keyPressEvent(e);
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
