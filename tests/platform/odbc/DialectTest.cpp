#include <gtest/gtest.h>

#include "platform/odbc/Dialect.h"

using odbc::Dialect;
using odbc::RenderSql;

namespace {

struct RenderCase {
  const char* in;
  const char* sqlite;
  const char* postgres;
};

const RenderCase kCases[] = {
    {"SELECT [Attribute], [Data] FROM [Configuration] WHERE Attribute = 'DB_VERSION'",
     "SELECT [Attribute], [Data] FROM [Configuration] WHERE Attribute = 'DB_VERSION'",
     R"(SELECT "attribute", "data" FROM "configuration" WHERE "attribute" = 'DB_VERSION')"},
    // Reserved words as names, and text that looks like SQL stays inside its literal.
    {"SELECT [Group], [Password], [User] FROM [UserQuotas] WHERE UserName = 'O''Brien [x] Group'",
     "SELECT [Group], [Password], [User] FROM [UserQuotas] WHERE UserName = 'O''Brien [x] Group'",
     R"(SELECT "group", "password", "user" FROM "userquotas" WHERE "username" = 'O''Brien [x] Group')"},
    {"ALTER TABLE Printers ADD [DenyColorEnabled] BIT", "ALTER TABLE Printers ADD [DenyColorEnabled] BIT",
     R"(ALTER TABLE "printers" ADD "denycolorenabled" smallint)"},
    {"ALTER TABLE Printers ADD [MFPLastKnownJob] DATETIME", "ALTER TABLE Printers ADD [MFPLastKnownJob] DATETIME",
     R"(ALTER TABLE "printers" ADD "mfplastknownjob" timestamp)"},
    {"ALTER TABLE UserQuotas ADD [Group] VARCHAR(64)", "ALTER TABLE UserQuotas ADD [Group] VARCHAR(64)",
     R"(ALTER TABLE "userquotas" ADD "group" VARCHAR(64))"},
    {"ALTER TABLE Printers ADD [ClientAction] INT", "ALTER TABLE Printers ADD [ClientAction] INT",
     R"(ALTER TABLE "printers" ADD "clientaction" INT)"},
    // SQLite columns take any type: nothing to execute.
    {"ALTER TABLE JobLog ALTER COLUMN [JobLength] float", "",
     R"(ALTER TABLE "joblog" ALTER COLUMN "joblength" TYPE double precision)"},
    {"INSERT INTO _DB_STATS VALUES ('DB_VERSION','6000')", "INSERT INTO _DB_STATS VALUES ('DB_VERSION','6000')",
     R"(INSERT INTO "_db_stats" VALUES ('DB_VERSION','6000'))"},
    {"Width=8.50 AND Height=11.00 ORDER BY [Name] DESC", "Width=8.50 AND Height=11.00 ORDER BY [Name] DESC",
     R"("width"=8.50 AND "height"=11.00 ORDER BY "name" DESC)"},
    // Functions keep their names; numbers with exponents stay numbers.
    {"SELECT COUNT(*) FROM [JobLog] WHERE JobCost > 1e3", "SELECT COUNT(*) FROM [JobLog] WHERE JobCost > 1e3",
     R"(SELECT COUNT(*) FROM "joblog" WHERE "jobcost" > 1e3)"},
    // Type names used as column names stay names outside DDL; a cast keeps its type.
    {"SELECT [Timestamp] FROM [UserCreditLog] WHERE Timestamp < TIMESTAMP '2024-01-01 00:00:00' AND CAST(Data AS INTEGER) > 1",
     "SELECT [Timestamp] FROM [UserCreditLog] WHERE Timestamp < TIMESTAMP '2024-01-01 00:00:00' AND CAST(Data AS INTEGER) > 1",
     R"(SELECT "timestamp" FROM "usercreditlog" WHERE "timestamp" < TIMESTAMP '2024-01-01 00:00:00' AND CAST("data" AS INTEGER) > 1)"},
    // An unterminated literal or bracket is passed on, not read past its end.
    {"SELECT 'abc", "SELECT 'abc", "SELECT 'abc"},
    {"SELECT [abc", "SELECT [abc", R"(SELECT "abc")"},
};

TEST(Dialect, RendersEachDialect) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RenderSql(Dialect::SQLite, c.in), c.sqlite);
    EXPECT_EQ(RenderSql(Dialect::PostgreSQL, c.in), c.postgres);
    // SQL Server and Access get the text exactly as written.
    EXPECT_EQ(RenderSql(Dialect::SqlServer, c.in), c.in);
    EXPECT_EQ(RenderSql(Dialect::Access, c.in), c.in);
  }
}

TEST(Dialect, FromDbmsName) {
  EXPECT_EQ(odbc::DialectFromDbmsName("SQLite"), Dialect::SQLite);
  EXPECT_EQ(odbc::DialectFromDbmsName("PostgreSQL"), Dialect::PostgreSQL);
  EXPECT_EQ(odbc::DialectFromDbmsName("Microsoft SQL Server"), Dialect::SqlServer);
  EXPECT_EQ(odbc::DialectFromDbmsName("ACCESS"), Dialect::Access);
  EXPECT_EQ(odbc::DialectFromDbmsName("Oracle"), Dialect::Unknown);
}

}  // namespace
