// Window plug-ins and bitmap menus: conversion and restore of pop-up items, measuring, drawing,
// mnemonics, and the image store.
#include <QApplication>
#include <QFontMetrics>
#include <QTest>
#include <gtest/gtest.h>

#include "uikit/UikitTestSupport.h"
#include "uikit/menus/TKBmpMenuPlugIn.h"
#include "uikit/menus/TKBmpMgr.h"
#include "uikit/menus/TKMenuPopup.h"
#include "uikit/toolbars/ToolBarTestFrame.h"
#include "uikit/wnd/TKGlobals.h"

namespace {

// A window that counts what reaches its own handling.
class CountingWnd : public TKWnd {
 public:
  int seen = 0;
  UINT last = 0;
  std::vector<UINT> commands;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) override {
    ++seen;
    last = message;
    if (message == WM_COMMAND) commands.push_back(LOWORD(wParam));
    result = 0;
    return false;
  }
};

int foreignData = 0;

// File menu: Open, separator, Save, Save As (same mnemonic as Save), a system command, an item
// drawn by someone else, a sub-menu.
std::unique_ptr<TKMenu> FileMenu() {
  auto menu = std::make_unique<TKMenu>();
  menu->AppendMenu(MF_STRING, 32775, "&Open...\tCtrl+O");
  menu->AppendMenu(MF_SEPARATOR);
  menu->AppendMenu(MF_STRING, 32798, "&Save");
  menu->AppendMenu(MF_STRING, 32776, "&Save As...");
  menu->AppendMenu(MF_STRING, SC_CLOSE, "&Close");
  menu->AppendMenu(MF_OWNERDRAW, 40000, QString());
  menu->ItemAt(5)->data = &foreignData;
  auto sub = std::make_unique<TKMenu>();
  sub->AppendMenu(MF_STRING, 57689, "&Recent");
  menu->AppendPopup("&More", std::move(sub));
  return menu;
}

struct PlugInFixture {
  PlugInFixture() {
    wnd.CreateEx(0, WS_VISIBLE, QRect(60, 60, 300, 200), nullptr, 1);
    TKRegisterBitmapResource(139, MakeStrip());
    plugIn = new TKBmpMenuPlugIn(TRUE);
    plugIn->GetBmpMgr()->AddBitmap(139, 0, StripIds().data(), int(StripIds().size()));
    plugIn->AttachWnd(&wnd);
  }
  ~PlugInFixture() { delete plugIn; }
  CountingWnd wnd;
  TKBmpMenuPlugIn* plugIn;
};

}  // namespace

TEST(TKWndPlugIn, ItSeesMessagesFirstAndStopsOnlyWhatItHandles) {
  class Eater : public TKWndPlugIn {
   protected:
    LRESULT OnPlugInMessage(UINT message, WPARAM, LPARAM) override {
      if (message != WM_USER + 1) return 0;
      SetHandled();
      SetResult(42);
      return 7;
    }
  };
  CountingWnd wnd;
  wnd.CreateEx(0, 0, QRect(0, 0, 10, 10), nullptr, 1);
  auto* eater = new Eater;
  LRESULT r = 0;
  EXPECT_FALSE(eater->OnWndMsg(WM_USER + 1, 0, 0, &r));  // not attached
  eater->AttachWnd(&wnd);
  EXPECT_EQ(wnd.SendMessage(WM_USER + 1), 42);  // the explicit result wins
  EXPECT_EQ(wnd.seen, 0);
  wnd.SendMessage(WM_USER + 2);
  EXPECT_EQ(wnd.seen, 1);
  EXPECT_FALSE(eater->IsHandled());
  delete eater;  // the window stays and loses its filter
  EXPECT_EQ(wnd.GetMessageFilter(), nullptr);
  wnd.SendMessage(WM_USER + 1);
  EXPECT_EQ(wnd.seen, 2);
}

