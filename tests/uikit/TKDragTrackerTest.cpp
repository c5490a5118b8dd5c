// The drag tracker (outline windows following the mouse, release, Escape, right button) and the
// document-template finder.
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

#include "uikit/wnd/TKDocTemplateFinder.h"
#include "uikit/wnd/TKDragTracker.h"
#include "uikit/wnd/TKWnd.h"

namespace {

struct TrackFixture {
  TrackFixture() {
    window.CreateEx(0, WS_VISIBLE, QRect(100, 100, 300, 200), nullptr, 1);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  ~TrackFixture() {
    TKWnd::ReleaseCapture();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  bool Start(QPoint at = QPoint(20, 20)) {
    return tracker.TrackMove(&window, at, [this](BOOL moved) { result = moved; });
  }
  TKWnd window;
  TKDragTracker tracker{QRect(10, 10, 50, 60)};
  std::optional<BOOL> result;
};

}  // namespace

TEST(TKDragTrackerMove, TheOutlineFollowsTheMouseAndTheReleaseMoves) {
  TrackFixture f;
  const QRect start = f.tracker.m_rect;
  EXPECT_EQ(f.tracker.m_nStyle, TKDragTracker::hatchedBorder);
  EXPECT_EQ(f.tracker.OutlineThickness(), 3);
  ASSERT_TRUE(f.Start());
  EXPECT_TRUE(f.tracker.IsTracking());
  EXPECT_FALSE(f.Start());  // one drag at a time
  EXPECT_EQ(f.tracker.ShownOutline(), start.translated(100, 100));
  QTest::mouseMove(&f.window, QPoint(50, 45));
  EXPECT_EQ(f.tracker.m_rect, start.translated(30, 25));
  EXPECT_EQ(f.tracker.ShownOutline(), start.translated(130, 125));
  QTest::mouseRelease(&f.window, Qt::LeftButton, {}, QPoint(60, 45));
  ASSERT_TRUE(f.result.has_value());
  EXPECT_TRUE(*f.result);
  EXPECT_EQ(f.tracker.m_rect, start.translated(40, 25));
  EXPECT_TRUE(f.tracker.ShownOutline().isNull());
  EXPECT_FALSE(f.tracker.IsTracking());
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
}

TEST(TKDragTrackerMove, EscapeTheRightButtonOrNoMovementLeaveTheRectangle) {
  const struct {
    const char* how;
  } cases[] = {{"escape"}, {"right"}, {"still"}};
  for (auto c : cases) {
    TrackFixture f;
    const QRect start = f.tracker.m_rect;
    ASSERT_TRUE(f.Start());
    const std::string how = c.how;
    if (how != "still") QTest::mouseMove(&f.window, QPoint(80, 90));
    if (how == "escape") QTest::keyClick(&f.window, Qt::Key_Escape);
    if (how == "right") QTest::mousePress(&f.window, Qt::RightButton, {}, QPoint(80, 90));
    if (how == "still") QTest::mouseRelease(&f.window, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(f.result.has_value()) << how;
    EXPECT_FALSE(*f.result) << how;
    EXPECT_EQ(f.tracker.m_rect, start) << how;
    EXPECT_TRUE(f.tracker.ShownOutline().isNull()) << how;
    EXPECT_EQ(TKWnd::GetCapture(), nullptr) << how;
  }
}

namespace {

class DocA : public TKObject, public TKDocTemplateOwner {
  TK_DECLARE_DYNAMIC(DocA)
 public:
  TKDocTemplate* own = nullptr;
  TKDocTemplate* GetDocTemplate() const override { return own; }
};
class DocB : public TKObject {
  TK_DECLARE_DYNAMIC(DocB)
};
class ViewA : public TKObject {
  TK_DECLARE_DYNAMIC(ViewA)
};
class FrameA : public TKObject, public TKLoadedFrame {
  TK_DECLARE_DYNAMIC(FrameA)
 public:
  UINT id = 0;
  UINT GetFrameResourceID() const override { return id; }
};
TK_IMPLEMENT_DYNAMIC(DocA, TKObject)
TK_IMPLEMENT_DYNAMIC(DocB, TKObject)
TK_IMPLEMENT_DYNAMIC(ViewA, TKObject)
TK_IMPLEMENT_DYNAMIC(FrameA, TKObject)

}  // namespace

TEST(TKDocTemplateFinderChoice, NarrowsByViewFrameResourceAndDocument) {
  TKDocTemplateFinder finder;
  DocA doc;
  ViewA view;
  FrameA frame;
  frame.id = 7;
  EXPECT_EQ(finder.Choose(&doc, &view, &frame), nullptr);  // no application
  EXPECT_EQ(finder.IndexAmongSameType(nullptr, "x"), -1);
  EXPECT_EQ(finder.FrameResourceID(&frame), 7u);
  EXPECT_EQ(finder.FrameResourceID(nullptr), 0u);
  EXPECT_EQ(finder.FrameResourceID(&view), 0u);

  auto A = TK_RUNTIME_CLASS(DocA), B = TK_RUNTIME_CLASS(DocB), V = TK_RUNTIME_CLASS(ViewA),
       F = TK_RUNTIME_CLASS(FrameA), O = TK_RUNTIME_CLASS(TKObject);
  TKDocTemplate otherView{7, A, F, O, "Sheet"}, otherRes{8, A, F, V, "Sheet"},
      docB{7, B, F, V, "Book"}, first{7, A, F, V, "Sheet"}, second{7, A, F, V, "Book"};
  std::vector<TKDocTemplate*> app{&otherView, &otherRes, &docB, &first, &second};
  TKSetApplicationTemplates(&app);
  // View/frame, then resource id, then document class leave two: the document's own wins, else
  // the first of them.
  EXPECT_EQ(finder.Choose(&doc, &view, &frame), &first);
  doc.own = &second;
  EXPECT_EQ(finder.Choose(&doc, &view, &frame), &second);
  doc.own = &docB;
  EXPECT_EQ(finder.Choose(&doc, &view, &frame), &first);
  EXPECT_EQ(finder.Choose(&doc, nullptr, &frame), nullptr);
  DocB other;
  EXPECT_EQ(finder.Choose(&other, &view, &frame), &docB);
  // One left after a step decides.
  frame.id = 8;
  EXPECT_EQ(finder.Choose(&doc, &view, &frame), &otherRes);

  EXPECT_EQ(finder.IndexAmongSameType(&first, "Sheet"), 2);
  EXPECT_EQ(finder.IndexAmongSameType(&second, "Book"), 1);
  EXPECT_EQ(finder.IndexAmongSameType(&second, "Sheet"), -1);
  EXPECT_EQ(finder.FindByType("Book", -1), &docB);
  EXPECT_EQ(finder.FindByType("Book", 1), &second);
  EXPECT_EQ(finder.FindByType("Book", 2), nullptr);
  EXPECT_EQ(finder.FrameClass(&first, TRUE), nullptr);
  EXPECT_EQ(finder.FrameClass(&first, FALSE), F);

  std::vector<TKDocTemplate*> one{&first};
  TKSetApplicationTemplates(&one);
  EXPECT_EQ(finder.Choose(&doc, &view, &frame), &first);  // a single template decides at once
  TKSetApplicationTemplates(nullptr);
}
