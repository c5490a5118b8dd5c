// The user filter: the owner's row, password, restrictions, balance and page total; the
// reimbursement; the owner-name normalisation.
#include "service/decide/CJobDecisions.h"

#include <cctype>
#include <optional>

#include "db/DbHelpers.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/Dialect.h"
#include "platform/odbc/SqlText.h"
#include "service/kit/DebugLog.h"

namespace {

void Trim(CString& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == CString::npos) {
    s.clear();
    return;
  }
  s = s.substr(b, s.find_last_not_of(' ') - b + 1);
}

int InnerParentheses(CString& text) {
  size_t open = text.find('(');
  size_t close = text.find(')');
  if (open == CString::npos || close == CString::npos || close < open) return 1;
  text = text.substr(open + 1, close - open - 1);
  return 0;
}

void CloseUsers(CUsersSet& users) {
  if (users.IsOpen()) users.Close();
}

}  // namespace

int CJobDecisions::StripEnclosingBrackets(CString& name) {
  Trim(name);
  if (name.size() >= 2 && ((name.front() == '(' && name.back() == ')') || (name.front() == '<' && name.back() == '>'))) {
    name = name.substr(1, name.size() - 2);
    return 0;
  }
  return 1;
}

BOOL CJobDecisions::StartsLikeIpAddress(const CString& text) {
  size_t i = 0;
  for (int group = 0; group < 3; ++group) {
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 4) ++i, ++digits;
    if (digits < 1 || digits > 3 || i >= text.size() || text[i] != '.') return FALSE;
    ++i;
  }
  return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) ? TRUE : FALSE;
}

int CJobDecisions::StripAddressSuffix(CString& name) {
  Trim(name);
  CString copy = name;
  size_t open = name.find('(');
  if (InnerParentheses(copy) != 0 || !StartsLikeIpAddress(copy) || open == 0 || open == CString::npos) return 1;
  // Only the blank before the address goes; "bob(10.1.2.3)" stays "bob".
  name = name.substr(0, open);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return 0;
}

namespace {

// The SET list that adds the amounts to the user's row; empty when there is nothing to add.
std::string AdjustSets(double balanceDelta, std::int64_t pagesDelta) {
  std::string sets;
  if (balanceDelta != 0)
    sets = "[Balance] = COALESCE([Balance], 0) + " + odbc::FormatFixed(balanceDelta, 5);
  if (pagesDelta != 0) {
    // Summed in 64 bits and held between zero and the column's largest value: a huge job must
    // neither make the update fail after the balance was charged nor wrap, and a refund never
    // leaves a total below zero.
    const std::string sum = "(CAST(COALESCE([TotalPagesPrinted], 0) AS BIGINT) + " + odbc::FormatInt(pagesDelta) + ")";
    if (!sets.empty()) sets += ", ";
    sets += "[TotalPagesPrinted] = CASE WHEN " + sum + " > 2147483647 THEN 2147483647 WHEN " + sum + " < 0 THEN 0 ELSE " +
            sum + " END";
  }
  return sets;
}

// Adds the amounts as AdjustUserRow does and gives back the balance the row holds afterwards
// (from PostgreSQL in the same statement); nothing when the row is gone. With `expected`, only
// while the stored balance is still that one (a row read before the decision lock): nothing when
// it is not.
std::optional<double> AdjustUserRowGetBalance(odbc::Database& db, CUsersSet& users, long userId, double balanceDelta,
                                              std::int64_t pagesDelta, const double* expected) {
  const odbc::Dialect d = db.GetDialect();
  const std::string sets = AdjustSets(balanceDelta, pagesDelta);
  if (sets.empty() && !expected) {
    users.Requery();
    if (users.IsEOF()) return std::nullopt;
    return users.m_Balance;
  }
  std::string where = "[UserID] = " + odbc::FormatInt(userId);
  // Seventeen digits give the very double that was read back.
  if (expected) where += " AND COALESCE([Balance], 0) = " + odbc::FormatGeneral(*expected, 17);
  // Nothing to add still checks the balance.
  std::string sql = odbc::RenderSql(d, "UPDATE [UserQuotas] SET " +
                                           (sets.empty() ? std::string("[Balance] = [Balance]") : sets) + " WHERE " +
                                           where);
  const bool returning = d == odbc::Dialect::PostgreSQL;
  if (returning) sql += " RETURNING " + odbc::RenderIdentifier(d, "Balance");
  odbc::Statement st(db);
  SQLRETURN rc = SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
  odbc::Check(rc, SQL_HANDLE_STMT, st.get(), "SQLExecDirect");
  if (rc == SQL_NO_DATA) return std::nullopt;  // no row was changed
  if (!returning) {
    SQLLEN count = 0;
    SQLRowCount(st.get(), &count);
    if (count < 1) return std::nullopt;
    users.Requery();
    if (users.IsEOF()) return std::nullopt;
    return users.m_Balance;
  }
  rc = SQLFetch(st.get());
  if (rc == SQL_NO_DATA) return std::nullopt;
  odbc::Check(rc, SQL_HANDLE_STMT, st.get(), "SQLFetch");
  double balance = 0;
  SQLLEN ind = 0;
  odbc::Check(SQLGetData(st.get(), 1, SQL_C_DOUBLE, &balance, sizeof balance, &ind), SQL_HANDLE_STMT, st.get(),
              "SQLGetData");
  return ind == SQL_NULL_DATA ? 0.0 : balance;
}

}  // namespace

