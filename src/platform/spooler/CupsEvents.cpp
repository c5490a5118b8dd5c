/*
 * Runs one thread that keeps a server-wide pull subscription and turns its notifications into
 * calls on the sink. Each round of Run cancels leftovers if that is still to do, then subscribes,
 * renews, pulls and compares the whole list as each falls due. A step that gets no answer makes
 * the round skip the rest, drop the connection and wait. The subscription's id is written on that
 * thread alone and under m_, so the thread reads it without the lock while other threads take it.
 */
#include "platform/spooler/CupsEvents.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform::spooler {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kErrorSpoolerUnavailable = 1722;
const char kServerUri[] = "ipp://localhost/";
const char* const kEvents[] = {"job-created", "job-state-changed", "job-completed", "job-stopped", "printer-deleted"};
// What subscriptions made before they carried a tag asked for; a service's own leftovers of that
// kind are cancelled as well.
const char* const kUntaggedEvents[] = {"job-created", "job-state-changed", "job-completed", "job-stopped"};

// The user named here is the one the scheduler goes by when CancelStale asks for
// "my-subscriptions". The caller owns the request until Send takes it.
ipp_t* ServerRequest(ipp_op_t op) {
  ipp_t* r = ippNewRequest(op);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, kServerUri);
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return r;
}

// Sends a request (taking it) and gives the answer's status; `out` takes the answer when given.
ipp_status_t Send(http_t* http, ipp_t* request, ipp_t** out = nullptr) {
  // cupsDoRequest frees the request whether or not it succeeds, and the status is that of the last
  // call on this thread, so it is read before anything else is sent.
  ipp_t* resp = cupsDoRequest(http, request, "/");
  ipp_status_t status = cupsLastError();
  if (out)
    *out = resp;
  else if (resp)
    ippDelete(resp);
  return status;
}

// IPP's success codes are its lowest, so one comparison covers them. That includes
// events-complete, which Pull has to single out itself.
bool Ok(ipp_status_t s) { return s <= IPP_STATUS_OK_EVENTS_COMPLETE; }
// The scheduler did not answer at all (as opposed to refusing).
bool NoAnswer(ipp_status_t s) { return s == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || s == IPP_STATUS_ERROR_INTERNAL; }

std::vector<std::string> Strings(ipp_attribute_t* a) {
  std::vector<std::string> out;
  for (int i = 0; a && i < ippGetCount(a); ++i)
    if (const char* s = ippGetString(a, i, nullptr)) out.emplace_back(s);
  // Sorted, so that two lists of events compare equal whatever order the scheduler gives them in.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

CupsEvents::CupsEvents(Options options, Sink& sink) : options_(std::move(options)), sink_(sink) {}

CupsEvents::~CupsEvents() { Stop(); }

void CupsEvents::Start() {
  std::lock_guard l(m_);
  // stop_ is never cleared, so a Start after Stop does nothing.
  if (thread_.joinable() || stop_) return;
  thread_ = std::thread([this] { Run(); });
}

void CupsEvents::Stop() {
  {
    std::lock_guard l(m_);
    stop_ = true;
    cv_.notify_all();
  }
  // Joined without m_, since the thread takes that lock in Pause and at its end and could not
  // finish otherwise.
  if (thread_.joinable()) thread_.join();
}

int CupsEvents::SubscriptionId() const {
  std::lock_guard l(m_);
  return subscription_;
}

bool CupsEvents::Pause(DWORD ms) {
  std::unique_lock l(m_);
  // The condition covers a stop that came before the wait began as well as spurious wake-ups.
  cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return stop_; });
  return !stop_;
}

