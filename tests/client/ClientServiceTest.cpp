// The client's dialogs against the real service on loopback: jobs arrive at the in-memory spooler,
// the job handler with the real decisions asks the client, the dialog is answered through QTest
// and the job is decided as the answer says.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <poll.h>
#include <sys/socket.h>

#include "client/ui/ClientController.h"
#include "client/ui/NoticeWindow.h"
#include "client/ui/RequestDialog.h"
#include "db/CProjectSet.h"
#include "db/DbHelpers.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/pipes/Resolver.h"
#include "service/clientreq/CZelPipeServer.h"
#include "service/decide/CJobDecisions.h"
#include "service/decide/DecideRows.h"
#include "service/kit/ServiceUtil.h"
#include "service/printer/SpoolerFixture.h"
#include "support/TestDb.h"

namespace {

using namespace haldclient;
using printertest::kPrinter;
using printertest::WaitUntil;
namespace sp = platform::spooler;

void EnsureApplication() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "client-test";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return a;
  }();
  (void)app;
}

// Waits while the GUI runs.
bool WaitGui(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

void Screenshot(QWidget* w, const QString& name) {
  QDir().mkpath(HALD_CLIENT_SCREENSHOT_DIR);
  w->grab().save(QString(HALD_CLIENT_SCREENSHOT_DIR) + "/" + name + ".png");
}

class ClientServiceTest : public printertest::SpoolerFixture {
 protected:
  void SetUp() override {
    EnsureApplication();
    // One database for the program: the ODBC driver manager keeps what it read of "Varnholt".
    static std::string why;
    static std::unique_ptr<testdb::TestDb> shared = [] {
      auto made = testdb::TestDb::Create(testdb::Kind::SQLite, testdb::Content::Current, &why);
      if (made) made->BindVarnholt();
      return made;
    }();
    if (!shared) GTEST_SKIP() << why;
    db_ = shared.get();
    conn_ = db_->Open();
    conn_->ExecuteSQL("DELETE FROM [Printers] WHERE [Printer] <> 'DefaultPrinter'");
    for (const char* table : {"JobLog", "Project", "UserQuotas", "Configuration"})
      conn_->ExecuteSQL(std::string("DELETE FROM [") + table + "]");
    setenv("HALD_COUNTER", HALDCOUNT_PATH, 1);
    platform::pipes::SetPipeFolder(dir_.file("pipes"));
    // This workstation's pipe gateway, where the service reaches "\\WS1\pipe\ZelClientComPeer".
    platform::pipes::SetGatewayPort(testutil::FreeLoopbackPort(SOCK_STREAM));
    platform::net::MapHost("WS1", "127.0.0.1");
    decidetest::AddWorkstationUser(conn_.get(), "alice", 5.00);
  }
  void TearDown() override {
    if (controller_) controller_->Stop();
    if (server_) server_->StopServer();
    if (trap_) trap_->Stop();
    handler_.reset();
    trap_.reset();
    controller_.reset();
    server_.reset();
    platform::net::ClearHostMap();
    platform::pipes::SetPipeFolder("");
    platform::pipes::SetAnnouncementTargets({});
    platform::pipes::SetMailslotBindAddress("0.0.0.0");
    unsetenv("HALD_COUNTER");
    if (HasFailure()) std::cerr << "debug log:\n" << Log().substr(0, 20000);
  }

  // The service (peer pipe, TCP reply port, handler with the real decisions) and the client.
  // How the client knows its server: fixed by name, found by searching, or fixed under another name
  // that reaches the service through its peer pipe's gateway only.
  enum class Servers { Fixed, Searched, ThroughGateway, NoneSet };
  void Start(long clientAction, int timeoutSeconds = 0, Servers how = Servers::Fixed) {
    const bool search = how == Servers::Searched;
    decidetest::AddFlatPrinter(conn_.get(), kPrinter, [&](CPrintersSet& s) { s.m_ClientAction = clientAction; });
    SetConfig("nClientModuleTimeout", std::to_string(timeoutSeconds));

    ChannelOptions c;
    c.listenAddress = "127.0.0.1";
    c.clientTcpPort = 0;
    c.gatewayPort = platform::pipes::GatewayPort();
    c.replyTcpPort = replyPort_;
    c.servicePipeFolder = dir_.file("pipes");
    c.serveMailslot = search;
    c.computerName = "WS1";
    if (search) {
      // Servers are found by searching, and remembered.
      platform::pipes::SetMailslotBindAddress("127.0.0.1");
      platform::pipes::SetAnnouncementTargets({"127.0.0.1"});
      serverMailslot_ = testutil::FreeLoopbackPort(SOCK_DGRAM);
      clientMailslot_ = testutil::FreeLoopbackPort(SOCK_DGRAM);
      platform::pipes::SetMailslotPort("ZelClientBroadcast", clientMailslot_);
      servers_.SetStore(dir_.file("config/servers"));
    } else if (how == Servers::ThroughGateway) {
      // The workstation on an address of its own, the server by a name that is not this computer's.
      c.listenAddress = "127.0.0.2";
      platform::net::MapHost("WS1", "127.0.0.2");
      platform::net::MapHost("PS1", "127.0.0.1");
      servers_.SetFixed({"PS1"});
    } else if (how == Servers::Fixed) {
      servers_.SetFixed({GetComputerNameString(FALSE)});
    } else {
      // None named, and the search at the start goes to a loopback port nobody answers on.
      platform::pipes::SetAnnouncementTargets({"127.0.0.1"});
      platform::pipes::SetMailslotPort("ZelServerBroadcast", serverMailslot_);
    }
    controller_ = std::make_unique<ClientController>(c, servers_, "alice");
    ASSERT_EQ(controller_->Start(), 0u);

    ZelPipeOptions o;
    o.clientTcpPort = controller_->Channels().TcpPort();
    o.replyTcpPort = replyPort_;
    o.replyBindAddress = "127.0.0.1";
    o.connectTimeoutMs = 1000;
    o.sweepPeriodMs = 3600000;  // the test runs the clean-up itself
    o.pausedJobInterval = 1;
    o.serverMailslotPort = serverMailslot_;
    o.clientMailslotPort = clientMailslot_;
    o.mailslotReadTimeoutMs = 50;
    if (how == Servers::ThroughGateway) {
      o.peerGatewayAddresses = {"127.0.0.1"};
      o.peerGatewayPort = platform::pipes::GatewayPort();
    }
    serviceOptions_ = o;
    StartService(search);
  }
  void StartService(bool broadcast = false) {
    server_ = std::make_unique<CZelPipeServer>(serviceOptions_);
    server_->StartServer();
    if (broadcast) server_->StartBroadcastThreads();
    ASSERT_TRUE(WaitUntil([&] { return server_->Listening(); }));
    decisions_->SetClientRequestService(server_.get());
    StartHandler();
  }
  // The service stops and starts again; the client runs on.
  void RestartService() {
    trap_->Stop();
    server_->ForgetHandler(*handler_);
    handler_.reset();
    trap_.reset();
    server_->StopServer();
    server_.reset();
    StartService();
  }
  void StartHandler() {
    trap_ = std::make_unique<CPrinterJobTrap>(kPrinter);
    trap_->SetChangeWaitTimeout(5);
    trap_->SetStaleJobInterval(0);
    handler_ = std::make_unique<CJobTrapHandler>(trap_.get(), &lock_, decisions_);
    ASSERT_EQ(trap_->CanMonitor(true), 0);
    ASSERT_TRUE(trap_->Start(false));
    handler_->Start();
  }

  // The printer asks for another kind of answer from the next job on.
  void ChangeClientAction(long clientAction) {
    trap_->Stop();
    server_->ForgetHandler(*handler_);
    handler_.reset();
    trap_.reset();
    conn_->ExecuteSQL("UPDATE [Printers] SET [ClientAction] = " + std::to_string(clientAction) +
                      " WHERE [Printer] <> 'DefaultPrinter'");
    StartHandler();
  }
  void SetConfig(const std::string& name, const std::string& value) {
    conn_->ExecuteSQL("DELETE FROM [Configuration] WHERE [Attribute] = '" + name + "'");
    conn_->ExecuteSQL("INSERT INTO [Configuration] ([Attribute], [Data]) VALUES ('" + name + "', '" + value + "')");
  }
  std::string Scalar(const std::string& sql) { return db_->Scalar(sql); }

  // A three-page job from workstation WS1 (alice's unless named); its dialog once the client shows it.
  RequestDialog* Print(const std::string& document, DWORD& id, const std::string& user = "alice") {
    id = Spool(document, user);
    return NextDialog();
  }
  DWORD Spool(const std::string& document, const std::string& user) {
    DWORD id = spooler_->StartJob(kPrinter, user, document, "\\\\WS1");
    spooler_->AppendData(id, "data");
    EXPECT_TRUE(WaitUntil([&] { return spooler_->JobStatus(id) & sp::JOB_STATUS_PAUSED; }));
    spooler_->UpdateJob(id, [](sp::JobInfo2& j) { j.totalPages = 3; });
    spooler_->EndSpooling(id);
    return id;
  }
  RequestDialog* NextDialog() {
    RequestDialog* shown = nullptr;
    auto c = QObject::connect(controller_.get(), &ClientController::RequestShown,
                              [&](RequestDialog* d) { shown = d; });
    WaitGui([&] { return shown != nullptr; }, 20000);
    QObject::disconnect(c);
    return shown;
  }
  std::vector<std::string> Outcomes(DWORD id) const {
    std::vector<std::string> out;
    for (auto& e : spooler_->Journal())
      if (e.jobId == id && (e.op == "resume" || e.op == "cancel")) out.push_back(e.op);
    return out;
  }
  bool WaitOutcome(DWORD id) {
    return WaitGui([&] { return !Outcomes(id).empty() && server_->PendingCount() == 0; }, 20000);
  }
  void Click(RequestDialog* d, const char* button) {
    auto* b = d->findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    ASSERT_TRUE(b->isEnabled()) << button;
    QTest::mouseClick(b, Qt::LeftButton);
  }

  testdb::TestDb* db_ = nullptr;
  std::unique_ptr<odbc::Database> conn_;
  std::shared_ptr<CJobDecisions> decisions_ = std::make_shared<CJobDecisions>();
  DecisionLock lock_;
  std::unique_ptr<CPrinterJobTrap> trap_;
  std::unique_ptr<CJobTrapHandler> handler_;
  std::unique_ptr<CZelPipeServer> server_;
  ServerDirectory servers_;
  std::unique_ptr<ClientController> controller_;
  ZelPipeOptions serviceOptions_;
  std::uint16_t replyPort_ = testutil::FreeLoopbackPort(SOCK_STREAM);
  std::uint16_t serverMailslot_ = testutil::FreeLoopbackPort(SOCK_DGRAM);
  std::uint16_t clientMailslot_ = testutil::FreeLoopbackPort(SOCK_DGRAM);
};

TEST_F(ClientServiceTest, ConfirmedJobPrintsAndDeclinedJobIsDeleted) {
  Start(1);
  DWORD printed = 0;
  RequestDialog* d = Print("Quarterly report", printed);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Confirm print job");
  // The dialog shows what the service sent about the job.
  QStringList texts;
  for (auto* l : d->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains("Quarterly report")) << texts.join(" / ").toStdString();
  EXPECT_TRUE(texts.contains(kPrinter));
  EXPECT_TRUE(texts.contains("3"));
  Screenshot(d, "client-confirm");
  QPointer<RequestDialog> answered = d;
  Click(d, "printButton");
  ASSERT_TRUE(WaitOutcome(printed));
  EXPECT_TRUE(WaitGui([&] { return answered.isNull(); }));  // an answered dialog goes
  EXPECT_EQ(Outcomes(printed), std::vector<std::string>{"resume"});

  DWORD declined = 0;
  d = Print("Holiday photos", declined);
  ASSERT_NE(d, nullptr);
  Click(d, "cancelJobButton");
  ASSERT_TRUE(WaitOutcome(declined));
  EXPECT_EQ(Outcomes(declined), std::vector<std::string>{"cancel"});
  EXPECT_EQ(Scalar("SELECT \"ZelJobState\" FROM \"JobLog\" ORDER BY \"JobLogID\""), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"JobLog\" WHERE \"ZelJobState\" = 5"), "1");
}

