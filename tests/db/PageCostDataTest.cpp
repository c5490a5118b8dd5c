#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <utility>

#include "db/CPageCostData.h"
#include "platform/odbc/DbException.h"
#include "support/TestDb.h"

using testdb::Kind;

namespace {

// The driver manager keeps what it read of odbc.ini for a while, so a process can point the data
// source "Varnholt" somewhere only once. CTest runs every test in its own process; run as one
// program, the later tests skip.
bool ClaimDataSource() {
  static bool claimed = false;
  if (claimed) return false;
  claimed = true;
  return true;
}

// Sets the process locale for the life of the object.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_;
};

class PageCostDataTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!ClaimDataSource()) GTEST_SKIP() << "\"Varnholt\" was bound already in this process: run through ctest";
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    auto conn = db_->Open();
    const char* rows[] = {
        "'Letter', 8.5, 11, 0.05, 0.2, 0.5",
        "'A4', 8.27, 11.69, 0.06, 0.25, 0.5",
        "'Kinder''s A5', 5.83, 8.27, 0.03, 0.1, 0.4",
        "'Default', 8.5, 11, 0.1, 0.3, 0.5",
    };
    for (const char* r : rows)
      conn->ExecuteSQL("INSERT INTO [PaperTypes] ([Name], [Width], [Height], [GreyscaleCost], [ColorCost], "
                       "[DuplexDiscount]) VALUES (" + std::string(r) + ")");
    db_->BindVarnholt();
    costs_ = std::make_unique<CPageCostData>();
  }

  struct Found {
    bool ok;
    std::string name;
    double width, height, grey, colour;
  };
  Found Lookup(std::string name, double width = 0, double height = 0) {
    Found f{false, std::move(name), width, height, -1, -1};
    f.ok = costs_->LookupPaperType(f.name, f.width, f.height, f.grey, f.colour);
    return f;
  }
  std::string Count(const std::string& where) const {
    bool pg = GetParam() == Kind::PostgreSQL;
    return db_->Scalar(std::string("SELECT COUNT(*) FROM ") + (pg ? "papertypes" : "PaperTypes") + " WHERE " + where);
  }

  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<CPageCostData> costs_;
};

TEST_P(PageCostDataTest, LookupsByNameAndBySize) {
  // The size filter carries its numbers in the C locale whatever the process locale is.
  ScopedLocale german("de_DE.UTF-8");
  ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 locale not installed";

  Found a4 = Lookup("A4");
  ASSERT_TRUE(a4.ok);
  EXPECT_EQ(a4.name, "A4");
  EXPECT_DOUBLE_EQ(a4.width, 8.27);
  EXPECT_DOUBLE_EQ(a4.height, 11.69);
  EXPECT_DOUBLE_EQ(a4.grey, 0.06);
  EXPECT_DOUBLE_EQ(a4.colour, 0.25);

  // Names compare without case; the name comes back as stored.
  EXPECT_EQ(Lookup("a4").name, "A4");
  Found kinder = Lookup("Kinder's A5");
  ASSERT_TRUE(kinder.ok);
  EXPECT_DOUBLE_EQ(kinder.grey, 0.03);
  Found def = Lookup("Default");
  ASSERT_TRUE(def.ok);
  EXPECT_DOUBLE_EQ(def.width, 8.5);
  EXPECT_DOUBLE_EQ(def.colour, 0.3);

  // By size: both sides agree to two decimals.
  Found bySize = Lookup("", 8.2677, 11.6929);
  ASSERT_TRUE(bySize.ok);
  EXPECT_EQ(bySize.name, "A4");
  EXPECT_DOUBLE_EQ(bySize.width, 8.27);
  EXPECT_EQ(Lookup("", 5.83, 8.27).name, "Kinder's A5");
  // Within a few hundredths of an inch on each side, as drivers round the sizes.
  for (auto [w, h] : {std::pair{8.26, 11.69}, {8.27, 11.7}, {8.3, 11.66}, {8.24, 11.72}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(Lookup("", w, h).name, "A4");
  }
  EXPECT_FALSE(Lookup("", 8.22, 11.69).ok);
  EXPECT_FALSE(Lookup("", 8.27, 11.74).ok);

  // An override of the found name replaces both prices, whichever way it was found.
  costs_->SetPaperCosts("Letter", 0.01, 0.02);
  costs_->SetPaperCosts("Default", 0.5, 0.75);
  Found over = Lookup("Letter");
  EXPECT_DOUBLE_EQ(over.grey, 0.01);
  EXPECT_DOUBLE_EQ(over.colour, 0.02);
  EXPECT_DOUBLE_EQ(Lookup("Default").colour, 0.75);
  costs_->RemovePaperCosts("Letter");
  EXPECT_DOUBLE_EQ(Lookup("Letter").grey, 0.05);
}

TEST_P(PageCostDataTest, NoMatchLeavesEveryArgument) {
  for (const char* name : {"Tabloid", "x' OR '1'='1", "Kinder's A4"}) {
    Found f = Lookup(name, 3.25, 4.5);
    EXPECT_FALSE(f.ok) << name;
    EXPECT_EQ(f.name, name);
    EXPECT_EQ(f.width, 3.25);
    EXPECT_EQ(f.height, 4.5);
    EXPECT_EQ(f.grey, -1);
    EXPECT_EQ(f.colour, -1);
  }
  Found f = Lookup("", 8.5, 11.05);  // past the slack of a few hundredths
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.name, "");
  EXPECT_EQ(f.height, 11.05);
}

