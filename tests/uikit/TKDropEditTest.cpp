// The drop edit: the button's place in the non-client area, its hit test, mouse tracking (press,
// drag off and back, release), the keys, the disabled look, and pictures of its states.
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "uikit/UikitTestSupport.h"
#include "uikit/edits/TKDropEdit.h"
#include "uikit/wnd/TKGlobals.h"

namespace {

// A small down arrow in the classic toolbar colours.
QImage Arrow() {
  QImage image(7, 4, QImage::Format_RGB32);
  image.fill(qRgb(192, 192, 192));
  for (int row = 0; row < 4; ++row)
    for (int x = row; x < 7 - row; ++x) image.setPixel(x, row, qRgb(0, 0, 0));
  return image;
}

class CountingDropEdit : public TKDropEdit {
 public:
  int drops = 0;
  void OnDropButton() override {
    ++drops;
    TKDropEdit::OnDropButton();
  }
  void PutButtonLeft() { m_nFlags &= ~kRightEdge; }
};

class Parent : public TKWnd {
 public:
  std::vector<WPARAM> commands;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) override {
    if (message == WM_COMMAND) commands.push_back(wParam);
    return false;
  }
};

struct DropFixture {
  explicit DropFixture(bool withBitmap = true, DWORD exStyle = WS_EX_CLIENTEDGE) {
    top.CreateEx(0, WS_VISIBLE, QRect(100, 100, 300, 120), nullptr, 1);
    if (withBitmap) edit.SetButtonBitmap(Arrow());
    EXPECT_TRUE(edit.CreateEx(exStyle, WS_CHILD | WS_VISIBLE, QRect(20, 30, 160, 22), &top, 77));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
  ~DropFixture() { TKWnd::ReleaseCapture(); }
  // A point of the button in the edit's widget coordinates.
  QPoint OnButton() const {
    return edit.mapFromGlobal(edit.ParentClientToScreen(edit.GetButtonRect().center()));
  }
  Parent top;
  CountingDropEdit edit;
};

}  // namespace

TEST(TKDropEditButton, TheButtonTakesItsStripOffTheClientArea) {
  // Button width: gaps (1 + 1) + picture width (7) + 4 = 13, as high as the client area.
  const struct {
    DWORD exStyle;
    bool left;
    QRect button;  // in the parent's client coordinates
    QRect client;  // in the edit's widget coordinates
  } cases[] = {
      {WS_EX_CLIENTEDGE, false, QRect(20 + 160 - 2 - 13, 32, 13, 18), QRect(2, 2, 160 - 4 - 13, 18)},
      {0, false, QRect(20 + 160 - 13, 30, 13, 22), QRect(0, 0, 160 - 13, 22)},
      {WS_EX_CLIENTEDGE, true, QRect(22, 32, 13, 18), QRect(2 + 13, 2, 160 - 4 - 13, 18)},
  };
  for (const auto& c : cases) {
    Parent top;
    top.CreateEx(0, WS_VISIBLE, QRect(100, 100, 300, 120), nullptr, 1);
    CountingDropEdit edit;
    if (c.left) edit.PutButtonLeft();
    edit.SetButtonBitmap(Arrow());
    ASSERT_TRUE(edit.CreateEx(c.exStyle, WS_CHILD | WS_VISIBLE, QRect(20, 30, 160, 22), &top, 5));
    EXPECT_EQ(edit.GetButtonRect(), c.button);
    EXPECT_EQ(edit.ClientRectInWidget(), c.client);
    EXPECT_EQ(edit.GetEditField()->geometry(), c.client);
    const QPoint inButton = edit.GetButtonRect().center();
    EXPECT_TRUE(edit.HitTestButton(edit.ParentClientToScreen(inButton), FALSE));
    EXPECT_TRUE(edit.HitTestButton(edit.ScreenToClient(edit.ParentClientToScreen(inButton)), TRUE));
    EXPECT_FALSE(edit.HitTestButton(QPoint(3, 3), TRUE));
  }
}

TEST(TKDropEditButton, TheButtonFollowsTheControlWhenItMoves) {
  DropFixture f;
  const QRect before = f.edit.GetButtonRect();
  f.edit.move(40, 50);
  EXPECT_EQ(f.edit.GetButtonRect(), before.translated(20, 20));
  // Removing the picture gives the strip back.
  f.edit.SetButtonBitmap(QImage());
  EXPECT_TRUE(f.edit.GetButtonRect().isEmpty());
  EXPECT_EQ(f.edit.ClientRectInWidget(), QRect(2, 2, 156, 18));
}

