/*
 * Checks how the tool bar manager numbers and names user bars, hands its settings to the bars and
 * the profile, restores bars from a saved layout and passes bar notifications on. Each test builds
 * its own ManagerFixture, so nothing carries over in a frame or manager. Where saving is tested,
 * one MemoryProfile outlives two fixtures: the first changes and saves, the second loads and is
 * compared.
 */
#include <gtest/gtest.h>

#include "uikit/bars/TKDockState.h"
#include "uikit/bars/TKProfile.h"
#include "uikit/dockstate/MemoryProfile.h"
#include "uikit/frame/FrameTestSupport.h"

namespace {

const std::string kProfile = "Console";

TEST(TKToolBarManager, UserToolBarsTakeTheFirstFreeIdAndAreNamedAfterIt) {
  ManagerFixture f;
  TKCustomToolBar* first = f.manager->NewUserToolBar(QString());
  TKCustomToolBar* second = f.manager->NewUserToolBar("Mine");
  TKCustomToolBar* third = f.manager->NewUserToolBar(QString());
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->GetDlgCtrlID(), 0xE820u);
  EXPECT_EQ(first->GetWindowText(), "ToolBar1");
  EXPECT_EQ(second->GetWindowText(), "Mine");
  // The number follows the bar's ID, not a count of unnamed bars: 0xE820 gives 1 and 0xE822 gives
  // 3, though only two bars got a default name.
  EXPECT_EQ(third->GetWindowText(), "ToolBar3");
  EXPECT_EQ(first->GetSite(), f.manager.get());
  EXPECT_EQ(first->GetBmpMgr(), f.manager->GetBmpMgr());
  // The masks drop the window style bits in the high word, so of 0x50002834 at most 0x2834 is
  // compared.
  EXPECT_EQ(first->GetBarStyle() & 0xFFFF, (0x50002804u | 0x30u) & CBRS_ALL & 0xFFFF);

  // Destroying the middle bar leaves a gap at 0xE821. The next bar must fill it and become
  // ToolBar2 instead of going on at 0xE823.
  second->DestroyWindow();
  ManagerFixture::Idle();
  TKCustomToolBar* again = f.manager->NewUserToolBar(QString());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetDlgCtrlID(), 0xE821u);
  EXPECT_EQ(again->GetWindowText(), "ToolBar2");
}

TEST(TKToolBarManager, UserToolBarsNeverTakeTheMenuBarsId) {
  ManagerFixture f;
  // NewUserToolBar returns null once no ID is left. That ends the loop, and last keeps the final
  // bar made.
  TKCustomToolBar* last = nullptr;
  while (TKCustomToolBar* bar = f.manager->NewUserToolBar(QString())) last = bar;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetDlgCtrlID(), TKID_LAST_USERTOOLBAR);
  EXPECT_EQ(f.frame->GetControlBar(TKID_MENUBAR), nullptr);
}

TEST(TKToolBarManager, SettingsGoToTheProfileAndToEveryBar) {
  // Declared outside the block because the values f saves must still be there for the checks below
  // and for g.
  MemoryProfile profile;
  {
    ManagerFixture f;
    f.manager->EnableLargeButtons(TRUE);
    f.manager->EnableCoolLook(TRUE, 0x300);
    f.manager->LoadState(kProfile);  // nothing saved: the values set in code stay
    EXPECT_TRUE(f.manager->IsLargeButtons());
    EXPECT_TRUE(f.manager->IsCoolLook());
    EXPECT_TRUE(f.manager->IsToolTips());
    auto* bar = f.manager->FindToolBar(0xE800);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetExtendedStyle() & 0x300, 0x300u);
    EXPECT_FALSE(f.manager->GetBmpMgr()->IsSmallImages());

    f.manager->EnableToolTips(FALSE);
    EXPECT_EQ(bar->GetBarStyle() & CBRS_TOOLTIPS, 0u);
    f.manager->EnableCoolLook(FALSE, 0x300);
    EXPECT_EQ(bar->GetExtendedStyle() & 0x300, 0u);
    ASSERT_TRUE(f.manager->SaveState(kProfile));
  }
  const auto& section = profile.sections.at("Console-ToolBarManager");
  ASSERT_EQ(section.size(), 3u);
  EXPECT_EQ(section[0].first, "ToolTips");
  EXPECT_EQ(section[1].first, "CoolLook");
  EXPECT_EQ(section[2].first, "LargeButtons");
  // The default of -1 tells a missing entry from a stored 0.
  EXPECT_EQ(TKGetProfileInt("Console-ToolBarManager", "ToolTips", -1), 0);
  EXPECT_EQ(TKGetProfileInt("Console-ToolBarManager", "CoolLook", -1), 0);
  EXPECT_EQ(TKGetProfileInt("Console-ToolBarManager", "LargeButtons", -1), 1);

  ManagerFixture g;
  // Turned on first, so that the saved 0 has something to override.
  g.manager->EnableCoolLook(TRUE, 0x300);
  g.manager->LoadState(kProfile);
  EXPECT_FALSE(g.manager->IsToolTips());
  EXPECT_FALSE(g.manager->IsCoolLook());
  EXPECT_TRUE(g.manager->IsLargeButtons());
  auto* bar = g.manager->FindToolBar(0xE800);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetBarStyle() & CBRS_TOOLTIPS, 0u);
  EXPECT_EQ(bar->GetExtendedStyle() & 0x300, 0u);
}

