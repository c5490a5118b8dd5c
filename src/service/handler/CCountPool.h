#pragma once
// Counts jobs side by side: a fixed number of threads run the page counts of every printer's jobs,
// so that a job whose count takes long (a document that makes the counter loop until its
// time-out) holds up no other job, on its printer or elsewhere. Fair between owners: a free thread
// goes to the owner with the fewest counts running (owners take turns among equals), and no owner
// has more than half the threads, so one user's jobs never fill the pool however many they send.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CCountPool {
 public:
  // `threads` 0: as many as the machine has cores, at least 2 and at most 8.
  explicit CCountPool(std::size_t threads = 0);
  // Counts that run finish first (a count has its own time-out); those waiting are dropped.
  ~CCountPool();
  CCountPool(const CCountPool&) = delete;
  CCountPool& operator=(const CCountPool&) = delete;

  // Runs `count` for a job of `owner` when a thread is free and the owner's turn has come.
  void Submit(const std::string& owner, std::function<void()> count);

  std::size_t Threads() const { return m_threads.size(); }
  // The most counts one owner has running at once.
  std::size_t PerOwner() const { return m_perOwner; }

  // The service's pool; lives while something holds it.
  static std::shared_ptr<CCountPool> Shared();

 private:
  void Run();
  // The next count to run (its owner's running count raised), or none; under the lock.
  bool Next(std::string& owner, std::function<void()>& count);

  struct Waiting {
    std::uint64_t order;
    std::function<void()> count;
  };
  std::mutex m_mx;
  std::condition_variable m_cv;
  bool m_bStop = false;
  std::uint64_t m_nextOrder = 0;
  std::size_t m_perOwner = 1;
  std::map<std::string, std::deque<Waiting>> m_waiting;  // by owner, first come first
  std::map<std::string, std::size_t> m_running;
  std::map<std::string, std::uint64_t> m_served;  // when each owner's last count started
  std::uint64_t m_nextServed = 0;
  std::vector<std::thread> m_threads;
};
