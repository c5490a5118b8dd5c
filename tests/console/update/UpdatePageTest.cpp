// The server update page against the real update receiver of the service (on a private socket and
// on its remote gateway with a test site key) and a local web server as the update endpoint:
// versions, one endpoint request per distinct version, a distribution that arrives whole and
// starts the updater, a refused key, and the console's own update.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeWidget>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "console/update/CNamedPipeClient.h"
#include "console/update/CUpdateProgressDlg.h"
#include "console/update/CUpdateServerPage.h"
#include "console/update/UpdateStrings.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/pipes/Resolver.h"
#include "service/update/CUpdateReceiver.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/update/TinyHttp.h"
#include "console/update/ZipFixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the real update page and its send function against counterparts in the same process. The
// fixture starts the receiver and its gateway, points the process-wide channel, host and pipe
// settings at them, and each test adds server rows or changes canned answers before it shows a
// page. The page asks the servers for their versions and then the endpoint, whose replies come
// from fixture strings guarded by answersLock_. The receiver reports its stop through FakeStopper,
// which counts calls so that a test can wait for one made on another thread. TearDown has to undo
// the process-wide settings, or they would reach the next test.
class FakeStopper : public ServiceStopper {
 public:
  void StopService(const char*) override {
    std::lock_guard l(m);
    ++stops;
    cv.notify_all();
  }
  // Waits on the count, not on the signal alone, so a stop that came before the call is still
  // seen. Gives false after 20 seconds. The count is not reset, so a later wait returns at once.
  bool WaitForStop() {
    std::unique_lock l(m);
    return cv.wait_for(l, 20s, [&] { return stops > 0; });
  }
  std::mutex m;
  std::condition_variable cv;
  int stops = 0;
};