TEST(TKToolBarManager, DefaultBarsAreMadeOnlyWhenTheLayoutBroughtNone) {
  MemoryProfile profile;
  {
    ManagerFixture f;
    f.manager->LoadState(kProfile);
    auto* bar = f.manager->FindToolBar(0xE800);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetWindowText(), "DefaultToolbar");
    EXPECT_EQ(bar->GetButtonCount(), 9);
    EXPECT_EQ(bar->m_pDockBar, f.frame->GetDockBar(AFX_IDW_DOCKBAR_TOP));
    TKCustomToolBar* user = f.manager->NewUserToolBar("Extra");
    ASSERT_NE(user, nullptr);
    const UINT ids[] = {32771, 32796};
    user->SetButtons(ids, 2);
    f.frame->DockControlBar(user, AFX_IDW_DOCKBAR_LEFT);
    f.frame->RecalcLayout();
    // The default bar loses a button: the saved one is what comes back.
    bar->RemoveButton(8);
    TKDockState state(f.manager.get());
    state.GetState(f.frame);
    state.CompactBarLists();
    state.SaveState(kProfile);
    f.manager->SaveState(kProfile);
  }
  ManagerFixture g;
  TKDockState state(g.manager.get());
  state.LoadState(kProfile);
  // The layout has to come before the manager's LoadState: that call then finds 0xE800 present and
  // makes no second default bar.
  state.SetState(g.frame);
  g.manager->LoadState(kProfile);
  ManagerFixture::Idle();
  int defaults = 0;
  for (TKCustomToolBar* b : g.manager->ToolBars()) defaults += b->GetDlgCtrlID() == 0xE800;
  EXPECT_EQ(defaults, 1);
  auto* bar = g.manager->FindToolBar(0xE800);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetButtonCount(), 8);
  EXPECT_EQ(bar->GetSite(), g.manager.get());
  auto* user = g.manager->FindToolBar(0xE820);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->GetWindowText(), "Extra");
  EXPECT_EQ(user->GetButtonCount(), 2);
  EXPECT_EQ(user->m_pDockBar, g.frame->GetDockBar(AFX_IDW_DOCKBAR_LEFT));
}

TEST(TKToolBarManager, BarNotificationsReachTheListeningWindows) {
  ManagerFixture f;
  struct Listener : TKWnd {
    std::vector<std::pair<WPARAM, LPARAM>> got;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
      if (message != TKToolBarManager::BarNotifyMessage()) return TKWnd::OnMessage(message, wParam, lParam, result);
      got.push_back({wParam, lParam});
      return true;
    }
  };
  Listener listener;
  // Deleted while still registered, so the notification below must cope with a listener that no
  // longer exists.
  auto* gone = new Listener;
  f.manager->AddNotifyWindow(&listener);
  f.manager->AddNotifyWindow(gone);
  delete gone;
  TKCustomToolBar* bar = f.manager->NewUserToolBar(QString());
  ASSERT_NE(bar, nullptr);
  f.manager->BarNotify(bar, TKBAR_HIDDEN);
  ASSERT_FALSE(listener.got.empty());
  // Only the last message is compared, as creating the bar may have sent others. It carries the
  // bar's ID in wParam and the notification code in lParam.
  EXPECT_EQ(listener.got.back(), (std::pair<WPARAM, LPARAM>{0xE820, TKBAR_HIDDEN}));
}

}  // namespace
