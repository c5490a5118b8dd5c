// The window base: registered messages, send and post, the filter's first look, notifications,
// capture routing, deferred positions, the idle step, timers, runtime classes and the colour table.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "uikit/UikitTestSupport.h"
#include "uikit/edits/TKDropEdit.h"
#include "uikit/wnd/TKGlobals.h"
#include "uikit/wnd/TKWnd.h"

namespace {

// Records the messages and mouse events it gets.
class Recorder : public TKWnd {
 public:
  using TKWnd::TKWnd;
  std::vector<std::pair<UINT, WPARAM>> messages;
  std::vector<std::pair<QEvent::Type, QPoint>> mouse;
  int layouts = 0;
  std::vector<bool> updatesWhenMoved;

  void RecalcLayout() override { ++layouts; }

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    messages.emplace_back(message, wParam);
    if (message == WM_USER + 5) {
      result = 99;
      return true;
    }
    return false;
  }
  void mousePressEvent(QMouseEvent* e) override { Note(e); }
  void mouseMoveEvent(QMouseEvent* e) override { Note(e); }
  void mouseReleaseEvent(QMouseEvent* e) override { Note(e); }
  void moveEvent(QMoveEvent* e) override {
    updatesWhenMoved.push_back(window()->updatesEnabled());
    TKWnd::moveEvent(e);
  }

 private:
  void Note(QMouseEvent* e) { mouse.emplace_back(e->type(), e->position().toPoint()); }
};

size_t Count(const Recorder& r, UINT message) {
  size_t n = 0;
  for (auto& m : r.messages) n += m.first == message;
  return n;
}

std::vector<UINT> Only(const Recorder& r, std::initializer_list<UINT> wanted) {
  std::vector<UINT> out;
  for (auto& m : r.messages)
    for (UINT w : wanted)
      if (m.first == w) out.push_back(m.first);
  return out;
}

// A top-level window holding two recorders side by side.
struct TwoWindows {
  TwoWindows() {
    top.CreateEx(0, WS_VISIBLE, QRect(100, 100, 300, 120), nullptr, 1);
    left.CreateEx(0, WS_CHILD | WS_VISIBLE, QRect(10, 10, 100, 80), &top, 2);
    right.CreateEx(0, WS_CHILD | WS_VISIBLE, QRect(150, 10, 100, 80), &top, 3);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
  ~TwoWindows() { TKWnd::ReleaseCapture(); }
  Recorder top, left, right;
};

}  // namespace

TEST(TKWndMessages, OneNumberPerNameForTheProcess) {
  const UINT menu = TKRegisterWindowMessage("WM_TKGETMENU");
  const UINT prod = TKRegisterWindowMessage("WM_TK_MENUPROD");
  EXPECT_GE(menu, kFirstRegisteredMessage);
  EXPECT_GE(prod, kFirstRegisteredMessage);
  EXPECT_NE(menu, prod);
  EXPECT_EQ(TKRegisterWindowMessage("WM_TKGETMENU"), menu);
  EXPECT_EQ(TKRegisterWindowMessage(std::string("WM_TK_MENUPROD").c_str()), prod);
  EXPECT_EQ(TKRegisterWindowMessage(""), 0u);
  EXPECT_EQ(TKRegisterWindowMessage(nullptr), 0u);
}

TEST(TKWndMessages, SendIsImmediateAndPostsFollowInOrder) {
  Recorder a, b;
  a.PostMessage(WM_USER + 1, 1);
  b.PostMessage(WM_USER + 1, 2);
  a.PostMessage(WM_USER + 1, 3);
  EXPECT_EQ(a.SendMessage(WM_USER + 5), 99);  // answered by the class
  EXPECT_EQ(a.SendMessage(WM_USER + 2), 0);   // default handling
  ASSERT_EQ(a.messages.size(), 2u);
  EXPECT_TRUE(b.messages.empty());
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(a.messages.size(), 4u);
  EXPECT_EQ(a.messages[2], (std::pair<UINT, WPARAM>(WM_USER + 1, 1)));
  EXPECT_EQ(a.messages[3], (std::pair<UINT, WPARAM>(WM_USER + 1, 3)));
  ASSERT_EQ(b.messages.size(), 1u);

  // A post to a window that is gone before delivery is dropped.
  auto gone = std::make_unique<Recorder>();
  gone->PostMessage(WM_USER + 1);
  gone.reset();
  QCoreApplication::sendPostedEvents();
}