TEST(TKBmpMenuPlugIn, PopupsBecomeOwnerDrawnAndAreRestoredWhenThePlugInGoes) {
  auto menu = FileMenu();
  {
    PlugInFixture f;
    f.wnd.SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu.get()), 0);
    for (int pos : {0, 2, 3, 6}) {
      EXPECT_TRUE(menu->ItemAt(pos)->flags & MF_OWNERDRAW) << pos;
      EXPECT_TRUE(f.plugIn->IsOwnRecord(menu->ItemAt(pos)->data)) << pos;
    }
    const auto* info = static_cast<TKBmpMenuItemInfo*>(menu->ItemAt(0)->data);
    EXPECT_EQ(info->m_nID, 32775u);
    EXPECT_EQ(info->m_strText, "&Open...\tCtrl+O");
    EXPECT_EQ(info->m_cMnemonic, QChar('o'));
    EXPECT_TRUE(menu->ItemAt(6)->flags & MF_POPUP);
    EXPECT_EQ(menu->ItemAt(1)->flags, MF_SEPARATOR);
    EXPECT_EQ(menu->ItemAt(4)->flags, MF_STRING);  // system commands stay strings
    EXPECT_EQ(menu->ItemAt(5)->data, &foreignData);
    EXPECT_TRUE(f.plugIn->IsForeign(40000));  // someone else draws it: left alone from now on
    EXPECT_EQ(f.plugIn->FindMenuRecord(menu.get())->items.size(), 4u);
    // A second look at the same menu makes no new records.
    f.wnd.SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu.get()), 0);
    EXPECT_EQ(f.plugIn->FindMenuRecord(menu.get())->items.size(), 4u);

    // A system menu is never converted.
    auto sys = std::make_unique<TKMenu>();
    sys->AppendMenu(MF_STRING, 100, "&Restore");
    f.wnd.SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sys.get()), MAKELONG(0, 1));
    EXPECT_EQ(sys->ItemAt(0)->flags, MF_STRING);
  }
  for (int pos : {0, 2, 3}) {
    EXPECT_EQ(menu->ItemAt(pos)->flags & MF_OWNERDRAW, 0u) << pos;
    EXPECT_EQ(menu->ItemAt(pos)->data, nullptr) << pos;
  }
  EXPECT_EQ(menu->ItemAt(0)->text, "&Open...\tCtrl+O");
  EXPECT_EQ(menu->ItemAt(3)->text, "&Save As...");
  EXPECT_TRUE(menu->ItemAt(6)->flags & MF_POPUP);
  EXPECT_EQ(menu->ItemAt(6)->text, "&More");
}

TEST(TKBmpMenuPlugIn, ItemsMeasureTheirTextPlusTheImageBoxAndPurgeDropsDeadMenus) {
  PlugInFixture f;
  auto menu = FileMenu();
  f.wnd.SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu.get()), 0);
  const QFontMetrics fm(f.plugIn->GetNormalFont());
  for (int pos : {0, 2}) {
    TKMEASUREITEMSTRUCT mis;
    mis.itemID = menu->ItemAt(pos)->id;
    mis.itemData = menu->ItemAt(pos)->data;
    EXPECT_EQ(f.wnd.SendMessage(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis)), TRUE);
    const QString shown = pos == 0 ? "Open...    Ctrl+O" : "Save";
    const QRect extent = fm.boundingRect(QRect(), Qt::TextSingleLine | Qt::TextShowMnemonic, shown);
    EXPECT_EQ(int(mis.itemWidth), extent.width() + 16 + 30) << pos;
    EXPECT_EQ(int(mis.itemHeight), std::max({fm.height(), 19, 15 + 4})) << pos;
  }
  // Not one of its items: left to the window.
  TKMEASUREITEMSTRUCT other;
  other.itemID = 40000;
  other.itemData = &foreignData;
  const int seen = f.wnd.seen;
  EXPECT_EQ(f.wnd.SendMessage(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&other)), 0);
  EXPECT_EQ(f.wnd.seen, seen + 1);

  TKMenu* raw = menu.get();
  menu.reset();
  f.plugIn->PurgeMenus();
  EXPECT_EQ(f.plugIn->FindMenuRecord(raw), nullptr);
}

TEST(TKBmpMenuPlugIn, MnemonicsExecuteOneMatchAndSelectAmongSeveral) {
  const struct {
    const char* text;
    char mnemonic;
  } texts[] = {{"&Open", 'o'}, {"Save &As", 'a'}, {"&SAVE", 's'}, {"None", 0}, {"Trailing&", 0}, {"", 0}};
  for (const auto& t : texts)
    EXPECT_EQ(TKMenuMnemonic(t.text), t.mnemonic ? QChar(t.mnemonic) : QChar()) << t.text;

  const std::vector<QChar> m = {'o', QChar(), 's', 's', 'c'};
  const struct {
    int hilite;
    char key;
    WORD command;
    int pos;
  } cases[] = {
      {-1, 'x', MNC_IGNORE, -1}, {-1, 'o', MNC_EXECUTE, 0}, {-1, 'C', MNC_EXECUTE, 4},
      {-1, 's', MNC_SELECT, 2},  {2, 's', MNC_SELECT, 3},   {3, 's', MNC_SELECT, 2},  // wraps
      {4, 'S', MNC_SELECT, 2},
  };
  for (const auto& c : cases) {
    const TKMnemonicMatch got = TKFindMnemonic(m, c.hilite, QChar(c.key));
    EXPECT_EQ(got.command, c.command) << c.key << " " << c.hilite;
    EXPECT_EQ(got.pos, c.pos) << c.key << " " << c.hilite;
  }

  // Through the plug-in, on a converted menu.
  PlugInFixture f;
  auto menu = FileMenu();
  f.wnd.SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu.get()), 0);
  auto ask = [&](char c) {
    return std::uintptr_t(f.wnd.SendMessage(WM_MENUCHAR, MAKEWPARAM(WORD(c), MF_POPUP),
                                            reinterpret_cast<LPARAM>(menu.get())));
  };
  EXPECT_EQ(ask('O'), MAKELONG(0, MNC_EXECUTE));
  EXPECT_EQ(ask('s'), MAKELONG(2, MNC_SELECT));
  menu->SetHilite(2);
  EXPECT_EQ(ask('s'), MAKELONG(3, MNC_SELECT));
  EXPECT_EQ(ask('c'), 0u);  // the system command kept its string: the system's business
}