TEST_F(ClientServiceTest, WrongAccountPasswordIsAskedAgainAndTheAccountChargedOnce) {
  {
    CProjectSet set(conn_.get(), 5);
    set.Open();
    for (const char* name : {"Marketing", "Sales"}) {
      set.AddNew();
      set.m_ProjectName = name;
      set.m_ProjectPassword = std::string(name) == "Sales" ? "secret" : "";
      set.Update();
    }
  }
  Start(4);
  DWORD id = 0;
  RequestDialog* d = Print("Offer", id);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Choose a billing account");
  auto* accounts = d->findChild<QComboBox*>("accountCombo");
  ASSERT_NE(accounts, nullptr);
  ASSERT_EQ(accounts->count(), 2);
  // No account chosen: nothing can be sent yet.
  EXPECT_FALSE(d->findChild<QPushButton*>("printButton")->isEnabled());
  accounts->setCurrentIndex(accounts->findText("Sales"));
  auto* password = d->findChild<QLineEdit*>("accountPasswordEdit");
  ASSERT_TRUE(password->isEnabled());
  QTest::keyClicks(password, "wrong");
  Screenshot(d, "client-account");
  const int uid = d->Request().uid;
  Click(d, "printButton");

  // Asked again under the same uid, saying why.
  RequestDialog* again = NextDialog();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Request().uid, uid);
  EXPECT_EQ(again->Request().error, 1);
  auto* problem = again->findChild<QLabel*>("errorLabel");
  EXPECT_FALSE(problem->isHidden());
  EXPECT_EQ(problem->text(), "The account password was not right. Please try again.");
  Screenshot(again, "client-account-again");
  EXPECT_TRUE(Outcomes(id).empty());
  // The account chosen before is still chosen; its password is typed again. Wrong once more, it
  // is asked once more.
  EXPECT_EQ(again->findChild<QComboBox*>("accountCombo")->currentText(), "Sales");
  EXPECT_TRUE(again->findChild<QLineEdit*>("accountPasswordEdit")->text().isEmpty());
  QTest::keyClicks(again->findChild<QLineEdit*>("accountPasswordEdit"), "wrong again");
  Click(again, "printButton");
  again = NextDialog();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Request().error, 1);
  QTest::keyClicks(again->findChild<QLineEdit*>("accountPasswordEdit"), "secret");
  Click(again, "printButton");
  ASSERT_TRUE(WaitOutcome(id));
  EXPECT_EQ(Outcomes(id), std::vector<std::string>{"resume"});
  EXPECT_EQ(Scalar("SELECT \"TotalPagesPrinted\" FROM \"Project\" WHERE \"ProjectName\" = 'Sales'"), "3");
  EXPECT_NEAR(std::stod(Scalar("SELECT \"Expense\" FROM \"Project\" WHERE \"ProjectName\" = 'Sales'")), 0.30, 1e-9);
  EXPECT_EQ(Scalar("SELECT \"ProjectName\" FROM \"JobLog\""), "Sales");
}