TEST_P(PageCostDataTest, WritersChangeTheTable) {
  EXPECT_TRUE(costs_->AddPaperType("Poster 'XL'", 24, 36, 1.5, 4.0));
  EXPECT_EQ(Count("\"" + std::string(GetParam() == Kind::PostgreSQL ? "duplexdiscount" : "DuplexDiscount") +
                  "\" = 0.5 AND \"" + (GetParam() == Kind::PostgreSQL ? "name" : "Name") + "\" = 'Poster ''XL'''"),
            "1");
  Found poster = Lookup("", 24, 36);
  EXPECT_EQ(poster.name, "Poster 'XL'");
  EXPECT_DOUBLE_EQ(poster.colour, 4.0);
  EXPECT_FALSE(costs_->AddPaperType("letter", 1, 1, 1, 1)) << "names are unique without case";

  EXPECT_TRUE(costs_->SetPageCosts("Kinder's A5", 0.07, 0.7));
  Found kinder = Lookup("Kinder's A5");
  EXPECT_DOUBLE_EQ(kinder.grey, 0.07);
  EXPECT_DOUBLE_EQ(kinder.colour, 0.7);
  EXPECT_FALSE(costs_->SetPageCosts("Tabloid", 1, 2));
  EXPECT_EQ(Count("1=1"), "5");

  EXPECT_TRUE(costs_->DeletePaperType("Poster 'XL'"));
  EXPECT_FALSE(Lookup("Poster 'XL'").ok);
  EXPECT_FALSE(costs_->DeletePaperType("Poster 'XL'"));
  EXPECT_EQ(Count("1=1"), "4");
}

INSTANTIATE_TEST_SUITE_P(Dbs, PageCostDataTest, ::testing::Values(Kind::SQLite, Kind::PostgreSQL),
                         testdb::KindNamer());

// The text form needs no particular database.
class PageCostTextTest : public PageCostDataTest {};

TEST_P(PageCostTextTest, RoundTripUnderACommaLocale) {
  ScopedLocale german("de_DE.UTF-8");
  ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 locale not installed";
  EXPECT_EQ(costs_->FormatPageCosts(), "");
  costs_->SetPaperCosts("Letter", 0.05, 0.2);
  costs_->SetPaperCosts("Kinder's A5", 1.5, 12.25);
  costs_->SetPaperCosts("A4", 0.0629, 1234.5);
  costs_->SetPaperCosts("a4", 0, 0);
  const std::string text = "A4=0.063,1234.500;Kinder's A5=1.500,12.250;Letter=0.050,0.200;a4=0.000,0.000;";
  EXPECT_EQ(costs_->FormatPageCosts(), text);

  CPageCostData other;
  other.SetPaperCosts("Old", 1, 1);
  EXPECT_TRUE(other.ParsePageCosts(text.c_str()));
  EXPECT_EQ(other.FormatPageCosts(), text);
  double g = -1, c = -1;
  EXPECT_FALSE(other.FindPaperCosts("Old", g, c));
  EXPECT_TRUE(other.FindPaperCosts("Kinder's A5", g, c));
  EXPECT_DOUBLE_EQ(g, 1.5);
  EXPECT_DOUBLE_EQ(c, 12.25);
  EXPECT_TRUE(other.ParsePageCosts(""));
  EXPECT_EQ(other.FormatPageCosts(), "");
}

TEST_P(PageCostTextTest, MalformedTextKeepsOnlyWholeEntries) {
  struct Case {
    const char* text;
    const char* formatted;
  };
  const Case cases[] = {
      {"A4", ""},                                  // no "="
      {"A4=0.5", ""},                              // no colour price
      {"A4=abc,1.0;", ""},                         // a price that is no number
      {"A4=0.5,nan;B5=inf,1;", ""},                // not finite
      {"A4=,1;", ""},                              // empty price
      {";;Letter=0.050,0.200;;", "Letter=0.050,0.200;"},
      {"Good=1,2;Bad;Also=3,4", "Also=3.000,4.000;Good=1.000,2.000;"},
      {"A4=1,2,3;", "A4=1.000,2.000;"},           // a third number is not read
      {"A4=1,2;A4=3,4;", "A4=3.000,4.000;"},      // the later entry wins
      {"A4= +1.5xyz,-2;", "A4=1.500,-2.000;"},    // read as far as the number goes
      {"x=y=1,2;", ""},                            // "y=1" is no number
  };
  for (const auto& c : cases) {
    costs_->SetPaperCosts("Left over", 9, 9);
    EXPECT_TRUE(costs_->ParsePageCosts(c.text));
    EXPECT_EQ(costs_->FormatPageCosts(), c.formatted) << c.text;
  }
  EXPECT_TRUE(costs_->ParsePageCosts(nullptr));
  EXPECT_EQ(costs_->FormatPageCosts(), "");

  // Far beyond any fixed buffer: every entry is kept, long names whole.
  std::string big;
  for (int i = 0; i < 200; ++i) big += std::string(300, static_cast<char>('a' + i % 26)) + std::to_string(i) + "=1.250,2.500;";
  costs_->ParsePageCosts(big.c_str());
  std::string again = costs_->FormatPageCosts();
  EXPECT_EQ(again.size(), big.size());
  costs_->ParsePageCosts(again.c_str());
  EXPECT_EQ(costs_->FormatPageCosts(), again);
}

INSTANTIATE_TEST_SUITE_P(Text, PageCostTextTest, ::testing::Values(Kind::SQLite), testdb::KindNamer());

TEST(PageCostData, OpeningFailurePassesOut) {
  if (!ClaimDataSource()) GTEST_SKIP() << "\"Varnholt\" was bound already in this process: run through ctest";
  testutil::TempDir dir;
  std::string path = dir.file("odbc.ini");
  testutil::WriteFile(path, "[Elsewhere]\nDriver=SQLite3\n");
  setenv("ODBCINI", path.c_str(), 1);
  EXPECT_THROW(CPageCostData costs, odbc::DbException);
}

}  // namespace
