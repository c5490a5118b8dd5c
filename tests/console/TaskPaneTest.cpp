// The task pane: link text breaking and heights, the panel's gradient, stacking with collapsed
// boxes, the details box, links that run their page's commands, and the hyperlink's opener.
#include <gtest/gtest.h>

#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QUrl>

#include "console/UrlOpener.h"
#include "console/flex/CNSFlexPropertyPage.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/widgets/ConsoleImages.h"
#include "console/widgets/CCaptionPanel.h"
#include "console/widgets/TaskPaneLogic.h"

namespace {

// Lines break at a blank, which becomes the line break. A line of 27 characters still fits, but
// "Change the account balance of", with 29, does not, so "of" goes to the next line. A link is 20
// high plus 11 for each extra line.
TEST(TaskPaneLogic, LinkWrappingAndHeights) {
  struct Case {
    QString text;
    QString want;
    int extra;
    int height;
  };
  const QString n27 = QStringLiteral("abcdefghij klmnopqrst uvwxy");  // 27 characters
  const QString blank20 = QString(20, QLatin1Char('a')) + QLatin1Char(' ') + QString(19, QLatin1Char('b'));
  // There is no blank within the first 30 characters, so the text stays in one piece even though
  // it is too long.
  const QString noBlank = QString(30, QLatin1Char('x')) + QStringLiteral(" tail");
  const QString three = QStringLiteral("Change the account balance of the selected users at once");
  const Case cases[] = {
      {n27, n27, 0, 20},
      {blank20, QString(20, QLatin1Char('a')) + QLatin1Char('\n') + QString(19, QLatin1Char('b')), 1, 31},
      {noBlank, noBlank, 0, 20},
      {QStringLiteral("One\nTwo\nThree"), QStringLiteral("One\nTwo\nThree"), 2, 42},
      {three, QStringLiteral("Change the account balance\nof the selected users at\nonce"), 2, 42},
      {QString(), QString(), 0, 20},
  };
  for (const Case& c : cases) {
    const taskpane::WrappedLink w = taskpane::WrapLinkText(c.text);
    EXPECT_EQ(w.text, c.want) << c.text.toStdString();
    EXPECT_EQ(w.extraLines, c.extra) << c.text.toStdString();
    EXPECT_EQ(taskpane::LinkHeight(w.extraLines), c.height) << c.text.toStdString();
  }
}

// There is one band for each step of the component that changes most. Bands are a whole number of
// pixels high, and the last one takes what division leaves over: here it runs from 473 to 500, 27
// pixels instead of 11.
TEST(TaskPaneLogic, GradientBands) {
  const auto bands = taskpane::GradientBands(taskpane::kPanelTop, taskpane::kPanelBottom, 500);
  ASSERT_EQ(bands.size(), 44u);  // the largest component difference, 161 - 117
  EXPECT_EQ(bands[0].top, 0);
  EXPECT_EQ(bands[0].bottom, 11);  // 500 / 44
  EXPECT_EQ(bands[0].colour, taskpane::kPanelTop);
  EXPECT_EQ(bands[43].top, 43 * 11);
  EXPECT_EQ(bands[42].bottom, 43 * 11);
  EXPECT_EQ(bands[43].bottom, 500);
  // Each component is interpolated with whole numbers: 23 * 22 / 44 is 11, so the colour is 111,
  // 139, 222.
  EXPECT_EQ(bands[22].colour, QColor(122 - 23 * 22 / 44, 161 - 44 * 22 / 44, 230 - 16 * 22 / 44));
  // Lower than the step count, or one colour: no bands (the top colour fills).
  EXPECT_TRUE(taskpane::GradientBands(taskpane::kPanelTop, taskpane::kPanelBottom, 43).empty());
  EXPECT_TRUE(taskpane::GradientBands(Qt::red, Qt::red, 400).empty());
}

// Only the first box's top counts. Each later top is the one before plus its new height plus 15:
// 10 + 24 + 15 = 49, then 49 + 80 + 15 = 144. The old tops of 400 and 0 are ignored, while left
// edges and widths stay.
TEST(TaskPaneLogic, StackKeepsTheFirstBoxAndFifteenPixelGaps) {
  const std::vector<QRect> now{QRect(12, 10, 196, 100), QRect(12, 400, 196, 50), QRect(20, 0, 180, 10)};
  const auto placed = taskpane::StackBoxes(now, {24, 80, 30});
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0], QRect(12, 10, 196, 24));
  EXPECT_EQ(placed[1], QRect(12, 49, 196, 80));
  EXPECT_EQ(placed[2], QRect(20, 144, 180, 30));
}

