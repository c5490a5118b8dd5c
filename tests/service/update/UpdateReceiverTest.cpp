// The update receiver over real sockets: version answers, a whole transfer that unpacks, starts
// the updater and stops the service, and everything a hostile or broken peer may try: a second
// transfer, a broken one, records that lie about their length, packages whose entries leave their
// folder, users outside the administrators' group, and remote peers without the site key.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zip.h>

#include "console/Version.h"
#include "platform/pipes/SiteKey.h"
#include "service/kit/ServiceFolder.h"
#include "service/update/CUpdateReceiver.h"
#include "support/TestUtil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::pipes::Pipe;
using platform::pipes::SiteKey;

namespace {

class FakeStopper : public ServiceStopper {
 public:
  void StopService(const char* name) override {
    std::lock_guard l(m);
    names.emplace_back(name);
    cv.notify_all();
  }
  bool WaitForStop() {
    std::unique_lock l(m);
    return cv.wait_for(l, 20s, [&] { return !names.empty(); });
  }
  std::size_t count() {
    std::lock_guard l(m);
    return names.size();
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> names;
};

// A console's end of the update pipe. Reads give up after a while, so that a receiver that fails
// to end a connection fails the test instead of hanging it.
class Client {
 public:
  void Open(const std::string& path) {
    if (DWORD err = Pipe::Open(path, m_pipe)) throw err;
    m_pipe->SetReadTimeout(10000);
  }
  void Write(const void* data, DWORD size) {
    if (DWORD err = m_pipe->Write(data, size, nullptr)) throw err;
  }
  DWORD Read(void* buffer, DWORD size) {
    DWORD n = 0;
    if (DWORD err = m_pipe->Read(buffer, size, &n)) throw err;
    return n;
  }

 private:
  std::unique_ptr<Pipe> m_pipe;
};

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

std::string Record(DWORD command, DWORD length, std::string_view data) {
  std::string r(8, '\0');
  for (int i = 0; i < 4; ++i) {
    r[i] = static_cast<char>(command >> (8 * i));
    r[4 + i] = static_cast<char>(length >> (8 * i));
  }
  return r + std::string(data);
}
std::string Record(DWORD command, std::string_view data = {}) {
  return Record(command, static_cast<DWORD>(data.size()), data);
}

struct Entry {
  std::string name;
  std::string data;
  unsigned mode = 0100644;  // Unix type and permissions
};

// A package as the console sends it, made with minizip.
std::string MakeZip(const std::string& path, const std::vector<Entry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  EXPECT_TRUE(zf);
  for (const auto& e : entries) {
    zip_fileinfo zi{};
    zi.tmz_date = {0, 0, 12, 1, 0, 2024};  // a valid DOS date
    zi.external_fa = static_cast<uLong>(e.mode) << 16;
    EXPECT_EQ(zipOpenNewFileInZip4_64(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                      nullptr, 0, (3 << 8) | 20, 0, 0),
              ZIP_OK);
    if (!e.data.empty()) zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size()));
    zipCloseFileInZip(zf);
  }
  zipClose(zf, nullptr);
  auto bytes = testutil::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<fs::path> FilesUnder(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path());
  return out;
}

class UpdateReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::pipes::SetPipeFolder(dir_.file("run"));
    SetServiceFolder(dir_.file("log"));
    fs::create_directory(dir_.file("log"));
    fs::create_directory(tmp());
    record_ = dir_.file("updater-ran");
    config_.tempFolder = tmp();
    config_.adminGroup = "";  // root only unless a test says otherwise
  }
  void TearDown() override {
    receiver_.reset();
    platform::pipes::SetPipeFolder("");
    SetServiceFolder("");
  }
  std::string tmp() const { return dir_.file("tmp"); }

  CUpdateReceiver& Start() {
    receiver_ = std::make_unique<CUpdateReceiver>(config_, stopper_);
    receiver_->Start(CUpdateReceiver::kPipeName);
    EXPECT_TRUE(WaitFor([&] { return receiver_->Listening(); }));
    return *receiver_;
  }

  // Sends a whole package as the console does: begin, blocks of 1024 bytes, end.
  // With untilEnded it returns only once the receiver has ended the connection, which it does after
  // the end record or as soon as it refuses the package, and then what it left behind is final.
  void Transfer(const std::string& package, bool untilEnded = false) {
    Client c;
    c.Open(CUpdateReceiver::kPipeName);
    try {
      Send(c, Record(UpdateBegin));
      for (std::size_t pos = 0; pos <= package.size(); pos += 1024)
        Send(c, Record(UpdateData, std::string_view(package).substr(pos, 1024)));
      Send(c, Record(UpdateEnd));
    } catch (DWORD) {
      if (!untilEnded) throw;  // the receiver ended the connection before the last record
    }
    if (untilEnded) {
      EXPECT_TRUE(Ended(c));
      WaitIdle();  // what it does after ending the connection (unpacking) is done too
    }
  }
  static void Send(Client& c, const std::string& r) { c.Write(r.data(), static_cast<DWORD>(r.size())); }
  // True when the server has ended the connection.
  static bool Ended(Client& c) {
    char b[16];
    try {
      c.Read(b, sizeof b);
      return false;
    } catch (DWORD err) {
      return err != platform::kErrorTimeout;
    }
  }
  void WaitIdle() { ASSERT_TRUE(WaitFor([&] { return receiver_->ActiveConnections() == 0; })); }

  std::string UpdaterScript() const {
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$1\" \"$2\" \"$3\" \"$(pwd)\" > " + record_ + ".part && mv " + record_ +
           ".part " + record_ + "\n";
  }

  testutil::TempDir dir_;
  std::string record_;
  UpdateReceiverConfig config_;
  std::shared_ptr<FakeStopper> stopper_ = std::make_shared<FakeStopper>();
  std::unique_ptr<CUpdateReceiver> receiver_;
};

TEST_F(UpdateReceiverTest, AnswersVersionQueriesWithAndWithoutData) {
  Start();
  const std::string expected = std::string(EXPECTED_VERSION) + ",english" + '\0';
  Client c;
  c.Open(CUpdateReceiver::kPipeName);
  for (const std::string& query : {Record(UpdateQuery, 0, std::string(4, '\0')), Record(UpdateQuery, "abcd"),
                                   Record(UpdateQuery)}) {
    Send(c, query);
    char answer[1024];
    DWORD n = c.Read(answer, sizeof answer);
    EXPECT_EQ(std::string(answer, n), expected);
  }
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '.'), 3);
  // One version for all programs: the console asks for updates with the same one.
  EXPECT_EQ(expected, std::string(HALDCON_VERSION_TEXT) + ",english" + '\0');
  // An end without an accepted begin does nothing: the connection goes on, the service runs.
  Send(c, Record(UpdateEnd));
  Send(c, Record(UpdateData, "stray"));
  Send(c, Record(7, "unknown"));
  Send(c, Record(UpdateQuery));
  char answer[64];
  EXPECT_EQ(std::string(answer, c.Read(answer, sizeof answer)), expected);
  EXPECT_EQ(stopper_->count(), 0u);
  EXPECT_TRUE(FilesUnder(tmp()).empty());
}

TEST_F(UpdateReceiverTest, WholeTransferUnpacksStartsTheUpdaterAndStopsTheService) {
  Start();
  std::string big(5000, '\0');
  std::uint32_t seed = 12345;
  for (char& c : big) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);  // hardly compresses
  std::string package = MakeZip(dir_.file("pkg.zip"), {{"Relaydock", UpdaterScript(), 0100755},
                                                        {"bin/", "", 040755},
                                                        {"bin/haldsvc", big},
                                                        {"doc\\", "", 040755},
                                                        {"doc\\readme.txt", "read me"}});
  ASSERT_GT(package.size(), 2048u);  // several data records
  setenv("HALD_SERVICE_NAME", "Other", 1);  // installed under another name, it stops under that one
  Transfer(package);
  ASSERT_TRUE(stopper_->WaitForStop());
  unsetenv("HALD_SERVICE_NAME");
  EXPECT_EQ(stopper_->names, std::vector<std::string>{"Other"});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(record_); })) << "the updater did not run";

  std::ifstream in(record_);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 5u);
  fs::path folder = lines[2];
  EXPECT_EQ(lines[0], (folder / "Relaydock").string());
  EXPECT_EQ(lines[1], std::to_string(getpid()));
  EXPECT_EQ(lines[3], fs::current_path().string());
  EXPECT_EQ(fs::canonical(lines[4]), fs::canonical(folder));
  // The unpacked folder lies in a private folder of its own; the package file is gone.
  fs::path privateFolder = folder.parent_path();
  EXPECT_EQ(privateFolder.parent_path(), fs::path(tmp()));
  EXPECT_EQ(folder.filename().string().rfind("zelupdate", 0), 0u);
  struct stat st {};
  ASSERT_EQ(stat(privateFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(privateFolder), fs::directory_iterator{}), 1);
  auto unpacked = testutil::ReadFile((folder / "bin/haldsvc").string());
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), big);
  unpacked = testutil::ReadFile((folder / "doc/readme.txt").string());
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), "read me");

  // One transfer per run: a second begin ends its connection.
  Client again;
  again.Open(CUpdateReceiver::kPipeName);
  Send(again, Record(UpdateBegin));
  EXPECT_TRUE(Ended(again));
  EXPECT_EQ(FilesUnder(tmp()).size(), FilesUnder(privateFolder).size() + 1);
  EXPECT_EQ(stopper_->count(), 1u);
}

