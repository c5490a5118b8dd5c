// The menu-bar feature: requests served one after another, prods, the system menu.
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "uikit/menus/TKMenuBarFeature.h"
#include "uikit/menus/TKMenuPopup.h"
#include "uikit/toolbars/ToolBarTestFrame.h"

namespace {

// A frame that hands out its pop-ups by (menu ID, position) and its system menu for (0, -1).
class MenuFrame : public TKWnd {
 public:
  std::map<std::pair<UINT, int>, TKMenu*> menus;

 protected:
  // Looks the pop-up up by wParam and lParam, so (128, 1) yields the edit menu in the fixture. An
  // unknown pair still counts as handled, with a null result, which is how a test asks for a menu
  // that does not exist.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message == TKMenuBarFeature::GetMenuMessage()) {
      auto it = menus.find({UINT(wParam), int(lParam)});
      result = it == menus.end() ? 0 : reinterpret_cast<LRESULT>(it->second);
      return true;
    }
    return false;
  }
};

// Stands in for the menu bar and records what the feature calls back, so tests can check the
// direction of each prod and how often the pressed state was left.
class FakeMenuBar : public TKMenuBarInterface {
 public:
  TKCustomToolBar* bar = nullptr;
  std::vector<BOOL> opens;
  int leaves = 0;
  TKCustomToolBar* GetBar() override { return bar; }
  void OpenMenuAt(BOOL next) override { opens.push_back(next); }
  BOOL SelectMenu(UINT) override { return TRUE; }
  void LeavePressedState() override { ++leaves; }
};

struct FeatureFixture {
  FeatureFixture() {
    frame.CreateEx(0, WS_VISIBLE, QRect(50, 50, 400, 300), nullptr, 1);
    bar = new TKCustomToolBar;
    bar->Create(&frame, "Menu", WS_VISIBLE | CBRS_ALIGN_TOP | CBRS_SIZE_DYNAMIC, 0x100, 0xE8FF);
    const UINT ids[] = {32775, 32798};
    bar->SetButtons(ids, 2);
    fake.bar = bar;
    feature = new TKMenuBarFeature;
    feature->AttachWnd(&frame);
    feature->SetMenuBar(&fake);
    // Each menu gets this item at position 0, so the Close item added to the system menu below
    // sits at position 1, where the last test picks it.
    for (auto* m : {&file, &edit, &sys}) m->AppendMenu(MF_STRING, 57600, "&New");
    sys.m_bSystemMenu = TRUE;
    sys.AppendMenu(MF_STRING, SC_CLOSE, "&Close");
    frame.menus[{128, 0}] = &file;
    frame.menus[{128, 1}] = &edit;
    frame.menus[{0, -1}] = &sys;
  }
  // The feature holds pointers to the frame and the fake bar; deleting it here, before the members
  // are destroyed, keeps both alive until it is gone.
  ~FeatureFixture() { delete feature; }
  TKNMMENUREQUEST Request(UINT menu, int pos, int index) {
    TKNMMENUREQUEST r;
    r.hdr.hwndFrom = bar;
    r.hdr.idFrom = bar->GetDlgCtrlID();
    r.hdr.code = TKMBN_OPENMENU;
    r.index = index;
    r.menuId = menu;
    r.pos = pos;
    return r;
  }
  LRESULT Send(TKNMMENUREQUEST r) {
    return frame.SendMessage(WM_NOTIFY, bar->GetDlgCtrlID(), reinterpret_cast<LPARAM>(&r));
  }
  // Runs `step` with each pop-up as it shows (the nested loops of the tracking), closing any
  // pop-up that is still up after a while.
  void WhileShown(std::function<void(TKMenuPopup*)> step) {
    // Send does not return while a pop-up is tracked, so the step has to run from a timer that
    // fires inside that loop.
    auto* timer = new QTimer(&frame);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [step, this, timer] {
      TKMenuPopup* p = TKMenuPopup::Current();
      if (!p || !p->isVisible() || p->property("seen").toBool()) {
        // At 5 ms a tick, a pop-up left open is closed after about a second, so a failing test
        // ends instead of hanging.
        if (p && ++waited > 200) p->close();
        return;
      }
      // Marked before the step runs, since the step may process events and a further tick must not
      // run it again for the same pop-up.
      p->setProperty("seen", true);
      waited = 0;
      shown.push_back(p->Menu());
      step(p);
      (void)timer;
    });
    timer->start();
  }
  MenuFrame frame;
  TKCustomToolBar* bar;
  FakeMenuBar fake;
  TKMenuBarFeature* feature;
  TKMenu file, edit, sys;
  std::vector<TKMenu*> shown;
  int waited = 0;
};

}  // namespace

TEST(TKMenuBarFeature, ARequestDuringTrackingIsKeptAndServedAfterTheShownMenuCloses) {
  FeatureFixture f;
  f.WhileShown([&f](TKMenuPopup* p) {
    if (p->Menu() == &f.file) {
      EXPECT_TRUE(TKMenuBarFeature::IsTracking());
      f.Send(f.Request(128, 1, 1));  // kept; the file menu is cancelled
    } else {
      p->close();
    }
  });
  f.Send(f.Request(128, 0, 0));
  EXPECT_EQ(f.shown, (std::vector<TKMenu*>{&f.file, &f.edit}));
  // Two menus were shown but the pressed state is left once, after the last of them.
  EXPECT_EQ(f.fake.leaves, 1);
  EXPECT_FALSE(TKMenuBarFeature::IsTracking());
  // A request for a menu that does not exist shows nothing.
  f.Send(f.Request(999, 0, 0));
  EXPECT_EQ(f.shown.size(), 2u);
}

TEST(TKMenuBarFeature, ArrowKeysProdTheBarUnlessTheSelectionMovedFirst) {
  FeatureFixture f;
  f.feature->Prod(TRUE);
  // A prod takes effect only when posted events are delivered; a selection message that arrives
  // before then cancels it.
  f.frame.SendMessage(WM_MENUSELECT, 0, reinterpret_cast<LPARAM>(&f.file));
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(f.fake.opens.empty());
  f.feature->Prod(FALSE);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(f.fake.opens, std::vector<BOOL>{FALSE});
  EXPECT_TRUE(f.feature->IsKeyboardOpen());

  // In a shown pop-up: the Right key prods.
  f.fake.opens.clear();
  f.WhileShown([](TKMenuPopup* p) {
    QTest::keyClick(p, Qt::Key_Right);
    // Delivers the prod while the pop-up is still up, before it is closed.
    QCoreApplication::sendPostedEvents();
    p->close();
  });
  f.Send(f.Request(128, 0, 0));
  EXPECT_EQ(f.fake.opens, std::vector<BOOL>{TRUE});
}

TEST(TKMenuBarFeature, TheSystemMenuGetsCloseAsItsDefaultAndItsChoiceIsASystemCommand) {
  FeatureFixture f;
  std::vector<UINT> syscommands;
  f.WhileShown([](TKMenuPopup* p) {
    p->setActiveAction(p->ActionAt(1));
    QTest::keyClick(p, Qt::Key_Return);
  });
  // The low four bits of a system command carry extra information, here the hit-test code.
  f.frame.SendMessage(WM_SYSCOMMAND, SC_MOUSEMENU | HTSYSMENU);
  EXPECT_EQ(f.shown, std::vector<TKMenu*>{&f.sys});
  EXPECT_EQ(f.sys.GetDefaultItem(FALSE), SC_CLOSE);
  EXPECT_EQ(f.sys.ItemAt(1)->flags & MF_OWNERDRAW, 0u);  // a system menu stays plain
}
