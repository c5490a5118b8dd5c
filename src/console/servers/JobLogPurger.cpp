/*
 * Run() does the whole purge on one connection: a read-only pass collects the matching keys in
 * memory, then DELETE statements remove them in batches. Since the keys are complete before the
 * first delete, progress can be measured against a fixed total. The caller owns the cancel flag,
 * which must outlive this object, and the callbacks run on the thread that called Run().
 */
#include "console/servers/JobLogPurger.h"

#include <vector>

#include "db/ConnectedRecordset.h"
#include "db/DbHelpers.h"
#include "platform/odbc/DbException.h"
#include "platform/odbc/SqlText.h"

namespace {

// The two columns the purge needs of each job-log row.
class JobLogKeys : public ConnectedRecordset {
 public:
  explicit JobLogKeys(odbc::Database* db) : ConnectedRecordset(db, "JobLog", 2, snapshot) {}
  void DoFieldExchange(odbc::FieldExchange& fx) override {
    fx.SetFieldType(odbc::FieldExchange::outputColumn);
    fx.Long("[JobLogID]", m_JobLogID);
    fx.Date("[TimeSubmitted]", m_TimeSubmitted);
  }
  std::int32_t m_JobLogID = 0;
  odbc::Time m_TimeSubmitted = 0;
};

}  // namespace

JobLogPurger::Result JobLogPurger::Run() {
  try {
    odbc::Database db;
    db.OpenEx(odbc::StripOdbcPrefix(m_connect), odbc::Database::noOdbcDialog);
    std::vector<std::int32_t> keys;
    {
      // Scoped so that the recordset is gone before the deletes use the same connection.
      JobLogKeys set(&db);
      set.Open(odbc::Recordset::snapshot, {}, odbc::Recordset::readOnly);
      for (; !set.IsEOF(); set.MoveNext()) {
        ++m_counted;
        if (m_countHook) m_countHook(m_counted);
        if (m_cancel) return Result::Cancelled;
        // A row without a submission time is not "before" any date.
        if (!set.IsFieldNull(&set.m_TimeSubmitted) && set.m_TimeSubmitted < m_cutoff) keys.push_back(set.m_JobLogID);
      }
    }
    for (std::size_t at = 0; at < keys.size(); at += kBatch) {
      if (m_cancel) return Result::Cancelled;
      // For 1200 keys the batches end at 500, 1000 and 1200, and progress reports 416, 833 and
      // 1000.
      const std::size_t end = std::min(keys.size(), at + kBatch);
      std::string sql = "DELETE FROM [JobLog] WHERE [JobLogID] IN (";
      for (std::size_t i = at; i < end; ++i) {
        if (i > at) sql += ',';
        sql += odbc::FormatInt(keys[i]);
      }
      sql += ')';
      db.ExecuteSQL(sql);
      // Reached only when the statement did not throw, so a failed batch is not counted.
      m_deleted += static_cast<long>(end - at);
      if (m_progress) m_progress(static_cast<int>(static_cast<long long>(end) * 1000 / static_cast<long long>(keys.size())));
    }
    db.Close();
    // Without matching rows the loop never runs, and this call alone fills the bar.
    if (m_progress) m_progress(1000);
    return Result::Done;
  } catch (const odbc::DbException& e) {
    (void)FormatDbException("MainThread - Error Purging JobLog", e);
    m_error = e.Text().empty() ? e.SqlState() : e.Text();
    return Result::Failed;
  }
}
