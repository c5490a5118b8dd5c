// The calculator window (layout, keys, mouse, beeps, pictures) and the pop-up calculator
// (placement in the work area; Enter, Escape, equals and loss of focus each close it once and hand
// the right result, or none, to its edit).
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "uikit/UikitTestSupport.h"
#include "uikit/edits/TKCalculator.h"
#include "uikit/edits/TKDropEdit.h"
#include "uikit/wnd/TKGlobals.h"

namespace {

// The handler captures this, so the counter has to stay in place and alive for as long as beeps
// may come. The destructor clears the one shared handler, so use one counter at a time.
struct BeepCounter {
  BeepCounter() { TKSetBeepHandler([this] { ++beeps; }); }
  ~BeepCounter() { TKSetBeepHandler(nullptr); }
  int beeps = 0;
};

// A window with a calculator in it.
struct CalcFixture {
  CalcFixture(DWORD style = WS_CHILD | WS_VISIBLE | kCalcOwnBorder) {
    host.CreateEx(0, WS_VISIBLE, QRect(50, 50, 300, 300), nullptr, 1);
    EXPECT_TRUE(calc.Create(0, style, 10, 10, &host, 100));
    // Waiting until the host is on screen comes before the focus call, so that keys and mouse
    // events reach a window that is really shown.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    calc.setFocus();
  }
  TKCalcBtn* Button(const QString& caption) {
    // The first button whose caption matches exactly is returned, and nullptr when none does. The
    // tests use the result unchecked, so a caption they pass must exist.
    for (auto& b : calc.Buttons())
      if (b->m_caption == caption) return b.get();
    return nullptr;
  }
  QPoint Centre(const QString& caption) {
    // m_rect counts from the client area, while QTest takes widget coordinates. Adding the client
    // origin steps over the calculator's own border.
    return Button(caption)->m_rect.center() + calc.ClientRectInWidget().topLeft();
  }
  // Declared before calc, so calc is destroyed first, while the window it was created in still
  // exists.
  TKWnd host;
  TKCalculator calc;
};

// Counts what reaches the edit that owns a pop-up.
struct SetTextCounter : TKMessageFilter {
  std::vector<QString> texts;
  // Returning false lets the message go on to the edit, so its text changes as well as being
  // recorded. The string is copied because lParam only points at the sender's text.
  bool FilterMessage(TKWnd*, UINT message, WPARAM, LPARAM lParam, LRESULT&) override {
    if (message == WM_SETTEXT) texts.push_back(*reinterpret_cast<const QString*>(lParam));
    return false;
  }
};

// A window with a drop edit whose pop-up calculator is opened below it.
struct PopupFixture {
  PopupFixture() {
    top.CreateEx(0, WS_VISIBLE, QRect(100, 100, 300, 200), nullptr, 1);
    edit.CreateEx(WS_EX_CLIENTEDGE, WS_CHILD | WS_VISIBLE, QRect(20, 20, 150, 22), &top, 200);
    // Set before the filter goes in, so this text is not counted. Finding "start" later shows that
    // no result arrived.
    edit.SetWindowText("start");
    edit.SetMessageFilter(&counter);
    // The edit can take the keyboard focus only in an active window, hence the wait before
    // setFocus.
    top.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&top));
    edit.setFocus();
  }
  ~PopupFixture() {
    // Members go in reverse order, so counter would die before edit. Detaching it first keeps the
    // edit from calling a dead filter. The QPointer is null if the pop-up has deleted itself, and
    // deleting null does nothing.
    edit.SetMessageFilter(nullptr);
    delete popup.data();
  }
  // Opens an auto-deleting pop-up as the currency edit does, and waits for it to have the focus.
  void Open(const QString& separator = QString(), DWORD style = 0x90000010) {
    // TRUE makes the pop-up delete itself after closing, so it must come from new. The default
    // style is WS_POPUP | WS_VISIBLE plus the bit 0x10, which makes equals close the pop-up.
    auto* p = new TKPopupCalculator(TRUE);
    popup = p;
    QObject::connect(p, &QObject::destroyed, [this] { ++deleted; });
    if (!separator.isEmpty()) p->SetDecimalSeparator(separator);
    ASSERT_TRUE(p->Create(style, edit.GetWindowRect(), &edit));
    // The pop-up may vanish during the wait, so the pointer is tested before each use. A failed
    // ASSERT leaves only Open, not the test that called it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup && popup->hasFocus(); }, 5000));
  }
  void Settle() {
    QCoreApplication::sendPostedEvents();
    // Deferred deletions are asked for by type, because otherwise they wait for control to return
    // to an event loop, and these tests run none of their own here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  TKWnd top;
  TKDropEdit edit;
  SetTextCounter counter;
  QPointer<TKPopupCalculator> popup;
  int deleted = 0;
};

}  // namespace

