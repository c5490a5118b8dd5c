/*
 * Finds texts in a widget tree that are cut, hidden by a parent or drawn over each other, by
 * comparing the space each needs with the geometry it has. CutTexts gathers the root and its
 * visible descendants and hands each to a Checker, which tests its bounds and then applies the
 * rule for its kind. Text and field rectangles are collected in the root's coordinates along the
 * way, so the overlap test has to follow the last widget. Layouts must be settled beforehand,
 * since sizes are read as they stand. Describe turns the findings into lines for a test's message.
 */
#include "console/support/TextFit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QToolButton>

namespace picturecheck {

namespace {

// What a mnemonic text shows ("&&" is one ampersand).
QString Shown(const QString& text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    // Skips the marker and takes the character after it: "&File" gives "File" and "A && B" gives
    // "A & B". An ampersand at the very end has nothing after it and is kept, which also keeps the
    // index in range.
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

QString Name(const QWidget* w, const QWidget* root) {
  QStringList path;
  // Walks upwards and prepends, so the outermost name comes first; widgets without an object name
  // are left out. A label "total" inside "page" reads "QLabel page/total".
  for (const QWidget* p = w; p && p != root; p = p->parentWidget())
    if (!p->objectName().isEmpty()) path.prepend(p->objectName());
  return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + path.join(QLatin1Char('/'));
}

QRect InRoot(const QWidget* w, const QRect& r, const QWidget* root) {
  // Only the corner is mapped, as child widgets are moved but not scaled. mapTo needs root to be
  // an ancestor of w, so the root itself is handled apart.
  return w == root ? r : QRect(w->mapTo(root, r.topLeft()), r.size());
}

// The part of the root's coordinates that `w`'s parents let show. A scroll area's viewport ends
// the walk: what it clips can be scrolled to.
QRect ParentsArea(const QWidget* w, const QWidget* root) {
  // Starts as good as unbounded, and each parent on the way up narrows it. The root, which has no
  // parent within the check, keeps this whole area.
  QRect area(-100000, -100000, 200000, 200000);
  if (w == root) return area;
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    // Tested before the intersection, so neither the viewport nor anything above it limits a
    // widget that can be scrolled into view.
    if (auto* scroll = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); scroll && scroll->viewport() == p)
      break;
    area &= InRoot(p, p->rect(), root);
    // The root's own rectangle is still applied before the walk stops; what lies around the root
    // does not matter.
    if (p == root) break;
  }
  return area;
}

// The MDI child a widget lies in, if any.
const QWidget* SubWindowOf(const QWidget* w) {
  for (; w; w = w->parentWidget())
    if (qobject_cast<const QMdiSubWindow*>(w)) return w;
  return nullptr;
}

// Something drawn that nothing else may cover: the aligned text rectangle from Place, or a field's
// whole area from Field.
struct Text {
  const QWidget* widget;
  QRect rect;  // in the root's coordinates
};

class Checker {
 public:
  explicit Checker(const QWidget* root) : root_(root) {}

  void Widget(const QWidget* w) {
    // Comes before the choice by kind, so widgets without a rule of their own are still tested
    // against their parents.
    Inside(w);
    if (auto* label = qobject_cast<const QLabel*>(w)) return Label(label);
    if (auto* box = qobject_cast<const QGroupBox*>(w)) return GroupBox(box);
    if (auto* tabs = qobject_cast<const QTabBar*>(w)) return TabBar(tabs);
    if (auto* header = qobject_cast<const QHeaderView*>(w)) return Header(header);
    if (auto* sub = qobject_cast<const QMdiSubWindow*>(w)) return SubWindowTitle(sub);
    // Must stand before the test for QAbstractButton, which a tool button also is; tool buttons
    // get the bounds test only.
    if (qobject_cast<const QToolButton*>(w)) return;
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return Button(button);
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QAbstractSpinBox*>(w))
      return Field(w);
  }