TEST(TKWndMessages, TheFilterSeesEachMessageFirstAndHandledStopsIt) {
  struct Filter : TKMessageFilter {
    std::vector<UINT> seen;
    bool FilterMessage(TKWnd*, UINT message, WPARAM, LPARAM, LRESULT& result) override {
      seen.push_back(message);
      if (message != WM_USER + 7) return false;
      result = 7;
      return true;
    }
  } filter;
  Recorder w;
  w.SetMessageFilter(&filter);
  EXPECT_EQ(w.SendMessage(WM_USER + 7), 7);
  EXPECT_EQ(w.SendMessage(WM_USER + 5), 99);
  EXPECT_EQ(filter.seen, (std::vector<UINT>{WM_USER + 7, WM_USER + 5}));
  EXPECT_EQ(Only(w, {WM_USER + 7, WM_USER + 5}), (std::vector<UINT>{WM_USER + 5}));
  w.SetMessageFilter(nullptr);
}

TEST(TKWndMessages, NotificationsGoToTheParentWithIdAndCode) {
  Recorder parent;
  parent.CreateEx(0, 0, QRect(0, 0, 200, 100), nullptr, 1);
  TKWnd child;
  child.CreateEx(0, WS_CHILD, QRect(0, 0, 50, 20), &parent, 1234);
  std::vector<std::pair<UINT, UINT>> signalled;
  QObject::connect(&child, &TKWnd::commandNotified,
                   [&](UINT id, UINT code) { signalled.emplace_back(id, code); });
  child.NotifyParent(0x300);
  ASSERT_EQ(Count(parent, WM_COMMAND), 1u);
  for (auto& m : parent.messages)
    if (m.first == WM_COMMAND) { EXPECT_EQ(m.second, MAKEWPARAM(1234, 0x300)); }
  EXPECT_EQ(signalled, (std::vector<std::pair<UINT, UINT>>{{1234, 0x300}}));
  EXPECT_EQ(parent.GetDlgItem(1234), &child);
  EXPECT_EQ(parent.GetDlgItem(99), nullptr);
}

// A window that draws nothing in its client area shows its background there, not whatever its
// memory image held (a dialog's plain parent window, say).
TEST(TKWndPaint, AWindowThatDrawsNothingShowsItsBackground) {
  TKWnd w;
  ASSERT_TRUE(w.CreateEx(0, WS_VISIBLE, QRect(100, 100, 180, 90), nullptr, 1));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QColor background = w.palette().color(QPalette::Window);
  const QImage shot = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
  int other = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) other += shot.pixelColor(x, y) != background;
  EXPECT_EQ(other, 0);
}