TEST(TKCalculatorWindow, LayoutFollowsTheFontCells) {
  CalcFixture f;
  const auto& buttons = f.calc.Buttons();
  ASSERT_EQ(buttons.size(), 20u);
  const QSize cell = f.calc.CellSize();
  EXPECT_GT(cell.width(), 0);
  // The extents are gathered from the buttons themselves, so the test holds for any font.
  // QRect::right() and bottom() name the last pixel inside, hence the + 1 for the edge just past
  // it.
  int right = 0, bottom = 0, rows = 0;
  for (auto& b : buttons) {
    right = std::max(right, b->m_rect.right() + 1);
    bottom = std::max(bottom, b->m_rect.bottom() + 1);
    rows += (b->m_flags & kBtnNewRow) ? 1 : 0;
    EXPECT_EQ(b->m_rect.width(), b->m_cells * cell.width()) << b->m_caption.toStdString();
    EXPECT_EQ(b->m_rect.height(), cell.height());
  }
  EXPECT_EQ(rows, 6);
  EXPECT_EQ(f.Button("Enter")->m_rect.width(), 4 * cell.width());
  EXPECT_EQ(f.Button("0")->m_rect.width(), 2 * cell.width());
  EXPECT_EQ(f.calc.GetDisplayRect().left(), 4);
  EXPECT_EQ(f.calc.GetDisplayRect().right() + 1, right);
  // bottom() is the display's last pixel row, so + 2 leaves exactly one empty row between the
  // display and the first button.
  EXPECT_EQ(f.Button("C")->m_rect.top(), f.calc.GetDisplayRect().bottom() + 2);
  // Client: rightmost edge plus the left margin, lowest edge plus the top margin; 2-pixel border.
  EXPECT_EQ(f.calc.GetClientRect().size(), QSize(right + 4, bottom + 1));
  EXPECT_EQ(f.calc.size(), QSize(right + 8, bottom + 5));
  // The display holds at least the 13 digits and the separator of the largest entry.
  EXPECT_GE(f.calc.Engine().Capacity(), 14);
}

TEST(TKCalculatorWindow, AValueGivenBeforeOrAfterCreationIsShown) {
  TKCalculator calc;
  calc.SetValue(1234.5);
  ASSERT_TRUE(calc.Create(0, WS_VISIBLE, 10, 10, nullptr, 1));
  EXPECT_EQ(calc.GetDisplayText(), "1234.5");
  // The value set by the program acts as the left operand, as if typed: 1234.5 + 1 gives 1235.5.
  QTest::keyClicks(&calc, "+1=");
  EXPECT_EQ(calc.GetDisplayText(), "1235.5");
  calc.SetValue(-3);
  EXPECT_EQ(calc.GetDisplayText(), "-3.");
  QTest::keyClicks(&calc, "c");
  EXPECT_EQ(calc.GetDisplayText(), "0.");
}