// An empty package cannot be opened: it is refused, nothing is left of it and the service goes on.
TEST_F(UpdateReceiverTest, EmptyTransferIsRefusedAndLeavesNothing) {
  Start();
  Transfer("", true);
  EXPECT_TRUE(FilesUnder(tmp()).empty());
  EXPECT_EQ(stopper_->count(), 0u);
  EXPECT_FALSE(fs::exists(record_));
}

// A transfer that breaks off leaves nothing behind and does not use up the run's one update.
TEST_F(UpdateReceiverTest, BrokenTransferLeavesNothingAndTheNextOneInstalls) {
  Start();
  {
    Client c;
    c.Open(CUpdateReceiver::kPipeName);
    Send(c, Record(UpdateBegin));
    Send(c, Record(UpdateData, std::string(1024, 'p')));
    ASSERT_TRUE(WaitFor([&] { return !FilesUnder(tmp()).empty(); }));
  }  // the console goes away before the end
  WaitIdle();
  EXPECT_TRUE(FilesUnder(tmp()).empty());
  EXPECT_EQ(stopper_->count(), 0u);

  // A second begin on the same connection ends it and discards what came.
  {
    Client c;
    c.Open(CUpdateReceiver::kPipeName);
    Send(c, Record(UpdateBegin, "PK"));
    Send(c, Record(UpdateBegin));
    EXPECT_TRUE(Ended(c));
  }
  WaitIdle();
  EXPECT_TRUE(FilesUnder(tmp()).empty());

  Transfer(MakeZip(dir_.file("pkg.zip"), {{"Relaydock", UpdaterScript(), 0100755}}));
  ASSERT_TRUE(stopper_->WaitForStop());
  EXPECT_TRUE(WaitFor([&] { return fs::exists(record_); })) << "the updater did not run";
}

TEST_F(UpdateReceiverTest, APackageWhoseUpdaterCannotStartLeavesTheServiceRunning) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "an empty archive" : "no updater in the package");
    Start();
    std::vector<Entry> entries;
    if (!empty) entries.push_back({"readme", "x"});
    Transfer(MakeZip(dir_.file("pkg.zip"), entries));
    fs::remove(dir_.file("pkg.zip"));
    WaitIdle();
    // The receiver may take the transfer up only now on a busy machine: what it unpacked goes.
    EXPECT_TRUE(WaitFor([&] { return FilesUnder(tmp()).empty(); }));
    EXPECT_EQ(stopper_->count(), 0u);
  }
}

TEST_F(UpdateReceiverTest, RecordsThatLieAboutTheirLengthAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
  } cases[] = {
      {"begin claims more", {Record(UpdateBegin, 100, "0123456789")}},
      {"data claims more", {Record(UpdateBegin), Record(UpdateData, 1080, std::string(16, 'x'))}},
      {"data claims less", {Record(UpdateBegin), Record(UpdateData, 2, "abcdef")}},
      {"end claims more", {Record(UpdateBegin), Record(UpdateEnd, 0xFFFFFFF0u, "")}},
      {"shorter than a header", {Record(UpdateBegin), std::string("\x02\0\0\0", 4)}},
      {"longer than a record", {Record(UpdateBegin), Record(UpdateData, std::string(2000, 'y'))}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Start();
    Client c;
    c.Open(CUpdateReceiver::kPipeName);
    for (const auto& r : k.records) Send(c, r);
    EXPECT_TRUE(Ended(c));
    WaitIdle();
    EXPECT_TRUE(FilesUnder(tmp()).empty());
    EXPECT_EQ(stopper_->count(), 0u);
  }
}

