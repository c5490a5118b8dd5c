// The toolkit tests' main: one offscreen application with a fixed font for every test.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include "uikit/UikitTestSupport.h"

QString UikitShotPath(const QString& name) {
  QDir().mkpath(HALD_UIKIT_SHOTS);
  return QString(HALD_UIKIT_SHOTS) + "/" + name + ".png";
}

bool CanDriveThePointer() {
  return QGuiApplication::platformName() == "xcb" && !QStandardPaths::findExecutable("xdotool").isEmpty();
}

void Xdo(const QStringList& args, int settleMs) {
  QProcess::execute("xdotool", args);
  QTest::qWait(settleMs);
}

void RealDrag(QPoint from, QPoint to, const std::function<void()>& idle, int settleMs) {
  Xdo({"mousemove", QString::number(from.x()), QString::number(from.y())}, settleMs);
  Xdo({"mousedown", "1"}, settleMs);
  const QPoint mid = (from + to) / 2;
  Xdo({"mousemove", QString::number(mid.x()), QString::number(mid.y())}, settleMs);
  Xdo({"mousemove", QString::number(to.x()), QString::number(to.y())}, settleMs);
  Xdo({"mouseup", "1"}, settleMs);
  idle();
  QTest::qWait(settleMs);
}

int main(int argc, char** argv) {
  // Also when the program is run by hand (and while CTest lists its tests).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 9));
  return RUN_ALL_TESTS();
}
