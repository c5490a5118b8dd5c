#pragma once
// A frame with dock bars on every side and a toolbar manager, and the console's images.
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "uikit/bars/TKDockBar.h"
#include "uikit/frame/TKToolBarManager.h"
#include "uikit/toolbars/TKSplitButton.h"
#include "uikit/menus/TKBmpMgr.h"
#include "uikit/menus/TKMenu.h"
#include "uikit/menus/TKMenuPopup.h"

// A menu of `titles`, each opening a popup with the one item "&New" (57600).
inline std::unique_ptr<TKMenu> MenuOf(const std::vector<QString>& titles) {
  auto menu = std::make_unique<TKMenu>();
  for (const QString& t : titles) {
    auto popup = std::make_unique<TKMenu>();
    popup->AppendMenu(MF_STRING, 57600, "&New");
    menu->AppendPopup(t, std::move(popup));
  }
  return menu;
}

// The console's main menu: its titles, each opening a popup with one item (57600) named after it.
inline std::unique_ptr<TKMenu> ConsoleMainMenu() {
  auto menu = std::make_unique<TKMenu>();
  for (const char* t : {"&File", "&Edit", "&View", "&Settings", "&Help"}) {
    auto popup = std::make_unique<TKMenu>();
    popup->AppendMenu(MF_STRING, 57600, QString(t).mid(1) + " item");
    menu->AppendPopup(t, std::move(popup));
  }
  return menu;
}

inline const std::vector<UINT>& ConsoleImageIds() {
  static const std::vector<UINT> ids = {32775, 32798, 32776, 57689, 57667, 32787, 32771, 32796,
                                        32799, 32809, 32810, 32811, 32812, 32813, 32825};
  return ids;
}

// 16 x 15 images on the grey that maps to the button face, one colour each; the arrows of the
// two-part buttons (32811, 32813) are small black triangles, as the console's are.
inline QImage ConsoleStrip() {
  const int n = int(ConsoleImageIds().size());
  QImage strip(16 * n, 15, QImage::Format_RGB32);
  strip.fill(QColor(192, 192, 192));
  QPainter p(&strip);
  for (int i = 0; i < n; ++i) {
    const UINT id = ConsoleImageIds()[size_t(i)];
    if (id == 32811 || id == 32813) {
      for (int k = 0; k < 3; ++k) p.fillRect(QRect(i * 16 + 5 + k, 6 + k, 5 - 2 * k, 1), Qt::black);
      continue;
    }
    p.fillRect(QRect(i * 16 + 2, 2, 12, 11), Qt::black);
    p.fillRect(QRect(i * 16 + 3, 3, 10, 9), QColor::fromHsv((i * 47) % 360, 200, 220));
  }
  return strip;
}

// The console's two-part buttons: Change View and Sort, their arrows sending 32811 and 32813.
inline const TKButtonTypeEntry* ConsoleButtonTypeMap() {
  static const TKButtonTypeEntry map[] = {
      {&TKSplitButton::classTKSplitButton, 32809, 0, {32811, 32811, 0, 0, 0}},
      {&TKSplitButton::classTKSplitButton, 32812, 0, {32813, 32813, 0, 0, 0}},
      {},
  };
  return map;
}

inline const UINT* ConsoleDefaultButtons() {
  static const UINT ids[] = {32775, 0, 32809, 32812, 0, 57689, 0, 32771, 57667};
  return ids;
}

// The centre of a bar's button in the bar's widget coordinates (where a click lands on it).
inline QPoint ButtonWidgetPoint(TKCustomToolBar* bar, int index) {
  QRect r;
  bar->GetItemRect(index, &r);
  return r.center() + bar->ClientRectInWidget().topLeft();
}

// Runs `step` once on each pop-up menu shown while it lives (menus run their own event loop),
// closing a pop-up that a step leaves up.
struct PopupWatch {
  explicit PopupWatch(std::function<void(TKMenuPopup*)> step) {
    QObject::connect(&timer, &QTimer::timeout, [this, step] {
      TKMenuPopup* p = TKMenuPopup::Current();
      if (!p || !p->isVisible()) return;
      if (p->property("watched").toBool()) {
        if (++waited > 100) p->close();
        return;
      }
      p->setProperty("watched", true);
      waited = 0;
      shown.push_back(p->Menu());
      step(p);
    });
    timer.start(5);
  }
  QTimer timer;
  std::vector<TKMenu*> shown;
  int waited = 0;
};

class ManagedFrame : public TKFrameBase {
 public:
  TKControlBarManager* GetControlBarManager() const override { return m_manager; }
  TKControlBarManager* m_manager = nullptr;
};

struct ManagerFixture {
  ManagerFixture() {
    TKRegisterBitmapResource(139, ConsoleStrip());
    frame = new ManagedFrame;
    frame->CreateEx(0, WS_VISIBLE, QRect(40, 40, 640, 420), nullptr, 1);
    frame->EnableDocking(CBRS_ALIGN_ANY);
    manager = std::make_unique<TKToolBarManager>(frame);
    frame->m_manager = manager.get();
    manager->LoadButtonBitmaps(139, 0, ConsoleImageIds().data(), int(ConsoleImageIds().size()));
    manager->AddDefaultToolBar(0xE800, "DefaultToolbar", 9, ConsoleDefaultButtons(), CBRS_ALIGN_ANY,
                               AFX_IDW_DOCKBAR_TOP, 0, TRUE, TRUE);
    exposed = QTest::qWaitForWindowExposed(frame);
  }
  ~ManagerFixture() {
    delete frame;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static void Idle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TKWnd::RunIdle();
  }
  ManagedFrame* frame;
  std::unique_ptr<TKToolBarManager> manager;
  bool exposed = false;
};
