#pragma once
// The task pane's arithmetic, apart from the windows: how a link's text breaks into lines and
// how tall its button is, the bands of the panel's gradient, and where the stacked boxes go.
#include <QColor>
#include <QRect>
#include <QString>
#include <functional>
#include <vector>

namespace taskpane {

struct WrappedLink {
  QString text;    // lines joined by "\n"
  int extraLines;  // lines beyond the first
};
// Text that has line breaks keeps them; text of 28 characters or more breaks at the last blank
// at or before the 28th character of what is left, as long as what is left is longer than 27.
// With a measure, a line still wider than `room` pixels breaks at its last blank that fits (a
// word wider than the room stays whole).
WrappedLink WrapLinkText(const QString& text, const std::function<int(const QString&)>& measure = {}, int room = 0);
constexpr int kLinkHeight = 20;
constexpr int kLinkLineHeight = 11;
constexpr int kLinkGap = 4;
constexpr int kLinkLeft = 14;
constexpr int kLinkRight = 205;
inline int LinkHeight(int extraLines) { return kLinkHeight + kLinkLineHeight * extraLines; }

struct Band {
  int top;
  int bottom;  // exclusive
  QColor colour;
};
// The gradient from `top` to `bottom` over a panel `height` pixels high: one band per step, the
// steps being the largest difference of a colour component; the last band reaches the bottom.
std::vector<Band> GradientBands(const QColor& top, const QColor& bottom, int height);

constexpr int kStackGap = 15;
// The boxes of a stack: the first keeps its place, each next starts 15 pixels below the one
// before; each keeps its left and right and takes the height it asks for.
std::vector<QRect> StackBoxes(const std::vector<QRect>& current, const std::vector<int>& heights);

}  // namespace taskpane
