#pragma once
// Where the service keeps the files that lie "beside its program" (debug log, exclude file, held-job
// records, decision journal, the debug library). A program that runs from a build tree keeps them in
// its own folder. An installed program never writes into the folder it was installed in: its state
// goes to /var/lib/haldsvc ($HALD_STATE_DIR), its logs to /var/log/haldsvc ($HALD_LOG_DIR), both
// made for root and the administrators' group when missing, and its exclude file is read beside its
// settings (/etc/haldsvc). A folder set in the settings (service_folder) takes every kind.
#include <string>

enum class ServiceFileKind { Data, Log, Config };

// An empty text brings back the default.
void SetServiceFolder(const std::string& folder);
// The folder of the settings file, where an installed service reads its exclude file; empty brings
// back /etc/haldsvc.
void SetSettingsFolder(const std::string& folder);
// The folder without a trailing slash.
std::string GetServiceFolder(ServiceFileKind kind = ServiceFileKind::Data);
// True when `programFolder` lies in a build tree (a folder above it holds CMakeCache.txt).
bool InBuildTree(const std::string& programFolder);
