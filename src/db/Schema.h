#pragma once
// The empty database as delivered (src/db/schema/<dialect>.sql, built into the program).
#include <string>
#include <vector>

#include "platform/odbc/Database.h"

// The delivered schema text for a dialect; empty for a dialect that has none.
const std::string& DeliveredSchema(odbc::Dialect dialect);

// Splits SQL text into statements at semicolons outside quotes, dropping "--" comments.
std::vector<std::string> SplitSqlStatements(const std::string& text);

// Creates the delivered tables and rows in `db`, all or nothing. Throws odbc::DbException.
void ApplyDeliveredSchema(odbc::Database& db);