  void Overlaps() {
    // Each pair is looked at once, so an overlap gives one finding, under the widget that was
    // recorded first.
    for (size_t i = 0; i < texts_.size(); ++i)
      for (size_t j = i + 1; j < texts_.size(); ++j) {
        const Text& a = texts_[i];
        const Text& b = texts_[j];
        if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
        // A line edit inside a combo box or spin box is part of it.
        if (a.widget->parentWidget() == b.widget || b.widget->parentWidget() == a.widget) continue;
        // MDI children are windows: one may lie over another.
        if (SubWindowOf(a.widget) != SubWindowOf(b.widget)) continue;
        const QRect both = a.rect & b.rect;
        // A shared strip one pixel wide or high is tolerated. A text 100 wide at x 0 and another
        // at x 99 share one column and pass; at x 98 they share two and are reported if they also
        // share more than one row.
        if (both.width() > 1 && both.height() > 1)
          Add(a.widget, QStringLiteral("lies over %1").arg(Name(b.widget, root_)), QString());
      }
  }

  std::vector<Finding> findings;

 private:
  void Add(const QWidget* w, const QString& problem, const QString& text) {
    findings.push_back({Name(w, root_), problem, text});
  }

  // A text of size `need` placed in `area` of `w` by `align`: cut when it does not fit there or
  // its parents hide part of it.
  void Place(const QWidget* w, const QString& text, QSize need, const QRect& area, Qt::Alignment align) {
    // A text of 120x16 in an area of 100x20 is reported as "needs 120x16, has 100x20". The size is
    // then limited to 100x16, so the test against the parents below judges only the part that the
    // widget itself can show.
    if (need.width() > area.width() || need.height() > area.height()) {
      Add(w, QStringLiteral("needs %1x%2, has %3x%4")
                 .arg(need.width())
                 .arg(need.height())
                 .arg(area.width())
                 .arg(area.height()),
          text);
      need = need.boundedTo(area.size());
    }
    // The layout direction turns left alignment into right for right-to-left widgets, so the
    // rectangle lies where the text is drawn.
    const QRect placed = InRoot(w, QStyle::alignedRect(w->layoutDirection(), align, need, area), root_);
    const QRect shown = ParentsArea(w, root_);
    if (!shown.contains(placed))
      Add(w, QStringLiteral("is cut by its parent (text at %1,%2 %3x%4, shown %5,%6 %7x%8)")
                 .arg(placed.x())
                 .arg(placed.y())
                 .arg(placed.width())
                 .arg(placed.height())
                 .arg(shown.x())
                 .arg(shown.y())
                 .arg(shown.width())
                 .arg(shown.height()),
          text);
    // Recorded even when the text was found cut, so that overlaps with it are still looked for.
    texts_.push_back({w, placed});
  }

  void Label(const QLabel* label) {
    // A label that shows a picture has no text, and one that scales its contents fits them to its
    // own size.
    if (label->text().isEmpty() || label->hasScaledContents()) return;
    QSize need = label->sizeHint();
    // A wrapping label is measured at the width it really has. With a hint 300 wide, a label 200
    // wide and text 48 high at that width, the need is 200x48, so a shortage shows in the height.
    if (label->wordWrap()) need = QSize(std::min(need.width(), label->width()), label->heightForWidth(label->width()));
    Place(label, label->text(), need, label->rect(), label->alignment());
  }

