/*
 * Checks how a menu bar turns registered menus into text buttons, and how mnemonics and left/right
 * moves turn into requests to open a menu. Each test builds a MenuBarFixture, calls Make to hand
 * menu ids to the manager and create the bars, then drives the bar directly. Results are read from
 * the buttons, or from the requests the frame has stored in order of arrival. The last test lays
 * the bar out together with a toolbar.
 */
#include <gtest/gtest.h>

#include "uikit/UikitTestSupport.h"
#include "uikit/frame/FrameTestSupport.h"
#include "uikit/frame/TKMenuBar.h"

namespace {

// The console's main menu and a second one; 999 is not a menu.
struct Menus {
  // Registration goes through free functions, so the destructor has to undo it before the next
  // fixture registers the same ids.
  Menus() {
    TKRegisterMenuResource(128, [] { return MenuOf({"&File", "&Edit", "&View", "&Settings", "&Help"}); });
    TKRegisterMenuResource(129, [] { return MenuOf({"&Window", "Plain"}); });
  }
  ~Menus() {
    TKUnregisterMenuResource(128);
    TKUnregisterMenuResource(129);
  }
};

// A manager whose frame has a menu bar.
class MenuBarManager : public TKToolBarManager {
 public:
  using TKToolBarManager::TKToolBarManager;
  TKMenuBar* menuBar = nullptr;

 protected:
  TKCustomToolBar* FrameMenuBar() const override { return menuBar; }
};

// Records the menu requests the bar sends its frame.
class RequestFrame : public TKFrameBase {
 public:
  std::vector<TKNMMENUREQUEST> requests;

 protected:
  // Each WM_NOTIFY ends here with result 0, whatever its code, so the base frame sees none of
  // them. Only the header is read until the code shows that the whole request structure is there
  // to copy.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message == WM_NOTIFY) {
      const auto* r = reinterpret_cast<const TKNMMENUREQUEST*>(lParam);
      if (r->hdr.code == TKMBN_OPENMENU) requests.push_back(*r);
      result = 0;
      return true;
    }
    return TKFrameBase::OnMessage(message, wParam, lParam, result);
  }
};

// Member order matters: menus comes first, so the resources are registered before the constructor
// body runs and are unregistered only after the manager is gone. The destructor body deletes the
// frame while the manager still exists.
struct MenuBarFixture {
  MenuBarFixture() {
    frame = new RequestFrame;
    frame->CreateEx(0, WS_VISIBLE, QRect(40, 40, 640, 420), nullptr, 1);
    frame->EnableDocking(CBRS_ALIGN_ANY);
    manager = std::make_unique<MenuBarManager>(frame);
    bar = new TKMenuBar;
    manager->menuBar = bar;
  }
  ~MenuBarFixture() {
    // A menu bar whose window was made goes with the frame; one never made is the fixture's.
    QPointer<TKMenuBar> alive(bar);
    // Has to be read before the frame is deleted, because the bar may not exist afterwards.
    const bool made = bar->IsWindow();
    delete frame;
    // Runs pending deleteLater calls now, so objects released that way don't linger into the next
    // test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!made) delete alive.data();
  }
  // The manager makes the menu bar's window as a frame's default bars.
  void Make(std::vector<UINT> menus) {
    result = manager->SetMenuBarMenus(int(menus.size()), menus.data());
    manager->CreateDefaultToolBars();
  }
  TKTextButton* Button(int i) const { return dynamic_cast<TKTextButton*>(bar->GetButton(i)); }
  Menus menus;
  RequestFrame* frame;
  std::unique_ptr<MenuBarManager> manager;
  TKMenuBar* bar;
  // Stays -1 until Make runs, which keeps "not called" apart from the 0 returned when no menu was
  // found.
  int result = -1;
};

TEST(TKMenuBar, ButtonsComeFromTheTopLevelItemsOfEachMenuWithItsMaskBit) {
  struct Case {
    std::vector<UINT> menus;
    int buttons;
    std::vector<DWORD> masks;  // per button
  };
  const std::vector<Case> cases = {
      {{128}, 5, {1, 1, 1, 1, 1}},
      {{999, 128}, 5, {1, 1, 1, 1, 1}},  // a missing menu takes no bit
      {{128, 129}, 7, {1, 1, 1, 1, 1, 2, 2}},
      {{999}, 0, {}},
  };
  for (const Case& c : cases) {
    MenuBarFixture f;
    f.Make(c.menus);
    EXPECT_EQ(f.result, c.buttons ? 1 : 0);
    ASSERT_EQ(f.bar->GetButtonCount(), c.buttons);
    for (int i = 0; i < c.buttons; ++i) {
      TKTextButton* b = f.Button(i);
      ASSERT_NE(b, nullptr);
      // Ids run on across menus: with 128 and 129, "Plain" is button 6 and gets 0x80000007.
      EXPECT_EQ(b->m_nID, 0x80000001u + UINT(i));
      EXPECT_EQ(b->m_dwMask, c.masks[size_t(i)]);
      EXPECT_EQ(b->m_dwStyle & TKBBS_MENUBUTTON, TKBBS_MENUBUTTON);
    }
    if (c.buttons) {
      EXPECT_EQ(f.bar->GetDlgCtrlID(), TKID_MENUBAR);
      EXPECT_EQ(f.Button(0)->m_strText, "&File");
    }
  }
}

