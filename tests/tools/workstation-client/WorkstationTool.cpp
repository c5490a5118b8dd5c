// hald-workstation: a scripted workstation client on loopback. It serves the client pipe and the
// client TCP port, answers the service's requests from the answers given on the command line, and
// prints every request, reply and server announcement as one line. It can also ask for a user's
// quota or search for servers and exit.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/WorkstationClient.h"

using namespace testclient;

namespace {

// Set in the signal handler and read by the loop in main. The handler does nothing else, since
// printing or stopping the client there would not be allowed in a signal handler.
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

void Usage() {
  std::fputs(
      "usage: hald-workstation [options]\n"
      "  --pipe-folder DIR    folder of the local pipe sockets\n"
      "  --name NAME          this workstation's computer name (WS1)\n"
      "  --listen ADDR:PORT   client TCP port (127.0.0.2:48100)\n"
      "  --no-pipe | --no-tcp serve only the other one\n"
      "  --mailslot           receive server announcements on the client mailslot\n"
      "  --server ADDR:PORT   the service's TCP reply port (127.0.0.1:48101)\n"
      "  --route pipe|tcp|pipe-tcp   where replies go (pipe)\n"
      "  --reply-pipe PATH    reply to this pipe, not to the one the request names\n"
      "  --answer WORDS       the next scripted answer; repeat for more. WORDS, comma-separated:\n"
      "                       accept decline none ok=N user=U psw=P account=A accpsw=P action=A\n"
      "                       uid=N copies=N route=R when-action=A when-uid=N when-error=N raw=TEXT\n"
      "  --default WORDS      answer when no scripted one matches (none)\n"
      "  --quota USER         ask the service for the user's quota, print the answer, exit\n"
      "  --search HOST        send a server search to HOST, print answers until --timeout\n"
      "  --count N            exit after N requests\n"
      "  --timeout MS         exit after MS milliseconds (0: until a signal)\n",
      stderr);
}

// Splits at the last colon, so an address that holds colons itself keeps them: "::1:80" gives
// "::1" and 80. Both outputs are written after the checks have passed, so a refused text leaves
// the configured values as they were.
bool SplitAddress(const std::string& text, std::string& address, std::uint16_t& port) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  long p = std::strtol(text.c_str() + colon + 1, &end, 10);
  // A leftover character refuses the text, as the x in "80x" does. The range is checked before the
  // cast, which would otherwise turn 65536 into port 0.
  if (*end || p < 0 || p > 65535) return false;
  address = text.substr(0, colon);
  port = static_cast<std::uint16_t>(p);
  return true;
}

const char* ChannelName(Channel c) { return c == Channel::Pipe ? "pipe" : "tcp"; }

}  // namespace

