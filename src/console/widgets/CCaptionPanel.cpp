/*
 * Draws and lays out the task pane: boxes with a clickable caption, stacked in a scrolling column,
 * holding either details text or command links. A click on a caption only flips the collapsed
 * flag; the stack panel then asks each box for its height, places the boxes and fits itself to the
 * scroll area. Links are added from top to bottom at a running position and run their command
 * through the owner's command map when clicked. Heights are measured with the same fonts that the
 * painting uses, so the two must be changed together.
 */
#include "console/widgets/CCaptionPanel.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>

#include "console/UrlOpener.h"
#include "console/flex/CNSFlexPropertyPage.h"
#include "console/widgets/ConsoleImages.h"
#include "console/widgets/TaskPaneLogic.h"

namespace {

// The size is in pixels, not points, so the text keeps its proportion to the fixed pixel offsets
// used here.
QFont Tahoma(int pixels, bool bold) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(pixels);
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  return f;
}

constexpr int kBannerLeft = 12;
constexpr int kBannerRight = 4;
// Only positions the measuring rectangle; GetHeight uses just the heights of the results, so it
// need not equal `kBannerTop`.
constexpr int kBannerMeasureTop = 30;
constexpr int kBannerTop = 38;

}  // namespace

// ---- caption panel

CCaptionPanel::CCaptionPanel(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the background first, so painting has to supply it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CCaptionPanel::Create(const QString& caption, const QRect& rect, QWidget* parent) {
  // Changing the parent hides a widget, so show() has to come after it, and the rectangle is then
  // read in the new parent's coordinates. The window title serves as the caption text.
  setParent(parent);
  setWindowTitle(caption);
  setGeometry(rect);
  show();
  return true;
}

void CCaptionPanel::SetCaptionBitmaps(int expanded, int collapsed) {
  m_expandedBitmap = expanded;
  m_collapsedBitmap = collapsed;
}

int CCaptionPanel::GetHeight() const { return m_captionHeight; }

// Only the bottom edge moves. With an animation time set, the call blocks and redraws until the
// time is nearly up; otherwise the box jumps to its new height.
void CCaptionPanel::ResizeToContent() {
  const QRect target(geometry().left(), geometry().top(), width(), GetHeight());
  if (m_animationMs > 0) {
    const QRect from = geometry();
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      const double fraction = double(timer.elapsed()) / m_animationMs;
      // The loop stops at 99 percent, and the last setGeometry puts the box exactly on its target.
      if (fraction >= 0.99) break;
      // Going from bottom 99 to bottom 299, a quarter of the time gives 99 + 50 = 149.
      const int bottom = from.bottom() + int((target.bottom() - from.bottom()) * fraction);
      QRect step(from.topLeft(), QPoint(from.right(), bottom));
      // Draws again only when the edge has moved by at least a pixel.
      if (step != geometry()) {
        setGeometry(step);
        // repaint() draws at once; update() would wait for the event loop, which does not run
        // during this loop.
        repaint();
      }
    }
  }
  setGeometry(target);
}

void CCaptionPanel::DrawCaption(QPainter& p) const {
  const QPixmap bar = console::CaptionBitmap(m_collapsed ? m_collapsedBitmap : m_expandedBitmap);
  if (!bar.isNull()) p.drawPixmap(QPoint(0, 0), bar, QRect(0, 0, width(), m_captionHeight));
  p.setFont(Tahoma(12, true));
  p.setPen(m_captionColour);
  // drawText takes the baseline, so the ascent is added to make `m_textY` the top of the text.
  p.drawText(QPoint(m_textX, m_textY + QFontMetrics(p.font()).ascent()), windowTitle());
  if (height() > m_captionHeight)
    p.fillRect(QRect(0, m_captionHeight, width(), height() - m_captionHeight), taskpane::kBody);
}

void CCaptionPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  DrawCaption(p);
}

void CCaptionPanel::mouseReleaseEvent(QMouseEvent* e) {
  // Only a left click released above the body counts, so clicks on the details text do not
  // collapse the box.
  if (e->button() == Qt::LeftButton && e->position().y() < m_captionHeight) {
    m_collapsed = !m_collapsed;
    // The panel restacks once this click is done with.
    if (auto* panel = qobject_cast<CTaskStackPanel*>(parentWidget()))
      QMetaObject::invokeMethod(panel, &CTaskStackPanel::Relayout, Qt::QueuedConnection);
  }
  QWidget::mouseReleaseEvent(e);
}

// ---- details box

