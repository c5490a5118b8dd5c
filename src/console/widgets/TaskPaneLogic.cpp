/*
 * Works out link line breaks, gradient bands and box positions as plain values, keeping no state
 * between calls. Link text is first broken by character count; given a measure and a positive
 * room, each resulting line is then broken again by pixel width.
 */
#include "console/widgets/TaskPaneLogic.h"

#include <QStringList>
#include <algorithm>
#include <cstdlib>

namespace taskpane {

namespace {

WrappedLink WrapByCharacters(const QString& text) {
  if (text.contains(QLatin1Char('\n'))) return {text, static_cast<int>(text.count(QLatin1Char('\n')))};
  if (text.size() < 28) return {text, 0};
  QStringList lines;
  QString rest = text;
  // A blank at index 27 still counts, so a line holds at most 27 characters: 30 characters with
  // blanks at 10 and 25 break at 25, leaving 4. Without a blank that early, the rest stays whole.
  while (rest.size() > 27) {
    const qsizetype blank = rest.lastIndexOf(QLatin1Char(' '), 27);
    if (blank < 0) break;
    lines << rest.left(blank);
    rest = rest.mid(blank + 1);
  }
  lines << rest;
  return {lines.join(QLatin1Char('\n')), static_cast<int>(lines.size()) - 1};
}

}  // namespace

WrappedLink WrapLinkText(const QString& text, const std::function<int(const QString&)>& measure, int room) {
  const WrappedLink byCharacters = WrapByCharacters(text);
  if (!measure || room <= 0) return byCharacters;
  QStringList lines;
  for (QString line : byCharacters.text.split(QLatin1Char('\n'))) {
    while (measure(line) > room) {
      qsizetype cut = -1;
      // Goes from the last blank leftwards, so the longest piece that fits wins. Ending at 0
      // avoids an empty line and a search from -1, which Qt counts from the end.
      for (qsizetype blank = line.lastIndexOf(QLatin1Char(' ')); blank > 0;
           blank = line.lastIndexOf(QLatin1Char(' '), blank - 1))
        if (measure(line.left(blank)) <= room) {
          cut = blank;
          break;
        }
      if (cut < 0) break;
      lines << line.left(cut);
      line = line.mid(cut + 1);
    }
    lines << line;
  }
  return {lines.join(QLatin1Char('\n')), static_cast<int>(lines.size()) - 1};
}

std::vector<Band> GradientBands(const QColor& top, const QColor& bottom, int height) {
  const int dr = bottom.red() - top.red(), dg = bottom.green() - top.green(), db = bottom.blue() - top.blue();
  const int steps = std::max({std::abs(dr), std::abs(dg), std::abs(db)});
  std::vector<Band> bands;
  if (steps == 0 || height <= 0) return bands;
  // Rounds down: height 100 with 30 steps gives bands of 3, and the last one runs from 87 to 100.
  const int band = height / steps;
  // A panel lower than the number of steps has bands of no height: the top colour shows.
  if (band == 0) return bands;
  // The last band reaches the bottom, so no strip of the top colour is left below the gradient.
  for (int i = 0; i < steps; ++i)
    bands.push_back({i * band, i == steps - 1 ? height : (i + 1) * band,
                     QColor(top.red() + i * dr / steps, top.green() + i * dg / steps, top.blue() + i * db / steps)});
  return bands;
}

std::vector<QRect> StackBoxes(const std::vector<QRect>& current, const std::vector<int>& heights) {
  std::vector<QRect> out;
  for (size_t i = 0; i < current.size() && i < heights.size(); ++i) {
    // QRect's bottom() is top + height - 1, hence the + 1: a box at 10 with height 20 puts the
    // next at 45.
    const int top = i == 0 ? current[0].top() : out.back().bottom() + 1 + kStackGap;
    out.emplace_back(current[i].left(), top, current[i].width(), heights[i]);
  }
  return out;
}

}  // namespace taskpane
