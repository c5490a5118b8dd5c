/*
 * Maps columns of a UserQuotas row to members, so that the same object carries the values of the
 * current row in both directions. The field count given at construction decides how many columns
 * take part. Connecting, opening and moving come from ConnectedRecordset and its base.
 */
#pragma once
// UserQuotas: one row per user. Full field count 24; the upgrade's probes pass 21 to 24.
#include <cstdint>

#include "db/ConnectedRecordset.h"

class CUsersSet : public ConnectedRecordset {
 public:
  // With a null database, a connect string must be given through SetDefaultConnect before the set
  // is opened.
  CUsersSet(odbc::Database* db, int fields) : ConnectedRecordset(db, "UserQuotas", fields, dynaset) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Long("[UserID]", m_UserID);
    fx.Text("[DomainName]", m_DomainName);
    fx.Text("[UserName]", m_UserName);
    fx.Bool("[TrackPagesEnabled]", m_TrackPagesEnabled);
    fx.Long("[TotalPagesPrinted]", m_TotalPagesPrinted);
    fx.Bool("[BalanceEnabled]", m_BalanceEnabled);
    fx.Double("[Balance]", m_Balance);
    fx.Bool("[DenySizeEnabled]", m_DenySizeEnabled);
    fx.Long("[DenySizeBytes]", m_DenySizeBytes);
    fx.Bool("[DenyExtensionsEnabled]", m_DenyExtensionsEnabled);
    fx.Text("[DenyExtensionsList]", m_DenyExtensionsList);
    fx.Bool("[DenyPagesEnabled]", m_DenyPagesEnabled);
    fx.Long("[DenyPagesCount]", m_DenyPagesCount);
    fx.Byte("[UpdateSchedule]", m_UpdateSchedule);
    fx.Byte("[UpdateFrequency]", m_UpdateFrequency);
    fx.Byte("[UpdateFrequencySpecific]", m_UpdateFrequencySpecific);
    fx.Byte("[UpdateTimeOfDay]", m_UpdateTimeOfDay);
    fx.Date("[UpdateLastCompleted]", m_UpdateLastCompleted);
    fx.Double("[UpdateBalance]", m_UpdateBalance);
    fx.Byte("[UpdateBalanceAction]", m_UpdateBalanceAction);
    // The 20 columns above are exchanged whatever the count; a later one takes part only when the
    // count reaches its position. A set made with 22 exchanges DenyColorEnabled and Group but
    // leaves WindowsGroups and Password empty, so it fits a table without those two. Moving a line
    // here changes which columns a count stands for.
    if (m_nFields >= 21) fx.Bool("[DenyColorEnabled]", m_DenyColorEnabled);
    if (m_nFields >= 22) fx.Text("[Group]", m_Group);
    if (m_nFields >= 23) fx.Text("[WindowsGroups]", m_WindowsGroups);
    if (m_nFields >= 24) fx.Text("[Password]", m_Password);
  }
  std::int32_t m_UserID = 0;
  std::string m_DomainName;
  std::string m_UserName;
  int m_TrackPagesEnabled = 0;
  std::int32_t m_TotalPagesPrinted = 0;
  int m_BalanceEnabled = 0;
  double m_Balance = 0;
  int m_DenySizeEnabled = 0;
  std::int32_t m_DenySizeBytes = 0;
  int m_DenyExtensionsEnabled = 0;
  std::string m_DenyExtensionsList;
  int m_DenyPagesEnabled = 0;
  std::int32_t m_DenyPagesCount = 0;
  std::uint8_t m_UpdateSchedule = 0;
  std::uint8_t m_UpdateFrequency = 0;
  std::uint8_t m_UpdateFrequencySpecific = 0;
  std::uint8_t m_UpdateTimeOfDay = 0;
  // Starts at the time of construction, not at zero, until a row is read or a caller sets it.
  odbc::Time m_UpdateLastCompleted = Now();
  double m_UpdateBalance = 0;
  std::uint8_t m_UpdateBalanceAction = 0;
  int m_DenyColorEnabled = 0;
  std::string m_Group;
  std::string m_WindowsGroups;
  std::string m_Password;
};
