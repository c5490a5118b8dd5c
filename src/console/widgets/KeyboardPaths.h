#pragma once
// Keyboard paths to what the mouse reaches: Shift+F10 and the Menu key open a list's context menu
// at its current row (a mouse opens it at the pointer), with its first item ready for the arrow
// keys; Enter in a field runs what the field is for.
#include <QPoint>
#include <functional>

class QAbstractItemView;
class QWidget;

namespace console {

// From now on the keys open `view`'s context menu through `show`, which gets the screen position.
void EnableKeyboardContextMenu(QAbstractItemView* view, std::function<void(const QPoint&)> show);

// Enter (either key) in `field`, or in an edit inside it, runs `run` and goes no further: not to
// a dialog's default button, nor to the window's Enter.
void RunOnEnter(QWidget* field, std::function<void()> run);

}  // namespace console
