// The demo frame as a program, for runs on a real X display.
//   --registry DIR   the profile's store (the registry's user hive), so that a run is private
//                    (else $HALD_REGISTRY_USER_DIR, as for every program of the system)
//   --profile NAME   the profile name of the saved layout (default "DemoFrame")
//   --report PREFIX  writes PREFIX-open.txt once the frame is up and laid out, PREFIX-closed.txt
//                    when it closes (the layout as it was saved), then PREFIX-ready (empty)
//   --shot FILE      once up: opens the Reports menu and saves a picture of the screen around the
//                    frame with the menu to FILE
//   --customize-shot FILE   when the customize sheet's OK is pressed: a picture of the screen
//                    around the frame and the sheet
//   With --report, the customize sheet (View > Customize...) writes PREFIX-customize.txt once up
//   (screen points of its second tab and its OK button), PREFIX-palette.txt when the second tab
//   shows (its palette's first button) and PREFIX-customize-ended.txt with its result.
// Ctrl+Q (or File > Exit) closes the frame, which saves the layout.
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <cstdio>

#include "uikit/customize/CCustomizeSheet.h"
#include "uikit/customize/TKCustomizeToolBar.h"
#include "uikit/customize/TKToolBarCmdPage.h"
#include "uikit/frame/DemoFrame.h"
#include "uikit/menus/TKMenuPopup.h"

namespace {

bool WriteText(const QString& path, const QString& text) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  f.write(text.toUtf8());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QString profile = "DemoFrame", report, shot, customizeShot;
  for (int i = 1; i + 1 < argc; i += 2) {
    const QString key = argv[i], value = QString::fromLocal8Bit(argv[i + 1]);
    if (key == "--registry")
      qputenv("HALD_REGISTRY_USER_DIR", value.toLocal8Bit());
    else if (key == "--profile")
      profile = value;
    else if (key == "--report")
      report = value;
    else if (key == "--shot")
      shot = value;
    else if (key == "--customize-shot")
      customizeShot = value;
    else {
      std::fprintf(stderr, "demo frame: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if ((argc - 1) % 2) {
    std::fprintf(stderr, "demo frame: %s needs a value\n", argv[argc - 1]);
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 9));
  app.setQuitOnLastWindowClosed(false);
  DemoFrame::RegisterResources();

  auto* frame = new DemoFrame(profile.toStdString());
  frame->onClosed = [&] {
    if (!report.isEmpty()) WriteText(report + "-closed.txt", frame->LayoutReport());
    QTimer::singleShot(0, &app, &QApplication::quit);
  };
  auto point = [](QWidget* w, QPoint p) {
    p = w->mapToGlobal(p);
    return QString("%1,%2").arg(p.x()).arg(p.y());
  };
  frame->onCustomizeShown = [&](CCustomizeSheet& sheet) {
    QPushButton* ok = sheet.GetButton(TKID_OK);
    auto* tabs = sheet.findChild<QTabBar*>();
    auto* page = qobject_cast<TKToolBarCmdPage*>(sheet.GetPage(1));
    if (!customizeShot.isEmpty())
      QObject::connect(ok, &QPushButton::pressed, &sheet, [&, &sheet = sheet] {
        const QRect area = frame->frameGeometry().united(sheet.frameGeometry());
        const QPixmap screen = frame->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        if (!screen.save(customizeShot)) std::fprintf(stderr, "demo frame: cannot write %s\n", qPrintable(customizeShot));
      });
    if (report.isEmpty() || !tabs || !page) return;
    QObject::connect(tabs, &QTabBar::currentChanged, &sheet, [&, page, point](int index) {
      auto* group = dynamic_cast<TKPaletteButtonGroup*>(page->GetGroup(0));
      if (index != 1 || !group || !group->Palette()) return;
      QRect r;
      group->Palette()->GetItemRect(0, &r);
      const QPoint at = group->Palette()->ClientToScreen(r.center());
      WriteText(report + "-palette.txt", QString("palette0 %1,%2\n").arg(at.x()).arg(at.y()));
    });
    WriteText(report + "-customize.txt",
              "tab1 " + point(tabs, tabs->tabRect(1).center()) + "\nok " + point(ok, ok->rect().center()) + "\n");
  };
  frame->onCustomizeEnded = [&](int result) {
    if (!report.isEmpty()) WriteText(report + "-customize-ended.txt", QString("result %1\n").arg(result));
  };
  if (!frame->LoadFrame(DemoFrame::kResource, WS_VISIBLE, nullptr, QRect(40, 40, 820, 560))) {
    std::fprintf(stderr, "demo frame: the window could not be made\n");
    return 1;
  }
  frame->activateWindow();

  QTimer::singleShot(400, frame, [&] {
    TKWnd::RunIdle();
    if (!shot.isEmpty()) {
      // The picture is taken while the Reports menu is open (its tracking runs until cancelled).
      QTimer::singleShot(500, frame, [&] {
        QRect area = frame->frameGeometry();
        if (TKMenuPopup* popup = TKMenuPopup::Current()) area = area.united(popup->frameGeometry());
        const QPixmap screen = frame->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        if (!screen.save(shot)) std::fprintf(stderr, "demo frame: cannot write %s\n", qPrintable(shot));
        frame->SendMessage(WM_CANCELMODE);
      });
      frame->OnSysChar('r');
    }
    if (!report.isEmpty()) {
      WriteText(report + "-open.txt", frame->LayoutReport());
      WriteText(report + "-ready", QString());
    }
  });
  const int rc = app.exec();
  delete frame;
  return rc;
}
