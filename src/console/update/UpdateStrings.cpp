/*
 * Maps numeric ids to the English texts shown to the user, held in one table. Plain texts are read
 * directly; texts with a placeholder go through the formatting function, which looks them up the
 * same way and then fills in the value.
 */
#include "console/update/UpdateStrings.h"

#include <map>

namespace updstr {

QString Load(int id) {
  // Built on the first call, once even if threads call together, and only read afterwards.
  static const std::map<int, const char*> table = {
      {IDS_NEW_VERSION, "New version %s available"},
      {IDS_CURRENT_VERSION, "You Have the Most Current Version, %s"},
      {IDS_NA, "n/a"},
      {IDS_NOT_RUNNING, "The service is not running or of an older version"},
      {IDS_QUERYING, "Please wait while servers are being queried"},
      {IDS_CONFIRM_SERVERS,
       "You are about to upgrade Varnholt on the selected server(s). This operation may, if required, trigger the "
       "targeted server to reboot.\n\nAre you sure you want to continue?"},
      {IDS_REFRESH_SOON, "The server list will refresh shortly"},
      {IDS_CONFIRM_CONSOLE,
       "You are about to upgrade Varnholt Administrator.\nThis will upgrade and restart the Administrator\n\nAre you "
       "sure you want to continue?"},
      {IDS_COL_SERVER, "Server"},
      {IDS_COL_VERSION, "Version"},
      {IDS_COL_STATUS, "Status"},
      {IDS_KEY_REFUSED, "The server refused this console's site key"},
      {IDS_UPDATE_SENT, "Update sent; the service installs it"},
      {IDS_UPDATE_NOT_SENT, "The update could not be sent (error %s)"},
      {IDS_DOWNLOAD_FAILED, "The update could not be downloaded"},
      {IDS_CONSOLE_DOWNLOAD_FAILED, "The update of Varnholt Administrator could not be downloaded."},
      {IDS_CONSOLE_UNPACK_FAILED, "The update of Varnholt Administrator could not be unpacked."},
      {IDS_CONSOLE_START_FAILED,
       "The updater of Varnholt Administrator could not be started (%s). The Administrator keeps running."},
  };
  auto it = table.find(id);
  // An unknown id gives a null QString, not an error.
  return it == table.end() ? QString() : QString::fromUtf8(it->second);
}

QString Format(int id, const QString& value) {
  QString text = Load(id);
  // Only the first "%s" is replaced and the value is not searched again, so a "%s" inside it
  // stays. A text without the mark comes back unchanged.
  int at = text.indexOf(QLatin1String("%s"));
  if (at >= 0) text.replace(at, 2, value);
  return text;
}

}  // namespace updstr
