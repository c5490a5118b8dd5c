#pragma once
// The texts of the server update page and the update progress dialog, under their string ids.
// Ids from 61940 are this system's own additions.
#include <QString>

namespace updstr {

constexpr int IDS_NEW_VERSION = 57618;      // "New version %s available"
constexpr int IDS_CURRENT_VERSION = 57619;  // "You Have the Most Current Version, %s"
constexpr int IDS_NA = 57620;
constexpr int IDS_NOT_RUNNING = 57621;
constexpr int IDS_QUERYING = 57622;
constexpr int IDS_CONFIRM_SERVERS = 57623;
constexpr int IDS_REFRESH_SOON = 57624;
constexpr int IDS_CONFIRM_CONSOLE = 57626;
constexpr int IDS_COL_SERVER = 61224;
constexpr int IDS_COL_VERSION = 61225;
constexpr int IDS_COL_STATUS = 61226;
constexpr int IDS_KEY_REFUSED = 61940;
constexpr int IDS_UPDATE_SENT = 61941;
constexpr int IDS_UPDATE_NOT_SENT = 61942;
constexpr int IDS_DOWNLOAD_FAILED = 61943;
constexpr int IDS_CONSOLE_DOWNLOAD_FAILED = 61944;
constexpr int IDS_CONSOLE_UNPACK_FAILED = 61945;
constexpr int IDS_CONSOLE_START_FAILED = 61946;

QString Load(int id);
// The text of `id` with its one "%s" replaced.
QString Format(int id, const QString& value);

}  // namespace updstr