void CupsEvents::Run() {
  http_t* http = nullptr;
  bool staleCancelled = false;
  bool unreachable = false;
  bool full = true;  // what happened before the events start is read from the list
  DWORD retryMs = 0;
  auto now = Clock::now();
  auto nextSubscribe = now, nextRenew = now, nextFull = now;
  // The floor of 3 keeps a third of the lease at one second or more, so a tiny setting does not
  // renew on every round. With 120 seconds a renewal falls due every 40.
  const auto lease = std::chrono::seconds(std::max<DWORD>(options_.leaseSeconds, 3));
  for (;;) {
    {
      std::lock_guard l(m_);
      if (stop_) break;
    }
    if (!http) http = options_.connect();
    bool answered = http != nullptr;
    now = Clock::now();
    // Done once per run of the thread: the flag stays false only while the scheduler gives no
    // answer, and then the next round tries again. It comes before Subscribe, so the new
    // subscription, which bears the same tag, is not cancelled with the old ones.
    if (answered && !staleCancelled) answered = staleCancelled = CancelStale(http);
    // nextSubscribe moves only on a refusal, so a subscription that is lost later is asked for
    // again without delay.
    if (answered && subscription_ == 0 && now >= nextSubscribe) {
      int got = Subscribe(http);
      if (got < 0) answered = false;
      else if (got == 0) nextSubscribe = now + std::chrono::milliseconds(options_.resubscribeMs);
      else {
        nextRenew = now + lease / 3;
        full = true;  // events start now
      }
    }
    if (answered && subscription_ != 0 && now >= nextRenew) {
      int renewed = Renew(http);
      if (renewed < 0) answered = false;
      else if (renewed == 0) full = true;  // gone: subscribe again at once, and read everything
      else nextRenew = now + lease / 3;
    }
    // Tested afresh, because Renew may just have set the id to 0.
    if (answered && subscription_ != 0) {
      std::vector<CupsEvent> events;
      int pulled = Pull(http, events);
      if (pulled < 0) answered = false;
      else if (pulled == 0) full = true;
      // Events that did arrive are passed on even when others were lost; the full look below makes
      // up for the gap.
      if (!events.empty()) sink_.Events(events);
    }
    if (answered && (full || Clock::now() >= nextFull)) {
      answered = sink_.FullLook();
      if (answered) {
        full = false;
        nextFull = Clock::now() +
                   std::chrono::milliseconds(subscription_ ? options_.refreshMs : options_.refusedPollMs);
      }
    }
    if (!answered) {
      if (http) httpClose(http);
      http = nullptr;
      if (!unreachable) sink_.Reachable(kErrorSpoolerUnavailable);
      unreachable = true;
      full = true;  // what happened meanwhile is read from the list once it answers
      // The pause doubles from pollMs, but from no less than 100, up to the longest: with the
      // defaults 200, 400, 800 and so on to 25600, then 30000. The first round that succeeds sets
      // it back to 0.
      retryMs = retryMs ? std::min(retryMs * 2, options_.longestRetryMs) : std::max<DWORD>(options_.pollMs, 100);
      if (!Pause(retryMs)) break;
      continue;
    }
    if (unreachable) sink_.Reachable(0);
    unreachable = false;
    retryMs = 0;
    // Subscribed, the events are pulled at the steady pace; refused, the thread wakes only for the
    // next comparison or the next request for a subscription.
    DWORD wait = options_.pollMs;
    if (subscription_ == 0) {
      auto next = std::min(nextFull, nextSubscribe);
      // May be negative when the time has already passed, hence the lower bound of 1 ms below.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      wait = static_cast<DWORD>(std::clamp<long long>(left, 1, 60000));
    }
    if (!Pause(wait)) break;
  }
  // Without a connection nothing is cancelled, and the lease ends the subscription on the
  // scheduler's side.
  if (http && subscription_) Cancel(http, subscription_);
  if (http) httpClose(http);
  std::lock_guard l(m_);
  subscription_ = 0;
}

bool CupsEvents::CancelStale(http_t* http) {
  ipp_t* r = ServerRequest(IPP_OP_GET_SUBSCRIPTIONS);
  ippAddBoolean(r, IPP_TAG_OPERATION, "my-subscriptions", 1);
  ipp_t* resp = nullptr;
  ipp_status_t status = Send(http, r, &resp);
  // A refusal counts as done, so that Run goes on to subscribe; only silence is reported as false.
  if (!Ok(status)) {
    if (resp) ippDelete(resp);
    return !NoAnswer(status);  // none at all reads as "not found"
  }
  std::vector<int> stale;
  std::vector<std::string> untagged(std::begin(kUntaggedEvents), std::end(kUntaggedEvents));
  std::sort(untagged.begin(), untagged.end());
  int id = 0;
  bool ours = false, tagged = false, pulled = false;
  std::vector<std::string> events;
  auto take = [&] {
    // A subscription goes if it bears this tag, or if it bears none, is pulled and asks for
    // exactly the old four events. One with another tag is left alone.
    if (id && (ours || (!tagged && pulled && events == untagged))) stale.push_back(id);
    id = 0;
    ours = tagged = pulled = false;
    events.clear();
  };
  for (ipp_attribute_t* a = ippFirstAttribute(resp); a; a = ippNextAttribute(resp)) {
    const char* n = ippGetName(a);
    // An attribute without a name separates two groups, so the subscription gathered so far is
    // complete. The last one has no separator after it and is taken after the loop.
    if (!n) {
      take();
      continue;
    }
    if (ippGetGroupTag(a) != IPP_TAG_SUBSCRIPTION) continue;
    if (!std::strcmp(n, "notify-subscription-id")) {
      id = ippGetInteger(a, 0);
    } else if (!std::strcmp(n, "notify-user-data")) {
      int len = 0;
      const void* data = ippGetOctetString(a, 0, &len);
      tagged = true;
      ours = data && static_cast<std::size_t>(len) == options_.tag.size() &&
             std::memcmp(data, options_.tag.data(), options_.tag.size()) == 0;
    } else if (!std::strcmp(n, "notify-pull-method")) {
      const char* m = ippGetString(a, 0, nullptr);
      pulled = m && !std::strcmp(m, "ippget");
    } else if (!std::strcmp(n, "notify-events")) {
      events = Strings(a);
    }
  }
  take();
  ippDelete(resp);
  for (int s : stale) Cancel(http, s);
  return true;
}

