#pragma once
// Shared by the toolkit tests.
#include <QPalette>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>

// Where a screenshot called `name` is written (the folder is made).
QString UikitShotPath(const QString& name);

// Real pointer input through the X server: only under Xvfb with xdotool.
bool CanDriveThePointer();
// Runs xdotool with `args`, then gives the server `settleMs` to deliver what it sent.
void Xdo(const QStringList& args, int settleMs);
// Presses the left button at `from`, moves through the middle to `to` and releases it there; then
// runs `idle` and waits `settleMs` more.
void RealDrag(QPoint from, QPoint to, const std::function<void()>& idle, int settleMs);

// Texts in test messages as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