TEST_F(UpdateReceiverTest, PackagesWhoseEntriesLeaveTheirFolderAreNotInstalled) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::uint64_t maxUnpacked = 1 << 20;
    std::uint64_t maxPackage = 1 << 20;
    bool installs = false;
  } cases[] = {
      {"control: a plain package", {{"fine", "x"}}, 1 << 20, 1 << 20, true},
      {"dot-dot", {{"../evil", "x"}}},
      {"dot-dot inside", {{"a/", "", 040755}, {"a/../../evil", "x"}}},
      {"absolute", {{"/tmp/evil", "x"}}},
      {"backslash dot-dot", {{"..\\evil", "x"}}},
      {"backslash absolute", {{"\\evil", "x"}}},
      {"drive", {{"C:\\evil", "x"}}},
      {"drive relative", {{"c:evil", "x"}}},
      {"symbolic link", {{"evil", "/etc/passwd", 0120777}}},
      {"file before its folder", {{"sub/evil", "x"}}},
      {"twice the same name", {{"evil", "x"}, {"evil", "y"}}},
      {"unpacked size over the cap", {{"evil", std::string(200000, 'z')}}, 100000},
      {"package over the cap", {{"evil", std::string(200000, 'z')}}, 1 << 20, 100},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    config_.maxUnpackedBytes = k.maxUnpacked;
    config_.maxPackageBytes = k.maxPackage;
    Start();
    std::vector<Entry> entries{{"Relaydock", UpdaterScript(), 0100755}};
    entries.insert(entries.end(), k.entries.begin(), k.entries.end());
    std::string package = MakeZip(dir_.file("pkg.zip"), entries);
    fs::remove(dir_.file("pkg.zip"));
    Transfer(package, true);
    if (k.installs) {
      ASSERT_TRUE(stopper_->WaitForStop());
      stopper_->names.clear();
      receiver_.reset();
      EXPECT_TRUE(WaitFor([&] { return fs::exists(record_); }));
      fs::remove(record_);
    } else {
      // Refused: the package and all that was unpacked of it are gone at once, the service runs
      // on, and the next good package is installed.
      WaitIdle();
      EXPECT_TRUE(FilesUnder(tmp()).empty());
      EXPECT_EQ(stopper_->count(), 0u);
      EXPECT_FALSE(fs::exists(record_));
      if (k.maxPackage < package.size()) continue;  // a good package would not fit either
      Transfer(MakeZip(dir_.file("good.zip"), {{"Relaydock", UpdaterScript(), 0100755}}));
      fs::remove(dir_.file("good.zip"));
      ASSERT_TRUE(stopper_->WaitForStop());
      stopper_->names.clear();
      receiver_.reset();
      EXPECT_TRUE(WaitFor([&] { return fs::exists(record_); }));
      fs::remove(record_);
    }
    for (const auto& p : FilesUnder(dir_.path())) {
      if (p.filename() == "evil") {
        struct stat st {};
        ASSERT_EQ(lstat(p.c_str(), &st), 0);
        // Only inside the unpack folder, and never as a link.
        EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
        EXPECT_EQ(p.parent_path().parent_path().parent_path(), fs::path(tmp())) << p;
      }
    }
    EXPECT_FALSE(fs::exists("/tmp/evil"));
    fs::remove_all(tmp());
    fs::create_directory(tmp());
  }
}