int CupsEvents::Subscribe(http_t* http) {
  ipp_t* r = ServerRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
  ippAddString(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
  ippAddStrings(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", static_cast<int>(std::size(kEvents)),
                nullptr, kEvents);
  ippAddInteger(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                static_cast<int>(options_.leaseSeconds));
  ippAddOctetString(r, IPP_TAG_SUBSCRIPTION, "notify-user-data", options_.tag.data(),
                    static_cast<int>(std::min<std::size_t>(options_.tag.size(), 63)));
  ipp_t* resp = nullptr;
  ipp_status_t status = Send(http, r, &resp);
  ipp_attribute_t* id = Ok(status) && resp ? ippFindAttribute(resp, "notify-subscription-id", IPP_TAG_INTEGER) : nullptr;
  int got = id ? ippGetInteger(id, 0) : 0;
  if (resp) ippDelete(resp);
  // An id of 0 covers both a refusal and a success that carries no id; neither changes
  // subscription_.
  if (!got) return NoAnswer(status) ? -1 : 0;
  std::lock_guard l(m_);
  subscription_ = got;
  // Each subscription numbers its events from 1, so the count of the previous one must not carry
  // over.
  nextSequence_ = 1;
  return 1;
}

int CupsEvents::Renew(http_t* http) {
  ipp_t* r = ServerRequest(IPP_OP_RENEW_SUBSCRIPTION);
  ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", subscription_);
  ippAddInteger(r, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                static_cast<int>(options_.leaseSeconds));
  ipp_status_t status = Send(http, r);
  if (Ok(status)) return 1;
  // Silence leaves the id in place, as the subscription may still be there once the scheduler
  // answers again.
  if (NoAnswer(status)) return -1;
  std::lock_guard l(m_);
  subscription_ = 0;
  return 0;
}

int CupsEvents::Pull(http_t* http, std::vector<CupsEvent>& events) {
  ipp_t* r = ServerRequest(IPP_OP_GET_NOTIFICATIONS);
  ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", subscription_);
  // Asks for events from this number on, so those already taken are not sent again.
  ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", nextSequence_);
  ipp_t* resp = nullptr;
  ipp_status_t status = Send(http, r, &resp);
  // Events-complete is a success code, yet it means that no more events will come, so it is
  // handled like a lost subscription.
  if (!Ok(status) || status == IPP_STATUS_OK_EVENTS_COMPLETE) {
    if (resp) ippDelete(resp);
    if (NoAnswer(status)) return -1;
    // The subscription ended (its lease ran out, the scheduler lost it): a new one is asked for.
    std::lock_guard l(m_);
    subscription_ = 0;
    return 0;
  }
  bool lost = false;
  int seq = 0;
  CupsEvent e;
  std::string kind;
  auto take = [&] {
    if (!seq) return;
    // With 5 expected and 8 received, 5 to 7 are gone: the event is still passed on, 9 is expected
    // next, and the result is 0 so that Run compares the whole list.
    if (seq > nextSequence_) lost = true;  // the scheduler dropped older events
    nextSequence_ = std::max(nextSequence_, seq + 1);
    e.printerDeleted = kind == "printer-deleted";
    // An event with neither a job nor a deleted printer is not passed on, but its number has been
    // counted above.
    if (e.jobId || e.printerDeleted) events.push_back(e);
    seq = 0;
    e = CupsEvent();
    kind.clear();
  };
  for (ipp_attribute_t* a = ippFirstAttribute(resp); a; a = ippNextAttribute(resp)) {
    const char* n = ippGetName(a);
    if (!n) {
      take();
      continue;
    }
    if (ippGetGroupTag(a) != IPP_TAG_EVENT_NOTIFICATION) continue;
    if (!std::strcmp(n, "notify-sequence-number")) seq = ippGetInteger(a, 0);
    else if (!std::strcmp(n, "notify-job-id")) e.jobId = static_cast<DWORD>(ippGetInteger(a, 0));
    else if (!std::strcmp(n, "notify-subscribed-event") && ippGetString(a, 0, nullptr)) kind = ippGetString(a, 0, nullptr);
    else if (!std::strcmp(n, "printer-name") && ippGetString(a, 0, nullptr)) e.printer = ippGetString(a, 0, nullptr);
    else if (!std::strcmp(n, "notify-printer-uri") && e.printer.empty() && ippGetString(a, 0, nullptr)) {
      // ".../printers/NAME" when the event gives no name of its own.
      std::string uri = ippGetString(a, 0, nullptr);
      auto slash = uri.rfind('/');
      // The path is checked first, because the server's own address also ends in a slash and would
      // otherwise give a wrong or empty name.
      if (slash != std::string::npos && (uri.find("/printers/") != std::string::npos || uri.find("/classes/") != std::string::npos))
        e.printer = uri.substr(slash + 1);
    }
  }
  take();
  if (resp) ippDelete(resp);
  return lost ? 0 : 1;
}

void CupsEvents::Cancel(http_t* http, int id) {
  ipp_t* r = ServerRequest(IPP_OP_CANCEL_SUBSCRIPTION);
  ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
  // The answer is not looked at: a subscription that could not be cancelled ends with its lease.
  Send(http, r);
}

}  // namespace platform::spooler