TEST(TKCalculatorWindow, KeysPressTheirButtonsAndRefusedKeysBeep) {
  // Delete and Backspace drop the last digit, e and c both clear. After an error other keys are
  // refused with a beep each: in "1/0=5+" with Delete, the 5, the + and Delete make 3. The 14th
  // digit is refused too, while x, which has no button, stays silent. 200*5% shows 5 percent of
  // 200, which is 10.
  const struct {
    const char* typed;
    std::vector<Qt::Key> keys;
    const char* display;
    int beeps;
  } cases[] = {
      {"7+5=", {}, "12.", 0},
      {"7+5", {Qt::Key_Return}, "12.", 0},
      {"7+5", {Qt::Key_Enter}, "12.", 0},
      {"1/0=", {}, "Error ", 0},
      {"1/0=5", {}, "Error ", 1},
      {"1/0=5+", {Qt::Key_Delete}, "Error ", 3},
      {"1/0=e4", {}, "4.", 0},
      {"1/0=c", {}, "0.", 0},
      {"123E", {}, "0.", 0},
      {"123e", {}, "0.", 0},
      {"123", {Qt::Key_Delete}, "12.", 0},
      {"123", {Qt::Key_Backspace}, "12.", 0},
      {"12345678901234", {}, "1234567890123.", 1},
      {"200*5%", {}, "10.", 0},
      {"x", {}, "0.", 0},
  };
  for (const auto& c : cases) {
    // A new calculator for each case, since an error or a pending operator would carry over into
    // the next one.
    CalcFixture f;
    BeepCounter beeps;
    QTest::keyClicks(&f.calc, c.typed);
    for (Qt::Key k : c.keys) QTest::keyClick(&f.calc, k);
    EXPECT_EQ(f.calc.GetDisplayText().toStdString(), c.display) << c.typed;
    EXPECT_EQ(beeps.beeps, c.beeps) << c.typed;
  }
}

TEST(TKCalculatorWindow, AClickRunsTheButtonReleasedOnIt) {
  CalcFixture f;
  QTest::mouseClick(&f.calc, Qt::LeftButton, {}, f.Centre("7"));
  QTest::mouseClick(&f.calc, Qt::LeftButton, {}, f.Centre("+"));
  QTest::mouseClick(&f.calc, Qt::LeftButton, {}, f.Centre("5"));
  // Pressed on Enter, dragged off (released look) and back (pressed), released on it.
  QTest::mousePress(&f.calc, Qt::LeftButton, {}, f.Centre("Enter"));
  EXPECT_TRUE(f.Button("Enter")->m_flags & kBtnPressed);
  QTest::mouseMove(&f.calc, f.Centre("C"));
  EXPECT_FALSE(f.Button("Enter")->m_flags & kBtnPressed);
  QTest::mouseMove(&f.calc, f.Centre("Enter"));
  EXPECT_TRUE(f.Button("Enter")->m_flags & kBtnPressed);
  QTest::mouseRelease(&f.calc, Qt::LeftButton, {}, f.Centre("Enter"));
  EXPECT_FALSE(f.Button("Enter")->m_flags & kBtnPressed);
  // "12." shows that Enter ran on release and finished 7+5, although the mouse had left the button
  // in between.
  EXPECT_EQ(f.calc.GetDisplayText(), "12.");
  // Released elsewhere: nothing runs.
  QTest::mousePress(&f.calc, Qt::LeftButton, {}, f.Centre("C"));
  QTest::mouseMove(&f.calc, f.Centre("9"));
  QTest::mouseRelease(&f.calc, Qt::LeftButton, {}, f.Centre("9"));
  // Running C would have left "0." and running 9 would have started a new entry, so an unchanged
  // "12." rules out both.
  EXPECT_EQ(f.calc.GetDisplayText(), "12.");
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
}