int main(int argc, char** argv) {
  WorkstationConfig cfg;
  std::vector<Answer> script;
  std::string quotaUser, searchHost;
  bool quota = false;
  long count = 0, timeoutMs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    // Moves the loop's own index forward, so the value is not read again as an option. A missing
    // value ends the program here with status 2, which lets callers use the result without a
    // check.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", opt.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    std::string why;
    if (opt == "--pipe-folder") {
      platform::pipes::SetPipeFolder(value());
    } else if (opt == "--name") {
      cfg.computerName = value();
    } else if (opt == "--listen") {
      // The comma operator prints the usage and then returns 2 from main.
      if (!SplitAddress(value(), cfg.tcpAddress, cfg.tcpPort)) return Usage(), 2;
    } else if (opt == "--server") {
      if (!SplitAddress(value(), cfg.serverAddress, cfg.serverPort)) return Usage(), 2;
    } else if (opt == "--no-pipe") {
      cfg.servePipe = false;
    } else if (opt == "--no-tcp") {
      cfg.serveTcp = false;
    } else if (opt == "--mailslot") {
      cfg.serveMailslot = true;
    } else if (opt == "--route") {
      Answer a;
      // Borrows the answer parser for the route words: "--route tcp" is parsed as "route=tcp". The
      // route is dereferenced after the parse has succeeded.
      if (!ParseAnswer("route=" + value(), a)) return Usage(), 2;
      cfg.route = *a.route;
    } else if (opt == "--reply-pipe") {
      cfg.replyPipe = value();
    } else if (opt == "--answer" || opt == "--default") {
      Answer a;
      if (!ParseAnswer(value(), a, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 2;
      }
      // Repeated --answer options queue up in command line order, while a repeated --default
      // replaces the one before.
      if (opt == "--answer")
        script.push_back(std::move(a));
      else
        cfg.defaultAnswer = std::move(a);
    } else if (opt == "--quota") {
      // Kept apart from the name, so an empty user name still selects the quota query.
      quota = true;
      quotaUser = value();
    } else if (opt == "--search") {
      searchHost = value();
    } else if (opt == "--count") {
      count = std::strtol(value().c_str(), nullptr, 10);
    } else if (opt == "--timeout") {
      timeoutMs = std::strtol(value().c_str(), nullptr, 10);
    } else {
      Usage();
      return 2;
    }
  }

  // One query and out: the client is never started here, and the script, the count and the timeout
  // play no part.
  if (quota) {
    cfg.servePipe = cfg.serveTcp = false;
    WorkstationClient client(cfg);
    QuotaResult q = client.QueryQuota(quotaUser);
    if (q.error) {
      std::fprintf(stderr, "quota query failed: error %u\n", q.error);
      return 1;
    }
    std::printf("%s\n", q.text.c_str());
    return 0;
  }

  // A search overrides the serving options: pipe and TCP go off and the mailslot goes on, as the
  // answers are printed from the announcements. This must happen before the client is built from
  // cfg.
  if (!searchHost.empty()) {
    cfg.servePipe = cfg.serveTcp = false;
    cfg.serveMailslot = true;
  }
  WorkstationClient client(cfg);
  // Queued before Start, so the first request to arrive already finds the script.
  for (auto& a : script) client.Push(std::move(a));
  if (DWORD err = client.Start()) {
    std::fprintf(stderr, "cannot serve: error %u\n", err);
    return 1;
  }
  if (!searchHost.empty()) {
    // Sent after Start, so the mailslot is being served before the first answer can come.
    if (DWORD err = client.SearchServers(searchHost)) {
      std::fprintf(stderr, "search failed: error %u\n", err);
      return 1;
    }
    // Without a limit a search would wait for a signal. An explicit "--timeout 0" also becomes two
    // seconds here.
    if (!timeoutMs) timeoutMs = 2000;
  }
  if (cfg.serveTcp) std::printf("listening %s:%u\n", cfg.tcpAddress.c_str(), client.tcpPort());
  std::fflush(stdout);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // How many entries of each list have been printed. Each pass fetches the lists again and prints
  // from these positions on, which relies on entries keeping their places.
  std::size_t requests = 0, replies = 0, announcements = 0;
  while (!g_stop) {
    // Waits for one request more than has been printed, but at most 100 ms, so that a signal, the
    // deadline, replies and announcements are noticed while no request comes.
    client.WaitForRequests(requests + 1, std::chrono::milliseconds(100));
    auto rep = client.Replies();
    for (; replies < rep.size(); ++replies)
      std::printf("reply %s %s error=%u %s\n", ChannelName(rep[replies].channel), rep[replies].target.c_str(),
                  rep[replies].error, rep[replies].text.c_str());
    auto req = client.Requests();
    for (; requests < req.size(); ++requests)
      std::printf("%s %s %s\n", req[requests].popup ? "popup" : "request", ChannelName(req[requests].channel),
                  req[requests].text.c_str());
    auto ann = client.Announcements();
    for (; announcements < ann.size(); ++announcements) std::printf("server %s\n", ann[announcements].text.c_str());
    // Output to a pipe or file is buffered in blocks; without this a reading script would see the
    // lines late.
    std::fflush(stdout);
    // Tested after the whole batch is printed, so the count is a lower bound: with a count of 2,
    // three requests found in one pass are all printed.
    if (count > 0 && requests >= static_cast<std::size_t>(count)) break;
    if (timeoutMs > 0 && std::chrono::steady_clock::now() >= deadline) break;
  }
  client.Stop();
  return 0;
}
