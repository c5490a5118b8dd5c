#include <gtest/gtest.h>

#include "uikit/bars/TKDockState.h"
#include "uikit/dockstate/MemoryProfile.h"
#include "uikit/frame/FrameTestSupport.h"
#include "uikit/frame/TKFrameWnd.h"

namespace {

const std::string kProfile = "Console";

std::unique_ptr<TKMenu> MainMenu() {
  auto menu = std::make_unique<TKMenu>();
  for (const char* t : {"&File", "&Edit", "&View", "&Settings", "&Help"}) {
    auto popup = std::make_unique<TKMenu>();
    popup->AppendMenu(MF_STRING, 57600, QString(t).mid(1) + " item");
    menu->AppendPopup(t, std::move(popup));
  }
  return menu;
}

// The main frame's sequence: manager, menu bar, images, menus, docking, default toolbar, the
// saved layout and the manager's settings.
struct MainFrame {
  MainFrame() {
    TKRegisterMenuResource(128, MainMenu);
    TKRegisterBitmapResource(139, ConsoleStrip());
    frame = new TKFrameWnd;
    frame->SetToolBarManager(std::make_unique<TKToolBarManager>(frame));
    frame->SetMenuBar(new TKMenuBar);
    frame->LoadFrame(128, "Console");
    TKToolBarManager* m = frame->GetToolBarManager();
    m->LoadButtonBitmaps(139, 0, ConsoleImageIds().data(), int(ConsoleImageIds().size()));
    const UINT menus[] = {128};
    m->SetMenuBarMenus(1, menus);
    m->EnableLargeButtons(TRUE);
    m->AddDefaultToolBar(0xE800, "DefaultToolbar", 9, ConsoleDefaultButtons(), CBRS_ALIGN_ANY,
                         AFX_IDW_DOCKBAR_TOP, 0, TRUE, TRUE);
    frame->EnableDocking(CBRS_ALIGN_ANY);
    m->EnableCoolLook(TRUE, 0x300);
    TKDockState state(m);
    state.LoadState(kProfile);
    state.SetState(frame);
    m->LoadState(kProfile);
    frame->RecalcLayout();
    ManagerFixture::Idle();
  }
  ~MainFrame() {
    delete frame;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TKUnregisterMenuResource(128);
  }
  void SaveLayout() {
    TKDockState state(frame->GetToolBarManager());
    state.GetState(frame);
    state.CompactBarLists();
    state.SaveState(kProfile);
    frame->GetToolBarManager()->SaveState(kProfile);
  }
  TKFrameWnd* frame;
};

TEST(TKFrameWnd, AnswersPopupQueriesForItsOwnOtherAndSystemMenus) {
  MainFrame f;
  TKRegisterMenuResource(300, [] {
    auto m = std::make_unique<TKMenu>();
    auto p = std::make_unique<TKMenu>();
    p->AppendMenu(MF_STRING, 1, "Other");
    m->AppendPopup("&Other", std::move(p));
    return m;
  });
  auto ask = [&](UINT id, int pos) {
    return reinterpret_cast<TKMenu*>(f.frame->SendMessage(TKMenuBarFeature::GetMenuMessage(), id, pos));
  };
  EXPECT_EQ(ask(128, 2), f.frame->GetMenu()->GetSubMenu(2));
  TKMenu* other = ask(300, 0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->GetMenuString(0, MF_BYPOSITION), "Other");
  EXPECT_EQ(ask(300, 0), other);  // loaded once
  EXPECT_EQ(ask(0, -1), f.frame->GetSystemMenu());
  EXPECT_EQ(ask(128, 9), nullptr);
  EXPECT_EQ(ask(4242, 0), nullptr);
  TKUnregisterMenuResource(300);
}

TEST(TKFrameWnd, ClosingIsRefusedWhileCustomizing) {
  MainFrame f;
  f.frame->GetToolBarManager()->EnterCustomizeMode();
  EXPECT_FALSE(f.frame->close());
  EXPECT_TRUE(f.frame->isVisible());
  f.frame->GetToolBarManager()->LeaveCustomizeMode();
  f.frame->setEnabled(true);
  EXPECT_TRUE(f.frame->close());
}

TEST(TKFrameWnd, TheMainFrameSequenceMakesTheBarsOnceAndTheEmptiedMenuBarStays) {
  MemoryProfile profile;
  {
    MainFrame f;
    TKMenuBar* bar = f.frame->GetMenuBar();
    ASSERT_TRUE(bar->IsWindow());
    EXPECT_EQ(bar->GetDlgCtrlID(), TKID_MENUBAR);
    EXPECT_EQ(bar->GetButtonCount(), 5);
    EXPECT_EQ(f.frame->GetControlBar(TKID_MENUBAR), bar);
    ASSERT_NE(f.frame->GetToolBarManager()->FindToolBar(0xE800), nullptr);
    // Every title dragged off: the bar is empty but remains the frame's menu bar.
    while (bar->GetButtonCount()) bar->RemoveButton(0);
    ManagerFixture::Idle();
    EXPECT_EQ(f.frame->GetControlBar(TKID_MENUBAR), bar);
    f.SaveLayout();
  }
  MainFrame g;
  TKMenuBar* bar = g.frame->GetMenuBar();
  EXPECT_TRUE(bar->IsWindow());
  EXPECT_EQ(g.frame->GetControlBar(TKID_MENUBAR), bar);
  int menuBars = 0, defaults = 0;
  for (TKBarBase* b : g.frame->ControlBars()) {
    menuBars += qobject_cast<TKMenuBar*>(b) != nullptr;
    defaults += b->GetDlgCtrlID() == 0xE800;
  }
  EXPECT_EQ(menuBars, 1);
  EXPECT_EQ(defaults, 1);
}

}  // namespace
