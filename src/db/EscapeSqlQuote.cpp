/*
 * Keeps filter quoting identical to the ODBC layer's, by delegating to it.
 */
#include "db/EscapeSqlQuote.h"

#include "platform/odbc/SqlText.h"

std::string EscapeSqlQuote(const std::string& text) { return odbc::EscapeSqlText(text); }
