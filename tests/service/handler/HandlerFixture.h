#pragma once
// The surroundings a job handler runs in during tests: the in-memory spooler with one printer, a
// fresh SQLite database behind the data source "Varnholt", an event-log memory sink and the
// decision doubles.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>

#include "db/CPrintersSet.h"
#include "platform/eventlog/EventLog.h"
#include "service/handler/CJobTrapHandler.h"
#include "service/handler/FakeDecisions.h"
#include "service/printer/SpoolerFixture.h"
#include "support/TestDb.h"

namespace handlertest {

using printertest::kPrinter;
using printertest::WaitUntil;

// Adds a Printers row through the recordset, so it works on every dialect.
inline void AddPrinterRow(odbc::Database& db, const std::string& printer, const std::string& server,
                          const std::function<void(CPrintersSet&)>& fill = {}) {
  CPrintersSet set(&db, 29);
  set.Open();
  set.AddNew();
  set.m_Printer = printer;
  set.m_PrintServer = server;
  set.m_CostPerPage = 0.1;
  set.m_TotalPagesPrinted = 0;
  set.m_LogJobs = 1;
  set.m_PrinterType = 0;
  set.m_TotalExpense = 0;
  set.m_Watch = 1;
  set.m_AdvancedCounting = 1;
  set.m_ClientAction = 0;
  if (fill) fill(set);
  set.Update();
}

class HandlerFixture : public printertest::SpoolerFixture {
 protected:
  // One database for the whole program: the ODBC driver manager keeps what it read of the data
  // source, so "Varnholt" is bound once. Each test starts with no printer rows but the defaults.
  // The first kind asked for is the program's (ctest runs each case in a program of its own).
  static testdb::TestDb* SharedDb(testdb::Kind kind, std::string* why) {
    static std::unique_ptr<testdb::TestDb> db = [kind, why] {
      auto made = testdb::TestDb::Create(kind, testdb::Content::Current, why);
      if (made) made->BindVarnholt();
      return made;
    }();
    return db.get();
  }
  // The database the handler runs on; a case table for both databases overrides it.
  virtual testdb::Kind DbKind() const { return testdb::Kind::SQLite; }

  void SetUp() override {
    std::string why;
    db_ = SharedDb(DbKind(), &why);
    if (!db_) {
      if (DbKind() == testdb::Kind::PostgreSQL && testdb::PgRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    Exec("DELETE FROM \"Printers\" WHERE \"Printer\" <> 'DefaultPrinter'");
    events_ = std::make_shared<platform::MemorySink>();
    platform::SetEventSink(events_);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "debug log:\n" << Log().substr(0, 20000);
    StopAll();
    platform::SetEventSink(nullptr);
  }

  // A trap and a handler for the printer; the trap's thread runs unless `trapThread` is off (the
  // test then hands job ids over itself).
  void StartHandler(bool trapThread = true) {
    trap_ = std::make_unique<CPrinterJobTrap>(kPrinter);
    trap_->SetChangeWaitTimeout(5);
    trap_->SetStaleJobInterval(0);
    handler_ = std::make_unique<CJobTrapHandler>(trap_.get(), &lock_, fake_);
    if (trapThread) {
      ASSERT_EQ(trap_->CanMonitor(true), 0);
      ASSERT_TRUE(trap_->Start(false));
    }
    handler_->Start();
  }
  void StopAll() {
    if (trap_) trap_->Stop();
    handler_.reset();
    trap_.reset();
  }

  // A job that spools, is held by the trap and is handed over.
  DWORD Submit(const std::string& document, const Outcome& outcome = {}, const std::string& user = "alice") {
    DWORD id = spooler_->StartJob(kPrinter, user, document);
    fake_->Set(id, outcome);
    spooler_->AppendData(id, "data");
    EXPECT_TRUE(WaitUntil([&] { return JobStatus(id) & platform::spooler::JOB_STATUS_PAUSED; })) << document;
    spooler_->EndSpooling(id);
    return id;
  }
  // Native SQL with quoted names written as on SQLite; PostgreSQL keeps them in lower case.
  std::string ForDialect(std::string sql) const {
    if (db_->kind() == testdb::Kind::PostgreSQL) {
      bool quoted = false;
      for (char& c : sql) {
        if (c == '"') quoted = !quoted;
        else if (quoted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    return sql;
  }
  void Exec(const std::string& sql) const { db_->Exec(ForDialect(sql)); }
  std::string Scalar(const std::string& sql) const { return db_->Scalar(ForDialect(sql)); }

  DWORD JobStatus(DWORD id) { return spooler_->JobStatus(id); }
  bool WaitDone(int decisions) {
    return WaitUntil([&] { return Count(Log(), "DONE PROCESSING") >= decisions; }, std::chrono::seconds(20));
  }
  // The resume and cancel calls made for one job.
  std::vector<std::string> Outcomes(DWORD id) const {
    std::vector<std::string> out;
    for (auto& e : spooler_->Journal())
      if (e.jobId == id && (e.op == "resume" || e.op == "cancel")) out.push_back(e.op);
    return out;
  }

  testdb::TestDb* db_ = nullptr;
  std::shared_ptr<platform::MemorySink> events_;
  DecisionLock lock_;
  std::shared_ptr<FakeDecisions> fake_ = std::make_shared<FakeDecisions>();
  std::unique_ptr<CPrinterJobTrap> trap_;
  std::unique_ptr<CJobTrapHandler> handler_;
};

}  // namespace handlertest
