#pragma once
// The plain rules of the server update page, kept apart from its widgets so tests need no window:
// the records of the update pipe, the reading of the service's and the update endpoint's answers,
// the version pairs the servers report, the passes of one distribution, the console's own version
// and fresh names for packages and their folders.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

enum Command : std::uint32_t { UpdateQuery = 0, UpdateBegin = 1, UpdateData = 2, UpdateEnd = 3 };

constexpr std::size_t kHeaderSize = 8;
// The largest block of package data one record carries, and the largest answer the console reads.
constexpr std::size_t kBlockSize = 1024;
constexpr const char* kPipeSuffix = "\\pipe\\ZelSrvComUpdate";
constexpr const char* kLanguage = "english";

// One record: command and data length (little-endian), then the data.
std::string MakeRecord(Command command, std::string_view data = {});
// The version query: command 0, length 0 and four zero bytes.
std::string MakeQueryRecord();

// The pipe of a [PrintServers] ServerName ("\\HOST", or a bare "HOST").
std::string PipePathOf(const std::string& serverName);

// Reads a service's answer "<version>,<language>" ended by a NUL. The answer is taken only up to
// its first NUL and never past `size`; fewer than 8 bytes or no comma gives nothing.
struct ServiceAnswer {
  std::string version;
  std::string language;
};
std::optional<ServiceAnswer> ParseServiceAnswer(const char* data, std::size_t size);

// What the update endpoint said about one version: the text shown as status and, when a newer
// package exists, its address.
struct EndpointAnswer {
  enum Kind { Other, Current, Newer } kind = Other;
  std::string status;   // for Other: the answer itself
  std::string version;  // the answered version (Newer)
  std::string address;  // Newer only
};
// `prefix` is "service," or "admin,". Trailing blanks and line ends of the answer are dropped.
EndpointAnswer ParseEndpointAnswer(std::string_view answer, std::string_view prefix);
// True when the answer starts with the prefix (the console's own check needs one such answer).
bool StartsWith(std::string_view text, std::string_view prefix);

// The distinct (version, language) pairs the servers answered, with each pair's status text and
// download address. The status thread adds and writes while the page reads, so every access holds
// the lock and hands out copies.
class UpdatePairs {
 public:
  struct Pair {
    std::string version, language, status, address;
  };
  // The index of an equal pair, else of a new one with empty status and address.
  int Intern(const std::string& version, const std::string& language);
  void Clear();
  int Count() const;
  std::optional<Pair> Get(int index) const;
  void SetStatus(int index, const std::string& status, const std::string& address = {});

 private:
  mutable std::mutex m_lock;
  std::vector<Pair> m_pairs;
};

// One selected row of the list in list order: its server and the download address of its pair
// (empty for no pair or no newer package).
struct SelectedServer {
  std::string server;
  std::string address;
};
// The passes of a distribution: each pass has one download address and the servers, in list
// order, that take its package.
struct DistributionPass {
  std::string address;
  std::vector<std::string> servers;
  std::vector<std::size_t> rows;  // their places in the selection
};
std::vector<DistributionPass> PlanDistribution(const std::vector<SelectedServer>& selected);

// The console's version as four dotted numbers.
std::string ConsoleVersion();

// "<folder>/zelupdate<hex>" from `tick`, counted up while the name exists. The folder is $TMPDIR,
// else /tmp, unless given.
std::string MakeTempUpdateName(std::uint64_t tick, const std::string& folder = {});
std::string MakeTempUpdateName();

// The endpoint address with the query keys appended (values escaped).
std::string EndpointQuery(const std::string& endpoint,
                          const std::vector<std::pair<std::string, std::string>>& keys);

}  // namespace update