TEST(TKMenuBar, MaskShowsTheButtonsOfOneMenu) {
  MenuBarFixture f;
  f.Make({128, 129});
  // Menu 129 holds mask bit 2, so buttons 5 and 6 stay visible and 0 to 4 are hidden.
  ASSERT_TRUE(f.bar->SelectMenu(129));
  EXPECT_TRUE(f.bar->GetButtonStyle(0) & TKBBS_HIDDEN);
  EXPECT_FALSE(f.bar->GetButtonStyle(5) & TKBBS_HIDDEN);
  EXPECT_EQ(f.bar->FindMnemonic('f'), -1);  // hidden buttons have no mnemonic
  EXPECT_FALSE(f.bar->SelectMenu(4242));
}

TEST(TKMenuBar, AltMnemonicsOpenTheirMenuAndUnknownOnesAreConsumed) {
  MenuBarFixture f;
  f.Make({128, 129});
  EXPECT_EQ(f.bar->FindMnemonic('e'), 1);
  EXPECT_EQ(f.bar->FindMnemonic('E'), 1);
  EXPECT_EQ(f.bar->FindMnemonic('p'), -1);  // "Plain" has no '&'
  // No button has this mnemonic, yet the key counts as handled and no request is sent.
  EXPECT_TRUE(f.bar->OnSysChar('z'));
  EXPECT_TRUE(f.frame->requests.empty());
  EXPECT_TRUE(f.bar->OnSysChar('S'));
  ASSERT_EQ(f.frame->requests.size(), 1u);
  // "&Settings" is the fourth item: position 3, command 0x80000001 + 3.
  EXPECT_EQ(f.frame->requests[0].menuId, 128u);
  EXPECT_EQ(f.frame->requests[0].pos, 3);
  EXPECT_EQ(f.frame->requests[0].cmdId, 0x80000004u);
}

TEST(TKMenuBar, LeftAndRightMoveBetweenMenusAndThroughTheSystemMenu) {
  MenuBarFixture f;
  f.Make({128});
  f.bar->OnSysChar('h');  // the last menu
  // TRUE moves right. From Help, the last button, that leads to the system menu, reported as menu
  // 0 with position and index -1.
  f.bar->OpenMenuAt(TRUE);
  ASSERT_EQ(f.frame->requests.size(), 2u);
  EXPECT_EQ(f.frame->requests[1].menuId, 0u);
  EXPECT_EQ(f.frame->requests[1].pos, -1);
  EXPECT_EQ(f.frame->requests[1].index, -1);
  // Opens Edit at position 1 as the third request, so the move left that follows lands on 0.
  f.bar->OnSysChar('e');
  f.bar->OpenMenuAt(FALSE);
  ASSERT_EQ(f.frame->requests.size(), 4u);
  EXPECT_EQ(f.frame->requests[3].pos, 0);  // File
  f.bar->OpenMenuAt(FALSE);
  ASSERT_EQ(f.frame->requests.size(), 5u);
  EXPECT_EQ(f.frame->requests[4].pos, -1);  // Left from the first: the system menu
  f.bar->OnSysChar(' ');
  EXPECT_EQ(f.frame->requests.back().pos, -1);
}

TEST(TKMenuBar, PictureWithTheDefaultToolbar) {
  MenuBarFixture f;
  TKRegisterBitmapResource(139, ConsoleStrip());
  f.manager->LoadButtonBitmaps(139, 0, ConsoleImageIds().data(), int(ConsoleImageIds().size()));
  f.manager->AddDefaultToolBar(0xE800, "DefaultToolbar", 9, ConsoleDefaultButtons(), CBRS_ALIGN_ANY,
                               AFX_IDW_DOCKBAR_TOP, 0, TRUE, TRUE);
  f.manager->EnableCoolLook(TRUE, 0x300);
  f.Make({128});
  f.frame->RecalcLayout();
  ManagerFixture::Idle();
  f.bar->OnSysChar('v');  // pressed look on View
  const QRect menuRect = f.bar->geometry();
  const TKCustomToolBar* tools = f.manager->FindToolBar(0xE800);
  ASSERT_NE(tools, nullptr);
  // The menu bar stretches over the frame's width, the toolbar sits below it.
  EXPECT_GT(menuRect.width(), f.frame->width() / 2);
  // geometry() is relative to the parent widget, so both origins are mapped to the frame before
  // they are compared; menuRect supplies only the height.
  EXPECT_GE(tools->mapTo(f.frame, QPoint()).y(), f.bar->mapTo(f.frame, QPoint()).y() + menuRect.height());
  UikitShot(f.frame, "menubar-and-toolbar");
}

}  // namespace