  void Button(const QAbstractButton* b) {
    if (b->text().isEmpty()) return;
    const QFontMetrics fm(b->font());
    // The mnemonic flag leaves the ampersand marker out of the measured width.
    QSize need = fm.size(Qt::TextShowMnemonic, b->text());
    // The icon stands beside the text with 4 pixels between: a text of 60x14 with a 16x16 icon
    // needs 80x16.
    if (!b->icon().isNull()) need = QSize(need.width() + b->iconSize().width() + 4, std::max(need.height(), b->iconSize().height()));
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    QRect area = b->rect();
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    // The style is asked for the part left to the contents, so a push button's frame and the
    // indicator of a check box or radio button do not count as room for text.
    if (qobject_cast<const QPushButton*>(b)) {
      area = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
      align = Qt::AlignCenter;
    } else if (qobject_cast<const QCheckBox*>(b)) {
      area = b->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, b);
    } else if (qobject_cast<const QRadioButton*>(b)) {
      area = b->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, b);
    } else {
      // A button that draws itself (a task link): its lines start at its left edge, or where its
      // "textLeft" property says (right of its icon).
      align = Qt::AlignLeft | Qt::AlignTop;
      // A button without the property yields 0 here, so its text starts at the left edge.
      area.setLeft(area.left() + b->property("textLeft").toInt());
      // Limits the need to the button's height, so for these buttons only the width can be
      // reported as too small.
      need.setHeight(std::min(need.height(), b->height()));
    }
    Place(b, b->text(), need, area, align);
  }

  void GroupBox(const QGroupBox* box) {
    if (box->title().isEmpty()) return;
    const QFontMetrics fm(box->font());
    // A framed box loses 8 pixels on both sides, and a checkable one needs 20 more for its title.
    // A checkable box 130 wide with a title 100 wide has 114 and needs 120, so it is reported.
    const int indent = box->isFlat() ? 0 : 8;
    const QSize need(fm.size(Qt::TextShowMnemonic, box->title()).width() + (box->isCheckable() ? 20 : 0),
                     fm.height());
    Place(box, box->title(), need, box->rect().adjusted(indent, 0, -indent, 0), Qt::AlignLeft | Qt::AlignTop);
  }

  void TabBar(const QTabBar* tabs) {
    for (const QToolButton* scroll : tabs->findChildren<QToolButton*>())
      if (scroll->isVisibleTo(tabs)) {
        Add(tabs, QStringLiteral("does not show every tab (scroll buttons)"), QString());
        break;
      }
    const QFontMetrics fm(tabs->font());
    // The style's horizontal padding belongs to a tab's width, so it is added to every text before
    // comparing.
    const int space = tabs->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tabs);
    for (int i = 0; i < tabs->count(); ++i) {
      if (!tabs->isTabVisible(i)) continue;
      const QRect r = tabs->tabRect(i);
      int need = fm.size(Qt::TextShowMnemonic, tabs->tabText(i)).width() + space;
      if (!tabs->tabIcon(i).isNull()) need += tabs->iconSize().width() + 4;
      // A tab gives at most one finding, and the width is tested first. Tabs are not recorded as
      // texts and so take no part in the overlap test.
      if (r.width() < need)
        Add(tabs, QStringLiteral("tab %1 is %2 wide, needs %3").arg(i).arg(r.width()).arg(need), tabs->tabText(i));
      else if (!tabs->rect().contains(r))
        Add(tabs, QStringLiteral("tab %1 is out of sight").arg(i), tabs->tabText(i));
    }
  }

  void Header(const QHeaderView* header) {
    const QAbstractItemModel* model = header->model();
    if (!model) return;
    const QFontMetrics fm(header->font());
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int mark = header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
    for (int i = 0; i < header->count(); ++i) {
      // A hidden or zero-width column shows no title that could be cut.
      if (header->isSectionHidden(i) || header->sectionSize(i) == 0) continue;
      const QString title = model->headerData(i, header->orientation(), Qt::DisplayRole).toString();
      if (title.isEmpty() || header->orientation() != Qt::Horizontal) continue;
      // A title 50 wide with a margin of 4 needs 58. If the column carries the sort indicator, a
      // mark of 10 and one more margin bring that to 72.
      int need = fm.horizontalAdvance(title) + 2 * margin;
      if (header->isSortIndicatorShown() && header->sortIndicatorSection() == i) need += mark + margin;
      if (header->sectionSize(i) < need)
        Add(header, QStringLiteral("column %1 is %2 wide, needs %3").arg(i).arg(header->sectionSize(i)).arg(need),
            title);
    }
  }

  // An MDI child's caption: its title in the label's part of the title bar (a maximised child
  // shows no title bar of its own).
  void SubWindowTitle(const QMdiSubWindow* sub) {
    if (sub->windowTitle().isEmpty() || sub->isMaximized() || sub->isMinimized()) return;
    QStyleOptionTitleBar opt;
    // The style works out the label's place from these options: the window flags decide which
    // buttons take room in the bar and the state how they are arranged, so they must be filled in
    // before the rectangle is asked for.
    opt.initFrom(sub);
    opt.text = sub->windowTitle();
    opt.titleBarFlags = sub->windowFlags();
    opt.titleBarState = sub->windowState();
    opt.subControls = QStyle::SC_All;
    opt.rect = QRect(0, 0, sub->width(), sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &opt, sub));
    const QRect label = sub->style()->subControlRect(QStyle::CC_TitleBar, &opt, QStyle::SC_TitleBarLabel, sub);
    // The caption has a font entry of its own and is measured in bold, which is usually wider than
    // the widget's normal font.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    Place(sub, sub->windowTitle(), QFontMetrics(font).size(Qt::TextSingleLine, sub->windowTitle()), label,
          Qt::AlignCenter);
  }

  // Any widget, texts or not, shows whole inside its parents (or scrolls).
  void Inside(const QWidget* w) {
    // The root has no parent to reach out of here, and a widget without area shows nothing.
    if (w == root_ || w->width() <= 0 || w->height() <= 0) return;
    const QRect rect = InRoot(w, w->rect(), root_);
    const QRect shown = ParentsArea(w, root_);
    if (!shown.contains(rect))
      Add(w, QStringLiteral("reaches out of its parent (at %1,%2 %3x%4, shown %5,%6 %7x%8)")
                 .arg(rect.x())
                 .arg(rect.y())
                 .arg(rect.width())
                 .arg(rect.height())
                 .arg(shown.x())
                 .arg(shown.y())
                 .arg(shown.width())
                 .arg(shown.height()),
          QString());
  }

  void Field(const QWidget* w) {
    // A field inside a combo box or spin box is that box's business.
    if (qobject_cast<const QComboBox*>(w->parentWidget()) || qobject_cast<const QAbstractSpinBox*>(w->parentWidget()))
      return;
    // Only the height is tested, because a long value can be scrolled inside a field. The whole
    // field is then recorded, so a label lying over even its empty part is reported.
    const int need = w->minimumSizeHint().height();
    if (w->height() < need)
      Add(w, QStringLiteral("is %1 high, a line of text needs %2").arg(w->height()).arg(need), QString());
    texts_.push_back({w, InRoot(w, w->rect(), root_)});
  }

  const QWidget* root_;
  std::vector<Text> texts_;
};

