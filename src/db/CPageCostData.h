#pragma once
// Page prices by paper type: the PaperTypes table, plus a printer's own price overrides kept in a
// map that reads and writes the text form stored in the printer row's PaperCostOverride
// ("name=grey,colour;" per entry, three decimals, C locale).
#include <map>
#include <string>
#include <utility>

#include "db/CPaperTypesSet.h"

class CPageCostData {
 public:
  // Opens the paper types through "DSN=Varnholt"; a failure to open throws odbc::DbException.
  CPageCostData();
  virtual ~CPageCostData();
  CPageCostData(const CPageCostData&) = delete;
  CPageCostData& operator=(const CPageCostData&) = delete;

  // Finds the paper type named `name`, or with an empty name the one whose size agrees with
  // `width` x `height` to two decimals. When found, sets all five arguments from the row (the
  // name as stored) and applies the override of that name to the prices. False, with the
  // arguments untouched, when nothing matches or the database fails.
  bool LookupPaperType(std::string& name, double& width, double& height, double& greyscale, double& colour);
  // The database's failure of the last lookup that failed; empty when every lookup was answered
  // (a price made from a lookup that failed is no price).
  const std::string& LookupFailure() const { return m_lookupFailure; }

  // The override for `name` (exact bytes); false, leaving the prices, when there is none.
  bool FindPaperCosts(const std::string& name, double& greyscale, double& colour) const;
  bool SetPaperCosts(const std::string& name, double greyscale, double colour);
  bool RemovePaperCosts(const std::string& name);

  // Replaces the overrides with the entries of `text` (null: none). Entries without both prices
  // as numbers are skipped; a later entry of the same name replaces an earlier one.
  bool ParsePageCosts(const char* text);
  // The overrides in their text form, in byte-wise name order; empty for none.
  std::string FormatPageCosts() const;

  // Changes the PaperTypes table; false when no row has the name or the database fails.
  bool SetPageCosts(const std::string& name, double greyscale, double colour);
  bool DeletePaperType(const std::string& name);
  // Appends a row with DuplexDiscount 0.5; false when the database refuses it (a name in use).
  bool AddPaperType(const std::string& name, double width, double height, double greyscale, double colour);

 private:
  // Selects the row of `name`; true when there is one.
  bool SelectByName(const std::string& name);

  CPaperTypesSet m_PaperTypes;
  std::map<std::string, std::pair<double, double>> m_Overrides;
  std::string m_lookupFailure;
};
