#pragma once
// A job handler with the real decision routines over a fresh test database (SQLite or
// PostgreSQL, bound to "Varnholt"), the in-memory spooler and the engine's counting child.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/decide/CJobDecisions.h"
#include "service/decide/DecideRows.h"
#include "db/CPrintersSet.h"
#include "db/CUsersSet.h"
#include "platform/eventlog/EventLog.h"
#include "platform/odbc/SqlText.h"
#include "service/handler/CJobTrapHandler.h"
#include "service/printer/SpoolerFixture.h"
#include "support/TestDb.h"

namespace decidetest {

using printertest::kPrinter;
using printertest::WaitUntil;

class DecideFixture : public printertest::SpoolerFixture, public ::testing::WithParamInterface<testdb::Kind> {
  // Public: the case tables set the surroundings up through it.
 public:
  void SetUp() override {
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    db_->BindVarnholt();
    conn_ = db_->Open();
    conn_->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
    events_ = std::make_shared<platform::MemorySink>();
    platform::SetEventSink(events_);
    decisions_->SetPopupSink(popups_);
    decisions_->SetGroupLookup([this](const std::string&) { return groups_; });
    setenv("HALD_COUNTER", HALDCOUNT_PATH, 1);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "debug log:\n" << Log().substr(0, 20000);
    if (trap_) trap_->Stop();
    handler_.reset();
    trap_.reset();
    platform::SetEventSink(nullptr);
    unsetenv("HALD_COUNTER");
  }

  void SetConfig(const std::string& name, const std::string& value) {
    conn_->ExecuteSQL("DELETE FROM [Configuration] WHERE [Attribute] = '" + odbc::EscapeSqlText(name) + "'");
    conn_->ExecuteSQL("INSERT INTO [Configuration] ([Attribute], [Data]) VALUES ('" + odbc::EscapeSqlText(name) +
                      "', '" + odbc::EscapeSqlText(value) + "')");
  }
  void AddPrinter(const std::function<void(CPrintersSet&)>& fill = {}, const std::string& name = kPrinter) {
    AddFlatPrinter(conn_.get(), name, fill);
  }
  void EditDefaults(const std::function<void(CPrintersSet&)>& fill) {
    CPrintersSet set(conn_.get(), 29);
    set.m_strFilter = "[Printer] = 'DefaultPrinter'";
    set.Open();
    ASSERT_FALSE(set.IsEOF());
    set.Edit();
    fill(set);
    set.Update();
  }
  void AddUser(const std::string& name, double balance, const std::function<void(CUsersSet&)>& fill = {}) {
    AddWorkstationUser(conn_.get(), name, balance, fill);
  }
  // The stored row of a user: balance and page total; false when there is none.
  bool UserRow(const std::string& name, double& balance, long& pages, int* rows = nullptr) {
    CUsersSet set(conn_.get(), 24);
    set.m_strFilter = "[UserName] = '" + odbc::EscapeSqlText(name) + "'";
    set.Open();
    if (set.IsEOF()) return false;
    balance = set.m_Balance;
    pages = set.m_TotalPagesPrinted;
    int n = 0;
    for (; !set.IsEOF(); set.MoveNext()) ++n;
    if (rows) *rows = n;
    return true;
  }
  // A native query; quoted names are written as on SQLite and lower-cased for PostgreSQL.
  std::string Scalar(std::string sql) { return db_->Scalar(ForDialect(std::move(sql))); }
  void Native(std::string sql) { conn_->ExecuteNative(ForDialect(std::move(sql))); }
  std::string ForDialect(std::string sql) {
    if (db_->kind() == testdb::Kind::PostgreSQL) {
      bool quoted = false;
      for (char& c : sql) {
        if (c == '"') quoted = !quoted;
        else if (quoted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    return sql;
  }

  // A handler whose database is open and whose printer rows are read, for calling the routines
  // directly; with `start` the trap and the queue thread run instead.
  void MakeHandler(bool start) {
    trap_ = std::make_unique<CPrinterJobTrap>(kPrinter);
    trap_->SetChangeWaitTimeout(5);
    trap_->SetStaleJobInterval(0);
    handler_ = std::make_unique<CJobTrapHandler>(trap_.get(), &lock_, decisions_);
    if (start) {
      ASSERT_EQ(trap_->CanMonitor(true), 0);
      ASSERT_TRUE(trap_->Start(false));
      handler_->Start();
      return;
    }
    ASSERT_TRUE(handler_->OpenDatabase());
    ASSERT_TRUE(handler_->Config().Load());
    handler_->ReadPrinterRecord(true);
  }
  // A spooled job read into a job record.
  std::unique_ptr<CJob> SpoolJob(const std::string& data, const std::string& document = "report.doc",
                                 const std::string& user = "alice",
                                 const std::function<void(platform::spooler::JobInfo2&)>& change = {}) {
    DWORD id = spooler_->StartJob(kPrinter, user, document);
    spooler_->AppendData(id, data);
    spooler_->EndSpooling(id);
    if (change) spooler_->UpdateJob(id, change);
    auto job = std::make_unique<CJob>(kPrinter, id);
    EXPECT_TRUE(job->GetJob());
    return job;
  }
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir_.file(name);
    testutil::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::shared_ptr<platform::MemorySink> events_;
  std::shared_ptr<CPopupRecorder> popups_ = std::make_shared<CPopupRecorder>();
  std::shared_ptr<CJobDecisions> decisions_ = std::make_shared<CJobDecisions>();
  std::vector<std::string> groups_;
  DecisionLock lock_;
  std::unique_ptr<CPrinterJobTrap> trap_;
  std::unique_ptr<CJobTrapHandler> handler_;
};

}  // namespace decidetest