CPageBanner::CPageBanner(QWidget* parent) : CCaptionPanel(parent), m_text(QStringLiteral("No Details")) {}

void CPageBanner::SetBitmap(int id) {
  // Id 0 removes the picture. The box is not resized here, so set the bitmap before
  // SetTitleAndText, which measures with it.
  m_bitmap = id ? console::ConsoleBitmap(id) : QPixmap();
  update();
}

void CPageBanner::SetTitleAndText(const QString& title, const QString& text) {
  m_title = title;
  m_text = text;
  ResizeToContent();
  repaint();
}

// The same offset paintEvent reaches after drawing the picture: its height and a gap of 4.
int CPageBanner::TitleTop() const { return kBannerTop + (m_bitmap.isNull() ? 0 : m_bitmap.height() + 4); }

int CPageBanner::GetHeight() const {
  if (m_collapsed) return m_captionHeight;
  // The height of 10000 leaves room for wrapped text of any usual length, and the width is held at
  // 0 or more for a very narrow box.
  const QRect area(kBannerLeft, kBannerMeasureTop, std::max(0, width() - kBannerLeft - kBannerRight), 10000);
  const int title = QFontMetrics(Tahoma(12, true)).boundingRect(area, Qt::TextWordWrap | Qt::AlignHCenter, m_title).height();
  const int text = QFontMetrics(Tahoma(11, false)).boundingRect(area, Qt::TextWordWrap, m_text).height();
  // 52 is the 38 pixels above the content, the 4 between title and text, and 10 left below. A
  // title of 15 and a text of 26 without a picture give 93.
  return title + text + (m_bitmap.isNull() ? 0 : m_bitmap.height() + 4) + 52;
}

void CPageBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  DrawCaption(p);
  if (m_collapsed) return;
  const int w = std::max(0, width() - kBannerLeft - kBannerRight);
  int y = kBannerTop;
  if (!m_bitmap.isNull()) {
    // A narrower picture is centred: in a box 200 wide `w` is 184, so a picture of 64 starts at 12
    // + 60 = 72. A wider one starts at the left margin.
    const int x = m_bitmap.width() < w ? kBannerLeft + (w - m_bitmap.width()) / 2 : kBannerLeft;
    p.drawPixmap(x, y, m_bitmap);
    y += m_bitmap.height() + 4;
  }
  p.setPen(Qt::black);
  p.setFont(Tahoma(12, true));
  QRect used;
  p.drawText(QRect(kBannerLeft, y, w, 10000), Qt::TextWordWrap, m_title, &used);
  // `used` holds the height the title took after wrapping, which is where the text can begin.
  y += (m_title.isEmpty() ? 0 : used.height()) + 4;
  p.setFont(Tahoma(11, false));
  p.drawText(QRect(kBannerLeft, y, w, std::max(0, height() - y)), Qt::TextWordWrap, m_text);
}

// ---- link button

CTaskLinkButton::CTaskLinkButton(int height, QWidget* parent) : QAbstractButton(parent), m_height(height) {
  setCursor(Qt::PointingHandCursor);
  // Tab reaches the links, so every task has a way from the keyboard; a click does not move
  // the focus away from the list.
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setFont(Tahoma(11, false));
}

void CTaskLinkButton::SetIcon(int id) {
  m_iconId = id;
  setProperty("textLeft", TextLeft());
}

bool CTaskLinkButton::event(QEvent* e) {
  // Enter on a link runs the link, not the window's Enter.
  if (e->type() == QEvent::ShortcutOverride) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      // Accepting the override makes Qt deliver the key as an ordinary key press: Enter is then
      // handled in keyPressEvent and Space by QAbstractButton.
      e->accept();
      return true;
    }
  }
  return QAbstractButton::event(e);
}