TEST(TKCalculatorWindow, Pictures) {
  {
    // The block destroys this window before the pop-up fixture below needs the activation and the
    // focus.
    CalcFixture f(WS_CHILD | WS_VISIBLE | kCalcOwnBorder | kCalcEtchedTop);
    QTest::keyClicks(&f.calc, "1234.5");
    UikitShot(&f.calc, "calculator");
    QTest::mousePress(&f.calc, Qt::LeftButton, {}, f.Centre("7"));
    UikitShot(&f.calc, "calculator_pressed");
    QTest::mouseRelease(&f.calc, Qt::LeftButton, {}, f.Centre("7"));
    QTest::keyClicks(&f.calc, "/0=");
    UikitShot(&f.calc, "calculator_error");
  }
  PopupFixture p;
  p.Open();
  QTest::keyClicks(p.popup, "12+3");
  UikitShot(p.popup, "calculator_popup");
}

TEST(TKPopupCalculatorPlacement, StaysInsideTheWorkArea) {
  // A fixed work area makes the expected positions independent of the real screen. It is shared
  // state, so the end of the test sets it back to an empty rectangle.
  TKSetWorkArea(QRect(0, 0, 640, 480));
  TKPopupCalculator probe;
  probe.Create(WS_POPUP, QRect(0, 0, 10, 10), nullptr);
  // The size follows the font, so it is measured on a throwaway pop-up and the cases are built
  // from it.
  const QSize s = probe.size();
  probe.DestroyWindow();
  // Below 300 the first case surely fits: 100 + 300 is under 640 and 122 + 300 is under 480.
  ASSERT_LT(s.width(), 300);
  ASSERT_LT(s.height(), 300);
  // The pop-up goes directly under the rectangle, at y = 100 + 22 = 122 in the first case. If its
  // lower edge would pass 480 it goes above instead, ending where the rectangle begins. If its
  // right edge would pass 640 it moves left to x = 640 - width. Touching either limit still counts
  // as fitting.
  const struct {
    QRect below;
    QPoint expected;
  } cases[] = {
      {QRect(100, 100, 150, 22), QPoint(100, 122)},                       // below, at the left
      {QRect(100, 470 - 22, 150, 22), QPoint(100, 448 - s.height())},     // above: bottom reached
      {QRect(100, 480 - s.height() - 22, 150, 22), QPoint(100, 480 - s.height())},  // just fits
      {QRect(560, 100, 80, 22), QPoint(640 - s.width(), 122)},            // right edge: aligned right
      {QRect(600, 460, 40, 20), QPoint(640 - s.width(), 460 - s.height())},  // both
      {QRect(640 - s.width(), 100, 30, 22), QPoint(640 - s.width(), 122)},   // just fits
  };
  for (const auto& c : cases) {
    // This one lives on the stack, so it is made without the TRUE that would have it delete
    // itself.
    TKPopupCalculator popup;
    ASSERT_TRUE(popup.Create(WS_POPUP, c.below, nullptr));
    EXPECT_EQ(popup.GetWindowRect().topLeft(), c.expected) << c.below.x() << "," << c.below.y();
    popup.DestroyWindow();
  }
  TKSetWorkArea(QRect());
}

TEST(TKPopupCalculatorClose, EnterHandsTheResultOnceAndCloses) {
  PopupFixture f;
  f.Open();
  // bottomLeft() is still inside the edit, so one pixel further down is the first row below it.
  EXPECT_EQ(f.popup->GetWindowRect().topLeft(), f.edit.GetWindowRect().bottomLeft() + QPoint(0, 1));
  QTest::keyClicks(f.popup, "7+5");
  QTest::keyClick(f.popup, Qt::Key_Return);
  f.Settle();
  // Comparing the whole list also proves the count: a second hand-over would add an entry.
  EXPECT_EQ(f.counter.texts, std::vector<QString>{"12."});
  EXPECT_EQ(f.edit.GetWindowText(), "12.");
  EXPECT_TRUE(f.popup.isNull());
  EXPECT_EQ(f.deleted, 1);
}

