/*
 * Builds case-folded UTF-16 keys from names and uses them to tell whether a new name is already
 * taken. CaselessKey decodes the bytes and passes the units to FoldCase; two names match when
 * their keys are equal. The three checks fold the wanted name once, then AnyRow reads the rows and
 * folds each stored name for comparison here, not in the database.
 */
#include "db/CaselessName.h"

#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <utility>

#include "db/CGroupsSet.h"
#include "db/CProjectSet.h"
#include "db/CUsersSet.h"
#include "db/DbHelpers.h"
#include "platform/odbc/DbException.h"

std::u16string CaselessKey(std::string_view utf8, Blanks blanks) {
  std::u16string units;
  // Enough for the decoded text: a UTF-8 sequence never gives more UTF-16 units than it has bytes.
  units.reserve(utf8.size());
  bool blank = false;  // the last unit stands for a run of blanks
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // Decoding restarts one byte after the bad one, so nothing that follows is lost. The bytes
      // E4 72 give "är": E4 is no complete sequence and becomes U+00E4, then 72 is read as "r".
      c = bytes[at];
      i = at + 1;
    }
    if (blanks == Blanks::Folded) {
      if (u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR) {
        if (!blank) units += u' ';
        blank = true;
        continue;
      }
      // Skipped without clearing the blank flag, so a space, a zero-width space and another space
      // still give one blank.
      if (u_charType(c) == U_FORMAT_CHAR) continue;
      blank = false;
    }
    if (c <= 0xFFFF) {
      units += static_cast<char16_t>(c);
    } else {
      // Above U+FFFF a character takes a surrogate pair: U+1F600 becomes D83D DE00.
      units += static_cast<char16_t>(U16_LEAD(c));
      units += static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  return FoldCase(std::move(units));
}

std::u16string FoldCase(std::u16string units) {
  // The extra unit keeps the buffer from being empty for an empty name. "straße" has 6 units, gets
  // room for 19 and folds to the 7 of "strasse", to which the result is then cut.
  std::u16string folded(units.size() * 3 + 1, u'\0');  // a unit folds to at most three
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t n = u_strFoldCase(folded.data(), static_cast<std::int32_t>(folded.size()), units.data(),
                                       static_cast<std::int32_t>(units.size()), U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return units;
  folded.resize(static_cast<std::size_t>(n));
  return folded;
}

bool SameCaseless(std::string_view a, std::string_view b) { return CaselessKey(a) == CaselessKey(b); }

namespace {

constexpr const char* kCustomDomain = "*Zel";

// Reads every row the recordset's filter selects and asks `same` of each; the set opens a
// connection of its own.
template <class Set, class Same>
bool AnyRow(Set& set, const std::string& connect, const char* where, Same same, bool& taken, std::string& error) {
  taken = false;
  try {
    set.SetDefaultConnect(connect);
    set.Open(odbc::Recordset::useDefaultType, {}, odbc::Recordset::readOnly);
    // Reading ends soon after the first match. The answer in taken counts only when the function
    // returns true, since a database error can come at any row.
    for (; !set.IsEOF() && !taken; set.MoveNext()) taken = same(set);
    return true;
  } catch (const odbc::DbException& e) {
    error = FormatDbException(where, e);
    return false;
  }
}

}  // namespace

bool AccountNameInUse(const std::string& connect, const std::string& name, bool& taken, std::string& error) {
  const std::u16string key = CaselessKey(name);
  CProjectSet set(nullptr, 5);
  return AnyRow(
      set, connect, "AccountNameInUse", [&](const CProjectSet& s) { return CaselessKey(s.m_ProjectName) == key; },
      taken, error);
}

bool CustomUserNameInUse(const std::string& connect, const std::string& name, bool& taken, std::string& error) {
  const std::u16string key = CaselessKey(name);
  CUsersSet set(nullptr, 24);
  // The database narrows the rows to custom users; the name is left out of the filter because its
  // comparison needs the full folding.
  set.m_strFilter = std::string("[DomainName] = '") + kCustomDomain + "'";
  return AnyRow(
      set, connect, "CustomUserNameInUse", [&](const CUsersSet& s) { return CaselessKey(s.m_UserName) == key; },
      taken, error);
}

bool CustomGroupNameInUse(const std::string& connect, const std::string& name, bool& taken, std::string& error) {
  // As with users, no matching row is a valid answer: the function returns true and taken stays
  // false.
  const std::u16string key = CaselessKey(name);
  CGroupsSet set(nullptr);
  set.m_strFilter = std::string("[DomainName] = '") + kCustomDomain + "'";
  return AnyRow(set, connect, "CustomGroupNameInUse",
                [&](const CGroupsSet& s) { return CaselessKey(s.m_GroupName) == key; }, taken, error);
}