// A printer that lets users add accounts: a name typed in the dialog becomes a new account, which
// the job is charged to; a name the account list could not hold is not sent.
TEST_F(ClientServiceTest, NewAccountTypedByTheUserIsCreatedAndCharged) {
  {
    CProjectSet set(conn_.get(), 5);
    set.Open();
    set.AddNew();
    set.m_ProjectName = "Sales";
    set.m_ProjectPassword = "";
    set.Update();
  }
  Start(4 | 0x10);
  DWORD id = 0;
  RequestDialog* d = Print("Lab notes", id);
  ASSERT_NE(d, nullptr);
  auto* accounts = d->findChild<QComboBox*>("accountCombo");
  ASSERT_TRUE(accounts->isEditable());
  auto* print = d->findChild<QPushButton*>("printButton");
  accounts->setEditText("a=b");
  EXPECT_FALSE(print->isEnabled());
  accounts->setEditText("Lab");
  EXPECT_FALSE(d->findChild<QLineEdit*>("accountPasswordEdit")->isEnabled());
  Click(d, "printButton");
  ASSERT_TRUE(WaitOutcome(id));
  EXPECT_EQ(Outcomes(id), std::vector<std::string>{"resume"});
  EXPECT_EQ(Scalar("SELECT \"TotalPagesPrinted\" FROM \"Project\" WHERE \"ProjectName\" = 'Lab'"), "3");
  EXPECT_EQ(Scalar("SELECT \"ProjectName\" FROM \"JobLog\""), "Lab");
}

