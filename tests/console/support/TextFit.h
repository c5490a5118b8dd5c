#pragma once
// A picture check for what a user reads: every visible label, button, check box, radio button,
// group box title, tab, column title and task link under a widget must show its whole text inside
// its own rectangle and inside the part of its parents that is on screen; edit fields must be tall
// enough for a line of text, and no two texts may lie over each other. Console and toolkit tests
// run it over the windows they draw. Widgets that draw their texts themselves are not seen here.
#include <QRect>
#include <QSize>
#include <QString>
#include <vector>

class QWidget;

namespace picturecheck {

struct Finding {
  QString widget;  // class and object name, with its path of object names under the root
  QString problem;
  QString text;
};

// Everything cut or covered under `root` (the root included), as it is laid out now.
std::vector<Finding> CutTexts(const QWidget* root);
// One line per finding, for a test's failure message.
QString Describe(const std::vector<Finding>& findings);

}  // namespace picturecheck
