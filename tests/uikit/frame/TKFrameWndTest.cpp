/*
 * Exercises a TKFrameWnd as a program sets it up: loading by resource ID, menus, shortcuts,
 * docking, saved layouts, the custom caption and refused closes. Many tests build a MainFrame,
 * which runs the whole start-up sequence; where a layout must survive, a MemoryProfile declared
 * outside that frame's scope holds what one frame saves and the next one loads. Input comes as
 * messages sent to the frame, as Qt test events or, in the last tests, from the real pointer and
 * keyboard. Results are mostly read after ManagerFixture::Idle, which delivers posted events,
 * deferred deletions and the toolkit's idle work. A PopupWatch has to exist before the input that
 * opens a menu, because the menu runs its own event loop until the watch's step closes it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QLabel>
#include <QScreen>
#include <QToolTip>
#include <functional>
#include <set>

#include "uikit/UikitTestSupport.h"
#include "uikit/bars/TKDockState.h"
#include "uikit/menus/TKBmpMenuPlugIn.h"
#include "uikit/menus/TKMenuPopup.h"
#include "uikit/toolbars/TKCmdUI.h"
#include "uikit/wnd/TKGlobals.h"
#include "uikit/dockstate/MemoryProfile.h"
#include "uikit/frame/FrameTestSupport.h"
#include "uikit/frame/TKFrameWnd.h"

// A command plug-in that takes command 500 and answers 7.
class TakeFiveHundred : public TKWndPlugIn {
  TK_DECLARE_DYNCREATE(TakeFiveHundred)

 protected:
  // Returning 0 without SetHandled lets a message travel on to the frame. For command 500,
  // SetHandled ends the journey and 7 becomes what the sender gets back from SendMessage.
  LRESULT OnPlugInMessage(UINT message, WPARAM wParam, LPARAM) override {
    if (message != WM_COMMAND || LOWORD(wParam) != 500) return 0;
    SetHandled();
    return 7;
  }
};
// Supplies the runtime class through which CreateCommandPlugIn is given this type, as
// TK_RUNTIME_CLASS(TakeFiveHundred), without an instance at hand.
TK_IMPLEMENT_DYNCREATE(TakeFiveHundred, TKWndPlugIn)

namespace {

// Saving and loading must use the same name, since the profile's sections are named after it, such
// as "Console-Summary".
const std::string kProfile = "Console";

// The main frame's sequence: manager, menu bar, images, menus, docking, default toolbar, the
// saved layout and the manager's settings.
struct MainFrame {
  // The order matters: the manager and the menu bar are handed over before LoadFrame, the toolbar
  // and docking are set up next, and the saved layout is read last, when the bars it places are
  // there.
  MainFrame() {
    TKRegisterMenuResource(128, ConsoleMainMenu);
    TKRegisterBitmapResource(139, ConsoleStrip());
    frame = new TKFrameWnd;
    frame->SetToolBarManager(std::make_unique<TKToolBarManager>(frame));
    frame->SetMenuBar(new TKMenuBar);
    frame->LoadFrame(128, "Console");
    TKToolBarManager* m = frame->GetToolBarManager();
    // ConsoleStrip draws one 16-pixel image for each entry of ConsoleImageIds, so passing that
    // same list here keeps image i tied to ID i.
    m->LoadButtonBitmaps(139, 0, ConsoleImageIds().data(), int(ConsoleImageIds().size()));
    const UINT menus[] = {128};
    m->SetMenuBarMenus(1, menus);
    m->EnableLargeButtons(TRUE);
    // The 9 counts the zeros of ConsoleDefaultButtons, which become separators. Button 0 is
    // therefore 32775, index 1 a separator and index 5 is 57689, and tests below rely on these
    // positions.
    m->AddDefaultToolBar(0xE800, "DefaultToolbar", 9, ConsoleDefaultButtons(), CBRS_ALIGN_ANY,
                         AFX_IDW_DOCKBAR_TOP, 0, TRUE, TRUE);
    frame->EnableDocking(CBRS_ALIGN_ANY);
    m->EnableCoolLook(TRUE, 0x300);
    // The layout has two halves, the frame's bar state and the manager's settings. SaveLayout
    // writes the same two under the same name, so a change to one side needs its match on the
    // other.
    frame->LoadBarState(kProfile);
    m->LoadState(kProfile);
    // Settles sizes and posted work here, so that a test can read rectangles and visibility
    // straight after construction.
    frame->RecalcLayout();
    ManagerFixture::Idle();
  }
  // The fixture owns the frame. Deferred deletions are flushed before the destructor returns, so
  // that nothing of this frame lingers when a test builds the next one, and the menu resource goes
  // only after the frame that used it.
  ~MainFrame() {
    delete frame;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TKUnregisterMenuResource(128);
  }
  // Has to be called while the frame lives, as the destructor saves nothing by itself.
  void SaveLayout() {
    frame->SaveBarState(kProfile);
    frame->GetToolBarManager()->SaveState(kProfile);
  }
  TKFrameWnd* frame;
};

// Covers the query by which a menu bar asks its frame for a pop-up, for the frame's own menu,
// another menu resource, the system menu and two requests that have no answer.
TEST(TKFrameWnd, AnswersPopupQueriesForItsOwnOtherAndSystemMenus) {
  MainFrame f;
  // A second menu resource, not the frame's own, with a single title, so that position 0 is its
  // only valid one.
  TKRegisterMenuResource(300, [] {
    auto m = std::make_unique<TKMenu>();
    auto p = std::make_unique<TKMenu>();
    p->AppendMenu(MF_STRING, 1, "Other");
    m->AppendPopup("&Other", std::move(p));
    return m;
  });
  // The query carries the menu's resource ID in wParam and the title's position in lParam; the
  // answer is a TKMenu pointer packed into the LRESULT, null when there is none.
  auto ask = [&](UINT id, int pos) {
    return reinterpret_cast<TKMenu*>(f.frame->SendMessage(TKMenuBarFeature::GetMenuMessage(), id, pos));
  };
  EXPECT_EQ(ask(128, 2), f.frame->GetMenu()->GetSubMenu(2));
  TKMenu* other = ask(300, 0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->GetMenuString(0, MF_BYPOSITION), "Other");
  // The same pointer must come back, so a menu bar may hold on to a pop-up between queries.
  EXPECT_EQ(ask(300, 0), other);  // loaded once
  // ID 0 with position -1 stands for the system menu rather than for a title.
  EXPECT_EQ(ask(0, -1), f.frame->GetSystemMenu());
  // The console's menu has five titles, positions 0 to 4, so 9 lies past the end; 4242 below was
  // never registered. Both give null.
  EXPECT_EQ(ask(128, 9), nullptr);
  EXPECT_EQ(ask(4242, 0), nullptr);
  // The registry is shared by the whole process, so an entry left behind would be seen by later
  // tests.
  TKUnregisterMenuResource(300);
}

// The close is tried twice on one frame, during customizing and after it, so the mode is what
// decides between refusal and success.
TEST(TKFrameWnd, ClosingIsRefusedWhileCustomizing) {
  MainFrame f;
  f.frame->GetToolBarManager()->EnterCustomizeMode();
  EXPECT_FALSE(f.frame->close());
  EXPECT_TRUE(f.frame->isVisible());
  f.frame->GetToolBarManager()->LeaveCustomizeMode();
  // Enabled by hand after the mode ends, so that a disabled window cannot influence the second
  // close.
  f.frame->setEnabled(true);
  EXPECT_TRUE(f.frame->close());
}

TEST(TKFrameWnd, TheMainFrameSequenceMakesTheBarsOnceAndTheEmptiedMenuBarStays) {
  // Outlives the three frames below: f writes the layout, g reads it back, and h reads it after
  // the edit to "Visible".
  MemoryProfile profile;
  {
    MainFrame f;
    TKMenuBar* bar = f.frame->GetMenuBar();
    ASSERT_TRUE(bar->IsWindow());
    EXPECT_EQ(bar->GetDlgCtrlID(), TKID_MENUBAR);
    EXPECT_EQ(bar->GetButtonCount(), 5);
    EXPECT_EQ(f.frame->GetControlBar(TKID_MENUBAR), bar);
    ASSERT_NE(f.frame->GetToolBarManager()->FindToolBar(0xE800), nullptr);
    // Every title dragged off: the bar is empty but remains the frame's menu bar, shown.
    while (bar->GetButtonCount()) bar->RemoveButton(0);
    // Runs deferred deletions, so a bar that had scheduled its own end on losing its last title
    // would be gone before the checks.
    ManagerFixture::Idle();
    EXPECT_TRUE(bar->IsWindow());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(f.frame->GetControlBar(TKID_MENUBAR), bar);
    f.SaveLayout();
  }
  {
    MainFrame g;
    TKMenuBar* bar = g.frame->GetMenuBar();
    EXPECT_TRUE(bar->IsWindow());
    EXPECT_TRUE(bar->isVisible());
    // The emptiness itself is part of the saved layout: g registers the five-title menu like f
    // did, yet the bar must come back without buttons.
    EXPECT_EQ(bar->GetButtonCount(), 0);
    EXPECT_EQ(g.frame->GetControlBar(TKID_MENUBAR), bar);
    // Menu bars are counted by type and default toolbars by ID, because loading a layout must
    // reuse the bars made during start-up and not add a second of either.
    int menuBars = 0, defaults = 0;
    for (TKBarBase* b : g.frame->ControlBars()) {
      menuBars += qobject_cast<TKMenuBar*>(b) != nullptr;
      defaults += b->GetDlgCtrlID() == 0xE800;
    }
    EXPECT_EQ(menuBars, 1);
    EXPECT_EQ(defaults, 1);
  }
  // A layout saved hidden and empty (as the menu bar was saved once it had gone with its last
  // title): nothing lets a user hide the menu bar, so it comes back shown, with its titles.
  for (auto& [name, section] : profile.sections)
    if (TKGetProfileInt(name, "BarID", 0) == int(TKID_MENUBAR)) TKWriteProfileInt(name, "Visible", 0);
  // Differs from g in one value only: g read an empty bar as f saved it and kept 0 buttons, while
  // here "Visible" is 0 as well, and that combination must give back the 5 titles from menu 128.
  MainFrame h;
  EXPECT_TRUE(h.frame->GetMenuBar()->isVisible());
  EXPECT_EQ(h.frame->GetMenuBar()->GetButtonCount(), 5);
}

// A frame that records the commands and Alt characters that reach it.
class RecordingFrame : public TKFrameWnd {
 public:
  std::vector<UINT> commands;
  std::vector<QChar> sysChars;
  // Answers TRUE without calling the base class, so an Alt character is noted and opens no menu
  // that would hold up the test.
  BOOL OnSysChar(QChar ch) override {
    sysChars.push_back(ch);
    return TRUE;
  }

 protected:
  // Commands end here and the base class never sees them, so each entry stands for one command
  // delivered to the frame. Messages other than WM_COMMAND take the normal path.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message == WM_COMMAND) {
      commands.push_back(LOWORD(wParam));
      result = 0;
      return true;
    }
    return TKFrameWnd::OnMessage(message, wParam, lParam, result);
  }
};

// Registers what a frame loads by ID 128 and removes it again. It is declared before the frame in
// each test that uses it, so that the resources are there when LoadFrame looks them up.
struct FrameResources {
  FrameResources() {
    TKRegisterMenuResource(128, ConsoleMainMenu);
    // The parts are separated by newlines, and the first one becomes the window title:
    // LoadFrame(128) gives "Console".
    TKRegisterStringResource(128, "Console\nConsole document\n");
    QImage icon(16, 16, QImage::Format_RGB32);
    icon.fill(Qt::darkCyan);
    TKRegisterIconResource(128, QIcon(QPixmap::fromImage(icon)));
    // Ctrl+N and Ctrl+Shift+N share a key on purpose, so that a lookup that ignored a modifier
    // would send the wrong command.
    TKRegisterAcceleratorResource(128, {{Qt::Key_N, Qt::ControlModifier, 57600},
                                        {Qt::Key_F5, Qt::NoModifier, 32798},
                                        {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, 32776}});
  }
  ~FrameResources() {
    TKUnregisterFrameResources(128);
    TKUnregisterMenuResource(128);
  }
};

// Runs the same load with the menu bar and the bitmap menus each on and off, as the two choices
// together decide which menu plug-in the frame attaches.
TEST(TKFrameWnd, LoadedByIdItTakesTitleMenuAcceleratorsIconAndItsMenuPlugIn) {
  FrameResources res;
  // A menu bar always brings TKMenuBarFeature, bitmap menus alone bring TKBmpMenuPlugIn, and
  // neither brings none. The plug-in works on the manager's image store just in the two rows with
  // bitmap menus on.
  const struct {
    bool menuBar;
    bool bitmapMenus;
    const char* plugIn;  // the runtime class attached, null for none
    bool sharesStore;
  } cases[] = {{true, true, "TKMenuBarFeature", true},
               {true, false, "TKMenuBarFeature", false},
               {false, true, "TKBmpMenuPlugIn", true},
               {false, false, nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.menuBar << c.bitmapMenus);
    auto* frame = new TKFrameWnd;
    frame->SetToolBarManager(std::make_unique<TKToolBarManager>(frame));
    if (c.menuBar) frame->SetMenuBar(new TKMenuBar);
    frame->EnableBitmapMenus(c.bitmapMenus, TRUE);
    // The choices above only record what is wanted; the plug-in appears during LoadFrame.
    EXPECT_EQ(frame->GetMenuPlugIn(), nullptr);
    ASSERT_TRUE(frame->LoadFrame(128));
    EXPECT_EQ(frame->GetWindowText(), "Console");
    EXPECT_EQ(frame->windowTitle(), "Console");
    EXPECT_FALSE(frame->windowIcon().isNull());
    EXPECT_EQ(frame->GetAccelerators().size(), 3u);
    ASSERT_NE(frame->GetMenuBarMenu(128), nullptr);
    EXPECT_EQ(frame->GetMenuBarMenu(128)->GetMenuItemCount(), 5);
    // Nothing is registered under 129, so the lookup gives null instead of falling back to the
    // frame's own menu.
    EXPECT_EQ(frame->GetMenuBarMenu(129), nullptr);
    EXPECT_EQ(frame->GetFrameResourceID(), 128u);
    TKBmpMenuPlugIn* plugIn = frame->GetMenuPlugIn();
    if (!c.plugIn) {
      EXPECT_EQ(plugIn, nullptr);
    } else {
      ASSERT_NE(plugIn, nullptr);
      EXPECT_STREQ(plugIn->GetRuntimeClass()->m_lpszClassName, c.plugIn);
      EXPECT_EQ(plugIn->GetWnd(), frame);
      // Compares two truth values, so the row with sharesStore false also demands that the plug-in
      // has a store other than the manager's.
      EXPECT_EQ(plugIn->GetBmpMgr() == frame->GetToolBarManager()->GetBmpMgr(), c.sharesStore);
    }
    delete frame;
  }
}

// Checks that loading a frame reaches child windows made during its creation with
// WM_INITIALUPDATE, once and not twice.
TEST(TKFrameWnd, WindowsMadeWithTheFrameHearOnceThatItIsLoaded) {
  FrameResources res;
  struct Child : TKWnd {
    int initial = 0;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
      // The comparison adds 1 for a match and 0 otherwise, so a repeated message would show as 2.
      initial += message == WM_INITIALUPDATE;
      return TKWnd::OnMessage(message, wParam, lParam, result);
    }
  };
  struct Frame : TKFrameWnd {
    Child* child = nullptr;
    // Makes the child before the base class does its own creation work, so that it exists by the
    // time the load is announced.
    int OnCreate() override {
      child = new Child;
      child->CreateEx(0, WS_CHILD | WS_VISIBLE, QRect(0, 0, 10, 10), this, 1);
      return TKFrameWnd::OnCreate();
    }
  };
  Frame frame;
  ASSERT_TRUE(frame.LoadFrame(128));
  EXPECT_EQ(frame.child->initial, 1);
}

// Keys are sent to a plain child widget, not to the frame, to show that the frame picks up
// shortcuts from the windows inside it.
TEST(TKFrameWnd, AcceleratorsAndAltCharactersReachTheFrameFromAnyOfItsWindows) {
  FrameResources res;
  RecordingFrame frame;
  ASSERT_TRUE(frame.LoadFrame(128));
  // A table set before loading is kept.
  RecordingFrame own;
  // One entry against the three of resource 128: a size of 1 after LoadFrame proves that the table
  // was neither replaced nor merged.
  own.SetAccelerators({{Qt::Key_Q, Qt::ControlModifier, 0xE141}});
  own.LoadFrame(128);
  EXPECT_EQ(own.GetAccelerators().size(), 1u);
  // Taken off the screen so that it does not compete with the first frame for activation.
  own.hide();

  auto* child = new QWidget(&frame);
  child->setGeometry(10, 10, 50, 50);
  child->show();
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  // Modifiers must match exactly. F5 alone sends 32798 but Ctrl+F5 sends nothing, and N without
  // Ctrl is no shortcut. Alt with a key arrives as a character instead, in lower case: Alt+V gives
  // 'v'.
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    UINT command;  // 0: none
    QChar sysChar;
  } cases[] = {{Qt::Key_N, Qt::ControlModifier, 57600, {}},
               {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, 32776, {}},
               {Qt::Key_F5, Qt::NoModifier, 32798, {}},
               {Qt::Key_F5, Qt::ControlModifier, 0, {}},
               {Qt::Key_N, Qt::NoModifier, 0, {}},
               {Qt::Key_V, Qt::AltModifier, 0, 'v'},
               {Qt::Key_Space, Qt::AltModifier, 0, ' '}};
  for (const auto& c : cases) {
    frame.commands.clear();
    frame.sysChars.clear();
    QTest::keyClick(child, Qt::Key(c.key), c.mods);
    SCOPED_TRACE(c.key);
    // A command of 0 is turned into an empty list, so these rows fail if any command arrives, not
    // just a wrong one.
    EXPECT_EQ(frame.commands, c.command ? std::vector<UINT>{c.command} : std::vector<UINT>{});
    EXPECT_EQ(frame.sysChars, c.sysChar.isNull() ? std::vector<QChar>{} : std::vector<QChar>{c.sysChar});
  }
  // Keys of another window are not the frame's.
  QWidget other;
  other.show();
  other.activateWindow();
  // The other window has to be active before the key is sent, otherwise the check would say
  // nothing about keys typed outside the frame.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  frame.commands.clear();
  QTest::keyClick(&other, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(frame.commands.empty());
}

// The console's editing shortcuts, and a frame that greys the commands it is told to.
struct EditingKeysFrame : RecordingFrame {
  // IDs in this set are reported as disabled when the frame is asked about a command; a test may
  // change the set between keys.
  std::set<UINT> greyed;
  // The table is set before LoadFrame, the order in which a frame keeps its own shortcuts.
  EditingKeysFrame() {
    SetAccelerators({{Qt::Key_C, Qt::ControlModifier, 57634},
                     {Qt::Key_V, Qt::ControlModifier, 57637},
                     {Qt::Key_X, Qt::ControlModifier, 57635},
                     {Qt::Key_Z, Qt::ControlModifier, 57643},
                     {Qt::Key_Delete, Qt::NoModifier, 57632},
                     {Qt::Key_Return, Qt::NoModifier, 32800},
                     {Qt::Key_F5, Qt::NoModifier, 32798}});
  }

 protected:
  // Answers each update query itself and ends it there, so greyed alone decides whether a command
  // is enabled. Everything else goes on to RecordingFrame, which notes the commands.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message == TKCmdUI::Message()) {
      auto* ui = reinterpret_cast<TKCmdUI*>(lParam);
      ui->Enable(greyed.count(ui->m_nID) ? FALSE : TRUE);
      result = TRUE;
      return true;
    }
    return RecordingFrame::OnMessage(message, wParam, lParam, result);
  }
};

// A window that takes the focus and notes the keys that reach it.
struct KeyTaker : QWidget {
  std::vector<int> keys;
  KeyTaker() { setFocusPolicy(Qt::StrongFocus); }
  void keyPressEvent(QKeyEvent* e) override {
    // A simulated Ctrl+C also delivers a press of the Ctrl key itself, so bare modifier presses
    // are left out to keep one entry for one shortcut.
    if (e->key() != Qt::Key_Control && e->key() != Qt::Key_Shift && e->key() != Qt::Key_Alt) keys.push_back(e->key());
  }
};

// Sends the same kinds of key to an edit field and to a plain window in one frame. The field keeps
// its editing keys, while in the plain window they turn into commands unless the command is
// greyed.
TEST(TKFrameWnd, AnEditFieldGetsItsEditingKeysBeforeTheFramesShortcutsAndAGreyedShortcutPassesItsKey) {
  EditingKeysFrame frame;
  ASSERT_TRUE(frame.LoadFrame(128, "Console"));
  auto* edit = new QLineEdit(&frame);
  edit->setGeometry(10, 10, 120, 22);
  auto* other = new KeyTaker;
  other->setParent(&frame);
  other->setGeometry(10, 40, 50, 50);
  edit->show();
  other->show();
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  int returns = 0;
  QObject::connect(edit, &QLineEdit::returnPressed, [&returns] { ++returns; });

  edit->setFocus();
  ASSERT_TRUE(edit->hasFocus());
  edit->setText("hello");
  edit->selectAll();
  // The rows build on each other and cannot be reordered. Copy keeps "hello", cut leaves "", paste
  // brings it back, undo removes it, paste restores it, Home moves to the start and Delete then
  // takes the "h", leaving "ello".
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;  // the edit's text after the key
  } editing[] = {{Qt::Key_C, Qt::ControlModifier, "hello"}, {Qt::Key_X, Qt::ControlModifier, ""},
                 {Qt::Key_V, Qt::ControlModifier, "hello"}, {Qt::Key_Z, Qt::ControlModifier, ""},
                 {Qt::Key_V, Qt::ControlModifier, "hello"}, {Qt::Key_Home, Qt::NoModifier, "hello"},
                 {Qt::Key_Delete, Qt::NoModifier, "ello"},  {Qt::Key_Return, Qt::NoModifier, "ello"}};
  for (const auto& k : editing) {
    SCOPED_TRACE(testing::Message() << k.key);
    QTest::keyClick(edit, Qt::Key(k.key), k.mods);
    EXPECT_EQ(edit->text(), k.text);
    // Every key in the table except Home is also a shortcut of this frame, so an empty list shows
    // that the field was served first.
    EXPECT_TRUE(frame.commands.empty());
  }
  // Still the text from the copy and the cut; the later undo and Delete must not touch the
  // clipboard.
  EXPECT_EQ(QApplication::clipboard()->text(), "hello");
  EXPECT_EQ(returns, 1);

  // Elsewhere the same keys are the frame's commands; a greyed one leaves its key to the window.
  other->setFocus();
  ASSERT_TRUE(other->hasFocus());
  frame.greyed = {57632};
  // Just one side gets each key. Delete is greyed through 57632, so it lands in the window's own
  // list, and the other three become commands.
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    UINT command;  // 0: the key reaches the window
  } elsewhere[] = {{Qt::Key_C, Qt::ControlModifier, 57634}, {Qt::Key_Return, Qt::NoModifier, 32800},
                   {Qt::Key_Delete, Qt::NoModifier, 0}, {Qt::Key_F5, Qt::NoModifier, 32798}};
  for (const auto& k : elsewhere) {
    SCOPED_TRACE(testing::Message() << k.key);
    frame.commands.clear();
    other->keys.clear();
    QTest::keyClick(other, Qt::Key(k.key), k.mods);
    EXPECT_EQ(frame.commands, k.command ? std::vector<UINT>{k.command} : std::vector<UINT>{});
    // The mirror of the check above: a key that became a command must not be typed into the window
    // as well.
    EXPECT_EQ(other->keys, k.command ? std::vector<int>{} : std::vector<int>{k.key});
  }
  // A greyed shortcut in an edit field is the edit's too.
  frame.greyed = {32798};
  edit->setFocus();
  frame.commands.clear();
  QTest::keyClick(edit, Qt::Key_F5);
  EXPECT_TRUE(frame.commands.empty());
}

// Takes the route of the system menu, WM_SYSCOMMAND with SC_CLOSE, which has to obey the customize
// mode just like a direct close.
TEST(TKFrameWnd, TheSystemMenusCloseWaitsWhileCustomizing) {
  MainFrame f;
  TKToolBarManager* m = f.frame->GetToolBarManager();
  m->EnterCustomizeMode();
  f.frame->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(f.frame->isVisible());
  // Alt keys open no menu meanwhile.
  EXPECT_TRUE(f.frame->OnSysChar('f'));
  EXPECT_EQ(f.frame->GetMenuBar()->GetActiveWndButton(), -1);
  m->LeaveCustomizeMode();
  f.frame->setEnabled(true);
  f.frame->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  // Closing hides the frame without deleting it; the object is still used below and is deleted by
  // the fixture.
  EXPECT_FALSE(f.frame->isVisible());
  EXPECT_EQ(f.frame->GetMenuPlugIn(), nullptr);  // gone with the close
  // Shown again, the frame has its menus back.
  f.frame->show();
  // The plug-in dropped on closing is made anew by showing the frame, so code must not keep a
  // pointer to the old one across a close.
  ASSERT_NE(f.frame->GetMenuPlugIn(), nullptr);
  EXPECT_EQ(f.frame->GetMenuPlugIn()->GetWnd(), f.frame);
}

// Goes through a full round trip: two user toolbars, one docked left and one floating, are saved,
// loaded into a new frame and compared, and then saved again to see that nothing drifts.
TEST(TKFrameWnd, BarStateComesBackFromTheProfileWithItsPlacesAndSizes) {
  MemoryProfile profile;
  QRect leftRect, floatRect;
  std::map<std::string, MemoryProfile::Section> saved;
  {
    MainFrame f;
    TKToolBarManager* m = f.frame->GetToolBarManager();
    // User toolbars are numbered in the order they are made, the first 0xE820 and the second
    // 0xE821. The new frame below finds them by these IDs.
    TKCustomToolBar* left = m->NewUserToolBar("Left");
    TKCustomToolBar* floating = m->NewUserToolBar("Floating");
    const UINT ids[] = {32771, 32796, 32799};
    left->SetButtons(ids, 3);
    floating->SetButtons(ids, 2);
    f.frame->DockControlBar(left, AFX_IDW_DOCKBAR_LEFT);
    f.frame->FloatControlBar(floating, QPoint(300, 300));
    f.frame->RecalcLayout();
    // The rectangles are taken after this step, as they are the reference for the restored bars
    // and must be the settled ones.
    ManagerFixture::Idle();
    leftRect = left->GetWindowRect();
    floatRect = floating->window()->geometry();
    f.SaveLayout();
    // A copy, because saving from the second frame writes into the same sections.
    saved = profile.sections;
    // What GetDockState captures is what was saved.
    TKDockState state(m);
    // Fills the state object directly from the frame, without going through the profile.
    f.frame->GetDockState(state);
    EXPECT_GE(state.m_arrBarInfo.size(), 5u);
  }
  EXPECT_TRUE(TKProfileSectionExists(kProfile + "-Summary"));
  MainFrame g;
  TKFrameWnd* frame = g.frame;
  TKToolBarManager* m = frame->GetToolBarManager();
  TKCustomToolBar* left = m->FindToolBar(0xE820);
  TKCustomToolBar* floating = m->FindToolBar(0xE821);
  ASSERT_NE(left, nullptr);
  ASSERT_NE(floating, nullptr);
  EXPECT_EQ(left->m_pDockBar, frame->GetDockBar(AFX_IDW_DOCKBAR_LEFT));
  // The same rectangle on the screen requires the same frame position, dock bar, row and size, so
  // this one comparison covers all of them.
  EXPECT_EQ(left->GetWindowRect(), leftRect);
  EXPECT_TRUE(floating->IsFloating());
  EXPECT_EQ(floating->window()->geometry(), floatRect);
  EXPECT_EQ(floating->GetWindowText(), "Floating");
  auto* mini = qobject_cast<TKMiniFrameBase*>(floating->window());
  ASSERT_NE(mini, nullptr);
  EXPECT_EQ(mini->GetWindowText(), "Floating");  // the floating frame's caption
  EXPECT_TRUE(frame->GetMenuBar()->IsWindow());
  // Saved again unchanged, the layout is saved as it was.
  g.SaveLayout();
  for (auto& [name, section] : saved) {
    // Takes the section by value, so sorting leaves the original as it was. Entries are put in key
    // order because the order in which they were written is not part of the layout.
    auto sorted = [](MemoryProfile::Section s) {
      std::sort(s.begin(), s.end(), [](auto& a, auto& b) { return a.first < b.first; });
      return s;
    };
    // If the second save had dropped a section, the index operator would supply an empty one and
    // the size check below would report it by name.
    const MemoryProfile::Section before = sorted(section), after = sorted(profile.sections[name]);
    ASSERT_EQ(before.size(), after.size()) << name;
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_TRUE(before[i].first == after[i].first && before[i].second.data == after[i].second.data)
          << name << " " << before[i].first;
  }
}

// The rows of a dock bar by bar ID.
std::vector<std::vector<UINT>> Rows(TKDockBarBase* dock) {
  // A row closes at each row end. Row ends that follow one another add nothing, and entries with
  // neither a bar nor a row end are skipped, so a list of end, menu bar, end, 0xE800, end gives
  // two rows of one bar.
  std::vector<std::vector<UINT>> rows;
  std::vector<UINT> row;
  for (const TKDockEntry& e : dock->m_arrBars) {
    if (e.IsRowEnd()) {
      if (!row.empty()) rows.push_back(row);
      row.clear();
    } else if (e.bar) {
      row.push_back(e.bar->GetDlgCtrlID());
    }
  }
  // Keeps the last row even if the list does not finish with a row end.
  if (!row.empty()) rows.push_back(row);
  return rows;
}

// Docks four new bars at chosen rows and positions and compares the complete top dock bar after
// each step, so a bar that was pushed elsewhere would show too.
TEST(TKFrameWnd, DockingAtARowAndPositionPutsTheBarThereWithItsShare) {
  MainFrame f;
  TKToolBarManager* m = f.frame->GetToolBarManager();
  const UINT ids[] = {32771, 32796};
  // Each call takes the next user ID, so the four steps place 0xE820, 0xE821, 0xE822 and 0xE823.
  auto make = [&] {
    TKCustomToolBar* bar = m->NewUserToolBar(QString());
    bar->SetButtons(ids, 2);
    return bar;
  };
  TKDockBarBase* top = f.frame->GetDockBar(AFX_IDW_DOCKBAR_TOP);
  ASSERT_EQ(Rows(top), (std::vector<std::vector<UINT>>{{TKID_MENUBAR}, {0xE800}}));
  // Out-of-range places are adjusted. Position 99 appends to row 1, position 1 inserts behind the
  // first bar, row 5 becomes a new last row, and dock bar 0 with row -1 makes a new first row at
  // the top.
  const struct {
    UINT dockBar;
    int row, pos;
    std::vector<std::vector<UINT>> topRows;  // after the step
  } steps[] = {
      {AFX_IDW_DOCKBAR_TOP, 1, 99, {{TKID_MENUBAR}, {0xE800, 0xE820}}},
      {AFX_IDW_DOCKBAR_TOP, 1, 1, {{TKID_MENUBAR}, {0xE800, 0xE821, 0xE820}}},
      {AFX_IDW_DOCKBAR_TOP, 5, 0, {{TKID_MENUBAR}, {0xE800, 0xE821, 0xE820}, {0xE822}}},
      {0, -1, 0, {{0xE823}, {TKID_MENUBAR}, {0xE800, 0xE821, 0xE820}, {0xE822}}},
  };
  for (const auto& s : steps) {
    TKCustomToolBar* bar = make();
    f.frame->DockControlBarEx(bar, s.dockBar, s.row, s.pos, 1.0f, 200);
    EXPECT_EQ(bar->m_pDockBar, top);
    EXPECT_EQ(Rows(top), s.topRows) << bar->GetDlgCtrlID();
  }
  // Moved from the top to the left, with its share of the row.
  TKCustomToolBar* moved = m->FindToolBar(0xE821);
  f.frame->DockControlBarEx(moved, AFX_IDW_DOCKBAR_LEFT, 0, 0, 0.5f, 120);
  EXPECT_EQ(Rows(f.frame->GetDockBar(AFX_IDW_DOCKBAR_LEFT)), (std::vector<std::vector<UINT>>{{0xE821}}));
  // Row 2 now, as 0xE823 opened a row in front of the others; 0xE821 has left it and its
  // neighbours have closed up.
  EXPECT_EQ(Rows(top)[2], (std::vector<UINT>{0xE800, 0xE820}));
  // The share passed to DockControlBarEx is kept on the bar, replacing the 1.0 it was docked with
  // first.
  EXPECT_FLOAT_EQ(moved->m_fPctWidth, 0.5f);
  ManagerFixture::Idle();
  EXPECT_TRUE(moved->isVisible());
  EXPECT_LT(moved->GetWindowRect().left(), f.frame->GetView() ? f.frame->GetView()->mapToGlobal(QPoint()).x() : 1 << 20);
}

// Checks for each ID both whether the command stops at the toolkit frame and whether its menu
// item's state is claimed, as the two answers can differ.
TEST(TKFrameWnd, TheWorkspaceCommandsAreTakenAndTheirItemsLeftAlone) {
  struct UI : TKCmdUI {
    // Starts at -1 so that "Enable was never called" can be told from 0 and 1.
    int enabled = -1;
    void Enable(BOOL on) override {
      enabled = on;
      // The override does not call the base class, so it has to record itself that the state was
      // set.
      m_bEnableChanged = TRUE;
    }
    void SetCheck(int) override {}
  };
  // Commands the toolkit frame leaves to the program reach the derived frame.
  struct Frame : TKFrameWnd {
    std::vector<UINT> reached;
    // Asks the base class first and notes just the commands it declined, which is the place a
    // derived frame would handle its own.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
      if (TKFrameWnd::OnMessage(message, wParam, lParam, result)) return true;
      if (message == WM_COMMAND) reached.push_back(LOWORD(wParam));
      return false;
    }
  };
  Frame frame;
  frame.LoadFrame(128, "Console");
  // 43007 is taken and its item left alone; 43010 is neither, so its item is disabled; 43032 is
  // taken although nobody answers for its item, which is disabled as well.
  const struct {
    UINT id;
    bool taken;   // the command goes no further
    bool update;  // the item is left as it is
  } cases[] = {{43007, true, true}, {43009, true, true}, {43010, false, false}, {43014, true, true},
               {43031, true, true}, {43032, true, false}, {43039, true, false}, {43040, false, false}};
  for (const auto& c : cases) {
    frame.reached.clear();
    frame.SendMessage(WM_COMMAND, c.id, 0);
    EXPECT_EQ(frame.reached.empty(), c.taken) << c.id;
    UI ui;
    ui.m_nID = c.id;
    // With TRUE, an item that no handler answers for is disabled. That is why an update of false
    // goes with enabled being 0, and a handled one leaves it at -1.
    const BOOL handled = ui.DoUpdate(&frame, TRUE);
    EXPECT_EQ(handled != FALSE, c.update) << c.id;
    EXPECT_EQ(ui.enabled, c.update ? -1 : 0) << c.id;
  }
}

// The command plug-in is separate from the menus' message filter and sits in front of the frame's
// own OnMessage, also for an inner frame that has no plug-in.
TEST(TKFrameWnd, TheCommandPlugInSeesCommandsFirstAlsoForFramesInsideIt) {
  FrameResources res;
  RecordingFrame frame;
  frame.SetMenuBar(new TKMenuBar);
  frame.LoadFrame(128);
  TKBmpMenuPlugIn* menus = frame.GetMenuPlugIn();
  EXPECT_EQ(frame.CreateCommandPlugIn(nullptr), nullptr);
  // TKDockState has a runtime class but is no window plug-in, so the request is refused with null
  // and nothing is attached.
  EXPECT_EQ(frame.CreateCommandPlugIn(TK_RUNTIME_CLASS(TKDockState)), nullptr);  // not a plug-in
  EXPECT_EQ(frame.GetCommandPlugIn(), nullptr);
  ASSERT_NE(frame.CreateCommandPlugIn(TK_RUNTIME_CLASS(TakeFiveHundred)), nullptr);
  EXPECT_EQ(frame.GetMessageFilter(), menus);  // the menus keep the window's messages
  EXPECT_EQ(frame.SendMessage(WM_COMMAND, 500, 0), 7);
  frame.SendMessage(WM_COMMAND, 501, 0);
  // Only 501 is listed: 500 was answered with 7 before the frame could record it.
  EXPECT_EQ(frame.commands, std::vector<UINT>{501});
  // A frame inside it without a plug-in of its own uses the top-level frame's.
  auto* inner = new RecordingFrame;
  inner->setParent(&frame);
  inner->CreateEx(0, WS_CHILD | WS_VISIBLE, QRect(0, 0, 100, 100), &frame, 0);
  EXPECT_EQ(inner->SendMessage(WM_COMMAND, 500, 0), 7);
  inner->SendMessage(WM_COMMAND, 502, 0);
  // The outer plug-in does not handle 502, so it returns to the inner frame and is not recorded by
  // the outer one.
  EXPECT_EQ(inner->commands, std::vector<UINT>{502});
}

// Counts layouts per idle message: one is run only if the bars are being customized and a layout
// was requested beforehand.
TEST(TKFrameWnd, APendingLayoutRunsInTheDialogsIdleStepOnlyWhileCustomizing) {
  struct CountingFrame : TKFrameWnd {
    int layouts = 0;
    void RecalcLayout() override {
      ++layouts;
      TKFrameWnd::RecalcLayout();
    }
  };
  auto* frame = new CountingFrame;
  frame->SetToolBarManager(std::make_unique<TKToolBarManager>(frame));
  frame->LoadFrame(128, "Console");
  TKToolBarManager* m = frame->GetToolBarManager();
  const struct {
    bool customizing;
    bool pending;
    int layouts;
  } cases[] = {{false, true, 0}, {true, false, 0}, {true, true, 1}};
  for (const auto& c : cases) {
    // Uses up work left from loading or from the previous row, so that a layout still pending
    // there is not counted for this one.
    ManagerFixture::Idle();
    if (c.customizing) m->EnterCustomizeMode();
    if (c.pending) frame->DelayRecalcLayout();
    // Reset after entering the mode and requesting the layout, so the count holds just what the
    // idle message itself causes.
    frame->layouts = 0;
    frame->SendMessage(WM_ENTERIDLE, MSGF_DIALOGBOX, 0);
    EXPECT_EQ(frame->layouts, c.layouts) << c.customizing << c.pending;
    // Also called in the row that never entered the mode, which keeps the loop the same for all
    // rows.
    m->LeaveCustomizeMode();
    frame->setEnabled(true);
  }
  delete frame;
}

// Examines the caption as a rendered image, first active and then inactive, by looking at corner
// pixels and at the fonts.
TEST(TKFrameWnd, TheCustomCaptionIsAGradientWhenActiveAndSplitsItsTitleAtTheHyphen) {
  MainFrame f;
  f.frame->SetWindowText("Console - Users");
  EXPECT_EQ(f.frame->CaptionImage(), QImage());  // off by default
  // The result is the former setting: FALSE here, as the caption was off, and TRUE at the end of
  // the test when it is switched off again.
  EXPECT_FALSE(f.frame->EnableCustomCaption(TRUE, TRUE));
  f.frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.frame));
  ASSERT_TRUE(f.frame->IsCaptionActive());
  QImage active = f.frame->CaptionImage();
  ASSERT_EQ(active.size(), f.frame->CaptionSize());
  const QColor end = TKColor(TKGetSysColor(COLOR_ACTIVECAPTION));
  // The gradient starts in black at the left edge and runs to the active caption colour at the
  // right edge.
  EXPECT_EQ(QColor(active.pixel(0, active.height() - 1)), QColor(Qt::black));
  const QColor last(active.pixel(active.width() - 1, active.height() - 1));
  // The differences of the three colour channels are added up and may reach 12, as the last column
  // need not hit the end colour exactly.
  EXPECT_LE(std::abs(last.red() - end.red()) + std::abs(last.green() - end.green()) +
                std::abs(last.blue() - end.blue()),
            12);
  // Text in white over the gradient.
  bool white = false;
  for (int x = 0; x < active.width() && !white; ++x)
    for (int y = 0; y < active.height() && !white; ++y) white = QColor(active.pixel(x, y)) == QColor(Qt::white);
  EXPECT_TRUE(white);
  EXPECT_TRUE(f.frame->CreateCaptionAppFont().italic());
  EXPECT_FALSE(f.frame->CreateCaptionTextFont().italic());
  active.save(UikitShotPath("frame-caption-active"));
  // Inactive: one flat colour behind the text.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  EXPECT_FALSE(f.frame->IsCaptionActive());
  const QImage inactive = f.frame->CaptionImage();
  // The right and the left corner have the same colour, which rules out a gradient while another
  // window is active.
  EXPECT_EQ(QColor(inactive.pixel(inactive.width() - 1, 0)), TKColor(TKGetSysColor(COLOR_INACTIVECAPTION)));
  EXPECT_EQ(QColor(inactive.pixel(0, 0)), TKColor(TKGetSysColor(COLOR_INACTIVECAPTION)));
  EXPECT_TRUE(f.frame->EnableCustomCaption(FALSE, TRUE));
  EXPECT_EQ(f.frame->CaptionImage(), QImage());
}

// Floats the menu bar and an ordinary toolbar side by side, so the toolbar shows what a floating
// frame normally offers.
TEST(TKFrameWnd, AFloatingMenuBarHasNoCloseBoxAndFollowsTheMenuFont) {
  MainFrame f;
  TKMenuBar* bar = f.frame->GetMenuBar();
  TKCustomToolBar* tools = f.frame->GetToolBarManager()->FindToolBar(0xE800);
  ASSERT_NE(tools, nullptr);
  f.frame->FloatControlBar(bar, QPoint(200, 200));
  f.frame->FloatControlBar(tools, QPoint(200, 400));
  ManagerFixture::Idle();
  bar->repaint();
  auto* barFrame = qobject_cast<TKMiniFrameBase*>(bar->window());
  auto* toolsFrame = qobject_cast<TKMiniFrameBase*>(tools->window());
  ASSERT_NE(barFrame, nullptr);
  ASSERT_NE(toolsFrame, nullptr);
  // A close box would hide the bar, and the menu bar must stay available, so its floating frame
  // has an empty close rectangle.
  EXPECT_TRUE(barFrame->CloseRect().isEmpty());
  EXPECT_FALSE(toolsFrame->CloseRect().isEmpty());
  // A larger menu font makes larger buttons.
  const int before = bar->GetButton(0)->m_cx;
  const QFont old = QApplication::font("QMenu");
  QFont big = old;
  big.setPointSize(old.pointSize() * 2);
  QApplication::setFont(big, "QMenu");
  // Changing the font alone is not enough for the test; this message is what makes the frame
  // measure its titles again.
  f.frame->SendMessage(WM_SETTINGCHANGE);
  EXPECT_GT(bar->GetButton(0)->m_cx, before);
  // The class font belongs to the whole application, so it is put back for later tests. The second
  // message also shows that the width returns to the old value.
  QApplication::setFont(old, "QMenu");
  f.frame->SendMessage(WM_SETTINGCHANGE);
  EXPECT_EQ(bar->GetButton(0)->m_cx, before);
}

TEST(TKFrameWnd, AMenuTitleDraggedOntoAToolbarOpensItsMenuThereAndIsLetGo) {
  MainFrame f;
  TKCustomToolBar* tools = f.frame->GetToolBarManager()->FindToolBar(0xE800);
  ASSERT_NE(tools, nullptr);
  // Title buttons have consecutive IDs in menu order, so the first one plus 2 is the third title,
  // the one whose pop-up is GetSubMenu(2).
  tools->InsertButton(tools->GetButtonCount(), TKID_FIRST_MENUBUTTON + 2, FALSE);  // "&View"
  f.frame->RecalcLayout();
  ManagerFixture::Idle();
  const int index = tools->GetButtonCount() - 1;
  auto* title = dynamic_cast<TKTextButton*>(tools->GetButton(index));
  ASSERT_NE(title, nullptr);
  QRect r;
  tools->GetItemRect(index, &r);
  QPoint shownAt;
  // One watch serves both clicks below. The first pop-up sets shownAt and is pictured; when the
  // second appears, shownAt is no longer null and it is simply closed.
  PopupWatch watch([&](TKMenuPopup* p) {
    if (!shownAt.isNull()) {
      p->close();
      return;
    }
    shownAt = p->pos();
    // The title pressed on the toolbar, its menu under it.
    QImage shot = f.frame->grab().toImage();
    QPainter paint(&shot);
    paint.drawPixmap(f.frame->mapFromGlobal(p->pos()), p->grab());
    paint.end();
    shot.save(UikitShotPath("toolbar-menu-title-open"));
    p->close();
  });
  QTest::mouseClick(tools, Qt::LeftButton, {}, ButtonWidgetPoint(tools, index));
  ManagerFixture::Idle();
  ASSERT_EQ(watch.shown, std::vector<TKMenu*>{f.frame->GetMenu()->GetSubMenu(2)});
  // One pixel below the button's lowest row, as QRect::bottom still lies inside the button; the
  // pop-up touches the button without covering it.
  EXPECT_EQ(shownAt, tools->ClientToScreen(r.bottomLeft() + QPoint(0, 1)));
  // After the menu has closed, the button must not stay pressed and the bar must have no active
  // button, or the next click would start from a stale state.
  EXPECT_FALSE(title->m_dwStyle & TKBBS_PRESSED);
  EXPECT_EQ(tools->GetActiveWndButton(), -1);
  // The menu bar's own titles still work as before.
  QTest::mouseClick(f.frame->GetMenuBar(), Qt::LeftButton, {}, ButtonWidgetPoint(f.frame->GetMenuBar(), 0));
  ManagerFixture::Idle();
  EXPECT_EQ(watch.shown.size(), 2u);
  EXPECT_EQ(f.frame->GetMenuBar()->GetActiveWndButton(), -1);
}

TEST(TKFrameWnd, AltAndALetterOpensTheMenuWithItsFirstItemSelected) {
  MainFrame f;
  f.frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.frame));
  QAction* selected = nullptr;
  QAction* first = nullptr;
  // The step both looks at the menu and closes it, since the key click below cannot finish its
  // work while the menu's loop is running.
  PopupWatch watch([&](TKMenuPopup* p) {
    first = p->ActionAt(0);
    // The selection comes with the events that follow the opening.
    (void)QTest::qWaitFor([&] { return p->activeAction() != nullptr; }, 2000);
    selected = p->activeAction();
    p->close();
  });
  // E is the marked letter of "&Edit", the title at position 1, hence GetSubMenu(1) below.
  QTest::keyClick(f.frame, Qt::Key_E, Qt::AltModifier);
  ManagerFixture::Idle();
  ASSERT_EQ(watch.shown, std::vector<TKMenu*>{f.frame->GetMenu()->GetSubMenu(1)});
  // Without this check two null pointers would compare equal and a menu with no selection would
  // pass.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(selected, first);
}

TEST(TKFrameWnd, ToolbarButtonsShowTheirTipsDockedAndFloating) {
  MainFrame f;
  // The part after the newline is the tip, so this button shows "Open" and not the long text
  // before it.
  TKRegisterStringResource(32775, "Opens the reports of the print server\nOpen");
  TKRegisterStringResource(57689, "Shows the users of the print server\nUsers");
  TKToolBarManager* m = f.frame->GetToolBarManager();
  TKCustomToolBar* tools = m->FindToolBar(0xE800);
  ASSERT_NE(tools, nullptr);
  // Sends the tool tip request directly instead of waiting for the mouse to rest, and returns an
  // empty string when no tip comes up.
  auto tipAt = [](TKCustomToolBar* bar, int index) {
    const QPoint at = ButtonWidgetPoint(bar, index);
    QHelpEvent help(QEvent::ToolTip, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &help);
    const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
    // Gone at once (hiding waits a moment), so that the next question starts afresh.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("QTipLabel") && w->isVisible()) {
        if (bar->IsFloating()) UikitShot(w, "toolbar-floating-tip");
        w->hide();
      }
    return tip;
  };
  // The rows run in order and each starts from the state the previous one left: the third still
  // has the bar floating, and the fourth docks it again with the tips still off.
  const struct {
    const char* where;
    std::function<void()> place;
    bool tips;
    const char* first;  // the tip of the first button
  } cases[] = {
      {"docked", [] {}, true, "Open"},
      {"floating", [&] { f.frame->FloatControlBar(tools, f.frame->mapToGlobal(QPoint(200, 200))); }, true, "Open"},
      {"floating, tips off", [&] { m->EnableToolTips(FALSE); }, false, ""},
      {"docked, tips off", [&] { f.frame->DockControlBar(tools, AFX_IDW_DOCKBAR_TOP); }, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    c.place();
    f.frame->RecalcLayout();
    ManagerFixture::Idle();
    EXPECT_EQ(tipAt(tools, 0), c.first);
    // Index 5 is 57689 because the separators at 1 and 4 count as buttons.
    EXPECT_EQ(tipAt(tools, 5), c.tips ? "Users" : "");
    EXPECT_EQ(tipAt(tools, 1), "");  // a separator has none
  }
  // Menu titles have no tips.
  m->EnableToolTips(TRUE);
  EXPECT_EQ(tipAt(f.frame->GetMenuBar(), 0), "");
  TKUnregisterFrameResources(32775);
  TKUnregisterFrameResources(57689);
}

// A bar saved floating on a screen that is no longer there (beside, above or below this one)
// comes back where it can be seen and reached.
TEST(TKFrameWnd, AFloatingBarSavedOffTheScreensComesBackOnTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (QPoint off : {QPoint(screen.right() + 600, 200), QPoint(-900, 150), QPoint(100, screen.bottom() + 400)}) {
    SCOPED_TRACE(testing::Message() << off.x() << "," << off.y());
    // A new profile for each point, so that every round starts without the layout of the round
    // before.
    MemoryProfile profile;
    {
      MainFrame f;
      TKCustomToolBar* tools = f.frame->GetToolBarManager()->FindToolBar(0xE800);
      f.frame->FloatControlBar(tools, f.frame->mapToGlobal(QPoint(200, 200)));
      ManagerFixture::Idle();
      f.SaveLayout();
    }
    // Counts the edited sections. If none or several were marked floating, the test would no
    // longer be moving the bar it checks.
    int moved = 0;
    for (auto& [name, section] : profile.sections)
      if (TKGetProfileInt(name, "Floating", 0) == 1) {
        TKWriteProfileInt(name, "XPos", off.x());
        TKWriteProfileInt(name, "YPos", off.y());
        ++moved;
      }
    ASSERT_EQ(moved, 1);
    MainFrame g;
    TKCustomToolBar* tools = g.frame->GetToolBarManager()->FindToolBar(0xE800);
    ASSERT_TRUE(tools->IsFloating());
    QWidget* mini = tools->window();
    ASSERT_TRUE(mini->isVisible());
    // The whole floating frame has to fit on the screen, border and caption included, not just its
    // corner.
    EXPECT_TRUE(screen.contains(mini->frameGeometry())) << mini->frameGeometry().x() << "," << mini->frameGeometry().y();
  }
}

// A docked bar whose remembered float point lies off the screens (saved on a larger or another
// screen) floats again, by a double click on its gripper, where it can be seen and reached.
TEST(TKFrameWnd, ADockedBarFloatedAgainAtAPointOffTheScreensComesUpOnTheScreen) {
  MemoryProfile profile;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  MainFrame f;
  TKCustomToolBar* tools = f.frame->GetToolBarManager()->FindToolBar(0xE800);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.frame));
  // The last point lies on the screen, 10 pixels from its right edge, where a bar placed exactly
  // there would still be mostly out of sight.
  for (QPoint off : {QPoint(screen.right() + 600, 200), QPoint(-900, 150), QPoint(100, screen.bottom() + 400),
                     QPoint(screen.right() - 10, 40)}) {
    SCOPED_TRACE(testing::Message() << off.x() << "," << off.y());
    // Each round needs a docked bar to start with, which the caption double click at the end of
    // the previous round provides.
    ASSERT_FALSE(tools->IsFloating());
    // This is the place the double click floats the bar to; it is set directly, in place of a
    // value remembered from an earlier screen.
    tools->m_pDockContext->m_ptMRUFloatPos = off;
    // Five pixels from the left edge is on the gripper; further right the click would land on a
    // button.
    QTest::mouseDClick(tools, Qt::LeftButton, {}, QPoint(5, tools->height() / 2));
    ManagerFixture::Idle();
    ASSERT_TRUE(tools->IsFloating());
    QWidget* mini = tools->window();
    EXPECT_TRUE(mini->isVisible());
    EXPECT_TRUE(screen.contains(mini->frameGeometry())) << mini->frameGeometry().x() << "," << mini->frameGeometry().y();
    // And back into its row, by a double click on the floating frame's caption.
    auto* caption = qobject_cast<TKMiniFrameBase*>(mini);
    ASSERT_NE(caption, nullptr);
    QTest::mouseDClick(caption, Qt::LeftButton, {}, caption->CaptionRect().center());
    ManagerFixture::Idle();
  }
}

// Asks for the window list menu in a frame that has none of its own: the call succeeds and the bar
// shows menu 128, whereas an unknown ID is refused.
TEST(TKFrameWnd, TheWindowListMenuFallsBackToTheFramesOwnMenu) {
  MainFrame f;
  TKMenuBar* bar = f.frame->GetMenuBar();
  EXPECT_TRUE(bar->SelectMenu(TKMenuBar::kWindowMenuID));
  EXPECT_EQ(bar->GetCurrentMenuID(), 128u);
  EXPECT_FALSE(bar->SelectMenu(4242));
}

// A frame that keeps the commands that reach it.
class CommandFrame : public TKFrameWnd {
 public:
  std::vector<UINT> commands;

 protected:
  // Notes the command and still passes it on, unlike RecordingFrame, so the frame's normal
  // handling runs as well.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message == WM_COMMAND) commands.push_back(LOWORD(wParam));
    return TKFrameWnd::OnMessage(message, wParam, lParam, result);
  }
};

// Without a menu bar the frame shows its menu in a strip along its top: the real pointer opens a
// title's pop-up under it and chooses an item; Alt and a title's letter opens one from the keys.
TEST(TKFrameXvfb, AFrameWithoutAMenuBarShowsItsMenuAndOpensIt) {
  if (!CanDriveThePointer()) GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xdotool";
  FrameResources res;
  auto* frame = new CommandFrame;
  frame->EnableBitmapMenus(TRUE, TRUE);
  // Neither a menu bar nor a toolbar manager has been set, which leaves the frame to show its menu
  // itself.
  ASSERT_TRUE(frame->LoadFrame(128, WS_VISIBLE, nullptr, QRect(60, 60, 600, 360)));
  auto* view = new QLabel("View");
  view->setAutoFillBackground(true);
  frame->SetView(view);
  frame->RecalcLayout();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  QTest::qWait(200);
  // The titles lie in a strip above the view.
  const QRect strip = frame->MenuStripRect();
  ASSERT_FALSE(strip.isEmpty());
  EXPECT_LT(strip.bottom(), view->geometry().top());
  const QRect viewTitle = frame->MenuTitleRect(2);
  ASSERT_TRUE(strip.contains(viewTitle));
  // Every title shows its text in its place on the screen.
  const QPoint origin = frame->mapToGlobal(QPoint(0, 0));
  // Reads the real screen instead of rendering the widget, so a title hidden behind another window
  // part would be found out.
  const QImage shown =
      frame->screen()->grabWindow(0, origin.x(), origin.y(), frame->width(), frame->height()).toImage();
  for (int i = 0; i < frame->GetMenu()->GetMenuItemCount(); ++i) {
    const QRect title = frame->MenuTitleRect(i);
    int ink = 0;
    for (int y = title.top(); y <= title.bottom(); ++y)
      for (int x = title.left(); x <= title.right(); ++x) ink += qGray(shown.pixel(x, y)) < 96;
    EXPECT_GT(ink, 10) << "title " << i << " not drawn";
  }
  QPoint shownAt;
  // Held by a pointer so that it can be ended before the second watch begins.
  auto watch = std::make_unique<PopupWatch>([&](TKMenuPopup* p) {
    shownAt = p->pos();
    QTest::qWait(150);
    QImage shot = frame->screen()->grabWindow(0, frame->x(), frame->y(), frame->width(), frame->height()).toImage();
    shot.save(UikitShotPath("frame-menu-strip-open"));
    // The item chosen with the pointer.
    const QPoint item = p->mapToGlobal(p->actionGeometry(p->actions().value(0)).center());
    // Each Xdo call is given time to take effect before the next: the pointer must have arrived at
    // the item when the button is clicked.
    Xdo({"mousemove", QString::number(item.x()), QString::number(item.y())}, 100);
    Xdo({"click", "1"}, 100);
  });
  const QPoint at = frame->mapToGlobal(viewTitle.center());
  Xdo({"mousemove", QString::number(at.x()), QString::number(at.y())}, 100);
  Xdo({"click", "1"}, 300);
  ManagerFixture::Idle();
  ASSERT_EQ(watch->shown.size(), 1u);
  EXPECT_EQ(watch->shown[0], frame->GetMenu()->GetSubMenu(2));
  // PopupWatch marks a pop-up it has seen, so with two watches alive the first to notice it would
  // run and the other's step would be passed over.
  watch.reset();
  EXPECT_EQ(shownAt, frame->mapToGlobal(viewTitle.bottomLeft() + QPoint(0, 1)));
  EXPECT_EQ(frame->commands, std::vector<UINT>{57600});
  // No title may count as open once its pop-up has gone.
  EXPECT_EQ(frame->OpenMenuTitle(), -1);
  // Alt and E: the Edit menu with its first item selected, which Enter runs.
  frame->commands.clear();
  bool firstSelected = false;
  PopupWatch keys([&](TKMenuPopup* p) {
    // Leaves time for the selection to arrive after the opening, as Enter would otherwise find no
    // item to run.
    QTest::qWait(100);
    firstSelected = p->activeAction() == p->actions().value(0);
    Xdo({"key", "Return"}, 100);
  });
  Xdo({"key", "alt+e"}, 400);
  ManagerFixture::Idle();
  ASSERT_EQ(keys.shown.size(), 1u);
  EXPECT_EQ(keys.shown[0], frame->GetMenu()->GetSubMenu(1));
  EXPECT_TRUE(firstSelected);
  EXPECT_EQ(frame->commands, std::vector<UINT>{57600});
  delete frame;
}

// The custom caption is the frame's title bar: drawn on the screen, it moves the frame, and its
// boxes maximise, restore and close it (not while the bars are customized).
TEST(TKFrameXvfb, TheCustomCaptionIsTheFramesTitleBar) {
  if (!CanDriveThePointer()) GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xdotool";
  MainFrame f;
  f.frame->SetWindowText("Console - Users");
  f.frame->setGeometry(80, 80, 640, 400);
  f.frame->show();
  f.frame->EnableCustomCaption(TRUE, TRUE);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.frame));
  f.frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.frame));
  QTest::qWait(300);
  const QRect caption = f.frame->CaptionRect();
  ASSERT_FALSE(caption.isEmpty());
  const auto onScreen = [&](const QRect& r) {
    const QPoint g = f.frame->mapToGlobal(r.topLeft());
    return f.frame->screen()->grabWindow(0, g.x(), g.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  // Both pictures are brought to the same pixel format first, so the comparison is about the
  // colours alone.
  EXPECT_EQ(onScreen(caption), f.frame->CaptionImage().convertToFormat(QImage::Format_RGB32));
  onScreen(QRect(0, 0, f.frame->width(), f.frame->height())).save(UikitShotPath("frame-custom-caption"));
  // Dragged by its caption.
  const QPoint before = f.frame->pos();
  const QPoint grip = f.frame->mapToGlobal(caption.center());
  RealDrag(grip, grip + QPoint(60, 40), ManagerFixture::Idle, 100);
  // The frame has to follow by exactly the distance dragged, 60 to the right and 40 down.
  EXPECT_EQ(f.frame->pos(), before + QPoint(60, 40));
  // Looks up the box anew for each click, since dragging and maximising change where it lies on
  // the screen.
  const auto clickBox = [&](int box) {
    const QPoint at = f.frame->mapToGlobal(f.frame->CaptionBoxRect(box).center());
    Xdo({"mousemove", QString::number(at.x()), QString::number(at.y())}, 100);
    Xdo({"click", "1"}, 300);
    ManagerFixture::Idle();
  };
  clickBox(HTMAXBUTTON);
  EXPECT_TRUE(f.frame->isMaximized());
  // The same box now restores the frame, because it is maximised.
  clickBox(HTMAXBUTTON);
  EXPECT_FALSE(f.frame->isMaximized());
  QTest::qWait(200);
  f.frame->GetToolBarManager()->EnterCustomizeMode();
  // The close box is subject to the same refusal as the system menu: nothing happens during
  // customizing, and the click after it closes the frame.
  clickBox(HTCLOSE);
  EXPECT_TRUE(f.frame->isVisible());
  f.frame->GetToolBarManager()->LeaveCustomizeMode();
  f.frame->setEnabled(true);
  clickBox(HTCLOSE);
  EXPECT_FALSE(f.frame->isVisible());
}

}  // namespace
