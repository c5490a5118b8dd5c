#pragma once
// Real pointer and keyboard input through the X server, for the tests that run under Xvfb: the
// program's windows get what a person's mouse and keys would give them (xdotool drives the
// server's test extension).
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>
#include <functional>

// Only under an X display (the xcb platform) with xdotool.
inline bool CanDriveThePointer() {
  return QGuiApplication::platformName() == "xcb" && !QStandardPaths::findExecutable("xdotool").isEmpty();
}

// Runs xdotool with `args`, then gives the server `settleMs` to deliver what it sent.
inline void Xdo(const QStringList& args, int settleMs) {
  QProcess::execute("xdotool", args);
  QTest::qWait(settleMs);
}

// Presses the left button at `from`, moves through the middle to `to` and releases it there; then
// runs `idle` and waits `settleMs` more.
inline void RealDrag(QPoint from, QPoint to, const std::function<void()>& idle, int settleMs) {
  Xdo({"mousemove", QString::number(from.x()), QString::number(from.y())}, settleMs);
  Xdo({"mousedown", "1"}, settleMs);
  const QPoint mid = (from + to) / 2;
  Xdo({"mousemove", QString::number(mid.x()), QString::number(mid.y())}, settleMs);
  Xdo({"mousemove", QString::number(to.x()), QString::number(to.y())}, settleMs);
  Xdo({"mouseup", "1"}, settleMs);
  idle();
  QTest::qWait(settleMs);
}

// The keyboard focus leaves the program: it goes to the screen's root window (found as the window
// under the pointer where no window is), as when another program is clicked.
inline void FocusOutOfTheProgram() {
  const QPoint empty(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(20, 20));
  Xdo({"mousemove", QString::number(empty.x()), QString::number(empty.y())}, 100);
  QProcess where;
  where.start("xdotool", {"getmouselocation", "--shell"});
  where.waitForFinished(5000);
  const QString out = QString::fromUtf8(where.readAllStandardOutput());
  const int at = out.indexOf("WINDOW=");
  if (at >= 0) Xdo({"windowfocus", out.mid(at + 7).section('\n', 0, 0).trimmed()}, 300);
}

// A click of `button` (1 left, 3 right) at a screen point.
inline void RealClick(QPoint at, int button, const std::function<void()>& idle, int settleMs) {
  Xdo({"mousemove", QString::number(at.x()), QString::number(at.y())}, settleMs);
  Xdo({"click", QString::number(button)}, settleMs);
  idle();
}
