/*
 * Maps a paper size and its prices onto members, which CPageCostData reads after a query and fills
 * before an update.
 */
#pragma once
// PaperTypes: one row per paper size with its page prices.
#include <cstdint>

#include "db/ConnectedRecordset.h"

class CPaperTypesSet : public ConnectedRecordset {
 public:
  // The 7 equals the number of columns bound below. A snapshot does not follow later changes by
  // others, so callers requery before reading.
  explicit CPaperTypesSet(odbc::Database* db) : ConnectedRecordset(db, "PaperTypes", 7, snapshot) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Long("[ID]", m_ID);
    fx.Text("[Name]", m_Name);
    fx.Double("[Width]", m_Width);
    fx.Double("[Height]", m_Height);
    fx.Double("[GreyscaleCost]", m_GreyscaleCost);
    fx.Double("[ColorCost]", m_ColorCost);
    fx.Double("[DuplexDiscount]", m_DuplexDiscount);
  }
  std::int32_t m_ID = 0;
  std::string m_Name;
  double m_Width = 0;
  double m_Height = 0;
  double m_GreyscaleCost = 0;
  double m_ColorCost = 0;
  double m_DuplexDiscount = 0;
};
