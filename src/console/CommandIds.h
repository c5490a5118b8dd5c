#pragma once
// Command ids of the console's menus, toolbar and accelerators.
namespace cmd {
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_HELP_FINDER = 57667;  // Help Topics
constexpr int ID_CONTEXT_HELP = 57669;
constexpr int ID_HELP = 57670;  // F1
constexpr int ID_DEFAULT_HELP = 57671;
constexpr int ID_AUTOMATIC_UPDATE = 32771;  // Check for updates
constexpr int ID_REFRESH = 32775;
constexpr int ID_PROPERTIES = 32798;
constexpr int ID_SELECT_ALL = 32801;
constexpr int ID_VIEW_TOOLBAR = 59392;
constexpr int ID_VIEW_STATUS_BAR = 59393;
constexpr int ID_CUSTOMIZE_TOOLBAR = 32797;
constexpr int ID_VIEW_LARGEICON = 32803;
constexpr int ID_VIEW_SMALLICON = 32804;
constexpr int ID_VIEW_LIST = 59410;
constexpr int ID_VIEW_DETAILS = 59411;
constexpr int ID_SHOW_DOMAIN = 32796;
constexpr int ID_SHOW_ALL_DOMAIN_USERS = 32830;
constexpr int ID_CONFIGURE_ACTIONS = 57689;
constexpr int ID_TRUSTED_DOMAINS = 32825;
constexpr int ID_DATABASE_MAINTENANCE = 32824;
constexpr int ID_UI_SETTINGS = 32826;
constexpr int ID_ADVANCED_SETTINGS = 32834;
constexpr int ID_DATA_SOURCE = 32800;       // set up the data source; no menu item or key
constexpr int ID_CHANGE_VIEW = 32809;
constexpr int ID_CHANGE_VIEW_MENU = 32811;  // the Change View button's drop-down arrow
constexpr int ID_SORT = 32812;
constexpr int ID_SORT_MENU = 32813;         // the Sort button's drop-down arrow
constexpr int ID_INSERT = 32819;
constexpr int ID_DELETE = 32820;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_CUT = 57635;
constexpr int ID_EDIT_PASTE = 57637;
constexpr int ID_EDIT_UNDO = 57643;
constexpr int ID_NEXT_PANE = 57680;
constexpr int ID_PREV_PANE = 57681;
}  // namespace cmd