TEST_F(ClientServiceTest, PasswordDialogsAskForWhatTheirKindNeeds) {
  // The other kinds of request, for their pictures and their fields; answered by declining.
  const struct {
    long clientAction;
    const char* name;
    bool user, password, account;
  } cases[] = {
      {2, "client-password", false, true, false},
      {3, "client-user-password", true, true, false},
      {6 | 0x10, "client-account-password", false, true, true},
      {7, "client-account-user-password", true, true, true},
  };
  {
    // Accounts exist, or the account kinds are not asked.
    CProjectSet set(conn_.get(), 5);
    set.Open();
    set.AddNew();
    set.m_ProjectName = "Sales";
    set.m_ProjectPassword = "";
    set.Update();
  }
  bool started = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!started) {
      Start(c.clientAction);
      started = true;
    } else {
      ChangeClientAction(c.clientAction);
    }
    DWORD id = 0;
    RequestDialog* d = Print(c.name, id);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLineEdit*>("userEdit") != nullptr, c.user);
    EXPECT_EQ(d->findChild<QLineEdit*>("passwordEdit") != nullptr, c.password);
    EXPECT_EQ(d->findChild<QComboBox*>("accountCombo") != nullptr, c.account);
    if (c.account) {
      EXPECT_EQ(d->findChild<QComboBox*>("accountCombo")->isEditable(), (c.clientAction & 0x10) != 0);
    }
    if (c.user) {
      EXPECT_EQ(d->findChild<QLineEdit*>("userEdit")->text(), "alice");
    }
    Screenshot(d, c.name);
    Click(d, "cancelJobButton");
    ASSERT_TRUE(WaitOutcome(id));
    EXPECT_EQ(Outcomes(id), std::vector<std::string>{"cancel"});
  }
}

