#pragma once
// What the data-cache tests share: a fresh database with the current schema, a fake directory,
// and a change callback that records every notice in order.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/DataChange.h"
#include "db/DbHelpers.h"
#include "platform/directory/FakeDirectory.h"
#include "platform/odbc/Dialect.h"
#include "platform/odbc/SqlText.h"
#include "support/TestDb.h"

namespace cachetest {

struct Notice {
  std::uint32_t code;
  std::uintptr_t item;
  std::uint8_t post;
  bool operator==(const Notice&) const = default;
};

// The callback is a plain function, so the notices go to one process-wide list.
class Recorder {
 public:
  static Recorder& Get() {
    static Recorder r;
    return r;
  }
  static void Callback(std::uint32_t code, std::uintptr_t item, std::uint8_t post) {
    Recorder& r = Get();
    std::function<void(const Notice&)> hook;
    {
      std::lock_guard<std::mutex> lock(r.m_);
      r.notices_.push_back({code, item, post});
      hook = r.hook_;
    }
    if (hook) hook({code, item, post});
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(m_);
    notices_.clear();
    hook_ = nullptr;
  }
  void SetHook(std::function<void(const Notice&)> hook) {
    std::lock_guard<std::mutex> lock(m_);
    hook_ = std::move(hook);
  }
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> lock(m_);
    return notices_;
  }
  std::vector<std::uint32_t> Codes() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::uint32_t> c;
    for (const auto& n : notices_) c.push_back(n.code);
    return c;
  }

 private:
  std::mutex m_;
  std::vector<Notice> notices_;
  std::function<void(const Notice&)> hook_;
};

class CacheTest : public ::testing::TestWithParam<testdb::Kind> {
 protected:
  void SetUp() override {
    HALD_OPEN_TEST_DB(db_, GetParam(), testdb::Content::Current);
    conn_ = db_->Open();
    ResetDomainControllerCacheForTesting();
    dir_ = std::make_shared<platform::FakeDirectory>();
    platform::SetDirectory(dir_);
    Recorder::Get().Reset();
  }
  void TearDown() override {
    platform::SetDirectory(nullptr);
    ResetDomainControllerCacheForTesting();
    Recorder::Get().Reset();
  }
  // Bracketed SQL for this database.
  void Exec(const std::string& sql) { conn_->ExecuteSQL(sql); }
  std::string Scalar(const std::string& sql) { return db_->Scalar(odbc::RenderSql(conn_->GetDialect(), sql)); }
  double Number(const std::string& sql) { return odbc::ParseDoubleC(Scalar(sql)); }
  int Count(const std::string& table, const std::string& where = "1=1") {
    return odbc::ParseIntC(Scalar("SELECT COUNT(*) FROM [" + table + "] WHERE " + where));
  }
  void AddPrintServer(int id, const std::string& name) {
    Exec("INSERT INTO [PrintServers] ([PrintServerID], [ServerName], [Master]) VALUES (" + std::to_string(id) + ", '" +
         name + "', 0)");
  }

  // A workgroup server PS1, two servers PS2 and PS3 of the domain CORP (controller PDC1), and the
  // trusted domain TRUST whose primary controller does not answer (backup TBDC does).
  void StandardDirectory() {
    dir_->lanGroups["PS1"] = "WORKGROUP";
    dir_->AddDomain("CORP", "PDC1", "", {"PS2", "PS3"});
    dir_->AddDomain("TRUST", "TPDC", "TBDC", {});
    dir_->failing.insert("TPDC");
    AddPrintServer(1, "PS1");
    AddPrintServer(2, "PS2");
    AddPrintServer(3, "PS3");
    Exec("INSERT INTO [TrustedDomains] ([DomainName]) VALUES ('TRUST')");
  }

  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::shared_ptr<platform::FakeDirectory> dir_;
};

}  // namespace cachetest