void CJobDecisions::AdjustUserRow(odbc::Database& db, long userId, double balanceDelta, std::int64_t pagesDelta) {
  const std::string sets = AdjustSets(balanceDelta, pagesDelta);
  if (sets.empty()) return;
  // One statement against the stored values: a concurrent change by another server is kept.
  db.ExecuteSQL("UPDATE [UserQuotas] SET " + sets + " WHERE [UserID] = " + odbc::FormatInt(userId));
}

CString CJobDecisions::OwnerName(const CJob& job, bool& custom) {
  const JOB_INFO_2& info = job.GetJobInfo();
  CString name, domain;
  if (!job.m_sConfirmedUser.empty()) {
    name = job.m_sConfirmedUser;
    domain = job.m_sConfirmedDomain;
  } else {
    name = info.userName;
    domain = info.machineName;
  }
  StripEnclosingBrackets(name);
  StripAddressSuffix(name);
  custom = domain == "*Zel";
  return name;
}

void CJobDecisions::ReadUserEarly(CJobTrapHandler& handler, CJob& job) {
  // Only a database server is worth it: there each statement under the lock is an exchange.
  if (handler.Database().GetDialect() != odbc::Dialect::PostgreSQL) return;
  bool custom = false;
  const CString name = OwnerName(job, custom);
  if (custom) return;
  CUsersSet& users = handler.UsersSet();
  try {
    CloseUsers(users);
    users.m_strFilter = "[UserName] = '" + CJobTrapHandler::QuoteForSql(name) + "'";
    users.Open();
    // Only the row of exactly this name; any other is looked at under the lock.
    if (!users.IsEOF() && users.m_UserName == name) {
      handler.SetUserReadEarly(name);
      return;
    }
  } catch (const odbc::DbException& e) {
    // The decision does not go on as if the owner had no row.
    handler.NoteDatabaseFailure("JTH::ReadUserEarly", e);
  }
  CloseUsers(users);
}

