/*
 * Holds the main window's menus, keys, button lists and command texts as tables in code and hands
 * them to the toolkit's resource registries. The tables are function-local statics, built on first
 * use and returned by reference, so they stay valid for the rest of the run. RegisterResources
 * passes them on once, together with images drawn by the toolbar art functions. CommandPrompt and
 * CommandTip read the text table directly and so work without that registration.
 */
#include "console/mainframe/MainFrameResources.h"

#include <map>

#include "console/CommandIds.h"
#include "console/ConsoleStrings.h"
#include "console/mainframe/ToolbarArt.h"
#include "uikit/frame/TKFrameWnd.h"
#include "uikit/frame/TKMenuBar.h"
#include "uikit/menus/TKBmpMgr.h"
#include "uikit/toolbars/TKSplitButton.h"

namespace mainframe {

const std::vector<unsigned>& ImageCommands() {
  // The position in this list is the image's position in both bitmaps, since RegisterResources
  // draws the strips from it: 57689, fourth here, is image 3 counted from 0. Inserting an id in
  // the middle shifts the images after it. An id that the drawing code does not know leaves an
  // empty cell.
  static const std::vector<unsigned> ids = {32775, 32798, 32776, 57689, 57667, 32787, 32771, 32796,
                                            32799, 32809, 32810, 32811, 32812, 32813, 32825};
  return ids;
}

const std::vector<unsigned>& DefaultToolbarButtons() {
  static const std::vector<unsigned> ids = {cmd::ID_REFRESH, 0, cmd::ID_CHANGE_VIEW, cmd::ID_SORT, 0,
                                            cmd::ID_CONFIGURE_ACTIONS, 0, cmd::ID_AUTOMATIC_UPDATE,
                                            cmd::ID_HELP_FINDER};
  return ids;
}

const TKButtonTypeEntry* ButtonTypeMap() {
  // The map is returned as a bare pointer without a length, so the empty entry has to stay last
  // and new buttons go before it.
  static const TKButtonTypeEntry map[] = {
      {&TKSplitButton::classTKSplitButton, cmd::ID_CHANGE_VIEW, 0,
       {cmd::ID_CHANGE_VIEW_MENU, cmd::ID_CHANGE_VIEW_MENU, 0, 0, 0}},
      {&TKSplitButton::classTKSplitButton, cmd::ID_SORT, 0, {cmd::ID_SORT_MENU, cmd::ID_SORT_MENU, 0, 0, 0}},
      {},
  };
  return map;
}

const std::vector<Accelerator>& Accelerators() {
  using namespace cmd;
  // One command may have several keys, but a key and modifier pair should appear once. The
  // modifiers decide the meaning: Insert alone inserts, with Ctrl it copies and with Shift it
  // pastes.
  static const std::vector<Accelerator> table = {
      {Qt::Key_A, Qt::ControlModifier, ID_SELECT_ALL},
      {Qt::Key_C, Qt::ControlModifier, ID_EDIT_COPY},
      {Qt::Key_Insert, Qt::ControlModifier, ID_EDIT_COPY},
      {Qt::Key_V, Qt::ControlModifier, ID_EDIT_PASTE},
      {Qt::Key_Insert, Qt::ShiftModifier, ID_EDIT_PASTE},
      {Qt::Key_X, Qt::ControlModifier, ID_EDIT_CUT},
      {Qt::Key_Delete, Qt::ShiftModifier, ID_EDIT_CUT},
      {Qt::Key_Z, Qt::ControlModifier, ID_EDIT_UNDO},
      {Qt::Key_Backspace, Qt::AltModifier, ID_EDIT_UNDO},
      {Qt::Key_Delete, Qt::NoModifier, ID_DELETE},
      {Qt::Key_Insert, Qt::NoModifier, ID_INSERT},
      {Qt::Key_Return, Qt::NoModifier, ID_PROPERTIES},
      {Qt::Key_Enter, Qt::NoModifier, ID_PROPERTIES},  // the keypad's Enter is the same key there
      {Qt::Key_F1, Qt::NoModifier, ID_HELP},
      {Qt::Key_F1, Qt::ShiftModifier, ID_CONTEXT_HELP},
      {Qt::Key_F5, Qt::NoModifier, ID_REFRESH},
      {Qt::Key_F6, Qt::NoModifier, ID_NEXT_PANE},
      {Qt::Key_F6, Qt::ShiftModifier, ID_PREV_PANE},
  };
  return table;
}

namespace {

// Builds a popup from id and text pairs in the order given. An id of 0 makes a separator and its
// text is ignored, which is why the tables below pass an empty one.
std::unique_ptr<TKMenu> Popup(std::initializer_list<std::pair<int, const char*>> items) {
  auto menu = std::make_unique<TKMenu>();
  for (const auto& [id, text] : items) {
    if (id == 0)
      menu->AppendMenu(MF_SEPARATOR);
    else
      menu->AppendMenu(MF_STRING, UINT(id), QString::fromUtf8(text));
  }
  return menu;
}

std::unique_ptr<TKMenu> ViewStyles() {
  using namespace cmd;
  // The letter S is free as a mnemonic here. The View popup of MainMenu lists the same four
  // commands next to "&Status Bar", so there the small icons entry uses M instead.
  return Popup({{ID_VIEW_LARGEICON, "&Large Icons"},
                {ID_VIEW_SMALLICON, "&Small Icons"},
                {ID_VIEW_LIST, "L&ist"},
                {ID_VIEW_DETAILS, "&Details"}});
}

std::unique_ptr<TKMenu> MainMenu() {
  using namespace cmd;
  auto menu = std::make_unique<TKMenu>();
  // The key names after a tab are only label text. The keys themselves come from Accelerators, so
  // a changed shortcut has to be changed in both places, as with F5 for ID_REFRESH.
  menu->AppendPopup("&File", Popup({{ID_AUTOMATIC_UPDATE, "Check for &Updates..."}, {0, ""}, {ID_APP_EXIT, "E&xit"}}));
  menu->AppendPopup("&Edit", Popup({{ID_PROPERTIES, "&Properties...\tEnter"}, {0, ""}, {ID_SELECT_ALL, "S&elect All\tCtrl+A"}}));
  menu->AppendPopup("&View", Popup({{ID_VIEW_TOOLBAR, "&Toolbar"},
                                    {ID_CUSTOMIZE_TOOLBAR, "&Customize Toolbar..."},
                                    {ID_VIEW_STATUS_BAR, "&Status Bar"},
                                    {0, ""},
                                    {ID_VIEW_LARGEICON, "&Large Icons"},
                                    {ID_VIEW_SMALLICON, "S&mall Icons"},
                                    {ID_VIEW_LIST, "L&ist"},
                                    {ID_VIEW_DETAILS, "&Details"},
                                    {0, ""},
                                    {ID_SHOW_DOMAIN, "Show Domai&n Name"},
                                    {ID_SHOW_ALL_DOMAIN_USERS, "Show &All Domain Users"},
                                    {0, ""},
                                    {ID_REFRESH, "&Refresh\tF5"}}));
  menu->AppendPopup("&Settings", Popup({{ID_CONFIGURE_ACTIONS, "&Configure Varnholt Actions..."},
                                        {ID_TRUSTED_DOMAINS, "Define &Trusted Domains..."},
                                        {0, ""},
                                        {ID_DATABASE_MAINTENANCE, "&Database Maintenance..."},
                                        {0, ""},
                                        {ID_UI_SETTINGS, "Varnholt - &User Interface Settings..."},
                                        {ID_ADVANCED_SETTINGS, "Ad&vanced Settings..."}}));
  menu->AppendPopup("&Help", Popup({{ID_HELP_FINDER, "&Help Topics"}, {0, ""}, {ID_APP_ABOUT, "&About Varnholt..."}}));
  return menu;
}

std::unique_ptr<TKMenu> ViewStyleMenu() {
  // The styles are not at the top level: the menu holds a single popup, "View", and the four
  // entries are inside it.
  auto menu = std::make_unique<TKMenu>();
  menu->AppendPopup("View", ViewStyles());
  return menu;
}

// Both members point to string literals, so nothing is owned or freed. They are read as UTF-8.
struct Texts {
  const char* prompt;
  const char* tip;
};

const std::map<int, Texts>& CommandTexts() {
  using namespace cmd;
  // The map keeps the first entry for a key and silently drops a later one with the same id.
  // Numeric keys are the same ids that ImageCommands lists.
  static const std::map<int, Texts> table = {
      {ID_REFRESH, {"Read the list on the page again", "Refresh"}},
      {ID_PROPERTIES, {"Show and change the properties of the selection", "Properties"}},
      {32776, {"Add credit to the selected accounts", "Add Credit"}},
      {ID_CONFIGURE_ACTIONS, {"Configure what Varnholt does when a job breaks a rule", "Configure Actions"}},
      {ID_HELP_FINDER, {"Open the Varnholt user guide", "Help Topics"}},
      {ID_HELP, {"Open the Varnholt user guide", "Help"}},
      {32787, {"Reset the counters of the selection", "Reset"}},
      {ID_AUTOMATIC_UPDATE, {"Check for updates of Varnholt and distribute them", "Check for Updates"}},
      {ID_SHOW_DOMAIN, {"Show or hide the domain part of the names", "Show Domain Name"}},
      {32799, {"Adjust the balance of the selected accounts", "Adjust Balance"}},
      {ID_CHANGE_VIEW, {"Show the list in the next style", "Change View"}},
      {ID_CHANGE_VIEW_MENU, {"Choose how the list is shown", "Change View"}},
      {ID_SORT, {"Turn the order of the list", "Sort"}},
      {ID_SORT_MENU, {"Choose the column the list is sorted by", "Sort By"}},
      {ID_TRUSTED_DOMAINS, {"Define the domains whose users Varnholt accepts", "Trusted Domains"}},
      {ID_APP_EXIT, {"Quit Varnholt", "Exit"}},
      {ID_SELECT_ALL, {"Select every entry of the list", "Select All"}},
      {ID_VIEW_TOOLBAR, {"Show or hide the toolbar", "Toolbar"}},
      {ID_CUSTOMIZE_TOOLBAR, {"Change the buttons and the look of the toolbars", "Customize"}},
      {ID_VIEW_STATUS_BAR, {"Show or hide the status bar", "Status Bar"}},
      {ID_VIEW_LARGEICON, {"Show the entries as large icons", "Large Icons"}},
      {ID_VIEW_SMALLICON, {"Show the entries as small icons", "Small Icons"}},
      {ID_VIEW_LIST, {"Show the entries as a list", "List"}},
      {ID_VIEW_DETAILS, {"Show the entries with their details", "Details"}},
      {ID_SHOW_ALL_DOMAIN_USERS, {"Show all users of the domain", "All Domain Users"}},
      {ID_DATABASE_MAINTENANCE, {"Remove orphaned users and groups, purge the job log", "Database Maintenance"}},
      {ID_UI_SETTINGS, {"Change the settings of the Varnholt user interface", "User Interface Settings"}},
      {ID_ADVANCED_SETTINGS, {"Change the advanced settings of Varnholt", "Advanced Settings"}},
      {ID_APP_ABOUT, {"Show the program's version", "About"}},
  };
  return table;
}

}  // namespace

void RegisterResources() {
  // Needs a running QApplication, because the application icon is built from pixmaps. The flag is
  // a plain bool, so calls are expected from one thread.
  static bool done = false;
  if (done) return;
  done = true;
  TKRegisterStringResource(IDR_MAINFRAME, strings::Load(strings::IDR_MAINFRAME));
  // The menus are registered as functions, not as finished objects; neither menu is built at this
  // point.
  TKRegisterMenuResource(IDR_MAINFRAME, MainMenu);
  TKRegisterMenuResource(IDR_VIEWSTYLE, ViewStyleMenu);
  std::vector<TKAccel> keys;
  // The accelerators are copied into the toolkit's own type, with the command turned from int to
  // UINT; the order of the table is kept.
  for (const Accelerator& a : Accelerators()) keys.push_back({a.key, a.modifiers, UINT(a.command)});
  TKRegisterAcceleratorResource(IDR_MAINFRAME, std::move(keys));
  TKRegisterIconResource(IDR_MAINFRAME, DrawAppIcon());
  // The customize sheet describes commands by their strings.
  for (const auto& [id, texts] : CommandTexts())
    TKRegisterStringResource(UINT(id), QString::fromUtf8(texts.prompt) + QLatin1Char('\n') + QString::fromUtf8(texts.tip));
  // The drawing code takes signed ids, so the list is copied once and used for both strips. That
  // keeps an image's index the same in the small and the large bitmap.
  std::vector<int> ids(ImageCommands().begin(), ImageCommands().end());
  // The image store keeps opaque strips whose grey is the button face.
  TKRegisterBitmapResource(IDB_TOOLBAR_SMALL, FlattenOnButtonFace(DrawCommandStrip(ids, kSmallImage)));
  TKRegisterBitmapResource(IDB_TOOLBAR_LARGE, FlattenOnButtonFace(DrawCommandStrip(ids, kLargeImage)));
}

QString CommandPrompt(int command) {
  // An unknown id is an ordinary case and gives an empty string; the lookup never adds an entry.
  // The text equals the part before the line break in the string registered for the command.
  auto it = CommandTexts().find(command);
  return it == CommandTexts().end() ? QString() : QString::fromUtf8(it->second.prompt);
}

QString CommandTip(int command) {
  auto it = CommandTexts().find(command);
  return it == CommandTexts().end() ? QString() : QString::fromUtf8(it->second.tip);
}

}  // namespace mainframe
