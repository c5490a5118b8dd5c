/*
 * Turns SQL written in one common style, with names bare or in brackets, into the text the
 * connected database accepts. RenderSql chooses the way: PostgreSQL text is cut into tokens and
 * rebuilt word by word, SQLite text is either kept whole or dropped, and other dialects get it
 * unchanged. Tokenize keeps white space and punctuation as tokens, so that joining them restores
 * the spacing. RenderIdentifier quotes a single name by the same rules. Apart from constant tables
 * there is no shared state.
 */
#include "platform/odbc/Dialect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace odbc {

namespace {

std::string Upper(std::string_view s) {
  std::string r(s);
  // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Words that are SQL syntax, not names. GROUP and USER are here because bare they mean the SQL
// words; the system brackets them when it means its columns.
constexpr std::array kKeywords = {
    "ADD", "ALL", "ALTER", "ANALYZE", "AND", "ANY", "AS", "ASC", "AVG", "BETWEEN", "BY", "CASE", "COLLATE", "COLUMN",
    "CONSTRAINT", "COUNT", "CREATE", "CURRENT_TIMESTAMP", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "ELSE",
    "END", "ESCAPE", "EXISTS", "FALSE", "FROM", "GROUP", "HAVING", "IN", "INDEX", "INNER", "INSERT", "INTO", "IS",
    "JOIN", "KEY", "LEFT", "LIKE", "LIMIT", "NOT", "NULL", "OFFSET", "ON", "OR", "ORDER", "OUTER", "PRIMARY",
    "RETURNING", "RIGHT", "SELECT", "SET", "STATISTICS", "TABLE", "THEN", "TOP", "TRUE", "TYPE", "UNION", "UNIQUE",
    "UPDATE", "USER",
    "VALUES", "WHEN", "WHERE", "MAX", "MIN", "SUM",
};

// Type names: words of the statement in DDL; elsewhere only in a cast ("AS INTEGER") or before a
// typed literal (TIMESTAMP '...'), and otherwise names, such as the column Timestamp.
constexpr std::array kTypeWords = {
    "BIGINT", "BIT", "BOOLEAN", "CHAR", "DATE", "DATETIME", "DOUBLE", "FLOAT", "INT", "INTEGER", "PRECISION",
    "REAL", "SMALLINT", "TEXT", "TIMESTAMP", "VARCHAR",
};

bool IsTypeWord(const std::string& upper) {
  return std::find(kTypeWords.begin(), kTypeWords.end(), upper) != kTypeWords.end();
}

bool IsKeyword(const std::string& upper) {
  return std::find(kKeywords.begin(), kKeywords.end(), upper) != kKeywords.end();
}

struct Token {
  enum Kind { Literal, QuotedIdent, Bracketed, Word, Other } kind;
  std::string text;  // Bracketed: the name without brackets
};

// Reports no errors: a quote or bracket that is not closed takes the rest of the text as its
// token.
std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < s.size()) {
        if (s[j] == c) {
          // A doubled quote is part of the text, so 'it''s' stays one token.
          if (j + 1 < s.size() && s[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // Without a closing quote j equals s.size(), and j + 1 would lie past the end.
      size_t end = std::min(j + 1, s.size());
      out.push_back({c == '\'' ? Token::Literal : Token::QuotedIdent, std::string(s.substr(i, end - i))});
      i = end;
    } else if (c == '[') {
      size_t j = s.find(']', i + 1);
      if (j == std::string_view::npos) j = s.size();
      out.push_back({Token::Bracketed, std::string(s.substr(i + 1, j - i - 1))});
      i = std::min(j + 1, s.size());
    } else if (IsWordStart(c)) {
      size_t j = i + 1;
      while (j < s.size() && IsWordChar(s[j])) ++j;
      out.push_back({Token::Word, std::string(s.substr(i, j - i))});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // Letters and dots stay with the number, so that the e of 2e5 is not quoted as a name. 2e-5
      // becomes "2e", "-" and "5", which join to the same text again.
      size_t j = i + 1;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      out.push_back({Token::Other, std::string(s.substr(i, j - i))});
      i = j;
    } else {
      // One character per token and never empty: the white space tests read text[0], and the test
      // for a call compares the text with "(".
      out.push_back({Token::Other, std::string(1, c)});
      ++i;
    }
  }
  return out;
}

// A quote inside the name is doubled: a"b becomes "a""b".
std::string QuoteDouble(std::string_view name) {
  std::string r = "\"";
  for (char c : name) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

// Index of the next token that is not white space, or tokens.size().
size_t NextSignificant(const std::vector<Token>& t, size_t i) {
  while (i < t.size() && t[i].kind == Token::Other && std::isspace(static_cast<unsigned char>(t[i].text[0])))
    ++i;
  return i;
}

// Looks at the nearest token before i that is not white space. A bracketed [As] is a name and does
// not count as the word AS.
bool PreviousWordIs(const std::vector<Token>& t, size_t i, const char* upperWord) {
  while (i > 0) {
    --i;
    if (t[i].kind == Token::Other && std::isspace(static_cast<unsigned char>(t[i].text[0]))) continue;
    return t[i].kind == Token::Word && Upper(t[i].text) == upperWord;
  }
  return false;
}

// The search starts after the leading ALTER, so ALTER TABLE T ALTER COLUMN A INT matches and ALTER
// TABLE T ADD COLUMN A INT does not.
bool IsAlterColumn(const std::vector<Token>& t) {
  size_t a = NextSignificant(t, 0);
  if (a >= t.size() || t[a].kind != Token::Word || Upper(t[a].text) != "ALTER") return false;
  for (size_t i = a + 1; i + 1 < t.size(); ++i) {
    if (t[i].kind == Token::Word && Upper(t[i].text) == "ALTER") {
      size_t n = NextSignificant(t, i + 1);
      if (n < t.size() && t[n].kind == Token::Word && Upper(t[n].text) == "COLUMN") return true;
    }
  }
  return false;
}

std::string RenderSQLite(std::string_view sql) {
  auto t = Tokenize(sql);
  // SQLite has no statement that changes a column's type. The empty result makes ExecuteSQL send
  // nothing.
  if (IsAlterColumn(t)) return {};
  // Brackets are SQLite's own identifier quotes; unlike "x" they never turn an unknown name
  // into a string literal, so a missing column is reported instead of read as text.
  return std::string(sql);
}

// Names come out quoted and in lower case, so Name, NAME and [Name] all become "name". For
// example, ALTER TABLE [T] ALTER COLUMN [A] BIT becomes ALTER TABLE "t" ALTER COLUMN "a" TYPE
// smallint: COLUMN sets afterAlterColumn, [A] trades it for needType, and BIT uses that up.
std::string RenderPostgres(std::string_view sql) {
  auto t = Tokenize(sql);
  size_t first = NextSignificant(t, 0);
  std::string lead = first < t.size() ? Upper(t[first].text) : std::string();
  // Types are translated in these statements only; elsewhere a word such as Bit is normally a
  // column's name.
  bool ddl = lead == "CREATE" || lead == "ALTER";
  std::string out;
  bool afterAlterColumn = false;  // the next identifier is the altered column
  bool needType = false;          // the next type word needs TYPE before it
  for (size_t i = 0; i < t.size(); ++i) {
    const Token& tok = t[i];
    switch (tok.kind) {
      case Token::Literal:
      case Token::QuotedIdent:
      case Token::Other:
        // A name already in double quotes keeps its case, unlike one in brackets.
        out += tok.text;
        break;
      case Token::Bracketed:
        out += QuoteDouble(Lower(tok.text));
        if (afterAlterColumn) {
          afterAlterColumn = false;
          needType = true;
        }
        break;
      case Token::Word: {
        std::string up = Upper(tok.text);
        size_t next = NextSignificant(t, i + 1);
        // A word before "(" is taken for a function and left bare. This also catches the table in
        // INSERT INTO Orders (Id), which still works because PostgreSQL folds bare names to lower
        // case.
        bool isCall = next < t.size() && t[next].kind == Token::Other && t[next].text == "(" &&
                      !(ddl && (up == "VARCHAR" || up == "CHAR"));
        std::string rendered;
        bool isType = false;
        if (ddl && up == "BIT") {
          // PostgreSQL's own bit type holds bit strings, not the numbers 0 and 1.
          rendered = "smallint", isType = true;
        } else if (ddl && up == "DATETIME") {
          rendered = "timestamp", isType = true;
        } else if (ddl && (up == "FLOAT" || up == "DOUBLE")) {
          rendered = "double precision", isType = true;
          if (up == "DOUBLE" && next < t.size() && Upper(t[next].text) == "PRECISION") {
            i = next;  // "DOUBLE PRECISION" already written
          }
        } else if (ddl && (up == "INT" || up == "INTEGER" || up == "VARCHAR" || up == "SMALLINT" ||
                           up == "TEXT" || up == "REAL" || up == "TIMESTAMP" || up == "CHAR")) {
          // In DDL these words are taken as types wherever they stand, so a column called Text or
          // Timestamp needs brackets there.
          rendered = tok.text, isType = true;
        } else if (IsKeyword(up) || isCall) {
          rendered = tok.text;
        } else if (IsTypeWord(up) && ((next < t.size() && t[next].kind == Token::Literal) ||
                                      PreviousWordIs(t, i, "AS") || PreviousWordIs(t, i, "DOUBLE"))) {
          // In CAST(A AS DOUBLE PRECISION) outside DDL both words end here: DOUBLE follows AS, and
          // PRECISION follows DOUBLE. In SELECT Timestamp FROM T no condition holds, and the word
          // is quoted as a name.
          rendered = tok.text;
        } else {
          rendered = QuoteDouble(Lower(tok.text));
          if (afterAlterColumn) {
            afterAlterColumn = false;
            needType = true;
          }
        }
        if (isType && needType) {
          out += "TYPE ";
          needType = false;
        }
        // The statement spelled out TYPE itself, so a second one must not be added.
        if (up == "TYPE") needType = false;
        out += rendered;
        if (ddl && up == "COLUMN" && i > 0) {
          // ALTER COLUMN <name> <type>: remember to put TYPE in front of the type.
          size_t prev = i;
          // Steps back over white space to the word before COLUMN. After ADD the flag stays down,
          // since ADD COLUMN A BIT takes its type without TYPE.
          while (prev > 0) {
            --prev;
            if (!(t[prev].kind == Token::Other && std::isspace(static_cast<unsigned char>(t[prev].text[0])))) break;
          }
          if (t[prev].kind == Token::Word && Upper(t[prev].text) == "ALTER") afterAlterColumn = true;
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace

// Looks for a part of the name in any case, so words around it do not matter. An empty or
// unfamiliar name gives Unknown, whose SQL RenderSql leaves as it is.
Dialect DialectFromDbmsName(std::string_view name) {
  std::string up = Upper(name);
  if (up.find("SQLITE") != std::string::npos) return Dialect::SQLite;
  if (up.find("POSTGRES") != std::string::npos) return Dialect::PostgreSQL;
  if (up.find("SQL SERVER") != std::string::npos) return Dialect::SqlServer;
  if (up.find("ACCESS") != std::string::npos) return Dialect::Access;
  return Dialect::Unknown;
}

const char* DialectName(Dialect d) {
  switch (d) {
    case Dialect::SQLite: return "SQLite";
    case Dialect::PostgreSQL: return "PostgreSQL";
    case Dialect::SqlServer: return "SQL Server";
    case Dialect::Access: return "Access";
    case Dialect::Unknown: break;
  }
  return "unknown";
}

std::string RenderSql(Dialect d, std::string_view sql) {
  switch (d) {
    case Dialect::SQLite: return RenderSQLite(sql);
    case Dialect::PostgreSQL: return RenderPostgres(sql);
    default: return std::string(sql);
  }
}

// Takes the name without brackets. The lower case for PostgreSQL must match RenderPostgres, or the
// two would name different columns: OrderId becomes "orderid" in both.
std::string RenderIdentifier(Dialect d, std::string_view name) {
  switch (d) {
    case Dialect::SQLite: return "[" + std::string(name) + "]";
    case Dialect::PostgreSQL: return QuoteDouble(Lower(name));
    default: return "[" + std::string(name) + "]";
  }
}

}  // namespace odbc
