#pragma once
// Quoting of names that the data caches put into their filters.
#include <string>

// The text with every apostrophe doubled, to stand inside '...' in a filter.
std::string EscapeSqlQuote(const std::string& text);