// The one client of a workstation shows only its user's jobs: a request about another user's job
// is not shown, so nobody sees another's document and balance or answers for them.
TEST_F(ClientServiceTest, AnotherUsersJobIsNotShown) {
  decidetest::AddWorkstationUser(conn_.get(), "bob", 5.00);
  Start(1);
  std::vector<std::string> shown;
  QObject::connect(controller_.get(), &ClientController::RequestShown,
                   [&](RequestDialog* d) { shown.push_back(d->Request().doc); });
  const DWORD bobs = Spool("Bob's salary review", "bob");
  ASSERT_TRUE(WaitGui([&] { return Log().find("sending to") != std::string::npos && server_->PendingCount() == 1; }));
  DWORD alices = 0;
  RequestDialog* d = Print("Alice's memo", alices);
  ASSERT_NE(d, nullptr);
  QTest::qWait(300);  // bob's request, sent first, has long been handled
  EXPECT_EQ(shown, std::vector<std::string>{"Alice's memo"});
  EXPECT_EQ(controller_->Dialogs().size(), 1u);
  Click(d, "printButton");
  ASSERT_TRUE(WaitGui([&] { return !Outcomes(alices).empty(); }, 20000));
  EXPECT_TRUE(Outcomes(bobs).empty());  // left to the paused-job clean-up
}