TEST(TKWndCapture, MovesPressesAndReleasesGoToTheCapturingWindow) {
  TwoWindows w;
  w.left.SetCapture();
  EXPECT_EQ(TKWnd::GetCapture(), &w.left);
  // Over the right window: the left one gets them, in its own coordinates.
  QTest::mouseMove(&w.right, QPoint(20, 30));
  QTest::mousePress(&w.right, Qt::LeftButton, {}, QPoint(25, 30));
  QTest::mouseMove(&w.right, QPoint(30, 30));
  QTest::mouseRelease(&w.right, Qt::LeftButton, {}, QPoint(30, 31));
  EXPECT_TRUE(w.right.mouse.empty());
  ASSERT_GE(w.left.mouse.size(), 3u);
  EXPECT_EQ(w.left.mouse.back(), (std::pair(QEvent::MouseButtonRelease, QPoint(170, 31))));
  bool sawMove = false;
  for (auto& [type, at] : w.left.mouse)
    if (type == QEvent::MouseMove) sawMove = sawMove || at == QPoint(160, 30) || at == QPoint(170, 30);
  EXPECT_TRUE(sawMove);

  // Taking the capture away tells the window that had it; afterwards events go where they point.
  w.right.SetCapture();
  EXPECT_EQ(Count(w.left, WM_CAPTURECHANGED), 1u);
  TKWnd::ReleaseCapture();
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
  w.left.mouse.clear();
  QTest::mousePress(&w.right, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(&w.right, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(w.left.mouse.empty());
  EXPECT_FALSE(w.right.mouse.empty());
}

TEST(TKWndCapture, HidingOrDeletingTheCapturingWindowReleasesIt) {
  TwoWindows w;
  w.right.SetCapture();
  w.right.hide();
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
  {
    Recorder temp;
    temp.CreateEx(0, WS_CHILD | WS_VISIBLE, QRect(0, 0, 10, 10), &w.top, 9);
    temp.SetCapture();
  }
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
  QTest::mouseMove(&w.left, QPoint(5, 5));
}

TEST(TKWndDeferPos, ABatchMovesEveryWindowAtOnce) {
  TwoWindows w;
  Recorder third;
  third.CreateEx(0, WS_CHILD | WS_VISIBLE, QRect(120, 95, 20, 20), &w.top, 4);
  TKDeferWindowPos batch;
  batch.DeferWindowPos(&w.left, QRect(0, 0, 50, 50));
  batch.DeferWindowPos(&w.right, QRect(60, 0, 50, 50));
  batch.DeferWindowPos(&third, QRect(120, 0, 30, 30));
  batch.DeferWindowPos(&third, QRect(120, 5, 30, 30));  // the later change of a window counts
  EXPECT_EQ(batch.Count(), 3u);
  EXPECT_EQ(w.left.geometry(), QRect(10, 10, 100, 80));
  EXPECT_EQ(w.right.geometry(), QRect(150, 10, 100, 80));
  w.left.updatesWhenMoved.clear();
  EXPECT_TRUE(batch.EndDeferWindowPos());
  EXPECT_EQ(w.left.geometry(), QRect(0, 0, 50, 50));
  EXPECT_EQ(w.right.geometry(), QRect(60, 0, 50, 50));
  EXPECT_EQ(third.geometry(), QRect(120, 5, 30, 30));
  // Nothing repainted between the moves.
  EXPECT_EQ(w.left.updatesWhenMoved, std::vector<bool>{false});
  EXPECT_TRUE(w.top.updatesEnabled());
  EXPECT_EQ(batch.Count(), 0u);

  // A window deleted before the batch ends is skipped and reported.
  auto gone = std::make_unique<Recorder>(&w.top);
  batch.DeferWindowPos(gone.get(), QRect(1, 1, 5, 5));
  batch.DeferWindowPos(&w.left, QRect(2, 2, 50, 50));
  gone.reset();
  EXPECT_FALSE(batch.EndDeferWindowPos());
  EXPECT_EQ(w.left.geometry(), QRect(2, 2, 50, 50));
}

TEST(TKWndIdle, DelayedLayoutAndCommandUpdatesRunAfterQueuedMessages) {
  TwoWindows w;
  QCoreApplication::sendPostedEvents();
  TKWnd::RunIdle();
  w.left.messages.clear();
  w.left.layouts = 0;
  w.left.DelayRecalcLayout();
  w.left.DelayRecalcLayout();
  w.left.PostMessage(WM_USER + 3);
  EXPECT_EQ(w.left.layouts, 0);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(w.left.layouts, 1);
  EXPECT_EQ(Only(w.left, {WM_USER + 3, WM_IDLEUPDATECMDUI}),
            (std::vector<UINT>{WM_USER + 3, WM_IDLEUPDATECMDUI}));
  // Hidden windows get no command update.
  w.right.hide();
  w.right.messages.clear();
  TKWnd::RunIdle();
  EXPECT_EQ(Count(w.right, WM_IDLEUPDATECMDUI), 0u);
  EXPECT_EQ(w.right.layouts, 0);
}

TEST(TKWndTimers, TimersArriveAsMessagesUntilKilled) {
  Recorder w;
  EXPECT_EQ(w.SetTimer(17, 1), 17u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Count(w, WM_TIMER) >= 2; }, 5000));
  for (auto& m : w.messages)
    if (m.first == WM_TIMER) { EXPECT_EQ(m.second, 17u); }
  EXPECT_TRUE(w.KillTimer(17));
  EXPECT_FALSE(w.KillTimer(17));
  const size_t before = Count(w, WM_TIMER);
  QTest::qWait(20);
  EXPECT_EQ(Count(w, WM_TIMER), before);
}

TEST(TKWndRuntimeClass, WindowsAreMadeAgainByName) {
  const TKRuntimeClass* cls = TKRuntimeClass::FromName("TKDropEdit");
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(cls->IsDerivedFrom(TK_RUNTIME_CLASS(TKWnd)));
  std::unique_ptr<TKObject> made(cls->CreateObject());
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->GetRuntimeClass()->m_lpszClassName, "TKDropEdit");
  EXPECT_TRUE(made->IsKindOf(TK_RUNTIME_CLASS(TKWnd)));
  EXPECT_NE(dynamic_cast<TKDropEdit*>(made.get()), nullptr);
  // Known but not creatable, and unknown.
  EXPECT_EQ(TKRuntimeClass::FromName("TKWnd")->CreateObject(), nullptr);
  EXPECT_EQ(TKRuntimeClass::FromName("NoSuchWindow"), nullptr);
}

TEST(TKWndDestroy, DestroyIsOnceAndWindowsCloseThroughMessages) {
  struct Counting : Recorder {
    int destroyed = 0;
    void PostNcDestroy() override { ++destroyed; }
  } w;
  w.CreateEx(0, WS_VISIBLE, QRect(0, 0, 40, 40), nullptr, 1);
  EXPECT_TRUE(w.IsWindow());
  w.PostMessage(WM_CLOSE);
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(w.IsWindow());
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.destroyed, 1);
  EXPECT_EQ(Count(w, WM_DESTROY), 1u);
  EXPECT_FALSE(w.DestroyWindow());
  EXPECT_EQ(w.destroyed, 1);
}

