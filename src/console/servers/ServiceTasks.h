#pragma once
// Blocking service calls off the UI thread: each piece of work runs on a thread of its own and
// hands its result back on the owner's thread, or the owner gets a stand-in result when the
// work has not answered by its deadline (its late answer is then dropped). The threads are
// joined when the object goes; a finished one is joined when the next work starts.
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class ServiceTasks : public QObject {
  Q_OBJECT

 public:
  explicit ServiceTasks(QObject* parent = nullptr);
  ~ServiceTasks() override;

  void Run(std::function<int()> work, std::chrono::milliseconds deadline, int late, std::function<void(int)> done);
  // Work whose answer has not been handed back yet.
  int Pending() const { return m_pending; }

 private:
  struct Task;
  void Reap();

  std::vector<std::unique_ptr<Task>> m_tasks;
  int m_pending = 0;
};