// A file that cannot be opened gives an empty list, and a newline at the end adds no empty last
// line: five printed lines count as 5.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class UpdatePageTest : public ::testing::Test {
 protected:
  // The order matters: the pipe folder is set before the receiver starts so that its socket lies
  // in this test's folder, the key file exists before the configuration names it, and UseKey comes
  // after StartRemote because it reads the port.
  void SetUp() override {
    consoletest::EnsureApplication();
    platform::pipes::SetPipeFolder(dir_.file("run"));
    fs::create_directory(dir_.file("svc-tmp"));
    fs::create_directory(dir_.file("con-tmp"));
    WriteKey("site.key", "correct horse battery staple 1234");
    WriteKey("other.key", "an entirely different site key!!");
    UpdateReceiverConfig config;
    config.tempFolder = dir_.file("svc-tmp");
    config.adminGroup = "";
    config.siteKeyFile = dir_.file("site.key");
    config.remoteAddresses = {"127.0.0.1"};
    // Port 0 lets the system pick a free port; UseKey reads the real one back through
    // RemotePort().
    config.remotePort = 0;
    receiver_ = std::make_unique<CUpdateReceiver>(config, stopper_);
    receiver_->Start(CUpdateReceiver::kPipeName);
    // Start may return before the socket listens, so this polls: 2000 rounds of 5 ms, about 10
    // seconds, before the assertion fails the test.
    for (int i = 0; i < 2000 && !receiver_->Listening(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(receiver_->Listening());
    ASSERT_EQ(receiver_->StartRemote(), 0u);
    UseKey("site.key");
    // PS2 is this computer's gateway; nothing listens for PS3.
    platform::net::MapHost("PS2", "127.0.0.1");
    platform::net::MapHost("PS3", "127.0.0.2");
    options_.connect = "ODBC;" + odbc_.DriverConnect();
    options_.endpoint = http_.Url("/update");
    options_.workerDelayMs = 0;
    // Separates the send from the second query: the first test checks the busy page in between and
    // then waits for that query.
    options_.requeryDelayMs = 100;
    options_.tempFolder = dir_.file("con-tmp");
    options_.consoleFolder = "/opt/haldcon";
    // Counts the quit instead of ending the test program. The handler holds this fixture's
    // address, so TearDown must clear it.
    CUpdateServerPage::SetQuitHandler([this] { ++quits_; });
  }
  // The two handlers are static and refer to the fixture or to a test's locals, so they are
  // cleared first. The receiver is destroyed before the pipe folder is set back and while dir_
  // still exists.
  void TearDown() override {
    CUpdateServerPage::SetQuitHandler(nullptr);
    CUpdateServerPage::SetProgressObserver(nullptr);
    update::ResetChannelSettings();
    platform::net::ClearHostMap();
    receiver_.reset();
    platform::pipes::SetPipeFolder("");
  }
  void WriteKey(const std::string& name, const std::string& text) {
    testutil::WriteFile(dir_.file(name), text + "\n");
    chmod(dir_.file(name).c_str(), 0600);
  }
  // Changes the console's side only; the receiver keeps site.key. It starts from default settings,
  // so anything set earlier is dropped, unlike the tests that begin with CurrentChannelSettings().
  void UseKey(const std::string& name) {
    update::ChannelSettings s;
    s.gatewayPort = receiver_->RemotePort();
    s.siteKeyFile = dir_.file(name);
    s.readTimeoutMs = 10000;
    update::SetChannelSettings(s);
  }
  // Adds to the rows already there; a test that wants another list in the same database must
  // delete the old rows first.
  void AddServers(const std::vector<std::string>& names) {
    odbc::Database db;
    db.OpenEx(odbc_.DriverConnect(), odbc::Database::noOdbcDialog);
    consoletest::FixtureBuilder rows(db);
    for (const auto& n : names) rows.PrintServer(n);
  }
  // The literal is two backslashes, so a host named box gives \\box, the form in which the server
  // rows are stored.
  static std::string ThisHost() { return "\\\\" + platform::net::ShortHostName(); }

  // Shows the page and waits for its query to end.
  std::unique_ptr<CUpdateServerPage> ShowPage() {
    auto page = std::make_unique<CUpdateServerPage>(options_);
    page->resize(560, 340);
    bool ended = false;
    // Connected before show(), so that the end of a quick query is not missed.
    auto connection = QObject::connect(page.get(), &CUpdateServerPage::queryEnded, [&ended] { ended = true; });
    page->show();
    EXPECT_TRUE(consoletest::WaitUntil([&] { return ended; }));
    // The lambda refers to the local flag, which is gone after the return, while the page lives on
    // and may query again.
    QObject::disconnect(connection);
    return page;
  }
  // Does not check the row: an index past the end gives a null item, so tests assert the row count
  // first.
  static QString Cell(CUpdateServerPage& page, int row, int column) {
    return page.List()->topLevelItem(row)->text(column);
  }
  // The page's controls carry their decimal id as object name. An id without a button gives null,
  // which the callers do not check.
  static QPushButton* Button(CUpdateServerPage& page, int id) {
    return page.findChild<QPushButton*>(QString::number(id));
  }
  static QString Static(CUpdateServerPage& page, int id) {
    return page.findChild<QLabel*>(QString::number(id))->text();
  }

  // A package whose size is a whole number of 1024-byte blocks, carrying the recording updater.
  std::string BlockSizedPackage(const std::string& record) {
    // Both entries are stored without compression, so each byte added to the filler makes the
    // archive exactly one byte longer.
    std::vector<updatetest::ZipEntry> entries = {{"Relaydock", updatetest::RecordingUpdater(record), 0100755, true},
                                                 {"filler", std::string(100, 'f'), 0100644, true}};
    const std::string path = dir_.file("block.zip");
    // Builds the archive once with 100 filler bytes to measure the rest. If it came to 600 bytes,
    // the overhead would be 500, the filler 3072 - 500 = 2572 and the second archive 3072 bytes,
    // three blocks. The overhead must stay below 3072, or the unsigned subtraction wraps.
    std::size_t overhead = updatetest::MakeZip(path, entries).size() - 100;
    fillerSize_ = 3 * 1024 - overhead;
    entries[1].data.assign(fillerSize_, 'f');
    fs::remove(path);
    return updatetest::MakeZip(path, entries);
  }

  testutil::TempDir dir_;
  consoletest::TempProfile profile_;
  consoletest::TempOdbc odbc_;
  consoletest::PromptScope prompts_;
  std::shared_ptr<FakeStopper> stopper_ = std::make_shared<FakeStopper>();
  std::unique_ptr<CUpdateReceiver> receiver_;
  // The lock and the answers are declared before http_, so they are destroyed after it and its
  // handler cannot meet them already gone.
  std::mutex answersLock_;
  std::string servicePackage_, consolePackage_;
  std::string serviceAnswer_ = "service,0.0.0.0,";
  std::string adminAnswer_ = "admin,0.0.0.0,";
  updatetest::TinyHttp http_{[this](const std::string& target) {
    std::lock_guard l(answersLock_);
    updatetest::HttpAnswer a;
    // Version queries are known by a part of their query string, packages by their exact path. Any
    // other path gets 404, which the failed download below relies on.
    if (target.find("mainttype=service") != std::string::npos) a.body = serviceAnswer_;
    else if (target.find("mainttype=admin") != std::string::npos) a.body = adminAnswer_;
    else if (target == "/service.zip") a.body = servicePackage_;
    else if (target == "/console.zip") a.body = consolePackage_;
    else a.status = 404;
    return a;
  }};
  // Must follow http_, whose certificate file it names; curl reads this variable to decide which
  // authorities to accept.
  consoletest::ScopedEnv trust_{"CURL_CA_BUNDLE", http_.CaFile()};
  UpdatePageOptions options_;
  int quits_ = 0;
  std::size_t fillerSize_ = 0;
};

TEST_F(UpdatePageTest, QueriesEachVersionOnceAndSendsThePackageWhole) {
  AddServers({ThisHost(), "\\\\PS2", "\\\\PS3"});
  const std::string record = dir_.file("service-updater-ran");
  servicePackage_ = BlockSizedPackage(record);
  // A whole number of blocks leaves no short last block that could mark the end of the package.
  ASSERT_EQ(servicePackage_.size() % 1024, 0u);
  serviceAnswer_ = "service,9.9.9.9," + http_.Url("/service.zip");
  adminAnswer_ = "admin,0.0.0.0,";

  auto page = ShowPage();
  QTreeWidget* list = page->List();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  // Each row went in at the top: the reverse of the walk.
  EXPECT_EQ(Cell(*page, 0, 0), QStringLiteral("\\\\PS3"));
  EXPECT_EQ(Cell(*page, 1, 0), QStringLiteral("\\\\PS2"));
  EXPECT_EQ(Cell(*page, 2, 0), QString::fromStdString(ThisHost()));
  EXPECT_EQ(Cell(*page, 0, 1), updstr::Load(updstr::IDS_NA));
  EXPECT_EQ(Cell(*page, 0, 2), updstr::Load(updstr::IDS_NOT_RUNNING));
  EXPECT_FALSE(Cell(*page, 1, 1).isEmpty());
  // Both names lead to the same receiver, one over the pipe and one through the gateway, so the
  // versions must agree.
  EXPECT_EQ(Cell(*page, 1, 1), Cell(*page, 2, 1));
  EXPECT_EQ(Cell(*page, 1, 2), QStringLiteral("New version 9.9.9.9 available"));
  EXPECT_EQ(Cell(*page, 2, 2), Cell(*page, 1, 2));
  // Both servers run the same version: one request for them, then the console's own.
  EXPECT_EQ(http_.Count("mainttype=service"), 1);
  EXPECT_EQ(http_.Count("mainttype=admin"), 1);
  EXPECT_EQ(Static(*page, CUpdateServerPage::IDC_CONSOLE_STATUS), QStringLiteral("You Have the Most Current Version, 6.0.0.107"));
  EXPECT_EQ(Static(*page, CUpdateServerPage::IDC_CONSOLE_VERSION), QStringLiteral("6.0.0.107"));
  EXPECT_FALSE(Button(*page, CUpdateServerPage::IDC_UPDATE_ADMIN)->isEnabled());
  EXPECT_FALSE(Button(*page, CUpdateServerPage::IDC_UPDATE_SERVERS)->isEnabled());
  consoletest::Screenshot(page.get(), "console/update_server_page");

  // The unanswered server alone gives nothing to update.
  list->topLevelItem(0)->setSelected(true);
  EXPECT_FALSE(Button(*page, CUpdateServerPage::IDC_UPDATE_SERVERS)->isEnabled());
  list->clearSelection();
  list->topLevelItem(2)->setSelected(true);
  ASSERT_TRUE(Button(*page, CUpdateServerPage::IDC_UPDATE_SERVERS)->isEnabled());

  // The answer has to be queued before the click, because the question is asked while click()
  // runs.
  prompts_->Answer(console::IDYES);
  int dialogs = 0;
  CUpdateServerPage::SetProgressObserver([&](CUpdateProgressDlg&) { ++dialogs; });
  bool requeried = false;
  // The whole send happens inside click(): the checks below look at its results without waiting.
  Button(*page, CUpdateServerPage::IDC_UPDATE_SERVERS)->click();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(prompts_->MessageIds(), std::vector<int>{updstr::IDS_CONFIRM_SERVERS});
  EXPECT_EQ(Cell(*page, 2, 2), updstr::Load(updstr::IDS_UPDATE_SENT));
  EXPECT_FALSE(list->topLevelItem(2)->isSelected());
  EXPECT_TRUE(page->IsBusy());
  EXPECT_EQ(Static(*page, CUpdateServerPage::IDC_INFO), updstr::Load(updstr::IDS_REFRESH_SOON));
  consoletest::Screenshot(page.get(), "console/update_server_page_sent");

  // The real receiver took the package, unpacked it, started its updater and stopped.
  ASSERT_TRUE(stopper_->WaitForStop());
  // The script writes to a .part file and renames it, so once the record exists it is complete.
  ASSERT_TRUE(consoletest::WaitUntil([&] { return fs::exists(record); }));
  auto lines = ReadLines(record);
  ASSERT_EQ(lines.size(), 5u);
  // The filler was sized to fill the last block, so its full length shows that the end of the
  // package arrived too.
  EXPECT_EQ(testutil::ReadFile(lines[2] + "/filler").size(), fillerSize_);
  // The downloaded package does not stay behind.
  EXPECT_TRUE(fs::is_empty(dir_.file("con-tmp")));

  // The list is asked again a little later.
  QObject::connect(page.get(), &CUpdateServerPage::queryEnded, [&] { requeried = true; });
  EXPECT_TRUE(consoletest::WaitUntil([&] { return requeried; }));
  EXPECT_FALSE(page->IsBusy());
  // The second query replaces the rows; if it added to them there would be six.
  EXPECT_EQ(list->topLevelItemCount(), 3);
}

TEST_F(UpdatePageTest, WrongSiteKeyIsRefusedAndShown) {
  // Has to come before ShowPage, whose query uses the settings in force.
  UseKey("other.key");
  AddServers({"\\\\PS2"});
  auto page = ShowPage();
  ASSERT_EQ(page->List()->topLevelItemCount(), 1);
  EXPECT_EQ(Cell(*page, 0, 1), updstr::Load(updstr::IDS_NA));
  EXPECT_EQ(Cell(*page, 0, 2), updstr::Load(updstr::IDS_KEY_REFUSED));
  // No server answered: neither the endpoint nor the console's own version is asked.
  EXPECT_TRUE(http_.Targets().empty());
  EXPECT_EQ(Static(*page, CUpdateServerPage::IDC_CONSOLE_STATUS), updstr::Load(updstr::IDS_NA));
  EXPECT_FALSE(Button(*page, CUpdateServerPage::IDC_UPDATE_ADMIN)->isEnabled());
}

TEST_F(UpdatePageTest, ConsoleQuitsOnlyOnceItsUpdaterRuns) {
  AddServers({ThisHost()});
  const std::string record = dir_.file("console-updater-ran");
  struct Case {
    const char* what;
    std::vector<updatetest::ZipEntry> entries;
    bool quits;
    // 0 means that no message follows the confirmation.
    int message;
  } cases[] = {
      {"updater runs", {{"Relaydock", updatetest::RecordingUpdater(record), 0100755}}, true, 0},
      {"no updater in the package", {{"readme.txt", "r"}}, false, updstr::IDS_CONSOLE_START_FAILED},
      {"damaged package", {}, false, updstr::IDS_CONSOLE_UNPACK_FAILED},
      {"download fails", {}, false, updstr::IDS_CONSOLE_DOWNLOAD_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter belongs to the fixture and would carry over from the case before.
    quits_ = 0;
    {
      // The handler reads these strings on a server thread. The block ends before ShowPage, whose
      // query needs the handler to take the same lock.
      std::lock_guard l(answersLock_);
      consolePackage_ = updatetest::MakeZip(dir_.file("console.zip"), c.entries);
      // An empty entry list still makes a valid archive, so the damaged one is replaced by plain
      // text.
      if (c.message == updstr::IDS_CONSOLE_UNPACK_FAILED) consolePackage_ = "PK but no archive";
      fs::remove(dir_.file("console.zip"));
      serviceAnswer_ = "service,0.0.0.0,";
      adminAnswer_ = "admin,7.0.0.1," + http_.Url(c.message == updstr::IDS_CONSOLE_DOWNLOAD_FAILED ? "/gone.zip"
                                                                                                     : "/console.zip");
    }
    auto page = ShowPage();
    EXPECT_EQ(Static(*page, CUpdateServerPage::IDC_CONSOLE_STATUS), QStringLiteral("New version 7.0.0.1 available"));
    ASSERT_TRUE(Button(*page, CUpdateServerPage::IDC_UPDATE_ADMIN)->isEnabled());
    // A fresh scope for each case keeps earlier messages out of the list compared below.
    consoletest::PromptScope prompts;
    // Yes confirms the update; OK closes the failure message, which does not come when the updater
    // runs.
    prompts->Answer(console::IDYES).Answer(console::IDOK);
    Button(*page, CUpdateServerPage::IDC_UPDATE_ADMIN)->click();
    EXPECT_EQ(quits_, c.quits ? 1 : 0);
    std::vector<int> expected{updstr::IDS_CONFIRM_CONSOLE};
    if (c.message) expected.push_back(c.message);
    EXPECT_EQ(prompts->MessageIds(), expected);
    if (c.quits) {
      ASSERT_TRUE(consoletest::WaitUntil([&] { return fs::exists(record); }));
      auto lines = ReadLines(record);
      ASSERT_EQ(lines.size(), 5u);
      // The updater is started by its full path in the unpack folder, with this process's id, that
      // folder and the console's folder as arguments.
      EXPECT_EQ(lines[0], lines[2] + "/Relaydock");
      EXPECT_EQ(lines[1], std::to_string(getpid()));
      EXPECT_EQ(lines[3], "/opt/haldcon");
      EXPECT_EQ(fs::path(lines[2]).parent_path(), fs::path(dir_.file("con-tmp")));
    } else {
      // Still running, and the update can be tried again.
      EXPECT_TRUE(Button(*page, CUpdateServerPage::IDC_UPDATE_ADMIN)->isEnabled());
    }
  }
}

// A server that stops reading in the middle of a package: Cancel ends the send at once, and without
// Cancel the send gives up when a write has waited its time-out, so the progress dialog closes.
TEST_F(UpdatePageTest, StalledServerIsLeftOnCancelOrAfterTheWriteTimeout) {
  // With a new pipe folder, this computer's name leads to the listener below and no longer to the
  // fixture's receiver.
  platform::pipes::SetPipeFolder(dir_.file("stalled"));
  fs::create_directory(dir_.file("stalled"));
  platform::pipes::PipeListener listener;
  ASSERT_EQ(listener.Listen("ZelSrvComUpdate", {}), 0u);
  // Keeps the accepted pipes open. Were they destroyed, the connection would close and the send
  // would fail at once instead of stalling.
  std::vector<std::unique_ptr<platform::pipes::Pipe>> accepted;
  std::thread acceptor([&] {
    for (std::unique_ptr<platform::pipes::Pipe> pipe; listener.Accept(pipe) == 0;) accepted.push_back(std::move(pipe));
  });
  // Far more than the connection holds while nobody reads.
  const std::string package = dir_.file("big.bin");
  // 16u << 20 is 16,777,216 bytes.
  testutil::WriteFile(package, std::string(16u << 20, 'x'));
  struct Case {
    const char* what;
    bool cancel;
    unsigned long error;
  };
  for (const Case& c : {Case{"cancel", true, 1223}, Case{"time-out", false, platform::kErrorTimeout}}) {
    SCOPED_TRACE(c.what);
    update::ChannelSettings settings = update::CurrentChannelSettings();
    // With Cancel the time-out is ten minutes, so it cannot be what ends the send within the 5
    // seconds allowed below; without Cancel it is 300 ms.
    settings.writeTimeoutMs = c.cancel ? 600000 : 300;
    update::SetChannelSettings(settings);
    CUpdateProgressDlg dlg;
    std::atomic<bool> done{false};
    // Starts as true so that the false expected below must come from the send itself.
    bool sent = true;
    unsigned long error = 0;
    // The send blocks, so it runs on its own thread while this one serves the dialog's events.
    std::thread sender([&] {
      sent = CUpdateServerPage::SendUpdateToServer(ThisHost(), package, &dlg, &error);
      done = true;
    });
    std::this_thread::sleep_for(300ms);  // the sender is stuck in a write by now
    if (c.cancel) dlg.CancelButton()->click();
    const bool ended = consoletest::WaitUntil([&] { return done.load(); }, 5000);
    EXPECT_TRUE(ended) << "the send still waits for the server";
    if (!ended) listener.Stop();  // frees the sender
    // The join comes before sent and error are read, and before the dialog the sender uses is
    // destroyed.
    sender.join();
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, c.error);
  }
  // Stopping makes Accept fail, which ends the acceptor's loop; without it the join would hang.
  listener.Stop();
  acceptor.join();
}

// Closing the page while a server has taken the version query and does not answer, or while a
// gateway does not answer the console's greeting, does not wait for the answer: the servers here
// would keep a reader waiting for a minute.
TEST_F(UpdatePageTest, ClosingDoesNotWaitForAServerThatDoesNotAnswer) {
  platform::pipes::SetPipeFolder(dir_.file("silent"));
  fs::create_directory(dir_.file("silent"));
  platform::pipes::PipeListener listener;
  ASSERT_EQ(listener.Listen("ZelSrvComUpdate", {}), 0u);
  std::atomic<int> queries{0};
  std::vector<std::unique_ptr<platform::pipes::Pipe>> accepted;
  std::thread service([&] {
    for (std::unique_ptr<platform::pipes::Pipe> pipe; listener.Accept(pipe) == 0;) {
      char query[64];
      platform::DWORD n = 0;
      if (pipe->Read(query, sizeof query, &n) == 0) ++queries;  // and never an answer
      // The pipe is kept open so that the console goes on waiting for an answer instead of seeing
      // a closed connection.
      accepted.push_back(std::move(pipe));
    }
  });
  // A gateway that takes the connection and never says a word.
  const int mute = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The system completes connections up to the backlog by itself, so the console connects although
  // nothing calls accept.
  ASSERT_EQ(listen(mute, 8), 0);
  // The port was left 0 in bind; this reads back the one the system chose, in network byte order,
  // hence the ntohs below.
  ASSERT_EQ(getsockname(mute, reinterpret_cast<sockaddr*>(&address), &length), 0);

  struct Case {
    const char* what;
    std::string server;
    bool muteGateway;
  };
  const Case cases[] = {{"this computer's service", ThisHost(), false},
                        {"a service behind its gateway", "\\\\PS2", false},
                        {"a gateway that says nothing", "\\\\PS2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update::ChannelSettings settings = update::CurrentChannelSettings();
    // A minute, far above the 5 seconds allowed for closing, so a read that merely timed out could
    // not pass.
    settings.readTimeoutMs = 60000;
    // The receiver's gateway passes the query on to the pipe in the current folder, so in the
    // second case it reaches the silent listener.
    settings.gatewayPort = c.muteGateway ? ntohs(address.sin_port) : receiver_->RemotePort();
    update::SetChannelSettings(settings);
    {
      odbc::Database db;
      db.OpenEx(odbc_.DriverConnect(), odbc::Database::noOdbcDialog);
      db.ExecuteSQL("DELETE FROM [PrintServers]");
    }
    AddServers({c.server});
    const int before = queries;
    // Built here and not by ShowPage, which would wait for the query to end.
    auto page = std::make_unique<CUpdateServerPage>(options_);
    page->show();
    if (c.muteGateway) {
      // The console's connection waits in the gateway's backlog for its greeting.
      pollfd waiting{mute, POLLIN, 0};
      // A listening socket becomes readable when a connection is pending, so this sees the console
      // arrive without accepting it.
      ASSERT_EQ(poll(&waiting, 1, 20000), 1);
    } else {
      ASSERT_TRUE(consoletest::WaitUntil([&] { return queries > before; }));
    }
    // If the query had already ended, closing would be quick for the wrong reason.
    ASSERT_TRUE(page->QueryRunning());
    const auto start = std::chrono::steady_clock::now();
    page.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, 5s) << "closing waited "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    // Takes the pending connection out of the backlog, where it would otherwise stay and make a
    // later poll succeed at once.
    if (c.muteGateway) close(accept(mute, nullptr, nullptr));
  }
  close(mute);
  listener.Stop();
  service.join();
}

// The server list shows its columns whole at the page's own size: the longest status a server can
// get (no service there) is not cut at the column's edge or the list's.
TEST_F(UpdatePageTest, ServerColumnsShowTheirWholeTexts) {
  AddServers({ThisHost(), "\\\\PS3"});
  auto page = std::make_unique<CUpdateServerPage>(options_);
  // The page's own preferred size, not the fixed one that ShowPage sets, since the column widths
  // are judged against it.
  page->resize(page->sizeHint());
  bool ended = false;
  QObject::connect(page.get(), &CUpdateServerPage::queryEnded, [&ended] { ended = true; });
  page->show();
  ASSERT_TRUE(consoletest::WaitUntil([&] { return ended; }));
  QTreeWidget* list = page->List();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  const QFontMetrics fm(list->font());
  int total = 0;
  for (int c = 0; c < list->columnCount(); ++c) {
    total += list->header()->sectionSize(c);
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
      const QString text = list->topLevelItem(r)->text(c);
      // 8 pixels are allowed for the cell's margins: a text 120 wide needs a column of at least
      // 128.
      EXPECT_GE(list->header()->sectionSize(c), fm.horizontalAdvance(text) + 8) << c << ": " << text.toStdString();
    }
  }
  // Wide columns alone are not enough: together they must fit the visible part of the list.
  EXPECT_LE(total, list->viewport()->width());
  consoletest::Screenshot(page.get(), "update/server-list");
}

}  // namespace
