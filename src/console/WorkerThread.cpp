/*
 * Runs one function on a POSIX thread that the object owns and joins, so `body_` and the flags
 * outlive the run.
 */
#include "console/WorkerThread.h"

namespace console {

WorkerThread::WorkerThread(std::function<void()> body, std::size_t stackSize) : body_(std::move(body)) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize) pthread_attr_setstacksize(&attr, stackSize);
  started_ = pthread_create(&thread_, &attr, &WorkerThread::Run, this) == 0;
  pthread_attr_destroy(&attr);
  // A thread that could not be created counts as finished, so waiting on Finished() ends.
  if (!started_) finished_ = true;
}

WorkerThread::~WorkerThread() { Join(); }

void WorkerThread::Join() {
  // pthread_join may be called once per thread; `joined_` makes repeated Join() calls harmless.
  if (started_ && !joined_) {
    pthread_join(thread_, nullptr);
    joined_ = true;
  }
}

void* WorkerThread::Run(void* self) {
  auto* t = static_cast<WorkerThread*>(self);
  t->body_();
  t->finished_ = true;
  return nullptr;
}

}  // namespace console