TEST(TKGlobalsTable, RefreshTakesChangedColoursAndEveryWindowHearsOfIt) {
  Recorder w;
  const COLORREF face = TKGlobalData().clrBtnFace;
  EXPECT_EQ(face, TKGetSysColor(COLOR_BTNFACE));
  TKSetSysColors({{COLOR_BTNFACE, RGB(1, 2, 3)}, {COLOR_HIGHLIGHT, RGB(4, 5, 6)}});
  EXPECT_EQ(Count(w, WM_SYSCOLORCHANGE), 1u);
  EXPECT_EQ(TKGlobalData().clrBtnFace, face);  // the table changes on refresh
  TKRefreshSysColors();
  EXPECT_EQ(TKGlobalData().clrBtnFace, RGB(1, 2, 3));
  EXPECT_EQ(TKGlobalData().clrHighlight, RGB(4, 5, 6));
  TKResetSysColors();
  TKRefreshSysColors();
  EXPECT_EQ(TKGlobalData().clrBtnFace, face);
}

// A dark desktop theme: the toolkit's colours are the application palette's, and follow it.
TEST(TKGlobalsTable, ColoursComeFromTheApplicationPaletteAndFollowItsChanges) {
  const QPalette light = QApplication::palette();
  const QPalette dark = DarkPalette(light);
  const struct {
    int index;
    QPalette::ColorRole role;
  } table[] = {{COLOR_BTNFACE, QPalette::Button},        {COLOR_BTNTEXT, QPalette::ButtonText},
               {COLOR_BTNHIGHLIGHT, QPalette::Light},    {COLOR_BTNSHADOW, QPalette::Dark},
               {COLOR_3DLIGHT, QPalette::Midlight},      {COLOR_3DDKSHADOW, QPalette::Shadow},
               {COLOR_WINDOW, QPalette::Base},           {COLOR_WINDOWTEXT, QPalette::Text},
               {COLOR_MENU, QPalette::Window},           {COLOR_MENUTEXT, QPalette::WindowText},
               {COLOR_HIGHLIGHT, QPalette::Highlight},   {COLOR_HIGHLIGHTTEXT, QPalette::HighlightedText}};
  Recorder w;
  for (const QPalette& palette : {dark, light}) {
    const size_t before = Count(w, WM_SYSCOLORCHANGE);
    QApplication::setPalette(palette);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Count(w, WM_SYSCOLORCHANGE), before + 1);
    for (const auto& t : table)
      EXPECT_EQ(TKGetSysColor(t.index), TKColorRef(palette.color(QPalette::Active, t.role))) << t.index;
    EXPECT_EQ(TKGlobalData().clrBtnFace, TKColorRef(palette.color(QPalette::Button)));
    EXPECT_EQ(TKGlobalData().clrWindow, TKColorRef(palette.color(QPalette::Base)));
    EXPECT_EQ(TKGlobalData().clrHighlight, TKColorRef(palette.color(QPalette::Highlight)));
  }
  // A colour the program sets stands above the palette until it is reset.
  QApplication::setPalette(dark);
  TKSetSysColors({{COLOR_BTNFACE, RGB(1, 2, 3)}});
  EXPECT_EQ(TKGetSysColor(COLOR_BTNFACE), RGB(1, 2, 3));
  EXPECT_EQ(TKGetSysColor(COLOR_WINDOW), TKColorRef(dark.color(QPalette::Base)));
  TKResetSysColors();
  EXPECT_EQ(TKGetSysColor(COLOR_BTNFACE), TKColorRef(dark.color(QPalette::Button)));
  QApplication::setPalette(light);
  QCoreApplication::sendPostedEvents();
  TKRefreshSysColors();
}

TEST(TKGlobalsTable, BorderMetricsFollowTheSystemVersion) {
  const struct {
    int major;
    BOOL win4;
    int border;
  } cases[] = {{3, FALSE, 1}, {4, TRUE, 2}, {5, TRUE, 2}};
  for (auto c : cases) {
    TKSetSystemMajorVersion(c.major);
    EXPECT_EQ(TKGlobalData().bWin4, c.win4) << c.major;
    EXPECT_EQ(TKGlobalData().cxBorder2, c.border) << c.major;
    EXPECT_EQ(TKGlobalData().cyBorder2, c.border) << c.major;
  }
  TKSetSystemMajorVersion(5);
}
