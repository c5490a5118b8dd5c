#include "service/counter/PrintedPages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <unordered_map>
#include <mutex>

#include "service/counter/CountFolder.h"
#include "service/counter/CountingChild.h"
#include "service/counter/PageLayout.h"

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

// The filters a queue runs for each format (as the counter lists them, "TYPE TARGET FILTERS" a
// line), kept a while by the queue's PPD: they change only with the PPD or CUPS's own filters,
// and asking CUPS takes longer than counting a PDF.
class KnownChains {
 public:
  // The lines known for these types of this PPD; the types not known are left in `types`.
  std::vector<std::string> Find(const std::string& driver, std::vector<std::string>& types) {
    std::lock_guard lock(m_);
    std::vector<std::string> lines, unknown;
    const auto now = std::chrono::steady_clock::now();
    const auto ppd = chains_.find(driver);
    for (const std::string& type : types) {
      const Entry* e = nullptr;
      if (ppd != chains_.end())
        if (auto it = ppd->second.find(type); it != ppd->second.end()) e = &it->second;
      if (e && now - e->when < kKeptFor) lines.insert(lines.end(), e->lines.begin(), e->lines.end());
      else unknown.push_back(type);
    }
    types = unknown;
    return lines;
  }
  // Keeps the lines of `listing` about the `asked` types, and no others.
  void Keep(const std::string& driver, const std::string& listing, const std::vector<std::string>& asked) {
    std::lock_guard lock(m_);
    if (chains_.size() > 64) chains_.clear();
    std::map<std::string, Entry>& byType = chains_[driver];
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < listing.size();) {
      std::size_t end = listing.find('\n', at);
      if (end == std::string::npos) end = listing.size();
      const std::string line = listing.substr(at, end - at);
      at = end + 1;
      const std::size_t space = line.find(' '), second = line.find(' ', space + 1);
      if (space == std::string::npos || second == std::string::npos || line.find(' ', second + 1) != std::string::npos)
        continue;
      const std::string type = line.substr(0, space);
      if (std::find(asked.begin(), asked.end(), type) == asked.end()) continue;
      Entry& e = byType[type];
      if (now - e.when >= kKeptFor) e = Entry{{}, now};
      e.lines.push_back(line);
    }
  }

 private:
  static constexpr auto kKeptFor = std::chrono::minutes(10);
  struct Entry {
    std::vector<std::string> lines;
    std::chrono::steady_clock::time_point when{};
  };
  std::mutex m_;
  // By the PPD's text, then by type.
  std::unordered_map<std::string, std::map<std::string, Entry>> chains_;
};

KnownChains& Chains() {
  static KnownChains chains;
  return chains;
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
  if (!job.driver.empty()) {
    std::vector<std::string> types;
    for (const auto& d : job.documents) {
      const std::string type = MimeTypeOf(d.format);
      if (!type.empty() && !IsRawFormat(type) && std::find(types.begin(), types.end(), type) == types.end())
        types.push_back(type);
    }
    std::vector<std::string> unknown = types;
    std::vector<std::string> lines = Chains().Find(job.driver, unknown);
    if (!unknown.empty()) {
      std::vector<std::string> ask = {program, "--chains", ".", std::to_string(timeoutMs), "--driver", "driver.ppd"};
      for (const auto& t : unknown) ask.insert(ask.end(), {"--format", t});
      std::string listing;
      if (RunForOutput(ask, timeoutMs, folder, 64 * 1024, listing)) {
        Chains().Keep(job.driver, listing, unknown);
        unknown = types;
        lines = Chains().Find(job.driver, unknown);
      }
    }
    // Unknown ones the counter finds out itself.
    for (const std::string& line : lines) {
      const std::size_t a = line.find(' '), b = line.find(' ', a + 1);
      args.insert(args.end(), {"--chain", line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
  }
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