// Runs `body` in a child process as user nobody; returns its exit code.
int AsNobody(const std::function<int()>& body) {
  passwd* pw = getpwnam("nobody");
  if (!pw) return -1;
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A raw client as nobody: 5 when the socket refuses, 109 when the server ends the connection
// without an answer, 0 when it answers the version query.
int QueryAsNobody(const std::string& socketPath) {
  return AsNobody([&] {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno == EACCES ? 5 : 2;
    std::string q = Record(UpdateQuery);
    if (send(fd, q.data(), q.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(q.size())) return 109;
    char answer[64];
    ssize_t n = recv(fd, answer, sizeof answer, 0);
    return n > 0 ? 0 : 109;
  });
}

TEST_F(UpdateReceiverTest, LocalUsersOutsideTheAdministratorsGroupAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string socketPath = dir_.file("run/ZelSrvComUpdate");
  struct Case {
    const char* what;
    const char* group;
    bool openSocket;  // the socket's mode widened behind the receiver's back
    int expected;
  } cases[] = {
      {"no group: root only", "", false, 5},
      {"another group", "daemon", false, 5},
      {"socket opened wide, credentials checked", "daemon", true, 109},
      {"member of the group", "nogroup", false, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    config_.adminGroup = k.group;
    Start();
    if (k.openSocket) {
      ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
    }
    EXPECT_EQ(QueryAsNobody(socketPath), k.expected);
    // Root is always let in.
    Client c;
    c.Open(CUpdateReceiver::kPipeName);
    Send(c, Record(UpdateQuery));
    char answer[64];
    EXPECT_GT(c.Read(answer, sizeof answer), 8u);
  }
}

class RemoteUpdateTest : public UpdateReceiverTest {
 protected:
  void SetUp() override {
    UpdateReceiverTest::SetUp();
    WriteKey("site.key", "correct horse battery staple 1234");
    WriteKey("other.key", "an entirely different site key!!");
    config_.siteKeyFile = dir_.file("site.key");
    config_.remoteAddresses = {"127.0.0.1"};
    config_.remotePort = 0;  // any free port
  }
  void WriteKey(const std::string& name, const std::string& text, mode_t mode = 0600) {
    testutil::WriteFile(dir_.file(name), text + "\n");
    chmod(dir_.file(name).c_str(), mode);
  }
  DWORD OpenRemote(const platform::pipes::GatewayCredential* credential, std::unique_ptr<Pipe>& pipe) {
    return Pipe::OpenRemote("\\\\127.0.0.1\\pipe\\ZelSrvComUpdate", receiver_->RemotePort(), credential, pipe);
  }
};

TEST_F(RemoteUpdateTest, OnlyPeersThatProveTheSiteKeyGetThrough) {
  CUpdateReceiver& receiver = Start();
  ASSERT_EQ(receiver.StartRemote(), 0u);
  ASSERT_NE(receiver.RemotePort(), 0u);
  SiteKey right, wrong;
  ASSERT_EQ(right.Load(dir_.file("site.key")), 0u);
  ASSERT_EQ(wrong.Load(dir_.file("other.key")), 0u);

  std::unique_ptr<Pipe> pipe;
  EXPECT_EQ(OpenRemote(nullptr, pipe), platform::kErrorAccessDenied);
  EXPECT_EQ(OpenRemote(&wrong, pipe), platform::kErrorAccessDenied);
  // The plain client of other gateways gets nowhere either.
  platform::pipes::SetGatewayPort(receiver.RemotePort());
  EXPECT_NE(Pipe::Open("\\\\127.0.0.1\\pipe\\ZelSrvComUpdate", pipe), 0u);
  platform::pipes::SetGatewayPort(48104);

  ASSERT_EQ(OpenRemote(&right, pipe), 0u);
  std::string q = Record(UpdateQuery);
  ASSERT_EQ(pipe->Write(q.data(), static_cast<DWORD>(q.size()), nullptr), 0u);
  char answer[64];
  DWORD n = 0;
  ASSERT_EQ(pipe->Read(answer, sizeof answer, &n), 0u);
  EXPECT_EQ(std::string(answer, n), std::string(EXPECTED_VERSION) + ",english" + '\0');

  // A proof is bound to its challenge and to the pipe it names.
  auto challenge = right.Challenge();
  std::vector<std::uint8_t> proof;
  ASSERT_TRUE(right.Respond(challenge, "ZelSrvComUpdate", proof));
  EXPECT_TRUE(right.Verify(challenge, "zelsrvcomupdate", proof));
  EXPECT_FALSE(right.Verify(challenge, "ZelSrvComPeer", proof));
  EXPECT_FALSE(right.Verify(right.Challenge(), "ZelSrvComUpdate", proof));
  EXPECT_FALSE(wrong.Verify(challenge, "ZelSrvComUpdate", proof));
}

// Peers without the key that connect from one address and say nothing, or trickle their
// handshake a byte at a time from others, do not lock a keyed console out: one address holds only
// its share of the places, and the whole handshake has one deadline.
TEST_F(RemoteUpdateTest, SlowOrFloodingPeersDoNotLockOutAKeyedConsole) {
  config_.remoteHandshakeTimeoutMs = 800;
  CUpdateReceiver& receiver = Start();
  ASSERT_EQ(receiver.StartRemote(), 0u);
  auto connectFrom = [&](const char* source) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, at{};
    from.sin_family = at.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    at.sin_port = htons(receiver.RemotePort());
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    return fd;
  };
  std::vector<int> silent, trickling;
  for (int i = 0; i < 4; ++i) silent.push_back(connectFrom("127.0.0.5"));
  for (const char* source : {"127.0.0.6", "127.0.0.7"}) trickling.push_back(connectFrom(source));
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    const char name[] = "\x0F\x00\x00\x00ZelSrvComUpdate";
    for (std::size_t i = 0; !done && i < sizeof name - 1; ++i) {
      for (int fd : trickling) send(fd, name + i, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  SiteKey key;
  ASSERT_EQ(key.Load(dir_.file("site.key")), 0u);
  bool in = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!in && std::chrono::steady_clock::now() < until) {
    std::unique_ptr<Pipe> pipe;
    in = OpenRemote(&key, pipe) == 0;
    if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  done = true;
  trickler.join();
  EXPECT_TRUE(in) << "the keyed console was locked out";
  for (int fd : silent) close(fd);
  for (int fd : trickling) close(fd);
}

// Two addresses that keep the gateway's handshakes busy, each connection with one byte of its
// handshake and opened again as soon as it is dropped, do not keep a keyed console out: every
// one of its attempts gets in.
TEST_F(RemoteUpdateTest, HandshakeFloodFromTwoAddressesLetsEveryConsoleAttemptIn) {
  CUpdateReceiver& receiver = Start();
  ASSERT_EQ(receiver.StartRemote(), 0u);
  const std::uint16_t port = receiver.RemotePort();
  std::atomic<bool> done{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> flooders;
  for (const char* source : {"127.0.0.5", "127.0.0.6"}) {
    flooders.emplace_back([&, source] {
      std::vector<int> open;
      while (!done) {
        std::erase_if(open, [](int fd) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 0) == 0) return false;
          close(fd);
          return true;
        });
        while (open.size() < 4) {
          int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in from{}, at{};
          from.sin_family = at.sin_family = AF_INET;
          inet_pton(AF_INET, source, &from.sin_addr);
          at.sin_port = htons(port);
          at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
              connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            close(fd);
            break;
          }
          send(fd, "\x0F", 1, MSG_NOSIGNAL);
          open.push_back(fd);
          ++opened;
        }
        std::this_thread::sleep_for(2ms);
      }
      for (int fd : open) close(fd);
    });
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (opened < 40 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  SiteKey key;
  ASSERT_EQ(key.Load(dir_.file("site.key")), 0u);
  int in = 0;
  const int attempts = 30;
  for (int i = 0; i < attempts; ++i) {
    std::unique_ptr<Pipe> pipe;
    in += OpenRemote(&key, pipe) == 0;
  }
  done = true;
  for (auto& t : flooders) t.join();
  std::cout << "keyed console attempts let in while two addresses flood the handshakes: " << in << " of " << attempts
            << " (flood connections: " << opened << ")\n";
  EXPECT_EQ(in, attempts);
}

TEST_F(RemoteUpdateTest, GatewayIsOffUnlessConfiguredAndNeedsAPrivateKeyFile) {
  config_.remoteAddresses.clear();
  EXPECT_EQ(Start().StartRemote(), 0u);
  EXPECT_EQ(receiver_->RemotePort(), 0u);

  config_.remoteAddresses = {"127.0.0.1"};
  struct Case {
    const char* what;
    std::function<void()> prepare;
    DWORD expected;
  } cases[] = {
      {"readable by others", [&] { WriteKey("site.key", "correct horse battery staple 1234", 0644); }, 5},
      {"group readable", [&] { WriteKey("site.key", "correct horse battery staple 1234", 0640); }, 5},
      {"symbolic link", [&] {
         fs::remove(dir_.file("site.key"));
         fs::create_symlink(dir_.file("other.key"), dir_.file("site.key"));
       }, 5},
      {"too short", [&] {
         fs::remove(dir_.file("site.key"));
         WriteKey("site.key", "short");
       }, platform::kErrorFileInvalid},
      {"missing", [&] { fs::remove(dir_.file("site.key")); }, platform::kErrorFileNotFound},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.prepare();
    EXPECT_EQ(Start().StartRemote(), k.expected);
    EXPECT_EQ(receiver_->RemotePort(), 0u);
  }
}

}  // namespace