// A panel with two link boxes around a details box. The heights of 10 and the tops of 0 given to
// Create are only starting values, which Relayout replaces; the first box keeps its top of 12.
struct Pane {
  Pane() {
    panel.resize(220, 420);
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    links = new CTaskLinkGroup;
    links->Create(QStringLiteral("User Tasks"), QRect(12, 12, 196, 10), &panel);
    links->AddLink(1001, 131, QStringLiteral("Add a user"));
    // Longer than one line, so this link wraps to two and is 31 high instead of 20.
    links->AddLink(1002, 0, QStringLiteral("Change the account balance of the selected users"));
    links->AddLink(1003, 185, QStringLiteral("Set the primary group"));
    links->ShowLinks();
    banner = new CPageBanner;
    banner->Create(QStringLiteral("User Details"), QRect(12, 0, 196, 10), &panel);
    banner->SetBitmap(131);
    banner->SetTitleAndText(QStringLiteral("Varnholt\\ann"), QStringLiteral("Balance: 12.50\nPages printed: 340"));
    more = new CTaskLinkGroup;
    more->Create(QStringLiteral("Other Places"), QRect(12, 0, 196, 10), &panel);
    more->AddLink(1004, 0, QStringLiteral("Printers"));
    more->ShowLinks();
    // Boxes are stacked in the order they are added here.
    panel.AddChild(links);
    panel.AddChild(banner);
    panel.AddChild(more);
    panel.Relayout();
  }
  CTaskStackPanel panel;
  CTaskLinkGroup* links;
  CPageBanner* banner;
  CTaskLinkGroup* more;
};

TEST(TaskPane, CollapsingACaptionRestacksTheBoxesBelow) {
  consoletest::EnsureApplication();
  Pane pane;
  // The links start at 34 and each is followed by a gap of 4. The wrapped second link counts 31,
  // which makes 117 in all.
  EXPECT_EQ(pane.links->GetHeight(), 34 + 20 + 4 + 31 + 4 + 20 + 4);
  EXPECT_EQ(pane.links->height(), pane.links->GetHeight());
  // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence the
  // 1 before the gap of 15.
  EXPECT_EQ(pane.banner->y(), pane.links->geometry().bottom() + 1 + 15);
  consoletest::Screenshot(&pane.panel, "taskpane-expanded");

  // A click below the caption changes nothing; one on the caption collapses the box.
  QTest::mouseClick(pane.links, Qt::LeftButton, {}, QPoint(40, 30));
  // Work queued by the click has to run before the new geometry is read.
  QCoreApplication::processEvents();
  EXPECT_FALSE(pane.links->IsCollapsed());
  QTest::mouseClick(pane.links, Qt::LeftButton, {}, QPoint(40, 10));
  QCoreApplication::processEvents();
  EXPECT_TRUE(pane.links->IsCollapsed());
  EXPECT_EQ(pane.links->height(), 24);
  EXPECT_EQ(pane.banner->y(), 12 + 24 + 15);
  EXPECT_EQ(pane.more->y(), pane.banner->geometry().bottom() + 1 + 15);
  // isHidden tells that the link itself was hidden, whatever the state of its parents.
  EXPECT_TRUE(pane.links->Links()[0]->isHidden());
  consoletest::Screenshot(&pane.panel, "taskpane-one-collapsed");

  QTest::mouseClick(pane.links, Qt::LeftButton, {}, QPoint(40, 10));
  QCoreApplication::processEvents();
  EXPECT_FALSE(pane.links->IsCollapsed());
  // Expanding again brings back the full height, so collapsing does not lose the links.
  EXPECT_EQ(pane.links->height(), pane.links->GetHeight());
}

