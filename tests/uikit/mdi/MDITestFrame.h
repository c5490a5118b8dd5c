#pragma once
// A demo MDI frame: a menu bar with the frame's menu and two document menus, the default
// toolbar, and helpers that add document children and bar children.
#include <QCoreApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QTest>

#include "uikit/DockTestFrame.h"
#include "uikit/frame/FrameTestSupport.h"
#include "uikit/mdi/TKMDIMenuBar.h"
#include "uikit/mdi/TKWorkbook.h"

// A small coloured square as a child's icon.
inline QIcon DemoIcon(QColor colour) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.fillRect(QRect(1, 1, 14, 14), Qt::black);
  p.fillRect(QRect(2, 2, 12, 12), colour);
  return QIcon(pm);
}

// Menu 128 is the frame's, 200 and 201 belong to two kinds of document.
struct MDITestFrame {
  explicit MDITestFrame(bool workbook = false, QRect where = QRect(40, 40, 640, 480)) {
    TKRegisterMenuResource(128, [] { return MenuOf({"&File", "&View", "&Help"}); });
    TKRegisterMenuResource(200, [] { return MenuOf({"&File", "&Edit", "&View", "&Window", "&Help"}); });
    TKRegisterMenuResource(201, [] { return MenuOf({"&File", "&Chart", "&Window", "&Help"}); });
    TKRegisterBitmapResource(139, ConsoleStrip());
    frame = workbook ? new TKWorkbook : new TKMDIFrameWnd;
    frame->SetToolBarManager(std::make_unique<TKToolBarManager>(frame));
    menuBar = new TKMDIMenuBar;
    frame->SetMenuBar(menuBar);
    frame->LoadFrame(128, workbook ? "Workbook" : "Demo", where);
    TKToolBarManager* m = frame->GetToolBarManager();
    m->LoadButtonBitmaps(139, 0, ConsoleImageIds().data(), int(ConsoleImageIds().size()));
    const UINT menus[] = {128, 200, 201};
    m->SetMenuBarMenus(3, menus);
    m->AddDefaultToolBar(0xE800, "DefaultToolbar", 9, ConsoleDefaultButtons(), CBRS_ALIGN_ANY, AFX_IDW_DOCKBAR_TOP,
                         0, TRUE, TRUE);
    frame->EnableDocking(CBRS_ALIGN_ANY);
    m->EnableCoolLook(TRUE, 0x300);
    m->CreateDefaultToolBars();
    frame->SelectMenuBarMenu(UINT(-1));
    frame->RecalcLayout();
    Idle();
    exposed = QTest::qWaitForWindowExposed(frame);
    frame->activateWindow();
    Idle();
  }
  ~MDITestFrame() {
    TKWnd::ReleaseCapture();
    delete frame;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (UINT id : {128u, 200u, 201u}) TKUnregisterMenuResource(id);
  }
  static void Idle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      TKWnd::RunIdle();
    }
  }
  // A document child with a white page that names it.
  template <class Child = TKMDIChildWnd>
  Child* AddDocument(UINT menu, const QString& title, QRect rect = QRect()) {
    auto* child = new Child;
    child->LoadFrame(menu, title, frame, WS_VISIBLE, rect);
    auto* page = new QLabel(title);
    page->setAlignment(Qt::AlignCenter);
    page->setAutoFillBackground(true);
    page->setStyleSheet("background: white;");
    child->SetView(page);
    if (child->GetSubWindow()) child->GetSubWindow()->setWindowIcon(DemoIcon(menu == 200 ? Qt::blue : Qt::darkGreen));
    child->MDIActivate();
    Idle();
    return child;
  }
  // The texts of the menu bar's shown menus.
  QStringList ShownMenus() const {
    QStringList texts;
    for (int i = 0; i < menuBar->GetButtonCount(); ++i)
      if (auto* t = dynamic_cast<TKTextButton*>(menuBar->GetButton(i)); t && !(t->m_dwStyle & TKBBS_HIDDEN))
        texts << t->m_strText;
    return texts;
  }
  TKMDIFrameWnd* frame;
  TKMDIMenuBar* menuBar;
  bool exposed = false;
};
