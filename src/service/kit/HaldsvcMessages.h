#pragma once
// The service's message table: the texts of the events it writes, by event id.
#include <span>

#include "platform/eventlog/EventLog.h"
#include "service/kit/KitTypes.h"

inline constexpr DWORD kEvtServiceStatus = 0x3E8;
inline constexpr DWORD kEvtInstalled = 0x3E9;
inline constexpr DWORD kEvtRemoved = 0x3EA;
inline constexpr DWORD kEvtError = 0x3EB;
inline constexpr DWORD kEvtServiceStarted = 0x3EC;
inline constexpr DWORD kEvtServiceStopped = 0x400003ED;
inline constexpr DWORD kEvtRestartingService = 0x400003EF;
inline constexpr DWORD kEvtUnexpectedError = 0xC00003EE;
inline constexpr DWORD kEvtCannotConnectRegistry = 0xC00003F0;
inline constexpr DWORD kEvtCannotCreateRegistryKey = 0xC00003F1;
inline constexpr DWORD kEvtCannotSetRegistryEntry = 0xC00003F2;
inline constexpr DWORD kEvtCreateServiceFailed = 0xC00003F3;
inline constexpr DWORD kEvtJobReadFailed = 0xC00003F4;
inline constexpr DWORD kEvtPageCountTimedOut = 0xC00003F5;
inline constexpr DWORD kEvtDatabaseOpenFailed = 0xC00003F6;
// A job the counter found no pages in was kept (the time-out has its own event above).
inline constexpr DWORD kEvtPageCountNoPages = 0xC0000401;
// A job that could not be counted was too big to keep, or the folder of kept jobs was full.
inline constexpr DWORD kEvtUncountableNotSaved = 0xC0000402;
// A job nothing could count was held, cancelled or charged a fixed count, as the setting says.
inline constexpr DWORD kEvtUncountableJob = 0xC0000403;
// The database answers but refused to record a job: jobs are kept and charged once it takes writes.
inline constexpr DWORD kEvtDatabaseWriteFailed = 0xC0000410;
// A job's owner found the user row of another account, whose name differs only in case.
inline constexpr DWORD kEvtUserRowOfAnotherAccount = 0xC0000411;

std::span<const platform::MessageEntry> HaldsvcMessageTable();