TEST(TKPopupCalculatorClose, EscapeClosesWithoutResult) {
  PopupFixture f;
  f.Open();
  QTest::keyClicks(f.popup, "7+5");
  QTest::keyClick(f.popup, Qt::Key_Escape);
  f.Settle();
  EXPECT_TRUE(f.counter.texts.empty());
  // Unlike Enter or a loss of focus, Escape drops the pending 7+5 without working it out.
  EXPECT_EQ(f.edit.GetWindowText(), "start");
  EXPECT_TRUE(f.popup.isNull());
  EXPECT_EQ(f.deleted, 1);
}

TEST(TKPopupCalculatorClose, LosingTheFocusFinishesTheSumOrHandsNothing) {
  BeepCounter beeps;
  // A pending sum is worked out first, so 9*3 hands over 27. An operator without a right operand
  // is dropped and 200+ gives 200. The division by zero has no result, so the edit keeps "start".
  const struct {
    const char* keys;
    std::vector<QString> handed;  // once, or nothing when the sum cannot be finished
  } cases[] = {{"9*3", {"27."}},    {"200+5", {"205."}}, {"200+", {"200."}},
               {"7+5=", {"12."}},   {"42", {"42."}},     {"1/0", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    PopupFixture f;
    // This style lacks the close-on-equals bit. Otherwise "7+5=" would close the pop-up before the
    // focus is taken away.
    f.Open(QString(), WS_POPUP | WS_VISIBLE);
    QTest::keyClicks(f.popup, c.keys);
    f.top.activateWindow();
    f.edit.setFocus();
    // Either state ends the wait, because a closed pop-up may be hidden first and deleted only
    // when Settle runs the deferred deletions.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.popup.isNull() || !f.popup->isVisible(); }, 5000));
    f.Settle();
    EXPECT_EQ(f.counter.texts, c.handed);
    EXPECT_EQ(f.edit.GetWindowText(), c.handed.empty() ? QString("start") : c.handed[0]);
    EXPECT_TRUE(f.popup.isNull());
    EXPECT_EQ(f.deleted, 1);
  }
}

TEST(TKPopupCalculatorClose, EqualsClosesWhenAskedAndErrorsHandNothing) {
  {
    PopupFixture f;
    f.Open();
    QTest::keyClicks(f.popup, "2*3=");
    f.Settle();
    EXPECT_EQ(f.counter.texts, std::vector<QString>{"6."});
    EXPECT_TRUE(f.popup.isNull());
    EXPECT_EQ(f.deleted, 1);
  }
  {
    // Without the close-on-equals bit, equals only calculates.
    PopupFixture f;
    f.Open(QString(), WS_POPUP | WS_VISIBLE);
    QTest::keyClicks(f.popup, "2*3=");
    f.Settle();
    EXPECT_TRUE(f.counter.texts.empty());
    ASSERT_FALSE(f.popup.isNull());
    EXPECT_EQ(f.popup->GetDisplayText(), "6.");
    QTest::keyClick(f.popup, Qt::Key_Escape);
    f.Settle();
    EXPECT_TRUE(f.popup.isNull());
  }
  {
    BeepCounter beeps;
    PopupFixture f;
    f.Open();
    QTest::keyClicks(f.popup, "1/0");
    // Enter forces the division here. The pop-up still closes, but the error text is not handed
    // over as a result.
    QTest::keyClick(f.popup, Qt::Key_Return);
    f.Settle();
    EXPECT_TRUE(f.counter.texts.empty());
    EXPECT_EQ(f.edit.GetWindowText(), "start");
    EXPECT_TRUE(f.popup.isNull());
  }
}

TEST(TKPopupCalculatorClose, ThePopupUsesItsEditsDecimalSeparator) {
  PopupFixture f;
  f.Open(",");
  QTest::keyClicks(f.popup, "1,5+1");
  QTest::keyClick(f.popup, Qt::Key_Return);
  f.Settle();
  // The comma works both ways: it is accepted as a typed key in 1,5 and appears in the text handed
  // back.
  EXPECT_EQ(f.counter.texts, std::vector<QString>{"2,5"});
}
