#pragma once
// The threads the service's printers share. Every watched printer has a monitor and a job handler
// that wait for work of their own; giving each of them a thread (two per printer) made the idle
// service wake thousands of times a second and grow by hundreds of threads on a print server with
// many queues. Instead each one runs its work as a serial runner on a few shared threads, woken
// by the spooler's news, by a timer, or by a job handed over; nothing wakes while nothing happens.
//
//   CWorkPool     a fixed number of threads that run posted work in order;
//   CSerialRunner one object's work on a pool, one run at a time (the thread it had before);
//   CTimerThread  one thread that calls back at given moments, on the steady or the tick clock.
//
// ServiceThreads() gives the service's shared instances; they live while something holds them.
#include <chrono>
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

class CWorkPool {
 public:
  explicit CWorkPool(std::size_t threads);
  // Work already posted still runs; then the threads end and are joined.
  ~CWorkPool();
  CWorkPool(const CWorkPool&) = delete;
  CWorkPool& operator=(const CWorkPool&) = delete;

  void Post(std::function<void()> work);
  std::size_t Threads() const { return m_threads.size(); }

 private:
  struct State;
  std::shared_ptr<State> m_state;
  std::vector<std::thread> m_threads;
};

class CSerialRunner {
 public:
  CSerialRunner(std::shared_ptr<CWorkPool> pool, std::function<void()> body);
  ~CSerialRunner();
  CSerialRunner(const CSerialRunner&) = delete;
  CSerialRunner& operator=(const CSerialRunner&) = delete;

  // The body is to run (again): soon on a free thread of the pool; when it runs now, once more
  // after. Any thread, also the body itself. Nothing after Stop.
  void Wake();
  // A wake that may be kept and called later, from any thread, also after the runner is gone.
  std::function<void()> Waker() const;
  // No run starts after this; returns when a run under way has ended (from the body itself it
  // returns at once).
  void Stop();

 private:
  struct Core;
  std::shared_ptr<Core> m_core;
};

class CTimerThread {
 public:
  CTimerThread();
  ~CTimerThread();
  CTimerThread(const CTimerThread&) = delete;
  CTimerThread& operator=(const CTimerThread&) = delete;

  // Calls `fn` on the timer's thread once `when` has come; keep it short (wake a runner).
  void At(std::chrono::steady_clock::time_point when, std::function<void()> fn);
  void After(std::chrono::milliseconds delay, std::function<void()> fn) {
    At(std::chrono::steady_clock::now() + delay, std::move(fn));
  }
  // Once the tick clock (TickClock.h) reads `tick` or more; follows a test's clock too.
  void AtTick(std::uint64_t tick, std::function<void()> fn);

 private:
  void Run();

  std::mutex m_mx;
  std::condition_variable m_cv;
  bool m_bStop = false;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_steady;
  std::multimap<std::uint64_t, std::function<void()>> m_ticks;
  std::thread m_thread;
};

// The service's shared threads. Sizes: the printers' watches, the job handlers' decisions (which
// take the decision lock in turn, so more would mostly wait) and one timer thread. Counting has a
// pool of its own (CCountPool), bounded by the machine's cores.
struct ServiceThreadSet {
  static constexpr std::size_t kWatchThreads = 4;
  static constexpr std::size_t kDecisionThreads = 8;
  std::shared_ptr<CWorkPool> watches;
  std::shared_ptr<CWorkPool> decisions;
  std::shared_ptr<CTimerThread> timers;
};
std::shared_ptr<ServiceThreadSet> ServiceThreads();
