/*
 * Runs blocking work on separate threads and brings one answer for each call of Run back to the
 * owner's thread. The worker's queued call and the deadline timer share one hand-over function and
 * both run in the owner's event loop, so delivered and m_pending need no lock.
 */
#include "console/servers/ServiceTasks.h"

#include <QTimer>
#include <atomic>

struct ServiceTasks::Task {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

ServiceTasks::ServiceTasks(QObject* parent) : QObject(parent) {}

ServiceTasks::~ServiceTasks() {
  // Answers still under way are posted to this object and dropped with it.
  for (auto& t : m_tasks)
    if (t->thread.joinable()) t->thread.join();
}

void ServiceTasks::Reap() {
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    if ((*it)->finished->load()) {
      (*it)->thread.join();
      it = m_tasks.erase(it);
    } else {
      ++it;
    }
  }
}

void ServiceTasks::Run(std::function<Answer()> work, std::chrono::milliseconds deadline, Answer late,
                       std::function<void(const Answer&)> done) {
  Reap();
  // Whichever comes first, the answer or the deadline, is handed on; the other is dropped.
  auto delivered = std::make_shared<bool>(false);
  auto hand = std::make_shared<std::function<void(const Answer&)>>([this, delivered,
                                                                    done = std::move(done)](const Answer& result) {
    if (*delivered) return;
    *delivered = true;
    // Lowered before done runs, so done already sees the count without its own job.
    --m_pending;
    done(result);
  });
  ++m_pending;
  QTimer::singleShot(deadline, this, [hand, late] { (*hand)(late); });
  auto task = std::make_unique<Task>();
  auto finished = task->finished;
  task->thread = std::thread([this, work = std::move(work), hand, finished] {
    const Answer result = work();
    QMetaObject::invokeMethod(this, [hand, result] { (*hand)(result); }, Qt::QueuedConnection);
    // Set as the thread's last step, so the join in Reap has next to nothing to wait for.
    finished->store(true);
  });
  m_tasks.push_back(std::move(task));
}
