#pragma once
// What the console's main window is made of, as its resource file would hold it: the main menu
// (128) and the view-style menu of the Change View drop-down (145), the accelerators, the
// toolbar images (small bitmap 139, large bitmap 140) and the commands they stand for, the
// default toolbar's buttons, the two-part buttons, and the prompts the status bar shows for a
// command.
#include <QString>
#include <vector>

#include "uikit/toolbars/TKBarButton.h"

namespace mainframe {

inline constexpr unsigned IDR_MAINFRAME = 128;
inline constexpr unsigned IDR_VIEWSTYLE = 145;
inline constexpr unsigned IDB_TOOLBAR_SMALL = 139;
inline constexpr unsigned IDB_TOOLBAR_LARGE = 140;
inline constexpr unsigned ID_DEFAULT_TOOLBAR = 0xE800;

// The commands whose images the two bitmaps hold, in order.
const std::vector<unsigned>& ImageCommands();
// The default toolbar: its nine entries (0 a separator).
const std::vector<unsigned>& DefaultToolbarButtons();
// The button-type map: the Change View and Sort buttons in two parts; ended by an empty entry.
const TKButtonTypeEntry* ButtonTypeMap();

// The accelerators (key with exactly its modifiers, command).
struct Accelerator {
  int key;
  Qt::KeyboardModifiers modifiers;
  int command;
};
const std::vector<Accelerator>& Accelerators();

// Registers the window's title string, menus, accelerators, icon and bitmaps under their numbers,
// and each command's "prompt\ntip" string under the command's id (once; later calls do nothing).
void RegisterResources();

// The status bar's text for a command (its prompt); empty when it has none.
QString CommandPrompt(int command);
// The short name a toolbar button's tool tip shows; empty when none.
QString CommandTip(int command);

}  // namespace mainframe
