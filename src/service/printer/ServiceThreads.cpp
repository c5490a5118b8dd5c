#include "service/printer/ServiceThreads.h"

#include <algorithm>

#include "service/printer/TickClock.h"

// ---------------------------------------------------------------- CWorkPool

// Shared with the threads: the last holder may let go of the pool in work the pool runs, and that
// thread then ends by itself after the work, on state that is still there.
struct CWorkPool::State {
  std::mutex mx;
  std::condition_variable cv;
  std::deque<std::function<void()>> work;
  bool stop = false;

  void Run() {
    std::unique_lock lock(mx);
    for (;;) {
      cv.wait(lock, [this] { return stop || !work.empty(); });
      if (work.empty()) return;  // stopping, and nothing is left
      std::function<void()> next = std::move(work.front());
      work.pop_front();
      lock.unlock();
      next();
      next = nullptr;  // what it holds goes here, not under the lock
      lock.lock();
    }
  }
};

CWorkPool::CWorkPool(std::size_t threads) : m_state(std::make_shared<State>()) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
    m_threads.emplace_back([state = m_state] { state->Run(); });
}

CWorkPool::~CWorkPool() {
  {
    std::lock_guard lock(m_state->mx);
    m_state->stop = true;
  }
  m_state->cv.notify_all();
  for (auto& t : m_threads) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
}

void CWorkPool::Post(std::function<void()> work) {
  {
    std::lock_guard lock(m_state->mx);
    m_state->work.push_back(std::move(work));
  }
  m_state->cv.notify_one();
}

// ---------------------------------------------------------------- CSerialRunner

// Shared with the work posted to the pool, so that a run that was posted before a stop (or
// before the runner went) finds the stop and does nothing. It does not keep the pool alive: the
// objects that own runners do.
struct CSerialRunner::Core : std::enable_shared_from_this<Core> {
  std::weak_ptr<CWorkPool> pool;
  std::function<void()> body;
  std::mutex mx;
  std::condition_variable idle;
  bool posted = false, running = false, again = false, stopped = false;
  std::thread::id runner;

  void Wake() {
    std::shared_ptr<CWorkPool> p;
    {
      std::lock_guard lock(mx);
      if (stopped) return;
      if (running) {
        again = true;
        return;
      }
      if (posted) return;
      p = pool.lock();
      if (!p) return;
      posted = true;
    }
    p->Post([self = shared_from_this()] { self->Run(); });
  }

  void Run() {
    std::unique_lock lock(mx);
    posted = false;
    if (stopped) return;
    running = true;
    runner = std::this_thread::get_id();
    do {
      again = false;
      lock.unlock();
      body();
      lock.lock();
    } while (again && !stopped);
    running = false;
    runner = std::thread::id();
    idle.notify_all();
  }
};

CSerialRunner::CSerialRunner(std::shared_ptr<CWorkPool> pool, std::function<void()> body)
    : m_core(std::make_shared<Core>()) {
  m_core->pool = pool;
  m_core->body = std::move(body);
}

CSerialRunner::~CSerialRunner() { Stop(); }

void CSerialRunner::Wake() { m_core->Wake(); }

std::function<void()> CSerialRunner::Waker() const {
  return [weak = std::weak_ptr<Core>(m_core)] {
    if (auto core = weak.lock()) core->Wake();
  };
}

void CSerialRunner::Stop() {
  std::unique_lock lock(m_core->mx);
  m_core->stopped = true;
  if (m_core->runner == std::this_thread::get_id()) return;
  m_core->idle.wait(lock, [this] { return !m_core->running; });
}

// ---------------------------------------------------------------- CTimerThread

CTimerThread::CTimerThread() : m_thread([this] { Run(); }) {}

CTimerThread::~CTimerThread() {
  {
    std::lock_guard lock(m_mx);
    m_bStop = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

void CTimerThread::At(std::chrono::steady_clock::time_point when, std::function<void()> fn) {
  {
    std::lock_guard lock(m_mx);
    m_steady.emplace(when, std::move(fn));
  }
  m_cv.notify_all();
}

void CTimerThread::AtTick(std::uint64_t tick, std::function<void()> fn) {
  {
    std::lock_guard lock(m_mx);
    m_ticks.emplace(tick, std::move(fn));
  }
  m_cv.notify_all();
}

void CTimerThread::Run() {
  std::unique_lock lock(m_mx);
  while (!m_bStop) {
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t tick = GetTickCount64();
    std::vector<std::function<void()>> due;
    while (!m_steady.empty() && m_steady.begin()->first <= now) {
      due.push_back(std::move(m_steady.begin()->second));
      m_steady.erase(m_steady.begin());
    }
    while (!m_ticks.empty() && m_ticks.begin()->first <= tick) {
      due.push_back(std::move(m_ticks.begin()->second));
      m_ticks.erase(m_ticks.begin());
    }
    if (!due.empty()) {
      lock.unlock();
      for (auto& fn : due) fn();
      due.clear();
      lock.lock();
      continue;
    }
    auto until = std::chrono::steady_clock::time_point::max();
    if (!m_steady.empty()) until = m_steady.begin()->first;
    if (!m_ticks.empty()) {
      // On the system's clock a tick is a millisecond of the steady clock; a test's clock moves
      // only when the test moves it, so it is looked at again every millisecond.
      const std::uint64_t ms = TickClockIsSystem() ? m_ticks.begin()->first - tick : 1;
      until = std::min(until, now + std::chrono::milliseconds(ms));
    }
    if (until == std::chrono::steady_clock::time_point::max())
      m_cv.wait(lock);
    else
      m_cv.wait_until(lock, until);
  }
}

// ---------------------------------------------------------------- the shared set

std::shared_ptr<ServiceThreadSet> ServiceThreads() {
  static std::mutex mx;
  static std::weak_ptr<ServiceThreadSet> shared;
  std::lock_guard lock(mx);
  if (auto set = shared.lock()) return set;
  auto set = std::make_shared<ServiceThreadSet>();
  set->watches = std::make_shared<CWorkPool>(ServiceThreadSet::kWatchThreads);
  set->decisions = std::make_shared<CWorkPool>(ServiceThreadSet::kDecisionThreads);
  set->timers = std::make_shared<CTimerThread>();
  shared = set;
  return set;
}