TEST(TKDropEditButton, PressDragOffAndBackRelease) {
  DropFixture f;
  const QPoint on = f.OnButton(), off(40, 10), farAway(250, 90);
  // Press, drag off (released look, still tracking), back on (pressed), release on: one drop.
  QTest::mousePress(&f.edit, Qt::LeftButton, {}, on);
  EXPECT_TRUE(f.edit.IsButtonPressed());
  EXPECT_TRUE(f.edit.IsButtonTracking());
  EXPECT_EQ(TKWnd::GetCapture(), &f.edit);
  QTest::mouseMove(&f.top, farAway);  // over the parent: the capture brings it here
  EXPECT_FALSE(f.edit.IsButtonPressed());
  EXPECT_TRUE(f.edit.IsButtonTracking());
  QTest::mouseMove(&f.edit, on);
  EXPECT_TRUE(f.edit.IsButtonPressed());
  QTest::mouseRelease(&f.edit, Qt::LeftButton, {}, on);
  EXPECT_FALSE(f.edit.IsButtonPressed());
  EXPECT_FALSE(f.edit.IsButtonTracking());
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
  EXPECT_EQ(f.edit.drops, 1);
  EXPECT_EQ(f.top.commands, std::vector<WPARAM>{MAKEWPARAM(77, 0)});

  // Released off the button: no drop.
  QTest::mousePress(&f.edit, Qt::LeftButton, {}, on);
  QTest::mouseMove(&f.edit, off);
  QTest::mouseRelease(&f.top, Qt::LeftButton, {}, farAway);
  EXPECT_FALSE(f.edit.IsButtonTracking());
  EXPECT_EQ(f.edit.drops, 1);

  // Cancel mode ends tracking without a drop.
  QTest::mousePress(&f.edit, Qt::LeftButton, {}, on);
  TKWnd::CancelMode();
  EXPECT_FALSE(f.edit.IsButtonTracking());
  EXPECT_FALSE(f.edit.IsButtonPressed());
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
  QTest::mouseRelease(&f.edit, Qt::LeftButton, {}, on);
  EXPECT_EQ(f.edit.drops, 1);
}

TEST(TKDropEditButton, WithoutAPictureThereIsNoButtonButTheKeysStillDrop) {
  DropFixture f(false);
  EXPECT_TRUE(f.edit.GetButtonRect().isEmpty());
  EXPECT_EQ(f.edit.ClientRectInWidget(), QRect(2, 2, 156, 18));
  QTest::mouseClick(&f.edit, Qt::LeftButton, {}, QPoint(157, 11));
  EXPECT_FALSE(f.edit.IsButtonTracking());
  EXPECT_EQ(f.edit.drops, 0);

  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int drops;
  } cases[] = {
      {Qt::Key_F4, {}, 1},
      {Qt::Key_Down, Qt::AltModifier, 1},
      {Qt::Key_Down, {}, 0},
      {Qt::Key_F4, Qt::AltModifier, 0},
      {Qt::Key_A, {}, 0},
  };
  f.top.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.top));
  for (const auto& c : cases) {
    f.edit.drops = 0;
    f.edit.setFocus();
    QTest::keyClick(f.edit.GetEditField(), c.key, c.modifiers);
    EXPECT_EQ(f.edit.drops, c.drops) << c.key;
  }
  // Text goes to the field and comes back.
  f.edit.SetWindowText("12.50");
  EXPECT_EQ(f.edit.GetEditField()->text(), "12.50");
  EXPECT_EQ(f.edit.GetWindowText(), "12.50");
}

TEST(TKDropEditButton, PicturesOfNormalPressedAndDisabled) {
  DropFixture f;
  f.edit.SetWindowText("1,234.50");
  const TKGlobals& g = TKGlobalData();
  const QRect button(f.edit.mapFromGlobal(f.edit.ParentClientToScreen(f.edit.GetButtonRect().topLeft())),
                     f.edit.GetButtonRect().size());
  auto colourAt = [](const QImage& image, QPoint p) {
    const QRgb c = image.pixel(p);
    return RGB(qRed(c), qGreen(c), qBlue(c));
  };

  QImage normal = f.edit.grab().toImage();
  normal.save(UikitShotPath("dropedit_normal"));
  EXPECT_EQ(colourAt(normal, button.topLeft() + QPoint(1, 1)), g.clrBtnHilite);
  EXPECT_EQ(colourAt(normal, button.bottomRight()), g.clrWindowFrame);

  QTest::mousePress(&f.edit, Qt::LeftButton, {}, f.OnButton());
  QImage pressed = f.edit.grab().toImage();
  pressed.save(UikitShotPath("dropedit_pressed"));
  EXPECT_EQ(colourAt(pressed, button.topLeft()), g.clrBtnShadow);
  EXPECT_EQ(colourAt(pressed, button.topLeft() + QPoint(1, 1)), g.clrBtnFace);
  QTest::mouseRelease(&f.edit, Qt::LeftButton, {}, f.OnButton());

  f.edit.setEnabled(false);
  QImage disabled = f.edit.grab().toImage();
  disabled.save(UikitShotPath("dropedit_disabled"));
  // The arrow is embossed: no black left in the button, shadow where it was.
  bool black = false, shadow = false;
  for (int y = button.top() + 2; y < button.bottom() - 1; ++y)
    for (int x = button.left() + 2; x < button.right() - 1; ++x) {
      black = black || colourAt(disabled, QPoint(x, y)) == RGB(0, 0, 0);
      shadow = shadow || colourAt(disabled, QPoint(x, y)) == g.clrBtnShadow;
    }
  EXPECT_FALSE(black);
  EXPECT_TRUE(shadow);
  // A disabled button is not pressed by a click.
  QTest::mousePress(&f.edit, Qt::LeftButton, {}, f.OnButton());
  EXPECT_FALSE(f.edit.IsButtonTracking());
}

TEST(TKDropEditButton, NewColoursRepaintTheButtonWithoutARestart) {
  DropFixture f;
  TKSetSysColors({{COLOR_BTNFACE, RGB(200, 220, 240)}});
  const QRect button(f.edit.mapFromGlobal(f.edit.ParentClientToScreen(f.edit.GetButtonRect().topLeft())),
                     f.edit.GetButtonRect().size());
  const QRgb c = f.edit.grab().toImage().pixel(button.center() + QPoint(-4, 3));
  EXPECT_EQ(RGB(qRed(c), qGreen(c), qBlue(c)), RGB(200, 220, 240));
  TKResetSysColors();
  EXPECT_EQ(TKGlobalData().clrBtnFace, TKGetSysColor(COLOR_BTNFACE));
}
