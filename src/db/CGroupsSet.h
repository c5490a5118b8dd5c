/*
 * Maps one row of the group quota table onto plain members, so callers read a row from them after
 * a move and fill them before an update. DoFieldExchange is the one place that ties a column to
 * its member, while the base recordset does the moving and writing. The class knows nothing of
 * GroupRecord, so code that copies between the two has to pair the fields itself.
 */
#pragma once
// GroupQuotas: one row per managed group.
#include <cstdint>

#include "db/ConnectedRecordset.h"

class CGroupsSet : public ConnectedRecordset {
 public:
  // The 21 is the number of columns bound below, from GroupID to DenyColorEnabled; a column added
  // there must raise it by one.
  explicit CGroupsSet(odbc::Database* db) : ConnectedRecordset(db, "GroupQuotas", 21, dynaset) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Long("[GroupID]", m_GroupID);
    fx.Text("[DomainName]", m_DomainName);
    fx.Text("[GroupName]", m_GroupName);
    fx.Bool("[TrackPagesEnabled]", m_TrackPagesEnabled);
    fx.Long("[TotalPagesPrinted]", m_TotalPagesPrinted);
    fx.Bool("[BalanceEnabled]", m_BalanceEnabled);
    fx.Double("[Balance]", m_Balance);
    fx.Bool("[DenyExtensionsEnabled]", m_DenyExtensionsEnabled);
    fx.Text("[DenyExtensionsList]", m_DenyExtensionsList);
    fx.Long("[DenyPagesCount]", m_DenyPagesCount);
    fx.Bool("[DenyPagesEnabled]", m_DenyPagesEnabled);
    fx.Long("[DenySizeBytes]", m_DenySizeBytes);
    fx.Bool("[DenySizeEnabled]", m_DenySizeEnabled);
    fx.Byte("[UpdateSchedule]", m_UpdateSchedule);
    fx.Byte("[UpdateFrequency]", m_UpdateFrequency);
    fx.Byte("[UpdateFrequencySpecific]", m_UpdateFrequencySpecific);
    fx.Byte("[UpdateTimeOfDay]", m_UpdateTimeOfDay);
    fx.Date("[UpdateLastCompleted]", m_UpdateLastCompleted);
    fx.Double("[UpdateBalance]", m_UpdateBalance);
    fx.Byte("[UpdateBalanceAction]", m_UpdateBalanceAction);
    fx.Bool("[DenyColorEnabled]", m_DenyColorEnabled);
  }
  std::int32_t m_GroupID = 0;
  std::string m_DomainName;
  std::string m_GroupName;
  int m_TrackPagesEnabled = 0;
  std::int32_t m_TotalPagesPrinted = 0;
  int m_BalanceEnabled = 0;
  double m_Balance = 0;
  int m_DenyExtensionsEnabled = 0;
  std::string m_DenyExtensionsList;
  std::int32_t m_DenyPagesCount = 0;
  int m_DenyPagesEnabled = 0;
  std::int32_t m_DenySizeBytes = 0;
  int m_DenySizeEnabled = 0;
  std::uint8_t m_UpdateSchedule = 0;
  std::uint8_t m_UpdateFrequency = 0;
  std::uint8_t m_UpdateFrequencySpecific = 0;
  std::uint8_t m_UpdateTimeOfDay = 0;
  // Starts at the present time, where the other settings start at zero or empty.
  odbc::Time m_UpdateLastCompleted = Now();
  double m_UpdateBalance = 0;
  std::uint8_t m_UpdateBalanceAction = 0;
  int m_DenyColorEnabled = 0;
};
