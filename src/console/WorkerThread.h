#pragma once
// A thread with a chosen stack size (the group load recurses deeply through the directory), joined
// when the object is destroyed.
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>

namespace console {

class WorkerThread {
 public:
  // Starts `body` at once; a stack size of 0 takes the system's default.
  WorkerThread(std::function<void()> body, std::size_t stackSize);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  bool Started() const { return started_; }
  bool Finished() const { return finished_; }
  void Join();

 private:
  static void* Run(void* self);
  std::function<void()> body_;
  pthread_t thread_{};
  bool started_ = false;
  bool joined_ = false;
  std::atomic<bool> finished_{false};
};

}  // namespace console
