#include "service/counter/PrintedPages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "service/counter/CountFolder.h"
#include "service/counter/CountingChild.h"

namespace counter {
namespace {

struct Outcome {
  long hr = kE_FAIL;
  PageCountResult result{};
};

// The same documents, settings and driver give the same count. A spool file is known by its path,
// size and change time (CUPS never writes a finished document again).
std::string KeyOf(const platform::spooler::JobDocuments& job) {
  std::string key = std::to_string(std::hash<std::string>{}(job.driver)) + "\n";
  for (const auto& [name, value] : job.options) key += name + "=" + value + "\n";
  for (const auto& d : job.documents) {
    struct stat st {};
    stat(d.path.c_str(), &st);
    key += d.format + " " + d.path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  return key;
}

Outcome Run(const platform::spooler::JobDocuments& job, const std::string& program, std::uint32_t timeoutMs) {
  Outcome o;
  if (job.documents.empty()) return o;
  CountFolder folder;
  if (!folder.ok()) return o;
  std::vector<std::string> args = {program, "--job", ".", std::to_string(timeoutMs)};
  if (job.driver.empty()) {
    args.push_back("--raw");
  } else {
    if (!folder.Put("driver.ppd", job.driver)) return o;
    args.insert(args.end(), {"--driver", "driver.ppd"});
    for (const auto& [name, value] : job.options) args.insert(args.end(), {"--option", name + "=" + value});
  }
  if (!folder.HandOver()) return o;
  // Only the spool files are opened as root; the counter reads them through these.
  ChildSetup setup;
  setup.folder = &folder;
  bool opened = true;
  for (const auto& d : job.documents) {
    const int fd = open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      opened = false;
      break;
    }
    args.insert(args.end(), {"--document", d.format, std::to_string(3 + setup.documents.size())});
    setup.documents.push_back(fd);
  }
  if (opened) o.hr = RunCountingChild(args, timeoutMs, o.result, setup);
  for (int fd : setup.documents) close(fd);
  return o;
}

}  // namespace

long CountPrintedPages(const platform::spooler::JobDocuments& job, const std::string& program, std::uint32_t timeoutMs,
                       PageCountResult& out) {
  static std::mutex mx;
  static std::map<std::string, std::shared_future<Outcome>> counts;
  static std::deque<std::string> order;
  constexpr std::size_t kKept = 64;
  const std::string key = KeyOf(job);
  std::shared_future<Outcome> pending;
  std::promise<Outcome> mine;
  {
    std::lock_guard lock(mx);
    auto it = counts.find(key);
    if (it != counts.end()) {
      pending = it->second;
    } else {
      counts[key] = mine.get_future().share();
      order.push_back(key);
      if (order.size() > kKept) {
        counts.erase(order.front());
        order.pop_front();
      }
    }
  }
  Outcome o;
  if (pending.valid()) {
    o = pending.get();  // counted, or being counted by another thread
  } else {
    try {
      o = Run(job, program, timeoutMs);
    } catch (const std::exception&) {
      o = Outcome{};  // no count, and those waiting for it are told so
    }
    mine.set_value(o);
  }
  if (o.hr == 0) out = o.result;
  return o.hr;
}

platform::DWORD SpoolerPageCount(const platform::spooler::JobDocuments& job) {
  PageCountResult r{};
  return CountPrintedPages(job, DefaultCounterProgram(), DefaultCountTimeoutMs(), r) == 0 ? r.pages : 0;
}

}  // namespace counter
