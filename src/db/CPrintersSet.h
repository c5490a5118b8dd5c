/*
 * Binds Printers columns to members: DoFieldExchange pairs each column with its member, and the
 * field count given at construction decides how many pairs take part. Later thresholds only add
 * columns, so a smaller count suits a table that lacks the newer ones. Members whose columns are
 * left out get nothing from the row and keep what they held.
 */
#pragma once
// Printers: one row per printer of each print server, and the "DefaultPrinter" row. Full field
// count 29; the upgrade's probes pass 18, 19, 20, 26, 27 and 29.
#include <cstdint>

#include "db/ConnectedRecordset.h"

class CPrintersSet : public ConnectedRecordset {
 public:
  CPrintersSet(odbc::Database* db, int fields) : ConnectedRecordset(db, "Printers", fields, dynaset) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Long("[PrinterID]", m_PrinterID);
    fx.Text("[Printer]", m_Printer);
    fx.Text("[PrintServer]", m_PrintServer);
    fx.Double("[CostPerPage]", m_CostPerPage);
    fx.Long("[TotalPagesPrinted]", m_TotalPagesPrinted);
    fx.Bool("[LogJobs]", m_LogJobs);
    fx.Bool("[DenySizeEnabled]", m_DenySizeEnabled);
    fx.Long("[DenySizeBytes]", m_DenySizeBytes);
    fx.Bool("[DenyExtensionsEnabled]", m_DenyExtensionsEnabled);
    fx.Text("[DenyExtensionsList]", m_DenyExtensionsList);
    fx.Bool("[DenyPagesEnabled]", m_DenyPagesEnabled);
    fx.Long("[DenyPagesCount]", m_DenyPagesCount);
    fx.Byte("[PrinterType]", m_PrinterType);
    fx.Byte("[CostSettings]", m_CostSettings);
    fx.Text("[PaperCostOverride]", m_PaperCostOverride);
    fx.Double("[DuplexDiscount]", m_DuplexDiscount);
    fx.Double("[TotalExpense]", m_TotalExpense);
    // The 17 columns above are bound whatever the count; from here each threshold equals the
    // number of columns bound once it is met. A count of 19 binds 17 + 2 and stops after Watch.
    if (m_nFields >= 18) fx.Bool("[DenyColorEnabled]", m_DenyColorEnabled);
    if (m_nFields >= 19) fx.Bool("[Watch]", m_Watch);
    if (m_nFields >= 20) fx.Bool("[AdvancedCounting]", m_AdvancedCounting);
    // These six come as one block, 20 + 6 = 26, so a count from 21 to 25 would still bind only 20
    // columns.
    if (m_nFields >= 26) {
      fx.Text("[DisplayName]", m_DisplayName);
      fx.Text("[Group]", m_Group);
      fx.Text("[Manufacture]", m_Manufacture);
      fx.Text("[DriverType]", m_DriverType);
      fx.Text("[Serial]", m_Serial);
      fx.Text("[Note]", m_Note);
    }
    if (m_nFields >= 27) fx.Long("[ClientAction]", m_ClientAction);
    if (m_nFields >= 29) {
      fx.Text("[MFPAddress]", m_MFPAddress);
      fx.Date("[MFPLastKnownJob]", m_MFPLastKnownJob);
    }
  }
  std::int32_t m_PrinterID = 0;
  std::string m_Printer;
  std::string m_PrintServer;
  double m_CostPerPage = 0;
  // 32 bits wide, while PrinterRecord holds the same count as a double, so a total must fit this
  // range to be stored.
  std::int32_t m_TotalPagesPrinted = 0;
  int m_LogJobs = 0;
  int m_DenySizeEnabled = 0;
  std::int32_t m_DenySizeBytes = 0;
  int m_DenyExtensionsEnabled = 0;
  std::string m_DenyExtensionsList;
  int m_DenyPagesEnabled = 0;
  std::int32_t m_DenyPagesCount = 0;
  std::uint8_t m_PrinterType = 0;
  std::uint8_t m_CostSettings = 0;
  std::string m_PaperCostOverride;
  double m_DuplexDiscount = 0;
  double m_TotalExpense = 0;
  int m_DenyColorEnabled = 0;
  int m_Watch = 0;
  int m_AdvancedCounting = 0;
  std::string m_DisplayName;
  std::string m_Group;
  std::string m_Manufacture;
  std::string m_DriverType;
  std::string m_Serial;
  std::string m_Note;
  std::int32_t m_ClientAction = 0;
  std::string m_MFPAddress;
  // Starts at the time of construction, and with fewer than 29 fields no row replaces that value.
  odbc::Time m_MFPLastKnownJob = Now();
};
