#pragma once
// The console's main frame as the customize dialog sees it: a frame window with a menu bar, the
// toolbar manager with the console's images, menus and default toolbar, a view, and the customize
// sheet built the way the console builds it.
#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <functional>

#include "uikit/bars/TKDockState.h"
#include "uikit/customize/CCustomizeSheet.h"
#include "uikit/customize/TKToolBarCmdPage.h"
#include "uikit/customize/TKToolBarListPage.h"
#include "uikit/frame/FrameTestSupport.h"
#include "uikit/frame/TKFrameWnd.h"
#include "uikit/toolbars/TKCmdUI.h"

// Every command has a handler, so the buttons are drawn enabled; a test may take the commands.
class CustomizeTestFrame : public TKFrameWnd {
 public:
  std::function<void(UINT)> onCommand;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message == TKCmdUI::Message()) {
      reinterpret_cast<TKCmdUI*>(lParam)->Enable(TRUE);
      result = TRUE;
      return true;
    }
    if (message == WM_COMMAND && onCommand) {
      onCommand(LOWORD(wParam));
      result = 0;
      return true;
    }
    return TKFrameWnd::OnMessage(message, wParam, lParam, result);
  }
};

struct CustomizeFixture {
  // `profile`: the frame's layout and the manager's settings are loaded from that profile name
  // (SaveLayout writes them), as the console's frame does.
  explicit CustomizeFixture(bool menuBar = true, const std::string& profile = std::string()) : profileName(profile) {
    TKRegisterMenuResource(128, ConsoleMainMenu);
    TKRegisterBitmapResource(139, ConsoleStrip());
    TKRegisterStringResource(32775, "Opens the reports of the print server\nOpen");
    TKRegisterStringResource(57689, "Shows the users of the print server\nUsers");
    frame = new CustomizeTestFrame;
    frame->SetToolBarManager(std::make_unique<TKToolBarManager>(frame));
    if (menuBar) frame->SetMenuBar(new TKMenuBar);
    frame->LoadFrame(128, "Console", QRect(10, 10, 560, 300));
    view = new QLabel("View");
    frame->SetView(view);
    manager = frame->GetToolBarManager();
    manager->LoadButtonBitmaps(139, 0, ConsoleImageIds().data(), int(ConsoleImageIds().size()));
    const UINT menus[] = {128};
    manager->SetMenuBarMenus(1, menus);
    manager->SetButtonTypeMap(ConsoleButtonTypeMap());
    manager->AddDefaultToolBar(0xE800, "DefaultToolbar", 9, ConsoleDefaultButtons(), CBRS_ALIGN_ANY,
                               AFX_IDW_DOCKBAR_TOP, 0, TRUE, TRUE);
    frame->EnableDocking(CBRS_ALIGN_ANY);
    manager->EnableCoolLook(TRUE, 0x300);
    if (profile.empty()) {
      manager->AttachOrCreateBars();
    } else {
      TKDockState state(manager);
      state.LoadState(profile);
      state.SetState(frame);
      manager->LoadState(profile);
    }
    frame->RecalcLayout();
    exposed = QTest::qWaitForWindowExposed(frame);
    Idle();
  }
  ~CustomizeFixture() {
    TKWnd::ReleaseCapture();
    delete sheet;
    delete frame;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TKUnregisterMenuResource(128);
  }
  // The console's sheet: the toolbars page, then the buttons page with the default toolbar's
  // commands and the menu's.
  void BuildSheet() {
    sheet = new CCustomizeSheet(frame);
    listPage = new TKToolBarListPage;
    listPage->SetManager(manager);
    sheet->AddPage(listPage);
    cmdPage = new TKToolBarCmdPage(TKIDD_TOOLBAR_CMDPAGE);
    cmdPage->SetManager(manager);
    cmdPage->AddButtonGroup("Toolbar", 9, ConsoleDefaultButtons());
    cmdPage->AddMenuButtonGroup("Menu");
    sheet->AddPage(cmdPage);
    // Below the frame, so that the two do not overlap.
    sheet->move(10, 370);
  }
  bool Open() {
    BuildSheet();
    const bool ok = sheet->Create();
    Idle();
    return ok && QTest::qWaitForWindowExposed(sheet);
  }
  void SaveLayout() {
    TKDockState state(manager);
    state.GetState(frame);
    state.CompactBarLists();
    state.SaveState(profileName);
    manager->SaveState(profileName);
  }
  static void Idle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TKWnd::RunIdle();
  }
  TKCustomToolBar* Bar(UINT id) const { return manager->FindToolBar(id); }
  static std::vector<UINT> Ids(const TKCustomToolBar* bar) {
    std::vector<UINT> ids;
    for (int i = 0; i < bar->GetButtonCount(); ++i) ids.push_back(bar->GetButton(i)->IsSeparator() ? 0 : bar->GetItemID(i));
    return ids;
  }
  // A button's centre in screen coordinates.
  static QPoint ButtonCentre(TKCustomToolBar* bar, int index) {
    QRect r;
    bar->GetItemRect(index, &r);
    return bar->ClientToScreen(r.center());
  }
  // Presses on `from` at its widget point, moves to the screen point and lets go there.
  static void Drag(QWidget* from, QPoint widgetPoint, QPoint screenTo) {
    QTest::mousePress(from, Qt::LeftButton, {}, widgetPoint);
    const QPoint to = from->mapFromGlobal(screenTo);
    QTest::mouseMove(from, (widgetPoint + to) / 2);
    QTest::mouseMove(from, to);
    QTest::mouseRelease(from, Qt::LeftButton, {}, to);
    Idle();
  }

  std::string profileName;
  CustomizeTestFrame* frame;
  QLabel* view;
  TKToolBarManager* manager;
  CCustomizeSheet* sheet = nullptr;
  TKToolBarListPage* listPage = nullptr;
  TKToolBarCmdPage* cmdPage = nullptr;
  bool exposed = false;
};
