// The count pool: counts run side by side, never more at once than the pool's threads, no owner
// more than its share, and another owner's count starts at once however many of one owner's
// counts wait.
#include "service/handler/CCountPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Counts that stand still until the test lets them end, and what ran at once.
class Gate {
 public:
  std::function<void()> Count(const std::string& owner, int n) {
    return [this, owner, n] {
      std::unique_lock l(m_);
      started_.push_back(owner + std::to_string(n));
      const int running = ++running_[owner];
      maxOwner_[owner] = std::max(maxOwner_[owner], running);
      maxAll_ = std::max(maxAll_, ++all_);
      cv_.notify_all();
      cv_.wait(l, [&] { return open_.count(owner) != 0; });
      --running_[owner];
      --all_;
      ++ended_;
      cv_.notify_all();
    };
  }
  void Open(const std::string& owner) {
    std::lock_guard l(m_);
    open_.insert({owner, true});
    cv_.notify_all();
  }
  bool WaitStarted(std::size_t n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return started_.size() >= n; });
  }
  bool WaitEnded(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return ended_ >= n; });
  }
  std::vector<std::string> Started() {
    std::lock_guard l(m_);
    return started_;
  }
  int MaxOf(const std::string& owner) {
    std::lock_guard l(m_);
    return maxOwner_[owner];
  }
  int MaxAll() {
    std::lock_guard l(m_);
    return maxAll_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> started_;
  std::map<std::string, int> running_, maxOwner_;
  std::map<std::string, bool> open_;
  int all_ = 0, maxAll_ = 0, ended_ = 0;
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(CountPool, OneOwnerNeverFillsThePoolAndAnotherStartsAtOnce) {
  Gate gate;
  {
    CCountPool pool(4);
    ASSERT_EQ(pool.PerOwner(), 2u);
    for (int i = 1; i <= 6; ++i) pool.Submit("mallory", gate.Count("mallory", i));
    ASSERT_TRUE(gate.WaitStarted(2));
    EXPECT_EQ(Sorted(gate.Started()), (std::vector<std::string>{"mallory1", "mallory2"}));
    // Two threads are free, but not for mallory: alice's count and bob's start at once.
    pool.Submit("alice", gate.Count("alice", 1));
    pool.Submit("bob", gate.Count("bob", 1));
    ASSERT_TRUE(gate.WaitStarted(4));
    auto started = gate.Started();
    EXPECT_EQ(Sorted({started[2], started[3]}), (std::vector<std::string>{"alice1", "bob1"}));
    gate.Open("alice");
    gate.Open("bob");
    ASSERT_TRUE(gate.WaitEnded(2));
    gate.Open("mallory");
    ASSERT_TRUE(gate.WaitEnded(8));
  }
  EXPECT_EQ(gate.MaxOf("mallory"), 2);
  EXPECT_LE(gate.MaxAll(), 4);
}

// A free thread goes to the owner with the fewest counts running, the longest waiting first among
// equals, not to whoever sent the most.
TEST(CountPool, FreeThreadGoesToTheOwnerWithFewestRunning) {
  Gate gate;
  CCountPool pool(2);
  pool.Submit("a", gate.Count("a", 1));
  pool.Submit("b", gate.Count("b", 1));
  ASSERT_TRUE(gate.WaitStarted(2));
  for (int i = 2; i <= 4; ++i) pool.Submit("a", gate.Count("a", i));
  pool.Submit("c", gate.Count("c", 1));
  pool.Submit("b", gate.Count("b", 2));
  gate.Open("a");  // a's first ends: c has none running and waited before b's second
  ASSERT_TRUE(gate.WaitStarted(3));
  EXPECT_EQ(gate.Started().back(), "c1");
  gate.Open("b");
  gate.Open("c");
  ASSERT_TRUE(gate.WaitEnded(7));
}

}  // namespace