// Item views' cells and editors are the data's business, not the layout's.
bool InItemView(const QWidget* w, const QWidget* root) {
  // Starts at the widget itself, so the viewport is left out as well as what lies in it. A table's
  // header is a child of the view and not of its viewport, so it is still checked.
  for (const QWidget* p = w; p && p != root; p = p->parentWidget())
    if (auto* view = qobject_cast<const QAbstractItemView*>(p->parentWidget()); view && view->viewport() == p)
      return true;
  return false;
}

}  // namespace

std::vector<Finding> CutTexts(const QWidget* root) {
  Checker check(root);
  std::vector<const QWidget*> widgets{root};
  for (const QWidget* w : root->findChildren<QWidget*>()) widgets.push_back(w);
  for (const QWidget* w : widgets) {
    // Visibility is judged relative to the root, which may itself be hidden. Child dialogs are
    // windows with coordinates of their own and are left out.
    if (w != root && (!w->isVisibleTo(root) || w->window() != root->window())) continue;
    if (InItemView(w, root)) continue;
    check.Widget(w);
  }
  check.Overlaps();
  // A member is not moved implicitly on return, so without std::move the list would be copied.
  return std::move(check.findings);
}

QString Describe(const std::vector<Finding>& findings) {
  QStringList lines;
  // All three values go in with a single arg call, so a "%1" inside a widget's text is not taken
  // for a placeholder. A line reads: QLabel page/total needs 120x16, has 100x20: "Total". No
  // findings give an empty string.
  for (const Finding& f : findings)
    lines << QStringLiteral("%1 %2%3").arg(f.widget, f.problem,
                                           f.text.isEmpty() ? QString() : QStringLiteral(": \"%1\"").arg(Shown(f.text)));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace picturecheck