void CTaskLinkButton::keyPressEvent(QKeyEvent* e) {
  // Holding Enter down runs the command once, as repeated presses are passed on without a click.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

void CTaskLinkButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), taskpane::kBody);
  const int x = TextLeft();
  if (m_iconId) {
    const QIcon icon = console::ConsoleIcon(m_iconId);
    if (!icon.isNull()) icon.paint(&p, QRect(0, 0, 16, 16));
  }
  QFont f = font();
  f.setUnderline(m_hot);
  p.setFont(f);
  p.setPen(m_hot ? taskpane::kHotLink : taskpane::kCaptionText);
  // Several lines start at the top; one line sits in the middle of the 20-pixel button.
  const QStringList lines = text().split(QLatin1Char('\n'));
  const QFontMetrics fm(f);
  const int lineH = taskpane::kLinkLineHeight;
  // The lines were already broken by AddLink, so nothing is wrapped here.
  int y = lines.size() == 1 ? (height() - fm.height()) / 2 : 1;
  QRect used;
  for (const QString& line : lines) {
    // The frame for the focus needs the area of all lines, so their rectangles are joined.
    used |= p.boundingRect(QRect(x, y, width() - x, fm.height()), Qt::AlignLeft | Qt::AlignTop, line);
    p.drawText(QRect(x, y, width() - x, fm.height()), Qt::AlignLeft | Qt::AlignTop, line);
    // Steps by the fixed line height, or by more when the font is taller, so lines do not run into
    // each other.
    y += std::max(lineH, fm.height() - 2);
  }
  if (hasFocus()) {
    // The keyboard's place: a dotted frame round the text.
    QPen dots(taskpane::kCaptionText, 1, Qt::DotLine);
    p.setPen(dots);
    p.setBrush(Qt::NoBrush);
    // An outline reaches one pixel past its rectangle on the right and bottom, so the limit is one
    // smaller than the button.
    p.drawRect(used.adjusted(-2, 0, 1, 0).intersected(rect().adjusted(0, 0, -1, -1)));
  }
}

void CTaskLinkButton::enterEvent(QEnterEvent* e) {
  m_hot = true;
  update();
  QAbstractButton::enterEvent(e);
}

void CTaskLinkButton::leaveEvent(QEvent* e) {
  m_hot = false;
  update();
  QAbstractButton::leaveEvent(e);
}

// ---- link group

CTaskLinkGroup::CTaskLinkGroup(QWidget* parent)
    : CCaptionPanel(parent), m_firstLinkTop(m_captionHeight + 10), m_nextLinkTop(m_firstLinkTop) {}

CTaskLinkGroup::~CTaskLinkGroup() = default;

void CTaskLinkGroup::SetFirstLinkTop(int top) {
  m_firstLinkTop = top;
  // With links already present the running position stays, and the new top takes effect at the
  // next ClearLinks.
  if (m_links.empty()) m_nextLinkTop = top;
}

void CTaskLinkGroup::ClearLinks() {
  // The buttons are deleted at once, so pointers returned by AddLink are no longer valid after
  // this.
  for (CTaskLinkButton* b : m_links) delete b;
  m_links.clear();
  m_nextLinkTop = m_firstLinkTop;
}

// Measures against the box's present width, so the box needs its width before links are added. The
// link stays hidden until ShowLinks or a Relayout of the panel shows it.
CTaskLinkButton* CTaskLinkGroup::AddLink(int commandId, int iconId, const QString& text) {
  // A link ends inside its box, however narrow the box; a line too wide for the font breaks too.
  const int right = std::min(taskpane::kLinkRight, width() - 2);
  // Must be the font the button sets for itself, or the line breaks would not fit the drawn text.
  const QFontMetrics metrics(Tahoma(11, false));
  const int room = right - taskpane::kLinkLeft - (iconId ? CTaskLinkButton::kIconRoom : 0);
  const taskpane::WrappedLink wrapped =
      taskpane::WrapLinkText(text, [&metrics](const QString& line) { return metrics.size(0, line).width(); }, room);
  auto* b = new CTaskLinkButton(taskpane::LinkHeight(wrapped.extraLines), this);
  b->setObjectName(QString::number(commandId));
  b->setGeometry(taskpane::kLinkLeft, m_nextLinkTop, right - taskpane::kLinkLeft, b->GetHeight());
  b->hide();
  b->SetCommand(commandId);
  b->SetIcon(iconId);
  b->setText(wrapped.text);
  connect(b, &QAbstractButton::clicked, this, [this, commandId] { OnLink(commandId); });
  // The next link starts below this one, and GetHeight uses the same position as the bottom of the
  // box.
  m_nextLinkTop += b->GetHeight() + taskpane::kLinkGap;
  m_links.push_back(b);
  return b;
}

void CTaskLinkGroup::ShowLinks() {
  for (CTaskLinkButton* b : m_links) b->show();
}

int CTaskLinkGroup::GetHeight() const {
  return m_links.empty() || m_collapsed ? m_captionHeight : m_nextLinkTop;
}

void CTaskLinkGroup::OnLink(int id) {
  // The command runs before the signal, so listeners see the state it left behind. Without an
  // owner only the signal is sent.
  if (m_owner) m_owner->Commands().Dispatch(id);
  emit linkCommand(id);
}

