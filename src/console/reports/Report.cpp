/*
 * Parses report definitions, packs them into checksummed files, runs their queries over ODBC and
 * renders the results. BuildFile and Open both go through Parse, so a definition obeys the same
 * rules when written and when read. Run binds the parameters, executes the query and feeds each
 * row into the column store, the current group and the totals. AddLines then lays these out as
 * lines that hold only a kind and an index, and paging and rendering look the data up in the
 * Result through them. A RunControl, when given, carries progress out of the run and cancellation
 * into it.
 */
#include "console/reports/Report.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/odbc/BlockReader.h"
#include "platform/odbc/Database.h"
#include "platform/odbc/Dialect.h"
#include "platform/odbc/Timestamps.h"

namespace reports {

namespace {

constexpr char kMagic[8] = {'H', 'A', 'L', 'D', 'R', 'P', 'T', '\0'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kDefinitionOffset = kTitleOffset + kTitleBytes;
// Header: magic (8), version (u16 at 8), definition length (u32 at 12), checksum (u32 at 16).

std::uint32_t Checksum(const std::string& s) {
  // The basis and the multiplier are part of the file format: changing either makes existing
  // report files fail the checksum test in Open. Unsigned arithmetic wraps at 32 bits, which the
  // algorithm relies on.
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Low byte first, whatever the machine's own order: 300 (0x012C) is stored as 2C 01. The caller
// must have sized the string already, as nothing here grows it.
void PutU16(std::string& b, size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF), b[at + 1] = static_cast<char>(v >> 8);
}
void PutU32(std::string& b, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Reads a little-endian number of at most four bytes. The cast through unsigned char keeps a byte
// such as 0xFF from being sign-extended and setting all the higher bits. The caller checks that
// the bytes exist.
std::uint32_t GetU(const std::string& b, size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// Converts the title for the file header and also serves Parse to measure its length in UTF-16
// units. The lead byte gives the sequence length and its own payload bits, and each following byte
// adds six more: C3 A9 gives 3, then (3 << 6) | 0x29 = U+00E9.
std::u16string Utf8To16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t cp;
    int n;
    if (c < 0x80) cp = c, n = 1;
    else if ((c >> 5) == 6) cp = c & 0x1F, n = 2;
    else if ((c >> 4) == 14) cp = c & 0x0F, n = 3;
    else if ((c >> 3) == 30) cp = c & 0x07, n = 4;
    else throw ReportError("the title is not UTF-8 text");
    // Tested before the continuation bytes are read, so a sequence cut off at the end of the text
    // is an error and not a read past it.
    if (i + n > s.size()) throw ReportError("the title is not UTF-8 text");
    for (int k = 1; k < n; ++k) {
      unsigned char cc = s[i + k];
      if ((cc >> 6) != 2) throw ReportError("the title is not UTF-8 text");
      cp = (cp << 6) | (cc & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      // Code points beyond 16 bits become a surrogate pair. For U+1F600 the rest is 0xF600, whose
      // upper ten bits give D83D and lower ten bits DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Up to 256 UTF-16 units, to the first NUL; a lone surrogate becomes U+FFFD.
std::string TitleFromBytes(const char* p, size_t bytes) {
  std::string out;
  // An odd last byte, as a file cut short may leave, is ignored.
  size_t units = bytes / 2;
  for (size_t i = 0; i < units; ++i) {
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(p[2 * i]) | (static_cast<unsigned char>(p[2 * i + 1]) << 8));
    if (u == 0) break;
    // The pair is joined only if a second unit lies within the buffer; otherwise the high
    // surrogate counts as a lone one.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      char16_t l = static_cast<char16_t>(static_cast<unsigned char>(p[2 * i + 2]) | (static_cast<unsigned char>(p[2 * i + 3]) << 8));
      if (l >= 0xDC00 && l < 0xE000) {
        AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (l - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return out;
}

// Removing "\r" lets definitions with CRLF line ends parse like those with LF, since getline takes
// off only the "\n". A string of nothing but these characters becomes empty.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Gives one piece more than there are bars, so empty fields keep their place: "a||b" gives "a", ""
// and "b", and an empty string gives one empty piece. Callers can therefore read the first piece
// without a size check. There is no way to write a bar inside a field.
std::vector<std::string> SplitBar(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t bar = s.find('|', start);
    out.push_back(Trim(s.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// Accepts exactly YYYY-MM-DD from the year 1900 on, and fills tm with that day at 00:00:00. On
// failure tm is left as it was, so callers must not use it then.
bool ParseDate(const std::string& s, std::tm& tm) {
  int y, m, d;
  char tail;
  // The trailing %c must find nothing: exactly three conversions means that no character follows
  // the day. The length and dash tests refuse shorter forms such as 2024-1-5.
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || s[4] != '-' || s[7] != '-')
    return false;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1900 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  // The table allows 29 days in February, and this refuses the 29th outside leap years: 1900
  // fails, 2000 and 2024 pass.
  if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
  tm = {};
  tm.tm_year = y - 1900, tm.tm_mon = m - 1, tm.tm_mday = d;
  return true;
}

std::string DateText(std::tm tm) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::tm Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

// The words "today" and "month-start" are worked out at each call in local time, so a report left
// open past midnight gets the new day. For a text parameter they are ordinary text and come back
// unchanged.
std::string ResolveDefault(const Parameter& p) {
  if (p.type == ParamType::Text) return p.defaultValue;
  if (p.defaultValue == "today") return DateText(Today());
  if (p.defaultValue == "month-start") {
    std::tm tm = Today();
    tm.tm_mday = 1;
    return DateText(tm);
  }
  return p.defaultValue;
}

// Doubles each single quote, so O'Brien becomes 'O''Brien' with the outer quotes included.
std::string SqlLiteral(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string DefaultValue(const Parameter& p) { return ResolveDefault(p); }

// Reads only the title field of the header, so listing a folder need not load whole definitions.
// Neither the magic nor the checksum is looked at, so a title from here does not mean that Open
// will accept the file. A file that cannot be opened, or that ends before the title, gives an
// empty string.
std::string ReadReportTitle(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  char buf[kTitleBytes];
  in.seekg(kTitleOffset);
  in.read(buf, kTitleBytes);
  return TitleFromBytes(buf, static_cast<size_t>(in.gcount()));
}

// Reads "key: value" lines until the "sql" item, then takes the rest of the text as the query.
// Errors within a line carry its number; what concerns the definition as a whole is checked after
// the loop, because the items before the query may come in any order.
Report Report::Parse(const std::string& definition) {
  Report r;
  std::istringstream in(definition);
  std::string line;
  int n = 0;
  bool inSql = false;
  std::string groupHeading;
  auto fail = [&](const std::string& why) { throw ReportError("line " + std::to_string(n) + ": " + why); };
  while (std::getline(in, line)) {
    ++n;
    if (inSql) {
      // Query lines are kept as they are, untrimmed, so a line starting with "#" or looking like
      // "title: x" belongs to the query here.
      r.sql_ += line + "\n";
      continue;
    }
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t colon = t.find(':');
    if (colon == std::string::npos) fail("expected \"key: value\"");
    // Split at the first colon only, so the value may hold more of them: "title: Sales: North" has
    // the value "Sales: North".
    std::string key = Trim(t.substr(0, colon)), value = Trim(t.substr(colon + 1));
    if (key == "title") {
      if (value.empty()) fail("the title is empty");
      // Counted in UTF-16 units, so a character beyond U+FFFF counts twice. One unit stays free
      // for the NUL at which TitleFromBytes stops.
      if (Utf8To16(value).size() > kTitleBytes / 2 - 1) fail("the title is longer than 255 characters");
      r.title_ = value;
    } else if (key == "param") {
      auto f = SplitBar(value);
      if (f.size() != 4 || f[0].empty()) fail("a parameter is \"name | type | label | default\"");
      Parameter p{f[0], ParamType::Text, f[2], f[3]};
      // The same characters with which BoundSql continues a :name in the query; a name with any
      // other could not be matched there as a whole.
      for (char c : p.name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') fail("bad parameter name \"" + p.name + "\"");
      if (f[1] == "date") p.type = ParamType::Date;
      else if (f[1] == "enddate") p.type = ParamType::EndDate;
      else if (f[1] == "text") p.type = ParamType::Text;
      else fail("unknown parameter type \"" + f[1] + "\"");
      // Parsed only to refuse a bad default now, while the line number is known; the date itself
      // is read again in BoundSql.
      std::tm tm;
      if (p.type != ParamType::Text && p.defaultValue != "today" && p.defaultValue != "month-start" &&
          !ParseDate(p.defaultValue, tm))
        fail("bad default date \"" + p.defaultValue + "\"");
      // Names key the maps of values and literals, so a second parameter of the same name would
      // overwrite the first.
      for (const auto& q : r.params_)
        if (q.name == p.name) fail("parameter \"" + p.name + "\" given twice");
      r.params_.push_back(p);
    } else if (key == "column") {
      auto f = SplitBar(value);
      if (f.size() < 2 || f.size() > 3 || f[0].empty()) fail("a column is \"heading | format\" or \"heading | format | total\"");
      Column c{f[0]};
      if (f[1] == "text") c.format = Format::Text;
      else if (f[1] == "integer") c.format = Format::Integer;
      else if (f[1] == "money") c.format = Format::Money;
      else if (f[1] == "date") c.format = Format::Date;
      else fail("unknown column format \"" + f[1] + "\"");
      if (f.size() == 3) {
        if (f[2] != "total") fail("expected \"total\", not \"" + f[2] + "\"");
        // AddTo can sum only the integer and the floating-point member of a cell, so a total of
        // texts or dates would have no meaning.
        if (c.format != Format::Integer && c.format != Format::Money) fail("only integer and money columns have totals");
        c.total = true;
      }
      r.columns_.push_back(c);
    } else if (key == "group") {
      // Only remembered here, since the column it names may be defined further down; it is looked
      // up after the loop.
      groupHeading = value;
    } else if (key == "sql") {
      // There is no way back out of this state, so "sql" has to be the last item. Text on the same
      // line becomes the query's first line.
      inSql = true;
      if (!value.empty()) r.sql_ = value + "\n";
    } else {
      fail("unknown item \"" + key + "\"");
    }
  }
  if (r.title_.empty()) throw ReportError("the definition has no title");
  if (r.columns_.empty()) throw ReportError("the definition has no columns");
  if (Trim(r.sql_).empty()) throw ReportError("the definition has no query");
  if (!groupHeading.empty()) {
    // The search does not stop at a match, so if several columns share the heading the last one is
    // used for grouping.
    for (size_t i = 0; i < r.columns_.size(); ++i)
      if (r.columns_[i].heading == groupHeading) r.group_ = static_cast<int>(i);
    if (r.group_ < 0) throw ReportError("the grouping column \"" + groupHeading + "\" is not a column");
  }
  return r;
}

// Lays out header, title and definition as Open expects them. Parsing first means that a faulty
// definition throws before any bytes are made, and it yields the title that is copied into the
// header for ReadReportTitle.
std::string Report::BuildFile(const std::string& definition) {
  Report r = Parse(definition);
  // Filling with zeros also ends the title with NUL units and sets the header bytes that no field
  // uses.
  std::string b(kDefinitionOffset, '\0');
  std::memcpy(b.data(), kMagic, sizeof kMagic);
  PutU16(b, 8, kVersion);
  PutU32(b, 12, static_cast<std::uint32_t>(definition.size()));
  PutU32(b, 16, Checksum(definition));
  std::u16string title = Utf8To16(r.title_);
  for (size_t i = 0; i < title.size(); ++i) PutU16(b, kTitleOffset + 2 * i, title[i]);
  return b + definition;
}

// The tests run from the most general to the most detailed, so that the message names the real
// cause: not a report at all, cut short, another format, wrong length, wrong checksum, and last a
// definition that does not parse.
Report Report::Open(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ReportError("The report file " + path + " cannot be opened: " + std::strerror(errno) + ".");
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < sizeof kMagic || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0)
    throw ReportError("The file " + path + " is not a report file.");
  // From here on the whole header is known to be present, which the GetU calls below depend on.
  if (b.size() < kDefinitionOffset) throw ReportError("The report file " + path + " is damaged: it is cut short.");
  std::uint16_t version = static_cast<std::uint16_t>(GetU(b, 8, 2));
  // Tested before length and checksum, so a file in another format is reported as such and not as
  // damaged.
  if (version != kVersion)
    throw ReportError("The report file " + path + " has format " + std::to_string(version) +
                      ", which this console does not know.");
  std::uint32_t len = GetU(b, 12, 4);
  // The size must match exactly: bytes added after the definition are refused as well as missing
  // ones.
  if (b.size() - kDefinitionOffset != len)
    throw ReportError("The report file " + path + " is damaged: its length does not match.");
  std::string def = b.substr(kDefinitionOffset);
  if (Checksum(def) != GetU(b, 16, 4)) throw ReportError("The report file " + path + " is damaged: its checksum does not match.");
  try {
    return Parse(def);
  } catch (const ReportError& e) {
    throw ReportError("The report file " + path + " is damaged: " + e.what() + ".");
  }
}

// Gives the query with every :name replaced by a literal of the value given, or of the default
// where none is given. Dates are checked and moved to the form the dialect needs before the query
// is scanned. Entries in `values` that match no parameter are ignored.
std::string Report::BoundSql(const std::map<std::string, std::string>& values,
                             std::map<std::string, std::string>* used, odbc::Dialect dialect) const {
  std::map<std::string, std::string> literal;
  for (const auto& p : params_) {
    auto it = values.find(p.name);
    std::string v = it != values.end() ? it->second : ResolveDefault(p);
    // Recorded before an end date is moved on, so the report's header shows the day the user
    // chose.
    if (used) (*used)[p.name] = v;
    if (p.type == ParamType::Text) {
      literal[p.name] = SqlLiteral(v);
      continue;
    }
    std::tm tm;
    if (!ParseDate(v, tm)) throw ReportError("\"" + v + "\" is not a date (YYYY-MM-DD) for " + p.label + ".");
    if (p.type == ParamType::EndDate) {
      // An end date becomes the start of the following day, so a query that compares with "<"
      // takes in the whole last day. Day 32 is normal here: timegm carries it over, turning
      // 2023-12-31 into 2024-01-01. Calculating in UTC keeps a clock change from shifting the
      // date.
      tm.tm_mday += 1;
      tm.tm_isdst = -1;
      std::time_t t = timegm(&tm);
      gmtime_r(&t, &tm);
    }
    if (dialect == odbc::Dialect::PostgreSQL) {
      // The session's zone is UTC: a bare text would start the day at UTC midnight.
      tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
      // With -1, mktime decides itself whether daylight saving time applies on that day; the 0
      // left by gmtime_r would put midnight an hour off in summer.
      tm.tm_isdst = -1;
      literal[p.name] = SqlLiteral(odbc::ToOffsetText(static_cast<odbc::Time>(std::mktime(&tm))));
    } else {
      literal[p.name] = SqlLiteral(DateText(tm) + " 00:00:00");
    }
  }
  // :name outside quoted literals and bracketed names takes the parameter's literal.
  std::string out;
  for (size_t i = 0; i < sql_.size();) {
    char c = sql_[i];
    if (c == '\'' || c == '[' || c == '"') {
      // A quoted stretch is copied whole, so a colon in '12:30' starts no parameter. A doubled
      // quote needs no special case: 'it''s' is read as two stretches side by side. Without a
      // closing mark the rest of the query is copied.
      char close = c == '[' ? ']' : c;
      size_t e = sql_.find(close, i + 1);
      e = e == std::string::npos ? sql_.size() : e + 1;
      out += sql_.substr(i, e - i);
      i = e;
    } else if (c == ':' && i + 1 < sql_.size() && (std::isalpha(static_cast<unsigned char>(sql_[i + 1])) || sql_[i + 1] == '_')) {
      size_t e = i + 1;
      while (e < sql_.size() && (std::isalnum(static_cast<unsigned char>(sql_[e])) || sql_[e] == '_')) ++e;
      std::string name = sql_.substr(i + 1, e - i - 1);
      auto it = literal.find(name);
      if (it == literal.end()) throw ReportError("The report's query uses the unknown parameter :" + name + ".");
      // The literal goes straight to the output and is not scanned again, so a value containing
      // ":name" stays text.
      out += it->second;
      i = e;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

namespace {

// Reads a text of any length in pieces and returns false for NULL, with `out` empty. Repeated
// SQLGetData calls for the same column go on where the last one stopped.
bool ReadText(SQLHSTMT st, SQLUSMALLINT col, std::string& out) {
  out.clear();
  char buf[1024];
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(st, col, SQL_C_CHAR, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    odbc::Check(rc, SQL_HANDLE_STMT, st, "SQLGetData");
    if (ind == SQL_NULL_DATA) return false;
    // A piece that fills the buffer ends in a NUL which is not part of the text, so it holds 1023
    // characters, while the indicator tells how much was left. For 2500 bytes the pieces are 1023,
    // 1023 and 454, and the last one returns SQL_SUCCESS.
    size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf)) ? sizeof buf - 1 : static_cast<size_t>(ind);
    out.append(buf, got);
    if (rc == SQL_SUCCESS) break;
  }
  return true;
}

// How a result column keeps its times (see platform/odbc/Timestamps.h).
enum class DateForm { Local, Utc, OffsetText };

// Decided once per date column after each execution, because the type name comes from the result's
// description. If that cannot be read, the column counts as local time.
DateForm FormOf(SQLHSTMT st, SQLUSMALLINT col, odbc::Dialect dialect) {
  if (dialect == odbc::Dialect::SQLite) return DateForm::OffsetText;
  if (dialect != odbc::Dialect::PostgreSQL) return DateForm::Local;
  char name[64] = {};
  SQLSMALLINT len = 0;
  if (SQL_SUCCEEDED(SQLColAttribute(st, col, SQL_DESC_TYPE_NAME, name, sizeof name, &len, nullptr)) &&
      (std::strstr(name, "timestamptz") || std::strstr(name, "with time zone")))
    return DateForm::Utc;
  return DateForm::Local;
}

std::string LocalText(odbc::Time t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  return buf;
}

// A time kept as text with its offset, as the recordsets read it, shown in local time; text that
// is no time is shown as stored.
void DateFromText(const std::string& raw, Cell& c) {
  int y, mo, d, h, mi;
  // All five numbers must be found, so a date without a time of day is also shown as stored.
  if (std::sscanf(raw.c_str(), "%d-%d-%d%*[ T]%d:%d", &y, &mo, &d, &h, &mi) != 5) {
    c.text = raw;
    return;
  }
  c.i = odbc::FromOffsetText(raw);
  c.text = LocalText(c.i);
}

void DateFromTimestamp(const SQL_TIMESTAMP_STRUCT& ts, DateForm form, Cell& c) {
  c.i = odbc::FromTimestamp(ts, form == DateForm::Utc);
  c.text = LocalText(c.i);
}

// Reads one cell of the fetched row with SQLGetData. Run asks for the columns from left to right,
// which many drivers require. The number of a NULL cell is set to 0.
Cell ReadCell(SQLHSTMT st, SQLUSMALLINT col, Format f, DateForm form) {
  Cell c;
  SQLLEN ind = 0;
  switch (f) {
    case Format::Integer: {
      SQLBIGINT x = 0;
      odbc::Check(SQLGetData(st, col, SQL_C_SBIGINT, &x, sizeof x, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
      c.null = ind == SQL_NULL_DATA;
      c.i = c.null ? 0 : x;
      break;
    }
    case Format::Money: {
      double x = 0;
      odbc::Check(SQLGetData(st, col, SQL_C_DOUBLE, &x, sizeof x, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
      c.null = ind == SQL_NULL_DATA;
      c.d = c.null ? 0 : x;
      break;
    }
    case Format::Date: {
      if (form == DateForm::OffsetText) {
        std::string raw;
        c.null = !ReadText(st, col, raw);
        if (!c.null) DateFromText(raw, c);
      } else {
        SQL_TIMESTAMP_STRUCT ts{};
        odbc::Check(SQLGetData(st, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind), SQL_HANDLE_STMT, st, "SQLGetData");
        c.null = ind == SQL_NULL_DATA;
        if (!c.null) DateFromTimestamp(ts, form, c);
      }
      break;
    }
    case Format::Text:
      c.null = !ReadText(st, col, c.text);
      break;
  }
  return c;
}

// How a report's columns are bound for reading in blocks.
std::vector<odbc::BlockReader::Kind> BoundKinds(const std::vector<Column>& columns, const std::vector<DateForm>& forms) {
  using Kind = odbc::BlockReader::Kind;
  // One kind per column in column order, so that BlockCell can use a report column's index as the
  // block column's index. Each kind must match the getter that BlockCell calls for that format.
  std::vector<Kind> kinds;
  for (size_t i = 0; i < columns.size(); ++i) {
    switch (columns[i].format) {
      case Format::Integer: kinds.push_back(Kind::Integer); break;
      case Format::Money: kinds.push_back(Kind::Double); break;
      case Format::Date: kinds.push_back(forms[i] == DateForm::OffsetText ? Kind::Text : Kind::Timestamp); break;
      case Format::Text: kinds.push_back(Kind::Text); break;
    }
  }
  return kinds;
}

// A cell of a block, as ReadCell reads it from the statement.
Cell BlockCell(const odbc::BlockReader& b, SQLULEN row, size_t column, Format f, DateForm form) {
  Cell c;
  c.null = b.Null(row, column);
  // Returns before any getter is called, so the buffer of a NULL cell is never interpreted.
  if (c.null) return c;
  switch (f) {
    case Format::Integer: c.i = b.Integer(row, column); break;
    case Format::Money: c.d = b.Double(row, column); break;
    case Format::Date:
      if (form == DateForm::OffsetText) DateFromText(b.Text(row, column), c);
      else DateFromTimestamp(b.Timestamp(row, column), form, c);
      break;
    case Format::Text: c.text = b.Text(row, column); break;
  }
  return c;
}

// A NULL cell clears the flag of the sum as well, so a group with nothing but NULLs still shows a
// figure in its subtotal and not a blank.
void AddTo(Cell& sum, const Cell& c, Format f) {
  sum.null = false;
  if (f == Format::Integer) sum.i += c.i;
  else sum.d += c.d;
}

}  // namespace

void RunControl::Cancel() {
  // The lock is held during SQLCancel too, so Attach cannot change the statement meanwhile. With
  // no statement attached only the flag is set, and Run sees it at its next check.
  std::lock_guard<std::mutex> l(lock_);
  cancelled_ = true;
  // The driver stops the statement where it stands; the run's next call then fails.
  if (statement_) SQLCancel(statement_);
}

bool RunControl::InDatabase() {
  std::lock_guard<std::mutex> l(lock_);
  return statement_ != nullptr;
}

void RunControl::Attach(SQLHSTMT statement) {
  std::lock_guard<std::mutex> l(lock_);
  statement_ = statement;
}

// Sets up one empty store per column and drops all rows, which Run relies on when it has to
// execute a second time.
void Rows::SetFormats(const std::vector<Format>& formats) {
  columns_.assign(formats.size(), ColumnData{});
  for (size_t i = 0; i < formats.size(); ++i) columns_[i].format = formats[i];
  count_ = 0;
}

// Stores a row by columns: numbers in one array, texts joined into one string with their end
// positions. The row must have as many cells as there are formats.
void Rows::Append(const std::vector<Cell>& row) {
  for (size_t i = 0; i < columns_.size(); ++i) {
    ColumnData& c = columns_[i];
    const Cell& cell = row[i];
    // NULL cells get an entry here and in the arrays below, so that one row number fits all of
    // them.
    c.nulls.push_back(cell.null);
    switch (c.format) {
      case Format::Integer:
        c.numbers.push_back(cell.i);
        break;
      case Format::Money: {
        // The bits of the double are kept in the integer array and At copies them back, so the
        // amount returns exactly, without conversion.
        std::int64_t bits;
        std::memcpy(&bits, &cell.d, sizeof bits);
        c.numbers.push_back(bits);
        break;
      }
      case Format::Date:
        c.numbers.push_back(cell.i);
        [[fallthrough]];
      case Format::Text:
        c.text += cell.text;
        c.textEnds.push_back(c.text.size());
        break;
    }
  }
  ++count_;
}

Cell Rows::At(size_t row, size_t column) const {
  const ColumnData& c = columns_[column];
  Cell cell;
  cell.null = c.nulls[row];
  switch (c.format) {
    case Format::Integer:
      cell.i = c.numbers[row];
      break;
    case Format::Money:
      std::memcpy(&cell.d, &c.numbers[row], sizeof cell.d);
      break;
    case Format::Date:
      cell.i = c.numbers[row];
      [[fallthrough]];
    case Format::Text: {
      // A text starts where the previous row's ends. After "ab", "" and "cde" the ends are 2, 2
      // and 5, so row 1 is empty and row 2 covers 2 to 5.
      const size_t from = row ? c.textEnds[row - 1] : 0;
      cell.text.assign(c.text, from, c.textEnds[row] - from);
      break;
    }
  }
  return cell;
}

// Counts reserved capacity and not just what is in use, with the NULL flags at eight to a byte.
size_t Rows::Bytes() const {
  size_t n = 0;
  for (const ColumnData& c : columns_)
    n += c.numbers.capacity() * sizeof(std::int64_t) + c.textEnds.capacity() * sizeof(size_t) + c.text.capacity() +
         c.nulls.capacity() / 8;
  return n;
}

// Runs the query and collects the whole result. It reads in blocks where the columns can be bound,
// and otherwise, or when a text proves too long for its buffer, a cell at a time; both ways hand
// their rows to the same `take`. Without a RunControl there is neither progress nor cancellation.
Result Report::Run(odbc::Database& db, const std::map<std::string, std::string>& values, RunControl* control) const {
  Result res;
  res.title = title_;
  const odbc::Dialect dialect = db.GetDialect();
  std::string sql = odbc::RenderSql(dialect, BoundSql(values, &res.parameters, dialect));
  odbc::Statement st(db);
  auto checkCancelled = [&] {
    if (control && control->Cancelled()) throw ReportCancelled();
  };
  auto check = [&](SQLRETURN rc, const char* what) {
    // A cancelled statement fails in the driver's own words; the user asked for it.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) checkCancelled();
    odbc::Check(rc, SQL_HANDLE_STMT, st.get(), what);
  };
  std::vector<Format> formats;
  for (const auto& c : columns_) formats.push_back(c.format);
  std::vector<DateForm> forms(columns_.size(), DateForm::Local);
  auto execute = [&] {
    // Looked at again after the query, since a cancel may arrive before the statement is attached,
    // or while a query runs that is not attached at all.
    checkCancelled();
    // Only a server's query is cancelled where it runs (see RunControl).
    if (control && dialect != odbc::Dialect::SQLite) control->Attach(st.get());
    const SQLRETURN rc =
        SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
    // Detached before the return code is checked, because the check may throw and the statement is
    // destroyed when Run is left.
    if (control) control->Detach();
    check(rc, "SQLExecDirect");
    checkCancelled();
    SQLSMALLINT cols = 0;
    check(SQLNumResultCols(st.get(), &cols), "SQLNumResultCols");
    // Cells are addressed by the report's own column index, so a query with more or fewer columns
    // cannot be shown.
    if (static_cast<size_t>(cols) != columns_.size())
      throw ReportError("The report's query gives " + std::to_string(cols) + " columns, but the report shows " +
                        std::to_string(columns_.size()) + ".");
    for (size_t i = 0; i < columns_.size(); ++i)
      if (columns_[i].format == Format::Date) forms[i] = FormOf(st.get(), static_cast<SQLUSMALLINT>(i + 1), dialect);
    // Rows, groups and totals start afresh at each execution; otherwise a second reading would
    // count the rows of the first one again.
    res.rows.SetFormats(formats);
    res.groups.clear();
    res.totals.assign(columns_.size(), Cell{});
  };
  // One row into the result, its group's subtotals and the totals.
  auto take = [&](const std::vector<Cell>& row) {
    if (group_ >= 0) {
      // A group ends as soon as the formatted value changes, so the query must sort by the
      // grouping column: A, A, B, A gives three groups, two of them named A.
      const std::string key = FormatCell(row[group_], columns_[group_].format);
      // The new group's first row is the current size, since the row itself is appended only
      // further down.
      if (res.groups.empty() || res.groups.back().value != key)
        res.groups.push_back(Group{key, res.rows.size(), 0, std::vector<Cell>(columns_.size())});
      Group& g = res.groups.back();
      ++g.count;
      for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].total) AddTo(g.subtotals[i], row[i], columns_[i].format);
    }
    for (size_t i = 0; i < columns_.size(); ++i)
      if (columns_[i].total) AddTo(res.totals[i], row[i], columns_[i].format);
    res.rows.Append(row);
    if (control && res.rows.size() == control->FirstLines()) {
      // The first lines are final: a later group or the totals come after them.
      Result first = res;
      AddLines(first);
      // Cuts off the provisional subtotal of the open group and the total, which AddLines has put
      // after the rows taken so far.
      first.lines.resize(std::min(first.lines.size(), control->FirstLines()));
      control->FirstLinesKnown(std::move(first));
    }
    // True at each multiple of the block size, which must be a power of two for this mask to work.
    // It spares a lock or a check at every row.
    if (control && (res.rows.size() & (odbc::BlockReader::kRows - 1)) == 0) {
      control->SetRows(static_cast<long long>(res.rows.size()));
      checkCancelled();
    }
  };
  std::vector<Cell> row(columns_.size());
  execute();
  bool oneByOne = true;
  odbc::BlockReader blocks;
  // Bound only after execute, because the kinds depend on the date forms found there.
  if (blocks.Bind(st.get(), BoundKinds(columns_, forms))) {
    oneByOne = false;
    try {
      for (;;) {
        SQLRETURN rc;
        const SQLULEN n = blocks.Next(rc);
        if (rc == SQL_NO_DATA) break;
        check(rc, "SQLFetch");
        for (SQLULEN r = 0; r < n; ++r) {
          for (size_t i = 0; i < columns_.size(); ++i) row[i] = BlockCell(blocks, r, i, columns_[i].format, forms[i]);
          take(row);
        }
      }
    } catch (const odbc::TextTooLong&) {
      // A text longer than its column said: read again, a cell at a time.
      SQLFreeStmt(st.get(), SQL_CLOSE);
      // The cursor is closed and the buffers released before the query runs again, so that the
      // cells can be read with SQLGetData in place of the bound buffers.
      blocks.Unbind();
      execute();
      oneByOne = true;
    }
  }
  if (oneByOne) {
    for (;;) {
      SQLRETURN rc = SQLFetch(st.get());
      if (rc == SQL_NO_DATA) break;
      check(rc, "SQLFetch");
      for (size_t i = 0; i < columns_.size(); ++i)
        row[i] = ReadCell(st.get(), static_cast<SQLUSMALLINT>(i + 1), columns_[i].format, forms[i]);
      take(row);
    }
  }
  // Reports the rows left over since the last full block.
  if (control) control->SetRows(static_cast<long long>(res.rows.size()));
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].total) res.totals[i].null = false;  // an empty report totals 0
  AddLines(res);
  return res;
}

// Lists the lines in display order; with groups each one gives a heading, its rows and a subtotal.
// It appends without clearing, so it must be called once on a Result that has no lines yet.
void Report::AddLines(Result& r) const {
  bool anyTotal = false;
  for (const auto& c : columns_) anyTotal |= c.total;
  auto add = [&](LineKind kind, size_t index) { r.lines.push_back(Line{kind, static_cast<std::uint32_t>(index)}); };
  // Room for the largest case: 3 rows in 2 groups take at most 3 + 4 + 2 = 9 entries, of which 8
  // are used with totals.
  r.lines.reserve(r.rows.size() + 2 * r.groups.size() + 2);
  if (group_ >= 0) {
    for (size_t g = 0; g < r.groups.size(); ++g) {
      add(LineKind::GroupHeading, g);
      for (size_t k = r.groups[g].first; k < r.groups[g].first + r.groups[g].count; ++k) add(LineKind::Row, k);
      if (anyTotal) add(LineKind::Subtotal, g);
    }
  } else {
    for (size_t k = 0; k < r.rows.size(); ++k) add(LineKind::Row, k);
  }
  if (r.rows.empty()) add(LineKind::NoRows, 0);
  if (anyTotal) add(LineKind::Total, 0);
}

// The added settings make the SQLite and PostgreSQL drivers deliver rows in steps, so that a large
// result need not be held whole in the driver. Options a driver has to tell apart are separated by
// ";", hence the one added if missing.
std::string ReportConnectString(const std::string& connect) {
  std::string c = odbc::StripOdbcPrefix(connect);
  if (!c.empty() && c.back() != ';') c += ';';
  return c + "StepAPI=1;UseDeclareFetch=1;Fetch=4096;";
}

size_t PageCount(const Result& result, size_t linesPerPage) {
  if (linesPerPage == 0 || result.lines.empty()) return 1;
  // Rounds up: 95 lines at 40 to a page give (95 + 39) / 40 = 3 pages.
  return (result.lines.size() + linesPerPage - 1) / linesPerPage;
}

// The plain form, independent of the user's formats. Run compares group values in this form, so
// changing it can change where groups begin.
std::string FormatCell(const Cell& c, Format f) {
  if (c.null) return {};
  char buf[64];
  switch (f) {
    case Format::Integer:
      return std::to_string(c.i);
    case Format::Money: {
      double r = std::round(c.d * 100) / 100;
      // An amount such as -0.004 rounds to negative zero, which equals 0 and is replaced by the
      // positive one here.
      if (r == 0) r = 0;  // no "-0.00"
      std::snprintf(buf, sizeof buf, "%.2f", r);
      return buf;
    }
    default:
      return c.text;
  }
}

// Works byte by byte, which leaves UTF-8 intact because the bytes of longer sequences are never
// equal to these ASCII characters.
std::string EscapeHtml(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Uses the caller's formatter where one is set and otherwise falls back to FormatCell. NULL is
// blank either way and never reaches a formatter.
std::string Report::CellText(const Cell& c, Format f) const {
  if (c.null) return {};
  switch (f) {
    case Format::Integer:
      if (formats_.integer) return formats_.integer(c.i);
      break;
    case Format::Money:
      if (formats_.money) return formats_.money(c.d);
      break;
    case Format::Date:
      if (formats_.dateTime) return formats_.dateTime(c.i);
      break;
    default: break;
  }
  return FormatCell(c, f);
}

// Gives one text per shown column, or a single text for a group heading and for the line that says
// there are no rows. RenderHtml counts on this order and number.
std::vector<std::string> Report::LineTexts(const Result& r, const Line& line) const {
  std::vector<std::string> out;
  auto cells = [&](auto cellAt, const std::string& lead) {
    bool first = true;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!Shown(i)) continue;
      std::string text = CellText(cellAt(i), columns_[i].format);
      // The label takes the place of the first shown cell, unless that column has a total, whose
      // figure must not be covered; then the line has no label.
      if (first && !lead.empty() && !columns_[i].total) text = lead;
      out.push_back(std::move(text));
      first = false;
    }
  };
  switch (line.kind) {
    case LineKind::GroupHeading:
      out.push_back(columns_[group_].heading + ": " + r.groups[line.index].value);
      break;
    case LineKind::Row:
      cells([&](size_t i) { return r.rows.At(line.index, i); }, {});
      break;
    case LineKind::Subtotal:
      cells([&](size_t i) { return r.groups[line.index].subtotals[i]; }, "Subtotal");
      break;
    case LineKind::NoRows:
      out.push_back("No rows.");
      break;
    case LineKind::Total:
      cells([&](size_t i) { return r.totals[i]; }, "Total");
      break;
  }
  return out;
}

std::string Report::ParameterLine(const Result& r) const {
  std::string out;
  for (size_t i = 0; i < params_.size(); ++i) {
    auto it = r.parameters.find(params_[i].name);
    std::string value = it != r.parameters.end() ? it->second : std::string();
    if (formats_.day && params_[i].type != ParamType::Text && !value.empty()) value = formats_.day(value);
    out += (i ? ", " : "") + params_[i].label + ": " + value;
  }
  return out;
}

std::string Report::RenderHtml(const Result& r) const { return RenderHtml(r, 0, r.lines.size()); }

// Writes one page as a complete document. Pages count from 0, and 0 lines per page means
// everything on one page.
std::string Report::RenderHtml(const Result& r, size_t page, size_t linesPerPage) const {
  std::ostringstream h;
  h << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" << EscapeHtml(r.title) << "</title>\n"
    << "<style>body{font-family:sans-serif} table{border-collapse:collapse} "
       "th,td{padding:2px 8px;border-bottom:1px solid #ccd} th{background:#dde4f4;text-align:left} "
       "td.n{text-align:right} th,td.n,td.d{white-space:nowrap} tr.group td{font-weight:bold;background:#eef} "
       "tr.sub td,tr.total td{font-weight:bold} "
       "tr.total td{border-top:2px solid #446}</style></head><body>\n";
  h << "<h1>" << EscapeHtml(r.title) << "</h1>\n";
  if (!params_.empty()) h << "<p class=\"params\">" << EscapeHtml(ParameterLine(r)) << "</p>\n";
  size_t shownCount = 0;
  for (size_t i = 0; i < columns_.size(); ++i) shownCount += Shown(i);
  h << "<table>\n<tr>";
  for (size_t i = 0; i < columns_.size(); ++i)
    if (Shown(i)) h << "<th>" << EscapeHtml(columns_[i].heading) << "</th>";
  h << "</tr>\n";
  const size_t first = linesPerPage ? std::min(page * linesPerPage, r.lines.size()) : 0;
  const size_t last = linesPerPage ? std::min(first + linesPerPage, r.lines.size()) : r.lines.size();
  auto heading = [&](size_t group, bool continued) {
    h << "<tr class=\"group\"><td colspan=\"" << shownCount << "\">" << EscapeHtml(columns_[group_].heading) << ": "
      << EscapeHtml(r.groups[group].value) << (continued ? " (continued)" : "") << "</td></tr>\n";
  };
  // A page that starts inside a group says which group its rows belong to.
  if (group_ >= 0 && first < last && first > 0 && r.lines[first].kind != LineKind::GroupHeading &&
      r.lines[first].kind != LineKind::Total && r.lines[first].kind != LineKind::NoRows) {
    const Line& l = r.lines[first];
    // For a subtotal line the index is already that of the group; only a row has to be searched
    // for.
    size_t g = l.index;
    if (l.kind == LineKind::Row) {
      auto it = std::upper_bound(r.groups.begin(), r.groups.end(), l.index,
                                 [](size_t row, const Group& grp) { return row < grp.first; });
      // The search finds the first group that starts after the row, and the one before it holds
      // the row. With groups starting at 0, 5 and 9, row 7 finds index 2, so its group is 1.
      g = static_cast<size_t>(it - r.groups.begin()) - 1;
    }
    heading(g, true);
  }
  for (size_t k = first; k < last; ++k) {
    const Line& l = r.lines[k];
    if (l.kind == LineKind::GroupHeading) {
      heading(l.index, false);
      continue;
    }
    if (l.kind == LineKind::NoRows) {
      h << "<tr><td colspan=\"" << shownCount << "\">No rows.</td></tr>\n";
      continue;
    }
    const char* cls = l.kind == LineKind::Subtotal ? " class=\"sub\"" : l.kind == LineKind::Total ? " class=\"total\"" : "";
    h << "<tr" << cls << ">";
    std::vector<std::string> texts = LineTexts(r, l);
    // Counts shown columns only, as LineTexts leaves hidden ones out; indexing the texts by i
    // would shift them after a hidden column.
    size_t t = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!Shown(i)) continue;
      // Figures, amounts and dates keep to one line, as the headings do.
      const char* kind = Numeric(i) ? " class=\"n\"" : columns_[i].format == Format::Date ? " class=\"d\"" : "";
      h << "<td" << kind << ">" << EscapeHtml(texts[t++]) << "</td>";
    }
    h << "</tr>\n";
  }
  h << "</table>\n</body></html>\n";
  return h.str();
}

}  // namespace reports