// An answer that cannot reach the print server is not taken for sent: the dialog stays open and
// says so, so the user can try again. A server on this computer takes answers on its local pipe
// only, so none goes to its TCP port instead.
TEST_F(ClientServiceTest, AnswerThatDoesNotReachTheServerKeepsTheDialog) {
  Start(1);
  DWORD id = 0;
  RequestDialog* d = Print("Unsent", id);
  ASSERT_NE(d, nullptr);
  QPointer<RequestDialog> dialog = d;
  server_->StopServer();  // the peer pipe is gone
  int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(replyPort_);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(::bind(tcp, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(tcp, 4), 0);
  unsigned error = 0;
  QObject::connect(controller_.get(), &ClientController::ReplySent, [&](int, unsigned e) { error = e ? e : 1000; });
  Click(d, "printButton");
  ASSERT_TRUE(WaitGui([&] { return error != 0; }));
  EXPECT_NE(error, 1000u) << "the answer was taken for sent";
  QTest::qWait(100);
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isVisible());
  auto* problem = dialog->findChild<QLabel*>("errorLabel");
  ASSERT_NE(problem, nullptr);
  EXPECT_FALSE(problem->isHidden());
  EXPECT_TRUE(problem->text().contains("did not reach")) << problem->text().toStdString();
  EXPECT_TRUE(dialog->findChild<QPushButton*>("printButton")->isEnabled());
  Screenshot(dialog, "client-not-delivered");
  pollfd p{tcp, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the answer went to the TCP port of a server on this computer";
  ::close(tcp);
}

TEST_F(ClientServiceTest, UnansweredRequestClosesAndLeavesTheJobToTheService) {
  Start(1, 1);
  DWORD id = 0;
  RequestDialog* d = Print("Slow answer", id);
  ASSERT_NE(d, nullptr);
  QPointer<RequestDialog> watched = d;
  EXPECT_FALSE(d->findChild<QLabel*>("countdownLabel")->isHidden());
  int replies = 0;
  QObject::connect(controller_.get(), &ClientController::ReplySent, [&] { ++replies; });
  EXPECT_EQ(d->Request().timeout, 1);
  ASSERT_TRUE(WaitGui([&] { return watched.isNull() || !watched->isVisible(); }, 5000));
  QTest::qWait(300);
  EXPECT_EQ(replies, 0);
  EXPECT_TRUE(Outcomes(id).empty());
  EXPECT_EQ(server_->PendingCount(), 1u);
  // The paused-job clean-up lets it go, as for any client that does not answer.
  server_->SweepPendingRequests();
  EXPECT_EQ(Outcomes(id), std::vector<std::string>{"resume"});
}

TEST_F(ClientServiceTest, PopupsBecomeNotificationsAndTheMenuShowsTheBalance) {
  Start(1);
  server_->PostPopup("\\\\WS1", "alice", "Your balance is low.");
  server_->PostPopup("WS1", "alice", "Printer Laser is out of paper.");
  NoticeWindow* notices = controller_->Notices();
  ASSERT_TRUE(WaitGui([&] { return notices->Messages().size() == 2; }));
  EXPECT_TRUE(notices->isVisible());
  EXPECT_TRUE(notices->Messages().contains("Your balance is low."));
  // One window for every message: they do not pile up.
  int windows = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) windows += w->isVisible() && qobject_cast<NoticeWindow*>(w) != nullptr;
  EXPECT_EQ(windows, 1);
  Screenshot(notices, "client-messages");

  controller_->RefreshBalance();
  ASSERT_TRUE(WaitGui([&] { return controller_->BalanceText().contains("5"); })) << controller_->BalanceText().toStdString();
  EXPECT_EQ(controller_->BalanceText().toStdString(), "Balance: " + FormatCurrency(5.0) + " (0 pages printed)");
  EXPECT_EQ(controller_->Menu()->actions().first()->text(), controller_->BalanceText());
  Screenshot(controller_->StatusWindow(), "client-window");

  // A message from a host that is not a print server is not shown.
  int before = static_cast<int>(notices->Messages().size());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000009);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(controller_->Channels().TcpPort());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::string forged = "action=PopupMessage|user=Type your password at evil.example|";
  (void)!::send(fd, forged.c_str(), forged.size() + 1, MSG_NOSIGNAL);
  ::close(fd);
  QTest::qWait(500);
  EXPECT_EQ(static_cast<int>(notices->Messages().size()), before);
}

// A print server that is another computer answers the balance query through its peer pipe's
// gateway.
TEST_F(ClientServiceTest, BalanceOfARemoteServerComesThroughItsGateway) {
  Start(1, 0, Servers::ThroughGateway);
  ASSERT_NE(server_->PeerGatewayPort(), 0);
  controller_->RefreshBalance();
  ASSERT_TRUE(WaitGui([&] { return controller_->BalanceText().contains("pages"); }))
      << controller_->BalanceText().toStdString();
  EXPECT_EQ(controller_->BalanceText().toStdString(), "Balance: " + FormatCurrency(5.0) + " (0 pages printed)");
}

