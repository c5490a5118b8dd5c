#pragma once
// Deletes job-log rows submitted before a cutoff: first reads the key and submission time of
// every row (the count), then deletes the rows before the cutoff by their keys, a batch per
// statement. A cancel is seen after every row read and every batch: one during the count deletes
// nothing, a later one keeps the batches already deleted. Runs on a worker thread with a
// connection of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class JobLogPurger {
 public:
  enum class Result { Done, Cancelled, Failed };
  static constexpr int kBatch = 500;

  // `progress` gets thousandths (0 to 1000) after each batch and 1000 at the end.
  JobLogPurger(std::string connect, std::int64_t cutoff, const std::atomic<bool>& cancel,
               std::function<void(int)> progress)
      : m_connect(std::move(connect)), m_cutoff(cutoff), m_cancel(cancel), m_progress(std::move(progress)) {}

  // Told of every row the count has read (tests cancel from here).
  void SetCountHook(std::function<void(long)> hook) { m_countHook = std::move(hook); }

  Result Run();
  long Counted() const { return m_counted; }
  long Deleted() const { return m_deleted; }
  // The database's reason when Run answered Failed.
  const std::string& Error() const { return m_error; }

 private:
  std::string m_connect;
  std::int64_t m_cutoff;
  const std::atomic<bool>& m_cancel;
  std::function<void(int)> m_progress;
  std::function<void(long)> m_countHook;
  long m_counted = 0;
  long m_deleted = 0;
  std::string m_error;
};
