/*
 * Prices paper by combining two sources: rows of the paper types table, reached through one
 * recordset that stays open for the object's life, and an in-memory map of overrides by name. A
 * lookup takes size and prices from the row, then lets the map replace the prices. The map is
 * filled from text by ParsePageCosts or entry by entry, and turned back into text by
 * FormatPageCosts; none of that touches the database. Methods that use the table share the
 * recordset's filter and current row, so each one sets its own filter or starts a new row first.
 */
#include "db/CPageCostData.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"

namespace {

// A price as the text form writes it; false when the text does not start with a finite number
// (an entry without a usable price must not make its pages free).
bool ParsePrice(std::string_view text, double& value) {
  // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over here.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  double v = 0;
  auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
  // from_chars also reads "inf" and "nan", hence the separate test. Text after the number is
  // ignored: "0.05x" gives 0.05. On failure `value` is left alone.
  if (r.ec != std::errc() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

CPageCostData::CPageCostData() : m_PaperTypes(nullptr) {
  m_PaperTypes.SetDefaultConnect("ODBC;DSN=Varnholt");
  m_PaperTypes.Open();
}

CPageCostData::~CPageCostData() {
  if (m_PaperTypes.IsOpen()) m_PaperTypes.Close();
}

// Counted sizes are rounded differently by each driver (A4 is 8.26 or 8.27 inches wide, or a
// hundredth or three more): a paper type matches within this many inches on each side.
constexpr double kSizeSlack = 0.035;

bool CPageCostData::LookupPaperType(std::string& name, double& width, double& height, double& greyscale,
                                    double& colour) {
  // A given name decides alone and the size is ignored. Without one, the size is matched with both
  // bounds included: a width of 8.27 searches from 8.2350 to 8.3050.
  try {
    if (!name.empty())
      m_PaperTypes.m_strFilter = "[Name] = '" + odbc::EscapeSqlText(name) + "'";
    else
      m_PaperTypes.m_strFilter = "[Width] BETWEEN " + odbc::FormatFixed(width - kSizeSlack, 4) + " AND " +
                                 odbc::FormatFixed(width + kSizeSlack, 4) + " AND [Height] BETWEEN " +
                                 odbc::FormatFixed(height - kSizeSlack, 4) + " AND " +
                                 odbc::FormatFixed(height + kSizeSlack, 4);
    // Several rows may share a size: the oldest one answers, whatever order the database keeps.
    m_PaperTypes.m_strSort = "[ID]";
    m_PaperTypes.Requery();
    // The sort is for this query alone; SelectByName sets only a filter and would otherwise
    // inherit it.
    m_PaperTypes.m_strSort.clear();
    if (m_PaperTypes.IsBOF() || m_PaperTypes.IsEOF()) return false;
    width = m_PaperTypes.m_Width;
    height = m_PaperTypes.m_Height;
    greyscale = m_PaperTypes.m_GreyscaleCost;
    colour = m_PaperTypes.m_ColorCost;
    name = m_PaperTypes.m_Name;
    // `name` now holds the stored spelling, which matters because the map compares exact bytes.
    // Without an override the row's prices stand, so the result is not checked.
    FindPaperCosts(name, greyscale, colour);
    return true;
  } catch (const odbc::DbException& e) {
    // Kept until another lookup fails: a later success does not clear it, and finding no row does
    // not set it.
    m_lookupFailure = e.Text();
    return false;
  }
}

bool CPageCostData::FindPaperCosts(const std::string& name, double& greyscale, double& colour) const {
  auto it = m_Overrides.find(name);
  if (it == m_Overrides.end()) return false;
  greyscale = it->second.first;
  colour = it->second.second;
  return true;
}

bool CPageCostData::SetPaperCosts(const std::string& name, double greyscale, double colour) {
  m_Overrides[name] = {greyscale, colour};
  return true;
}

bool CPageCostData::RemovePaperCosts(const std::string& name) {
  m_Overrides.erase(name);
  return true;
}

bool CPageCostData::ParsePageCosts(const char* text) {
  m_Overrides.clear();
  if (text == nullptr) return true;
  std::string_view all(text);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view entry = all.substr(start, end - start);
    // Moved on before the checks below, so that skipping a bad entry cannot repeat it forever.
    start = end + 1;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view prices = entry.substr(eq + 1);
    size_t comma = prices.find(',');
    if (comma == std::string_view::npos) continue;
    std::string_view colourText = prices.substr(comma + 1);
    colourText = colourText.substr(0, colourText.find(','));
    double greyscale = 0, colour = 0;
    if (!ParsePrice(prices.substr(0, comma), greyscale) || !ParsePrice(colourText, colour)) continue;
    // From "A4=0.05,0.25;A5=x,1;" only A4 is stored, with 0.05 and 0.25, because "x" is no price.
    // Anything after a second comma was cut off above.
    m_Overrides[std::string(entry.substr(0, eq))] = {greyscale, colour};
  }
  return true;
}

std::string CPageCostData::FormatPageCosts() const {
  std::string text;
  for (const auto& [name, prices] : m_Overrides)
    text += name + "=" + odbc::FormatFixed(prices.first, 3) + "," + odbc::FormatFixed(prices.second, 3) + ";";
  return text;
}

bool CPageCostData::SelectByName(const std::string& name) {
  // Leaves the recordset on the first match, ready for Edit or Delete. Database errors pass
  // through to the callers, which catch them.
  m_PaperTypes.m_strFilter = "[Name] = '" + odbc::EscapeSqlText(name) + "'";
  m_PaperTypes.Requery();
  return !m_PaperTypes.IsBOF() && !m_PaperTypes.IsEOF();
}

bool CPageCostData::SetPageCosts(const std::string& name, double greyscale, double colour) {
  try {
    if (!SelectByName(name)) return false;
    m_PaperTypes.Edit();
    m_PaperTypes.m_GreyscaleCost = greyscale;
    m_PaperTypes.m_ColorCost = colour;
    m_PaperTypes.Update();
    return true;
  } catch (const odbc::DbException&) {
    // Drops the pending edit, so that the shared recordset is usable for the next call.
    m_PaperTypes.CancelUpdate();
    return false;
  }
}

bool CPageCostData::DeletePaperType(const std::string& name) {
  try {
    if (!SelectByName(name)) return false;
    m_PaperTypes.Delete();
    return true;
  } catch (const odbc::DbException&) {
    return false;
  }
}

bool CPageCostData::AddPaperType(const std::string& name, double width, double height, double greyscale,
                                 double colour) {
  try {
    m_PaperTypes.AddNew();
    m_PaperTypes.m_Width = width;
    m_PaperTypes.m_Height = height;
    m_PaperTypes.m_GreyscaleCost = greyscale;
    m_PaperTypes.m_ColorCost = colour;
    m_PaperTypes.m_Name = name;
    m_PaperTypes.m_DuplexDiscount = 0.5;
    // Fields are identified by address, and the casts give members of different types one common
    // type for the list. Marking them not null makes a price of 0 count as a value.
    for (const void* m : {static_cast<const void*>(&m_PaperTypes.m_Width),
                          static_cast<const void*>(&m_PaperTypes.m_Height),
                          static_cast<const void*>(&m_PaperTypes.m_GreyscaleCost),
                          static_cast<const void*>(&m_PaperTypes.m_ColorCost),
                          static_cast<const void*>(&m_PaperTypes.m_Name)})
      m_PaperTypes.SetFieldNull(m, false);
    m_PaperTypes.Update();
    return true;
  } catch (const odbc::DbException&) {
    m_PaperTypes.CancelUpdate();
    return false;
  }
}
