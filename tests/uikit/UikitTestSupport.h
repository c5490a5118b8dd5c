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
class QWidget;
// The picture of `widget` as `name`, after the check that every text in it shows whole (a text
// cut or covered fails the test that took the picture).
void UikitShot(QWidget* widget, const QString& name);

// Real pointer input through the X server: only under Xvfb with xdotool.
#include "support/RealInput.h"

// Texts in test messages as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The application palette turned dark, as a desktop's dark theme gives it.
inline QPalette DarkPalette(QPalette palette) {
  const std::pair<QPalette::ColorRole, QColor> roles[] = {
      {QPalette::Button, QColor(53, 53, 53)},        {QPalette::Window, QColor(45, 45, 45)},
      {QPalette::Base, QColor(30, 30, 30)},          {QPalette::Text, QColor(230, 230, 230)},
      {QPalette::WindowText, QColor(220, 220, 220)}, {QPalette::ButtonText, QColor(240, 240, 240)},
      {QPalette::Highlight, QColor(42, 130, 218)},   {QPalette::HighlightedText, QColor(0, 0, 0)},
      {QPalette::Light, QColor(90, 90, 90)},         {QPalette::Midlight, QColor(70, 70, 70)},
      {QPalette::Dark, QColor(25, 25, 25)},          {QPalette::Shadow, QColor(5, 5, 5)}};
  for (const auto& [role, colour] : roles) palette.setColor(role, colour);
  return palette;
}
