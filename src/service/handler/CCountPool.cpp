#include "service/handler/CCountPool.h"

#include <algorithm>

CCountPool::CCountPool(std::size_t threads) {
  if (threads == 0) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  m_perOwner = std::max<std::size_t>(1, threads / 2);
  for (std::size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { Run(); });
}

CCountPool::~CCountPool() {
  {
    std::lock_guard lock(m_mx);
    m_bStop = true;
    m_waiting.clear();
  }
  m_cv.notify_all();
  for (auto& t : m_threads) t.join();
}

void CCountPool::Submit(const std::string& owner, std::function<void()> count) {
  {
    std::lock_guard lock(m_mx);
    m_waiting[owner].push_back({m_nextOrder++, std::move(count)});
  }
  m_cv.notify_one();
}

bool CCountPool::Next(std::string& owner, std::function<void()>& count) {
  // The owner with the fewest counts running; among those, the one served longest ago (never
  // served first), so that owners take turns; the owner's counts in the order they came.
  const std::string* best = nullptr;
  std::size_t bestRunning = 0;
  std::uint64_t bestServed = 0, bestOrder = 0;
  for (auto& [who, queue] : m_waiting) {
    if (queue.empty()) continue;
    auto r = m_running.find(who);
    const std::size_t running = r == m_running.end() ? 0 : r->second;
    if (running >= m_perOwner) continue;
    auto s = m_served.find(who);
    const std::uint64_t served = s == m_served.end() ? 0 : s->second;
    const std::uint64_t order = queue.front().order;
    if (!best || running < bestRunning ||
        (running == bestRunning && (served < bestServed || (served == bestServed && order < bestOrder)))) {
      best = &who;
      bestRunning = running;
      bestServed = served;
      bestOrder = order;
    }
  }
  if (!best) return false;
  owner = *best;
  auto& queue = m_waiting[owner];
  count = std::move(queue.front().count);
  queue.pop_front();
  if (queue.empty()) m_waiting.erase(owner);
  ++m_running[owner];
  m_served[owner] = ++m_nextServed;
  return true;
}

void CCountPool::Run() {
  std::unique_lock lock(m_mx);
  for (;;) {
    std::string owner;
    std::function<void()> count;
    m_cv.wait(lock, [&] { return m_bStop || Next(owner, count); });
    if (!count) return;  // stopping
    lock.unlock();
    count();
    count = nullptr;
    lock.lock();
    if (--m_running[owner] == 0) {
      m_running.erase(owner);
      // An owner with nothing running or waiting starts afresh.
      if (!m_waiting.count(owner)) m_served.erase(owner);
    }
    // A thread that was free but found only this owner's counts may take one now.
    m_cv.notify_all();
  }
}

std::shared_ptr<CCountPool> CCountPool::Shared() {
  static std::mutex mx;
  static std::weak_ptr<CCountPool> shared;
  std::lock_guard lock(mx);
  if (auto pool = shared.lock()) return pool;
  auto pool = std::make_shared<CCountPool>();
  shared = pool;
  return pool;
}