int CJobDecisions::JobFilter_User(CJobTrapHandler& handler, CJob& job, BOOL& found, CString& userName, long& userId,
                                  char* oldBalance, char* newBalance, BOOL chargeOnly) {
  int r = 1;
  DWORD id = job.m_dwJobId;
  const JOB_INFO_2& info = job.GetJobInfo();
  CConfigData& config = handler.Config();
  bool custom = false;
  CString name = OwnerName(job, custom);
  CUsersSet& users = handler.UsersSet();
  // A row read before the lock decides only what its balance, checked when charged, bears out:
  // a refusal for the balance, or a balance changed meanwhile, is decided again from a row read
  // now.
  const bool early = handler.TakeUserReadEarly(name) && users.IsOpen() && !users.IsEOF();
  auto again = [&] {
    CloseUsers(users);
    return JobFilter_User(handler, job, found, userName, userId, oldBalance, newBalance, chargeOnly);
  };
  if (early) name = users.m_UserName;

  if (!early && !FindUserRecord(handler, name, custom)) {
    if (custom || chargeOnly) {
      r = 6;
    } else {
      switch (config.GetInt("nUnknownUserJobAction")) {
        case 0: r = 2; DebugLog("  JTH::JobFilter_User - Deleting Job %d, no record found", id); break;
        case 1: r = 3; DebugLog("  JTH::JobFilter_User - Pausing Job %d, no record found", id); break;
        case 2: r = 1; DebugLog("  JTH::JobFilter_User - Resuming Job %d, no record found", id); break;
        default: break;
      }
      if (config.GetBool("bUnknownUserPopupEnable"))
        SendPopup(info.machineName, info.userName, config.GetString("sUnknownUserPopupText"));
    }
    found = FALSE;
    return r;
  }

  if (!job.m_sConfirmedUser.empty()) job.m_sConfirmedUser = users.m_UserName;
  job.m_sUserGroup = users.m_Group;
  userName = users.m_UserName;
  userId = users.m_UserID;
  job.m_lUserId = users.m_UserID;
  found = TRUE;

  if (!chargeOnly) {
    if (!job.m_sPassword.empty() && job.m_sPassword != users.m_Password) {
      CloseUsers(users);
      return 7;
    }
    if (users.m_DenySizeEnabled) r = SizeCheck(handler, job, users.m_DenySizeBytes);
    if (r == 1 && users.m_DenyExtensionsEnabled) r = TitleCheck(handler, job, users.m_DenyExtensionsList);
    if (r == 1 && users.m_DenyColorEnabled) r = ColorCheck(handler, job);
    if (r == 1 && users.m_DenyPagesEnabled) r = TotalPageCheck(handler, job, users.m_DenyPagesCount);
    if (r != 1) {
      CloseUsers(users);
      return r;
    }
  }

  bool pagesCounted = false;  // the balance's statement added the pages too
  try {
    if (!users.m_BalanceEnabled) {
      DebugLog("    JTH::JobFilter_User - %d - Account Not Enabled", id);
    } else {
      const bool allowNegative = config.GetBool("bAllowNegativeBalance") || chargeOnly;
      if (CJobTrapHandler::RoundMoney(job.m_dCost) > CJobTrapHandler::RoundMoney(users.m_Balance) && !allowNegative) {
        if (early) return again();
        switch (config.GetInt("nFileQuotaAction")) {
          case 0: r = 2; DebugLog("    JTH::JobFilter_User - %d - Exceeded Balance -- Marking for Delete", id); break;
          case 1: r = 3; DebugLog("    JTH::JobFilter_User - %d - Exceeded Balance -- Marking for Pause", id); break;
          default: break;
        }
        if (config.GetBool("bFileQuotaPopupEnable"))
          SendPopup(info.machineName, info.userName, config.GetString("sFileQuotaPopupText"));
        CloseUsers(users);
        return r;
      }
      const double old = users.m_Balance;
      const double charge = CJobTrapHandler::RoundMoney(job.m_dCost);
      // The charge and the page total in one statement against the stored values (a concurrent
      // charge by another server is kept), which also gives the new balance back.
      const std::int64_t pages = users.m_TrackPagesEnabled ? TotalPages(job.m_dwPages, job.m_dwCopies) : 0;
      std::optional<double> after =
          AdjustUserRowGetBalance(handler.Database(), users, users.m_UserID, -charge, pages, early ? &old : nullptr);
      if (early && !after) return again();
      pagesCounted = true;
      const double now = after ? *after : CJobTrapHandler::RoundMoney(old) - charge;
      std::string oldText = FormatCurrency(old);
      std::string newText = FormatCurrency(now);
      if (oldBalance) std::snprintf(oldBalance, 256, "%s", oldText.c_str());
      if (newBalance) std::snprintf(newBalance, 256, "%s", newText.c_str());
      DebugLog("  JTH::JobFilter_User - %d - Balance %s, NewBalance: %s", id, oldText.c_str(), newText.c_str());
      if (config.GetBool("bFileThreshholdPopupEnable") && !chargeOnly) {
        double t = config.GetDouble("nFileThreshholdPagesLeft");
        if (t > now && now + job.m_dCost >= t) {
          DebugLog("    JTH::JobFilter_User - %d - Sending Low Account Message...", id);
          SendPopup(info.machineName, info.userName, config.GetString("sFileThreshholdPopupText"));
        }
      }
    }
    if (users.m_TrackPagesEnabled && r == 1 && !pagesCounted)
      AdjustUserRow(handler.Database(), users.m_UserID, 0, TotalPages(job.m_dwPages, job.m_dwCopies));
  } catch (const odbc::DbException& e) {
    handler.NoteWriteFailure("JTH::JobFilter_User", e);
    CloseUsers(users);
    return 0;
  }
  CloseUsers(users);
  return r;
}

long CJobDecisions::OwnerRowId(CJobTrapHandler& handler, CJob& job) {
  bool custom = false;
  const CString name = OwnerName(job, custom);
  CUsersSet users(&handler.Database(), 24);
  users.m_strFilter = "[UserName] = '" + CJobTrapHandler::QuoteForSql(name) + "'";
  users.Open();
  long id = 0;
  for (; !users.IsEOF(); users.MoveNext()) {
    if (users.m_UserName == name) return users.m_UserID;
    if (id == 0 && (custom || !OtherAccount(name, users.m_UserName))) id = users.m_UserID;
  }
  return id;
}

bool CJobDecisions::ReimburseUser(CJobTrapHandler& handler, CJob& job) {
  CUsersSet& users = handler.UsersSet();
  try {
    CloseUsers(users);
    users.m_strFilter = "[UserID] = " + odbc::FormatInt(job.m_lUserId);
    users.Open();
    if (users.IsEOF()) return false;
    double credit = users.m_BalanceEnabled ? CJobTrapHandler::RoundMoney(job.m_dCost) : 0;
    std::int64_t pages = users.m_TrackPagesEnabled ? -static_cast<std::int64_t>(TotalPages(job.m_dwPages, job.m_dwCopies)) : 0;
    AdjustUserRow(handler.Database(), users.m_UserID, credit, pages);
    CloseUsers(users);
    return true;
  } catch (const odbc::DbException& e) {
    handler.NoteWriteFailure("JTH::ReimburseUser", e);
    CloseUsers(users);
    return false;
  }
}
