#pragma once
// One message of the workstation protocol: key=value fields, each ended by "|", the first always
// "action". The same record formats the requests the service sends, formats the replies a
// workstation sends back, and parses either.
#include <string_view>

#include "service/kit/KitTypes.h"

class CClientMessage {
 public:
  CClientMessage() = default;
  virtual ~CClientMessage() = default;

  // action=...|date=...|...|project=<number of accounts>| then one field per account: its password
  // flag ("1" or "0") directly followed by its name.
  CString FormatRequest() const;
  // action=...|uid=...|ok=...|user=...|userpsw=...|project=...|projectpsw=...|
  CString FormatReply() const;
  // Splits the text into the key and value lists and takes the reply members from them.
  void Parse(std::string_view text);

  // Value of the first field whose key matches exactly; empty when there is none.
  CString Value(std::string_view key) const;
  // That value read as a decimal integer (leading blanks and a sign allowed, stops at the first
  // non-digit, saturates at the 32-bit limits); 0 when missing or without digits.
  int IntValue(std::string_view key) const;

  // A value as it travels: "|" would end the field early and let a title, pop-up text or name
  // forge the fields after it, so it becomes U+00A6 "¦" (the glyph that reads the same, made only
  // of non-ASCII bytes so no parser splits on it, and present in 8-bit code pages too). NUL bytes
  // would end the whole message on the wire and are dropped. Everything else is unchanged.
  static CString WireValue(std::string_view value);
  // A name a user may give to a new account: not empty, and free of "|" and "=", which would
  // break the account's own field in later requests.
  static bool IsValidAccountName(std::string_view name);
  // Reads a decimal integer as IntValue does.
  static int ParseInt(std::string_view text);

  // Request (service to workstation).
  CString m_sAction;
  CString m_sDate;
  CString m_sTime;
  CString m_sDoc;
  CString m_sPrinter;
  CString m_sCost;
  CString m_sUser;  // also the pop-up text, and the user of a quota answer
  CString m_sRespSrv;  // computer name of the sending server
  CString m_sUserBalance;
  CString m_sNewBalance;
  int m_nUid = 0;
  int m_nError = 0;
  int m_nTimeout = 0;
  int m_nType = 0;
  int m_nSize = 0;
  int m_nPType = 0;  // also the pages printed in a quota answer
  int m_nAdd = 0;
  int m_nMetric = 0;
  CStringArray m_asProjects;
  std::vector<WORD> m_awProjectPsw;  // one per account: non-zero when it has a password

  // Reply (workstation to service).
  int m_nOk = 1;
  CString m_sReplyAction;
  CString m_sProject;
  CString m_sProjectPsw;
  CString m_sReplyUser;
  CString m_sUserPsw;

  // Parse results, index by index.
  CStringArray m_asKeys;
  CStringArray m_asValues;
};
