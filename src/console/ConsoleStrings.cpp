/*
 * Looks up the console's fixed texts by number. Load returns a text as it stands in the table,
 * with any %1, %2 or %s still unfilled, so putting in paths and messages is left to the caller.
 * The table holds UTF-8 literals and does not change once it is built.
 */
#include "console/ConsoleStrings.h"

#include <map>

namespace strings {

QString Load(int id) {
  // Built on the first call and kept for the rest of the run; should several threads call at once,
  // C++ lets one build it while the others wait. Ids must be unique here: of two entries with the
  // same id the map keeps just one, without any error.
  static const std::map<int, const char*> table = {
      {IDR_MAINFRAME, "Varnholt\n\nHaldcon\n\n\nHaldcon.Document\nHaldcon Document"},
      {IDS_VERSION, HALDCON_VERSION_TEXT},
      {AFX_IDS_APP_TITLE, "Varnholt"},
      {IDS_TITLE, "Varnholt"},
      {IDS_ABOUT_TITLE, "Varnholt%s Version %s"},
      {IDS_DATASOURCE_MISSING,
       "The Varnholt database is not set up on this computer yet: there is no ODBC data source named "
       "\"Varnholt\".\n\n"
       "On the next dialog, choose the Varnholt database file (SQLite), or type the name of a new file "
       "to create an empty database. The console then registers the data source \"Varnholt\" for it "
       "and brings the database up to date.\n\n"
       "A site with several print servers keeps its database on a PostgreSQL server instead: an "
       "administrator registers that server as the data source \"Varnholt\" (see the README) before "
       "the console is started."},
      {IDS_DATASOURCE_UNUSABLE,
       "The ODBC data source \"Varnholt\" is set up on this computer, but its database cannot be "
       "opened:\n\n%1\n\n"
       "Check that the database file or server is reachable and that the data source's settings are "
       "right (see the README), then start Varnholt again. The console leaves the data source as it "
       "is."},
      {IDS_DATASOURCE_FAILED,
       "The data source \"Varnholt\" could not be set up for\n%1\n\n%2\n\n"
       "Check that the file can be created and written and that the SQLite ODBC driver is installed, "
       "then start Varnholt again."},
      {IDS_DATABASE_LOCKED,
       "The Varnholt database %1 is locked by another program, which is writing to it or holds it "
       "open for writing.\n\nClose that program or wait until it has finished, then start Varnholt "
       "again."},
      {IDS_NO_BROWSER,
       "No web browser could be started to show the Varnholt user guide.\n\n"
       "The guide is at %1. Open it in a browser on any computer, or install a browser here (the "
       "console opens web pages with xdg-open)."},
      {IDS_UPGRADE_FAILED,
       "A dynamic upgrade of the database failed. Please check your database and access rights."},
      {IDS_RESTART, "You should restart Varnholt to enable your new settings."},
      {IDS_READY, "Ready"},
      {IDS_PROFILE_NOT_SAVED,
       "The window's place, its bars and the lists' columns could not be saved in your profile:\n\n%1\n\n"
       "They will open as they were before the next time Varnholt starts. Check that the folder %2 "
       "can be written."},
  };
  auto it = table.find(id);
  // An id without an entry gives an empty text and no error, so a new id needs a line in the table
  // too. The text is decoded afresh on each call, so the caller gets a string of its own.
  return it == table.end() ? QString() : QString::fromUtf8(it->second);
}

}  // namespace strings
