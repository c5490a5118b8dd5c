#pragma once
// Blocking service calls off the UI thread: each piece of work runs on a thread of its own and
// hands its result back on the owner's thread, or the owner gets a stand-in result when the
// work has not answered by its deadline (its late answer is then dropped). The threads are
// joined when the object goes; a finished one is joined when the next work starts.
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class ServiceTasks : public QObject {
  Q_OBJECT

 public:
  // What a piece of work answers: a number (a state, an error code) and words that came with it.
  struct Answer {
    int code = 0;
    std::string text;
  };

  explicit ServiceTasks(QObject* parent = nullptr);
  ~ServiceTasks() override;

  void Run(std::function<Answer()> work, std::chrono::milliseconds deadline, Answer late,
           std::function<void(const Answer&)> done);
  // Work whose answer has not been handed back yet.
  int Pending() const { return m_pending; }

 private:
  struct Task;
  void Reap();

  std::vector<std::unique_ptr<Task>> m_tasks;
  int m_pending = 0;
};
