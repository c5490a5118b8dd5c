#pragma once
// A frame with bars on four sides around a view, for the docking tests and their pictures.
#include <QLabel>
#include <QTest>
#include <vector>

#include "uikit/bars/TKControlBar.h"
#include "uikit/bars/TKDockBar.h"

// A sizable bar with a gripper, its two buttons and a labelled child that fills it.
inline TKControlBar* MakeTestBar(TKFrameBase* frame, const QString& name, UINT id,
                                 DWORD exStyle = TKCBRS_EX_COOLLOOK | TKCBRS_EX_GRIPPER |
                                                 TKCBRS_EX_CLOSEBUTTON | TKCBRS_EX_EXPANDBUTTON |
                                                 TKCBRS_EX_CONTEXTMENU | TKCBRS_EX_FILLCHILD) {
  auto* bar = new TKControlBar;
  bar->Create(frame, name, WS_VISIBLE | CBRS_ALIGN_TOP | CBRS_TOOLTIPS, exStyle, id);
  auto* label = new QLabel(name, bar);
  label->setAlignment(Qt::AlignCenter);
  label->setAutoFillBackground(true);
  label->setStyleSheet("background: white; border: 1px solid #808080;");
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->show();
  bar->m_szHorz = QSize(300, 60);
  bar->m_szVert = QSize(110, 300);
  bar->m_szFloat = QSize(180, 110);
  bar->EnableDocking(CBRS_ALIGN_ANY);
  return bar;
}

struct DockTestFrame {
  // `layout`: "four" docks Top A and Top B in one top row, Bottom, Left and Right on their sides.
  explicit DockTestFrame(QRect where = QRect(40, 40, 700, 520), bool four = true) {
    frame = new TKFrameBase;
    frame->CreateEx(0, WS_VISIBLE, where, nullptr, 1);
    frame->EnableDocking(CBRS_ALIGN_ANY);
    view = new QLabel("View");
    view->setAlignment(Qt::AlignCenter);
    view->setAutoFillBackground(true);
    view->setStyleSheet("background: white;");
    frame->SetView(view);
    frame->RecalcLayout();
    if (four) {
      topA = MakeTestBar(frame, "Top A", 101);
      topB = MakeTestBar(frame, "Top B", 102);
      bottom = MakeTestBar(frame, "Bottom", 103);
      left = MakeTestBar(frame, "Left", 104);
      right = MakeTestBar(frame, "Right", 105);
      frame->DockControlBar(topA, AFX_IDW_DOCKBAR_TOP);
      frame->RecalcLayout();
      DockBeside(topA, topB);
      frame->DockControlBar(bottom, AFX_IDW_DOCKBAR_BOTTOM);
      frame->DockControlBar(left, AFX_IDW_DOCKBAR_LEFT);
      frame->DockControlBar(right, AFX_IDW_DOCKBAR_RIGHT);
      frame->RecalcLayout();
    }
    exposed = QTest::qWaitForWindowExposed(frame);
  }
  ~DockTestFrame() {
    TKWnd::ReleaseCapture();
    delete frame;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Docks `bar` into the row of `beside`, after it.
  void DockBeside(TKBarBase* beside, TKBarBase* bar) {
    const QRect r = beside->GetWindowRect();
    const QRect target(r.right() + 10, r.top(), 100, r.height());
    frame->DockControlBar(bar, beside->m_pDockBar, &target);
    frame->RecalcLayout();
  }
  TKDockBar* Dock(UINT id) const { return qobject_cast<TKDockBar*>(frame->GetDockBar(id)); }
  // Runs the idle step (delayed layouts) as the event loop would.
  static void Idle() {
    QCoreApplication::sendPostedEvents();
    TKWnd::RunIdle();
  }
  TKFrameBase* frame;
  bool exposed = false;
  QLabel* view;
  TKControlBar *topA = nullptr, *topB = nullptr, *bottom = nullptr, *left = nullptr, *right = nullptr;
};
