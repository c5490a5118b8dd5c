#pragma once
// Guard over a data class's lock for the life of one database routine. Built over no lock it does
// nothing. With lockNow it waits until it holds the lock; otherwise the holder may lock it with a
// time-out through GetLock() (a cache's load gives up after 1 ms when another load runs).
#include <chrono>
#include <memory>
#include <mutex>

// The critical sections of the data classes: recursive, and lockable with a time-out.
using CCriticalSection = std::recursive_timed_mutex;

// A lock over one critical section that remembers whether it holds it.
class CSingleLock {
 public:
  explicit CSingleLock(CCriticalSection* object) : object_(object) {}
  ~CSingleLock() { Unlock(); }
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

  // Waits at most `timeoutMs` milliseconds (forever when negative); true when held.
  bool Lock(long timeoutMs = -1) {
    if (locked_) return true;
    if (timeoutMs < 0) {
      object_->lock();
      locked_ = true;
    } else {
      locked_ = object_->try_lock_for(std::chrono::milliseconds(timeoutMs));
    }
    return locked_;
  }
  bool Unlock() {
    if (!locked_) return false;
    object_->unlock();
    locked_ = false;
    return true;
  }
  bool IsLocked() const { return locked_; }

 private:
  CCriticalSection* object_;
  bool locked_ = false;
};

class CScopedDbLock {
 public:
  CScopedDbLock(CCriticalSection* object, bool lockNow) {
    if (object) {
      lock_ = std::make_unique<CSingleLock>(object);
      if (lockNow) lock_->Lock();
    }
  }
  virtual ~CScopedDbLock() = default;  // the single lock unlocks itself if it holds the object
  CScopedDbLock(const CScopedDbLock&) = delete;
  CScopedDbLock& operator=(const CScopedDbLock&) = delete;

  // The single lock, or null when the guard was built without an object.
  CSingleLock* GetLock() const { return lock_.get(); }

 private:
  std::unique_ptr<CSingleLock> lock_;
};