// ---- stack panel

CTaskStackPanel::CTaskStackPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

// Returns the panel, while the id names the scroll area around it.
CTaskStackPanel* CTaskStackPanel::CreateScrolling(QWidget* parent, int id, const QRect& rect) {
  auto* host = new QScrollArea(parent);
  host->setObjectName(QString::number(id));
  host->setFrameShape(QFrame::NoFrame);
  host->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  host->setGeometry(rect);
  auto* panel = new CTaskStackPanel;
  panel->resize(rect.size());
  // setWidget makes the panel a child of the viewport and the scroll area its owner; the event
  // filter and FitToHost rely on that parentage.
  host->setWidget(panel);
  host->viewport()->installEventFilter(panel);
  return panel;
}

bool CTaskStackPanel::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Resize && watched == parentWidget()) FitToHost();
  // The resize is only watched, so the viewport still handles it.
  return false;
}

void CTaskStackPanel::FitToHost() {
  // The parent is the viewport and its parent the scroll area; a panel placed elsewhere is left at
  // its size.
  auto* host = parentWidget() ? qobject_cast<QScrollArea*>(parentWidget()->parentWidget()) : nullptr;
  if (!host || host->widget() != this) return;
  int bottom = 0;
  // QRect's bottom() is top + height - 1, so 1 is added. A box at 12 with height 100 gives 112,
  // and the panel becomes 127 high, or as high as the viewport if that is more.
  for (const CCaptionPanel* box : m_children) bottom = std::max(bottom, box->geometry().bottom() + 1);
  const QSize room = host->viewport()->size();
  resize(room.width(), std::max(room.height(), bottom + 15));
}

// Only notes the pointer; the order of the calls is both the stacking order and the tab order.
void CTaskStackPanel::AddChild(CCaptionPanel* box) { m_children.push_back(box); }

QWidget* CTaskStackPanel::ChainTabOrder(QWidget* before) const {
  for (CCaptionPanel* box : m_children)
    for (CTaskLinkButton* link : box->findChildren<CTaskLinkButton*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (before) QWidget::setTabOrder(before, link);
      before = link;
    }
  // Returns the last link, or `before` when there are none, so the caller can continue the chain
  // from it.
  return before;
}

void CTaskStackPanel::Relayout() {
  // Positions and heights are collected for all boxes before any is moved, and `placed` is matched
  // to the boxes by index.
  std::vector<QRect> current;
  std::vector<int> heights;
  for (CCaptionPanel* box : m_children) {
    current.push_back(box->geometry());
    heights.push_back(box->GetHeight());
  }
  const std::vector<QRect> placed = taskpane::StackBoxes(current, heights);
  for (size_t i = 0; i < placed.size(); ++i) {
    m_children[i]->setGeometry(placed[i]);
    // Links of a collapsed group hide with its body.
    for (QWidget* child : m_children[i]->findChildren<CTaskLinkButton*>())
      child->setVisible(!m_children[i]->IsCollapsed());
    m_children[i]->update();
  }
  // Comes last because it reads the new positions to find the lowest box.
  FitToHost();
}

void CTaskStackPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The top colour goes under the bands, as the widget gets no background from Qt.
  p.fillRect(rect(), taskpane::kPanelTop);
  for (const taskpane::Band& b : taskpane::GradientBands(taskpane::kPanelTop, taskpane::kPanelBottom, height()))
    p.fillRect(QRect(0, b.top, width(), b.bottom - b.top), b.colour);
}

// ---- hyperlink

CHyperlinkStatic::CHyperlinkStatic(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
  setCursor(Qt::PointingHandCursor);
}

void CHyperlinkStatic::setText(const QString& text) {
  m_text = text;
  // A new text changes sizeHint, so the surrounding layout has to be told as well as the drawing.
  updateGeometry();
  update();
}

QSize CHyperlinkStatic::sizeHint() const {
  return QFontMetrics(font()).size(Qt::TextSingleLine, m_text) + QSize(2, 2);
}

void CHyperlinkStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font();
  f.setUnderline(true);
  p.setFont(f);
  p.setPen(taskpane::kHyperlink);
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

void CHyperlinkStatic::mousePressEvent(QMouseEvent* e) {
  // fromUserInput also accepts a text without a scheme and completes it. The link opens on the
  // press, not on the release.
  if (e->button() == Qt::LeftButton) console::OpenUrl(QUrl::fromUserInput(m_text));
  QWidget::mousePressEvent(e);
}