TEST(TaskPane, BannerTitleStartsBelowCaptionOrPicture) {
  consoletest::EnsureApplication();
  CPageBanner banner;
  banner.resize(196, 100);
  EXPECT_EQ(banner.Text(), QStringLiteral("No Details"));
  EXPECT_EQ(banner.TitleTop(), 38);
  const int plain = banner.GetHeight();
  banner.SetBitmap(131);
  EXPECT_EQ(banner.TitleTop(), 38 + 32 + 4);
  // The picture pushes the title down by 32 plus a gap of 4, and the whole box grows by the same
  // 36.
  EXPECT_EQ(banner.GetHeight(), plain + 36);
  banner.SetCollapsed(true);
  // Collapsed, only the caption's height is left, whatever the box contains.
  EXPECT_EQ(banner.GetHeight(), 24);
}

// A click on a link looks up the link's id in the owner page's command table. Only 1002 has a
// handler here.
TEST(TaskPane, LinksRunTheOwnerPagesCommands) {
  consoletest::EnsureApplication();
  CNSFlexPropertyPage page(107, QStringLiteral("Users"), QSize(300, 300));
  int ran = 0;
  page.Commands().On(1002, [&] { ++ran; });
  CTaskLinkGroup group(&page);
  group.setGeometry(0, 0, 220, 200);
  group.SetOwner(&page);
  group.AddLink(1001, 0, QStringLiteral("Add"));
  CTaskLinkButton* link = group.AddLink(1002, 0, QStringLiteral("Remove"));
  group.ShowLinks();
  // The second link's top is 34 plus the first link's 20 and the gap of 4.
  EXPECT_EQ(link->geometry(), QRect(14, 34 + 24, 191, 20));
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(ran, 1);
  group.ClearLinks();
  EXPECT_EQ(group.GetHeight(), 24);
  // Clearing also resets the place for the next link, which starts again at 34 instead of below
  // the removed ones.
  EXPECT_EQ(group.AddLink(1003, 0, QStringLiteral("Again"))->y(), 34);
}

TEST(TaskPane, HyperlinkOpensItsText) {
  consoletest::EnsureApplication();
  QList<QUrl> opened;
  // Replaces the opener for the whole program, so the click is recorded and no browser starts.
  console::SetUrlOpener([&](const QUrl& u) {
    opened << u;
    return true;
  });
  CHyperlinkStatic link(QStringLiteral("https://www.brayfield.example/"));
  link.resize(link.sizeHint());
  QTest::mouseClick(&link, Qt::LeftButton);
  // Reset before the assertion below, which can leave the test early: the opener refers to the
  // local list and must not outlive it.
  console::SetUrlOpener(nullptr);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://www.brayfield.example/")));
}

// Every picture the pages give their task links and captions is drawn: a link with a missing one
// shows a blank gap before its text. A sheet of them all is kept for people to look at.
TEST(TaskPane, EveryLinkAndCaptionPictureIsDrawn) {
  consoletest::EnsureApplication();
  const int links[] = {132, 150, 151, 152, 153, 156, 165, 168, 169, 187, 188, 222};
  // Each picture takes 20 pixels, 16 for itself and 4 for spacing, so twelve need 244 with the
  // margin.
  QImage sheet(static_cast<int>(std::size(links)) * 20 + 4, 20, QImage::Format_ARGB32);
  sheet.fill(taskpane::kBody);
  QPainter p(&sheet);
  int x = 2;
  for (int id : links) {
    const QIcon icon = console::ConsoleIcon(id);
    EXPECT_FALSE(icon.isNull()) << id;
    const QImage image = icon.pixmap(16, 16).toImage();
    // An icon can be non-null and still draw nothing, so visible pixels are counted. More than 32
    // of the 256, one eighth, must not be fully transparent.
    int opaque = 0;
    for (int py = 0; py < image.height(); ++py)
      for (int px = 0; px < image.width(); ++px) opaque += qAlpha(image.pixel(px, py)) > 0;
    EXPECT_GT(opaque, 16 * 16 / 8) << id << ": hardly anything drawn";
    icon.paint(&p, QRect(x, 2, 16, 16));
    x += 20;
  }
  // The painter must let go of the image before it is saved.
  p.end();
  // Saving an image does not create missing folders.
  QDir().mkpath(QStringLiteral(HALD_CONSOLE_SCREENSHOT_DIR));
  sheet.save(QStringLiteral(HALD_CONSOLE_SCREENSHOT_DIR "/taskpane-link-pictures.png"));
  for (int id : {149, 177, 165, 179, 187, 188, 206, 208}) EXPECT_FALSE(console::CaptionBitmap(id).isNull()) << id;
}

}  // namespace
