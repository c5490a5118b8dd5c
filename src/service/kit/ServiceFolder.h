#pragma once
// The one folder where the service keeps the files that lie "beside its program" (debug log, exclude
// file, the debug library). By default it is the program's own folder when the program may write
// there; otherwise data files go to /var/lib/haldsvc and log files to /var/log/haldsvc. Setting a
// folder (the program takes it from its settings file) puts both kinds there.
#include <string>

enum class ServiceFileKind { Data, Log };

// An empty text brings back the default.
void SetServiceFolder(const std::string& folder);
// The folder without a trailing slash.
std::string GetServiceFolder(ServiceFileKind kind = ServiceFileKind::Data);
