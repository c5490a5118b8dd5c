/*
 * Writes and reads the fields of one message. Both Format methods append in a fixed order through
 * AppendField, which passes text through WireValue so that a value cannot open a field of its own.
 * Parse goes the other way: it cuts the text into two lists kept in step, then fills the reply
 * members by key through Value and IntValue. Nothing reverses WireValue on reading, so a "|" in a
 * value comes back as the broken bar.
 */
#include "service/client/CClientMessage.h"

#include <cstdint>
#include <limits>

namespace {

constexpr std::string_view kBrokenBar = "\xC2\xA6";  // U+00A6

void AppendField(CString& out, std::string_view key, std::string_view value) {
  out += key;
  out += '=';
  out += CClientMessage::WireValue(value);
  out += '|';
}

void AppendField(CString& out, std::string_view key, int value) {
  out += key;
  out += '=';
  // Digits and a minus sign cannot clash with the separators, so WireValue is not needed.
  out += std::to_string(value);
  out += '|';
}

}  // namespace

CString CClientMessage::WireValue(std::string_view value) {
  CString out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '|')
      out += kBrokenBar;
    else if (c != '\0')
      out += c;
  }
  return out;
}

bool CClientMessage::IsValidAccountName(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set; without it the view would end before the NUL.
  return !name.empty() && name.find_first_of(std::string_view("|=\0", 3)) == std::string_view::npos;
}

int CClientMessage::ParseInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // Just one sign is taken: "-5" gives -5, while "+-5" stops at the second sign and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a magnitude in 64 bits and clamped, so no input overflows.
  constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<int>::max()) + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Clamping at every digit keeps the next multiplication by ten far inside 64 bits, however
    // long the text is.
    if (magnitude > kLimit) magnitude = kLimit;
  }
  // The limit is 2147483648, whose negative is exactly the lowest int; the positive side has to
  // give up one to fit.
  if (negative) return static_cast<int>(-magnitude);
  return static_cast<int>(magnitude == kLimit ? kLimit - 1 : magnitude);
}

CString CClientMessage::FormatRequest() const {
  CString out;
  AppendField(out, "action", m_sAction);
  AppendField(out, "date", m_sDate);
  AppendField(out, "time", m_sTime);
  AppendField(out, "doc", m_sDoc);
  AppendField(out, "printer", m_sPrinter);
  AppendField(out, "cost", m_sCost);
  AppendField(out, "user", m_sUser);
  AppendField(out, "userbalance", m_sUserBalance);
  AppendField(out, "newbalance", m_sNewBalance);
  AppendField(out, "respsrv", "\\\\" + m_sRespSrv + "\\pipe\\ZelSrvComPeer");
  AppendField(out, "uid", m_nUid);
  AppendField(out, "error", m_nError);
  AppendField(out, "timeout", m_nTimeout);
  AppendField(out, "type", m_nType);
  AppendField(out, "size", m_nSize);
  AppendField(out, "ptype", m_nPType);
  AppendField(out, "add", m_nAdd);
  AppendField(out, "metric", m_nMetric);
  // The count tells how many of the following fields are accounts, as those have no key. "Lab"
  // with a password and "Ops" without give "project=2|1Lab|0Ops|".
  AppendField(out, "project", static_cast<int>(m_asProjects.size()));
  for (std::size_t i = 0; i < m_asProjects.size(); ++i) {
    // A flag list shorter than the account list is allowed; accounts past its end count as having
    // no password.
    bool hasPassword = i < m_awProjectPsw.size() && m_awProjectPsw[i] != 0;
    out += hasPassword ? '1' : '0';
    out += WireValue(m_asProjects[i]);
    out += '|';
  }
  return out;
}

CString CClientMessage::FormatReply() const {
  CString out;
  AppendField(out, "action", m_sReplyAction);
  AppendField(out, "uid", m_nUid);
  AppendField(out, "ok", m_nOk);
  AppendField(out, "user", m_sReplyUser);
  AppendField(out, "userpsw", m_sUserPsw);
  AppendField(out, "project", m_sProject);
  AppendField(out, "projectpsw", m_sProjectPsw);
  return out;
}

void CClientMessage::Parse(std::string_view text) {
  // Both lists start empty, so a record can be reused for another text.
  m_asKeys.clear();
  m_asValues.clear();
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) break;  // text after the last "|" is not a field
    std::string_view field = text.substr(start, bar - start);
    // Splitting at the first "=" leaves later ones in the value: "doc=a=b|" gives the key "doc"
    // and the value "a=b".
    std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) {
      m_asKeys.emplace_back(field);
      // A field without "=" still gets an empty value, so that the same index fits both lists.
      m_asValues.emplace_back();
    } else {
      m_asKeys.emplace_back(field.substr(0, eq));
      m_asValues.emplace_back(field.substr(eq + 1));
    }
    start = bar + 1;
  }
  m_sReplyAction = Value("action");
  // The uid is a DWORD sent as a signed int: 4294967295 travels as -1, and the cast back to DWORD
  // restores it.
  m_nUid = IntValue("uid");
  m_sProject = Value("project");
  m_sProjectPsw = Value("projectpsw");
  m_sReplyUser = Value("user");
  m_sUserPsw = Value("userpsw");
  // A text without "ok" sets this to 0, not to the member's default of 1, and ProcessResponse then
  // decides the job as cancelled.
  m_nOk = IntValue("ok");
}

CString CClientMessage::Value(std::string_view key) const {
  for (std::size_t i = 0; i < m_asKeys.size() && i < m_asValues.size(); ++i)
    if (m_asKeys[i] == key) return m_asValues[i];
  return {};
}

int CClientMessage::IntValue(std::string_view key) const { return ParseInt(Value(key)); }
