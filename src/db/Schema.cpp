/*
 * Creates the delivered tables and rows by choosing the built-in text for the connection's
 * dialect, cutting it into statements and running them in order inside one transaction.
 */
#include "db/Schema.h"

#include "platform/odbc/DbException.h"

namespace schema_text {
extern const char* const kSqlite;
extern const char* const kPostgresql;
}  // namespace schema_text

const std::string& DeliveredSchema(odbc::Dialect dialect) {
  // Built once, on the first call, and kept until the program ends, so the returned references
  // stay valid.
  static const std::string sqlite = schema_text::kSqlite;
  static const std::string pg = schema_text::kPostgresql;
  static const std::string none;
  switch (dialect) {
    case odbc::Dialect::SQLite: return sqlite;
    case odbc::Dialect::PostgreSQL: return pg;
    default: return none;
  }
}

std::vector<std::string> SplitSqlStatements(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  // Holds the quote character that opened the current text, or 0 outside quotes, so an apostrophe
  // within a double-quoted name does not end it.
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      cur += c;
      if (c == quote) quote = 0;  // a doubled quote reopens at the next character
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      cur += c;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
      // Stands in for the comment and its line end, so the words before and after it do not run
      // together.
      cur += '\n';
    } else if (c == ';') {
      // Blank pieces are dropped: "A; ;B" yields two statements, without their semicolons.
      if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last statement may lack its semicolon.
  if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
  return out;
}

void ApplyDeliveredSchema(odbc::Database& db) {
  const std::string& text = DeliveredSchema(db.GetDialect());
  // Refused before the transaction starts, so an unsupported database is left untouched.
  if (text.empty())
    throw odbc::DbException("HYC00", 0, std::string("no delivered schema for ") + odbc::DialectName(db.GetDialect()));
  auto statements = SplitSqlStatements(text);
  db.BeginTrans();
  try {
    for (const auto& s : statements) db.ExecuteNative(s);
    db.CommitTrans();
  } catch (...) {
    // SQLite and PostgreSQL roll back CREATE TABLE too, so no partial schema remains.
    db.Rollback();
    throw;
  }
}
