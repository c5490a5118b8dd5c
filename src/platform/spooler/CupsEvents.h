#pragma once
// The scheduler's news for every change watch of one CUPS back end. One thread keeps one
// subscription for the whole server (job events and deleted printers, marked with this service's
// tag), pulls its events at a steady pace and hands them to the back end, which passes each to
// the watches of the queue it names. The cost to the scheduler is thus one small request per pull
// however many queues are watched.
//
// The subscription has a short lease that the thread renews while it runs, so one left behind by
// a service that was killed ends soon; a new start cancels those of its tag at once. When the
// scheduler refuses a subscription, or events were lost, the back end compares the whole job list
// instead: at once after a loss, every refusedPollMs while refused (and a subscription is asked
// for again now and then), and every refreshMs all the same. A scheduler that does not answer is
// tried again after growing pauses, and the back end is told so that the watches can say it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>

#include "platform/spooler/Spooler.h"

namespace platform::spooler {

// One event as the back end needs it.
struct CupsEvent {
  std::string printer;  // the queue it names; empty when it names none
  DWORD jobId = 0;      // 0 for a printer's event
  bool printerDeleted = false;
};

class CupsEvents {
 public:
  struct Options {
    std::function<http_t*()> connect;  // a new connection to the scheduler, or null
    std::string tag;                   // marks this service's subscriptions (notify-user-data)
    DWORD pollMs = 200;                // how often the events are pulled
    DWORD leaseSeconds = 120;          // the subscription's lease, renewed at a third of it
    DWORD refreshMs = 30000;           // the whole job list is compared this often all the same
    DWORD refusedPollMs = 1000;        // ... and this often while no subscription can be had
    DWORD resubscribeMs = 60000;       // a refused subscription is asked for again this often
    DWORD longestRetryMs = 30000;      // longest pause before trying an unreachable scheduler
  };

  // Told on the events thread, one call at a time.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void Events(const std::vector<CupsEvent>& events) = 0;
    // Compares the whole job list with what the watches know; false when the scheduler did not
    // answer.
    virtual bool FullLook() = 0;
    // The scheduler cannot be reached (its error), or answers again (0).
    virtual void Reachable(DWORD error) = 0;
  };

  CupsEvents(Options options, Sink& sink);
  // Stops the thread and cancels the subscription.
  ~CupsEvents();
  CupsEvents(const CupsEvents&) = delete;
  CupsEvents& operator=(const CupsEvents&) = delete;

  // Starts the thread (once).
  void Start();
  void Stop();
  // The subscription's id, 0 while there is none.
  int SubscriptionId() const;

 private:
  void Run();
  bool CancelStale(http_t* http);
  // 1 subscribed, 0 refused, -1 the scheduler did not answer.
  int Subscribe(http_t* http);
  // 1 renewed, 0 the subscription is gone, -1 the scheduler did not answer.
  int Renew(http_t* http);
  // 1 pulled, 0 the subscription is gone or events were lost, -1 the scheduler did not answer.
  int Pull(http_t* http, std::vector<CupsEvent>& events);
  void Cancel(http_t* http, int id);
  // Waits up to ms; false when told to stop.
  bool Pause(DWORD ms);

  Options options_;
  Sink& sink_;
  std::thread thread_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  int subscription_ = 0;  // guarded by m_ for readers; written on the thread
  int nextSequence_ = 1;
};

}  // namespace platform::spooler
