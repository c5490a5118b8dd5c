#pragma once
// A transaction guard for the code that writes several rows as one step: rolled back when it goes
// out of scope uncommitted (an exception, an early return).
#include "platform/odbc/Database.h"

namespace odbc {

class ScopedTransaction {
 public:
  explicit ScopedTransaction(Database& db) : db_(db) { db_.BeginTrans(); }
  ~ScopedTransaction() {
    if (!committed_) db_.Rollback();
  }
  ScopedTransaction(const ScopedTransaction&) = delete;
  ScopedTransaction& operator=(const ScopedTransaction&) = delete;
  void Commit() {
    db_.CommitTrans();
    committed_ = true;
  }

 private:
  Database& db_;
  bool committed_ = false;
};

}  // namespace odbc