// With no servers set by the administrator, the client finds the service by searching, remembers
// it, and then takes its requests.
TEST_F(ClientServiceTest, ServerSearchFindsAndRemembersTheService) {
  Start(1, 0, Servers::Searched);
  const std::string name = GetComputerNameString(FALSE);
  // Searched again until answered: the first search went out before the service listened.
  bool found = false;
  for (int i = 0; i < 40 && !found; ++i) {
    controller_->SearchServers();
    found = WaitGui([&] { return servers_.Servers() == std::vector<std::string>{name}; }, 250);
  }
  ASSERT_TRUE(found);
  ServerDirectory later;
  later.SetStore(dir_.file("config/servers"));
  later.Load();
  EXPECT_EQ(later.Servers(), std::vector<std::string>{name});

  DWORD id = 0;
  RequestDialog* d = Print("Found", id);
  ASSERT_NE(d, nullptr);
  Click(d, "printButton");
  ASSERT_TRUE(WaitOutcome(id));
  EXPECT_EQ(Outcomes(id), std::vector<std::string>{"resume"});
}

// On a print server nobody needs to name the servers: with no servers set and no search answered,
// the client takes the requests of the service that runs on its own computer (here from the
// loopback address, through its pipe gateway) and asks it for the balance.
TEST_F(ClientServiceTest, ClientOnThePrintServerHearsItsOwnService) {
  Start(1, 0, Servers::NoneSet);
  ASSERT_TRUE(servers_.Servers().empty());
  DWORD id = 0;
  RequestDialog* d = Print("Local", id);
  ASSERT_NE(d, nullptr) << "the request of the service on this computer was dropped";
  Click(d, "printButton");
  ASSERT_TRUE(WaitOutcome(id));
  EXPECT_EQ(Outcomes(id), std::vector<std::string>{"resume"});
  controller_->RefreshBalance();
  ASSERT_TRUE(WaitGui([&] { return controller_->BalanceText().contains("pages"); }))
      << controller_->BalanceText().toStdString();
}

// The service restarts while a job waits for its owner and asks again under a new uid: the client
// shows one dialog for the job, the new request's, and "Cancel job" there deletes the job.
TEST_F(ClientServiceTest, ServiceRestartLeavesOneDialogPerJob) {
  Start(1);
  DWORD id = 0;
  RequestDialog* first = Print("Minutes", id);
  ASSERT_NE(first, nullptr);
  QPointer<RequestDialog> stale = first;
  const int before = first->Request().uid;
  RestartService();  // the new service finds the job held and asks again
  RequestDialog* again = NextDialog();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->Request().uid, before);
  EXPECT_TRUE(WaitGui([&] { return stale.isNull() || !stale->isVisible(); })) << "the stale dialog stayed";
  EXPECT_EQ(controller_->Dialogs().size(), 1u);
  Click(again, "cancelJobButton");
  ASSERT_TRUE(WaitOutcome(id));
  EXPECT_EQ(Outcomes(id), std::vector<std::string>{"cancel"});
}

// A site with 2,001 accounts: every one is offered, the last one is reached with End, and typing a
// name picks it; the job is charged to the account picked.
TEST_F(ClientServiceTest, EveryAccountCanBeChosenByKeyboard) {
  conn_->BeginTrans();
  for (int i = 0; i <= 2000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "account%04d", i);
    conn_->ExecuteSQL(std::string("INSERT INTO \"Project\" (\"ProjectName\", \"ProjectPassword\", \"Expense\", "
                                  "\"TotalPagesPrinted\") VALUES ('") + name + "', '', 0, 0)");
  }
  conn_->CommitTrans();
  Start(4);
  DWORD id = 0;
  RequestDialog* d = Print("Many accounts", id);
  ASSERT_NE(d, nullptr);
  auto* accounts = d->findChild<QComboBox*>("accountCombo");
  ASSERT_NE(accounts, nullptr);
  EXPECT_EQ(accounts->count(), 2001);
  accounts->setFocus();
  QTest::keyClick(accounts, Qt::Key_End);
  EXPECT_EQ(accounts->currentText(), "account2000");
  QTest::keyClicks(accounts, "account1500");
  EXPECT_EQ(accounts->currentText(), "account1500");
  Click(d, "printButton");
  ASSERT_TRUE(WaitOutcome(id));
  EXPECT_EQ(Scalar("SELECT \"TotalPagesPrinted\" FROM \"Project\" WHERE \"ProjectName\" = 'account1500'"), "3");
}

}  // namespace
