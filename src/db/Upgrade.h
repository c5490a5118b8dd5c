#pragma once
// Brings an opened database to the current schema version (6007), recorded as the row
// "DB_VERSION" of _DB_STATS.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/odbc/Database.h"

constexpr int kCurrentDbVersion = 6007;

// True when the database is at the current version or was brought there. False when the version
// cannot be read, when a database without version row lacks a usable PrintServers table, or when
// a step could not be completed (the recorded version then stays at the last complete step, so the
// next run tries again).
bool UpgradeDatabase(odbc::Database* db);

// Probes a database that has no version row and adds every missing column.
bool UpgradeDatabaseTo6000(odbc::Database* db);

// Runs one schema statement (rendered for the database), up to 10 tries with a pause of the tick
// count modulo 1000 ms after each failed try. Gives nothing back and raises nothing.
void ExecuteSqlWithRetry(odbc::Database* db, const std::string& sql);

// What became of one statement.
enum class SqlOutcome { Done, AlreadyThere, Failed };
SqlOutcome ExecuteSqlWithRetryOutcome(odbc::Database* db, const std::string& sql);

// The pause between tries and the tick count it is taken from; tests replace them so nothing sleeps.
using UpgradeSleeper = std::function<void(std::uint32_t milliseconds)>;
using UpgradeTickSource = std::function<std::uint32_t()>;
void SetUpgradeSleeper(UpgradeSleeper sleeper);      // null: sleep for real
void SetUpgradeTickSource(UpgradeTickSource ticks);  // null: milliseconds since boot

// Called with every schema statement as written and as rendered, before it runs; a hook may throw
// odbc::DbException to make the try fail (tests only). Null: none.
using UpgradeStatementHook = std::function<void(const std::string& written, const std::string& rendered)>;
void SetUpgradeStatementHook(UpgradeStatementHook hook);