TEST(TKBmpMenuPlugIn, APopupRoutesKeysAndDrawingThroughThePlugIn) {
  PlugInFixture f;
  auto menu = FileMenu();
  menu->CheckMenuItem(32798, MF_CHECKED);
  menu->AppendMenu(MF_STRING | MF_GRAYED, 32787, "&Print Setup...");
  menu->SetDefaultItem(32775, FALSE);
  menu->AppendMenu(MF_STRING | MF_CHECKED, 50000, "&Word wrap");  // no image: the check mark
  TKMenuPopup popup(menu.get(), &f.wnd);
  popup.popup(QPoint(100, 100));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
  EXPECT_TRUE(menu->ItemAt(0)->flags & MF_OWNERDRAW);
  popup.setActiveAction(popup.ActionAt(0));
  EXPECT_EQ(menu->GetHilite(), 0);
  UikitShot(&popup, "bitmap-menu-open");

  // Two items with 's': the first after the highlighted one is selected, nothing runs.
  QTest::keyClick(&popup, Qt::Key_S);
  EXPECT_EQ(popup.activeAction(), popup.ActionAt(2));
  EXPECT_TRUE(popup.isVisible());
  QTest::keyClick(&popup, Qt::Key_S);
  EXPECT_EQ(popup.activeAction(), popup.ActionAt(3));
  // One item with 'w': it runs.
  QAction* chosen = nullptr;
  QObject::connect(&popup, &QMenu::triggered, [&](QAction* a) { chosen = a; });
  QTest::keyClick(&popup, Qt::Key_W);
  EXPECT_EQ(popup.CommandOf(chosen), 50000u);
  EXPECT_FALSE(popup.isVisible());
}

TEST(TKBmpMgr, StripsMapCommandsAndTheLargeOnesAreStretched) {
  TKRegisterBitmapResource("toolbar-small", MakeStrip());
  auto* store = new TKBmpMgr;
  const UINT ids[] = {1, 2, 3};
  const UINT more[] = {3, 4};
  ASSERT_TRUE(store->AddBitmap("toolbar-small", 0, ids, 3));
  ASSERT_TRUE(store->AddBitmap("toolbar-small", 0, more, 2));
  const QImage* strip = nullptr;
  int index = -1;
  ASSERT_TRUE(store->Lookup(3, &strip, &index));
  EXPECT_EQ(index, 2);  // the first pair keeps an ID it mapped
  ASSERT_TRUE(store->Lookup(4, &strip, &index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(strip->height(), 15);
  EXPECT_FALSE(store->Lookup(5, &strip, &index));

  store->SetSmallImages(FALSE);
  ASSERT_TRUE(store->Lookup(1, &strip, &index));
  EXPECT_EQ(strip->height(), 24);
  EXPECT_EQ(strip->width(), 22 * int(StripIds().size()));
  EXPECT_FALSE(store->Lookup(1, &strip, &index, TRUE));  // and the small ones went
  store->SetKeepSmall(TRUE);
  EXPECT_TRUE(store->Lookup(1, &strip, &index, TRUE));

  // A resource that is not there: the pair fails and gives no image.
  const UINT lone[] = {9};
  EXPECT_FALSE(store->AddBitmap("absent", 0, lone, 1));
  EXPECT_FALSE(store->Lookup(9, &strip, &index));

  store->AddRef();
  EXPECT_EQ(store->Release(), 1);
  EXPECT_EQ(store->Release(), 0);  // deleted
}

// A pop-up menu stands out from a window of its own colour by a raised edge (dark at the bottom
// and right, light inside the top and left), in the classic colours and in a dark theme.
TEST(TKMenuPopup, APopupHasAnEdgeAgainstAWindowOfItsColour) {
  const QPalette light = QApplication::palette();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    if (dark) QApplication::setPalette(DarkPalette(light));
    QCoreApplication::sendPostedEvents();
    PlugInFixture f;
    auto menu = FileMenu();
    TKMenuPopup popup(menu.get(), &f.wnd);
    popup.popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    const QImage shot = popup.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor face = TKColor(TKGetSysColor(COLOR_MENU));
    const int w = shot.width(), h = shot.height();
    int same = 0, darker = 0, lighter = 0;
    for (int x = 0; x < w; ++x) {
      same += shot.pixelColor(x, h - 1) == face;
      darker += shot.pixelColor(x, h - 1).lightness() < face.lightness();
      lighter += shot.pixelColor(x, 1).lightness() > face.lightness();
    }
    for (int y = 0; y < h; ++y) {
      same += shot.pixelColor(w - 1, y) == face;
      darker += shot.pixelColor(w - 1, y).lightness() < face.lightness();
    }
    EXPECT_EQ(same, 0);
    EXPECT_EQ(darker, w + h);
    EXPECT_GE(lighter, w - 4);
    if (dark) shot.save(UikitShotPath("menu-edge-dark"));
    popup.close();
  }
  QApplication::setPalette(light);
  QCoreApplication::sendPostedEvents();
}
