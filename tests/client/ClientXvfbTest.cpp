// The real haldclient on an X display (a private Xvfb) beside the real haldsvc on a private cupsd:
// a job submitted to a queue that asks its users opens the confirmation dialog, and the key the
// user presses there decides the job. The dialog's picture is kept in the build tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "db/CPrintersSet.h"
#include "db/CUsersSet.h"
#include "platform/odbc/SqlText.h"
#include "service/decide/CJobDecisions.h"
#include "service/kit/ServiceUtil.h"
#include "support/CupsServer.h"
#include "support/TestDb.h"
#include "support/TestUtil.h"

namespace {

using Child = testutil::ChildProcess;

// Calls f up to ten times a second and returns true as soon as it holds. The default of 60 gives
// 600 tries; time spent inside f comes on top, so a slow check such as an lpstat run stretches the
// limit.
template <class F>
bool WaitUntil(F f, int seconds = 60) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string Port() { return std::to_string(testutil::FreeLoopbackPort(SOCK_STREAM)); }
std::string UdpPort() { return std::to_string(testutil::FreeLoopbackPort(SOCK_DGRAM)); }

class ClientXvfbTest : public ::testing::Test {
 protected:
  // The order matters: the queue and the database rows exist before the service starts, and the
  // service is up before the client. A skip or a failed assertion here leaves out the test body,
  // but TearDown still runs, with some of the children never started.
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
      GTEST_SKIP() << "Xvfb or xdotool is not installed";
    HALD_REQUIRE_CUPS(server);
    cups_ = server;
    HALD_OPEN_TEST_DB(db_, testdb::Kind::SQLite, testdb::Content::Current);
    db_->BindVarnholt();
    conn_ = db_->Open();
    // The queue prints to /dev/null, so a released job completes without a device.
    ASSERT_EQ(cups_->Run("lpadmin -p asks -E -v file:///dev/null"), 0);
    {
      // The queue asks the owner to confirm each job.
      CPrintersSet set(conn_.get(), 29);
      set.Open();
      set.AddNew();
      set.m_Printer = "asks";
      set.m_PrintServer = CJobDecisions::LocalServerName();
      set.m_CostPerPage = 0.1;
      set.m_CostSettings = 1;
      set.m_LogJobs = 1;
      set.m_Watch = 1;
      set.m_AdvancedCounting = 1;
      set.m_ClientAction = 1;
      set.Update();
      // The same account name appears three times: in this row, in the client's configuration and
      // in Submit's runuser. They must agree for the dialog to reach this client.
      CUsersSet user(conn_.get(), 24);
      user.Open();
      user.AddNew();
      user.m_UserName = "nobody";
      user.m_DomainName = "\\\\localhost";
      user.m_Balance = 5.0;
      user.m_BalanceEnabled = 1;
      user.m_TrackPagesEnabled = 1;
      user.Update();
    }
    // lp runs as nobody, which must be able to enter this directory and read the job file.
    chmod(dir_.path().c_str(), 0755);
    job_ = dir_.file("job.pcl");
    testutil::WriteFile(job_, testutil::LoadFixture(testutil::SourcePath("engine/fixtures/PCL/ljet4pjl-a4-3p.pcl.gz")));
    chmod(job_.c_str(), 0644);

    // Both programs on loopback, on ports of their own.
    const std::string ports = "client_tcp_port = " + Port() + "\nreply_tcp_port = " + Port() +
                              "\npipe_gateway_port = " + Port() + "\nserver_mailslot_port = " + UdpPort() +
                              "\nclient_mailslot_port = " + UdpPort() + "\n";
    // One folder under two names: the service gets it as HALD_RUNTIME_DIR, the client as
    // service_pipe_folder.
    const std::string pipes = dir_.file("pipes");
    // The ports text is built once and put into both files, because each program has to know the
    // other's ports.
    testutil::WriteFile(dir_.file("haldsvc.conf"),
                        "cups_server = " + cups_->socket() + "\ncups_spool_folder = " + cups_->requestRoot() +
                            "\nreply_bind_address = 127.0.0.1\nmailslot_bind_address = 127.0.0.1\n" +
                            "announcement_targets = 127.0.0.1\nservice_folder = " + dir_.file("service") + "\n" + ports);
    testutil::WriteFile(dir_.file("haldclient.conf"),
                        "servers = " + GetComputerNameString(FALSE) + "\nlisten_address = 127.0.0.1\n" +
                            "search_targets = 127.0.0.1\nservice_pipe_folder = " + pipes + "\nuser = nobody\n" + ports);
    std::filesystem::create_directories(dir_.file("xdg"));
    // Pictures left by an earlier run would satisfy the test's last check, so they go first.
    std::filesystem::remove_all(std::string(HALD_CLIENT_SCREENSHOT_DIR) + "/xvfb");
    chmod(dir_.file("xdg").c_str(), 0700);

    // A display of its own: Xvfb picks a free number and writes it to the pipe.
    const std::string display = testutil::StartXvfb(xvfb_, "1024x768x24", 20000);
    ASSERT_FALSE(display.empty()) << "Xvfb gave no display";
    display_ = "DISPLAY=" + display;

    service_.Start({HALDSVC_PATH, "run"},
                   {"HALD_CONFIG=" + dir_.file("haldsvc.conf"), "HALD_COUNTER=" HALDCOUNT_PATH,
                    "HALD_RUNTIME_DIR=" + pipes, "HALD_REGISTRY_MACHINE_DIR=" + dir_.file("registry"),
                    "HALD_SVCCTL=supervisor", "HALD_SVCCTL_DIR=" + dir_.file("svcctl"),
                    "HALD_EVENTLOG_FILE=" + dir_.file("events.log"), "HALD_SYSLOG_SOCKET=" + dir_.file("no-syslog")},
                   dir_.file("haldsvc.out"));
    // The test itself never creates asks.hald, so its appearance shows that the service has taken
    // up the queue.
    ASSERT_TRUE(WaitUntil([&] { return cups_->Run("lpstat -p asks.hald >/dev/null 2>&1") == 0; }))
        << service_.Output();

    client_.Start({HALDCLIENT_PATH, "--config", dir_.file("haldclient.conf")},
                  {display_, "QT_QPA_PLATFORM=xcb", "HALDCLIENT_DEBUG=1",
                   "HALDCLIENT_SCREENSHOTS=" + std::string(HALD_CLIENT_SCREENSHOT_DIR) + "/xvfb",
                   "XDG_RUNTIME_DIR=" + dir_.file("xdg"), "XDG_CONFIG_HOME=" + dir_.file("config"),
                   "HOME=" + dir_.path().string()},
                  dir_.file("haldclient.out"));
    ASSERT_TRUE(WaitUntil([&] { return client_.Output().find("haldclient: serving") != std::string::npos; }, 30))
        << client_.Output();
  }
  // The client stops before the display it draws on.
  void TearDown() override {
    client_.Stop();
    service_.Stop();
    xvfb_.Stop();
    if (HasFailure()) {
      std::cerr << "haldclient:\n" << client_.Output() << "\nhaldsvc:\n" << service_.Output() << "\n";
      for (auto& e : std::filesystem::directory_iterator(dir_.file("service")))
        if (e.path().extension() == ".Log") {
          auto log = testutil::ReadFile(e.path().string());
          std::string text(log.begin(), log.end());
          // Only the last 20000 characters: a log of 25000 is printed from 5000, a shorter one
          // from 0. The comparison keeps the unsigned subtraction from wrapping.
          std::cerr << "debug log:\n" << text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
        }
    }
  }

  // Submits the job as nobody and returns its CUPS number, or 0 if lp fails or names no job. The
  // calling shell opens the output file, so nobody needs no write access to the directory.
  int Submit() {
    std::string out = dir_.file("lp.out");
    std::string cmd = "runuser -u nobody -- env CUPS_SERVER='" + cups_->socket() + "' lp -d asks -o raw " + job_ +
                      " > " + out + " 2>&1";
    if (std::system(cmd.c_str()) != 0) return 0;
    auto text = testutil::ReadFile(out);
    std::string s(text.begin(), text.end());
    // "asks-" is five characters long; from "asks-12 (1 file(s))" atoi starts at the 1 and stops
    // at the space, giving 12.
    auto at = s.find("asks-");
    return at == std::string::npos ? 0 : std::atoi(s.c_str() + at + 5);
  }
  // Looks for the submitted number on asks.hald, where a confirmed job ends up. The space after
  // the number keeps job 1 from matching job 12.
  bool Completed(int id) {
    return cups_->Run("lpstat -W completed -o asks.hald | grep -q 'asks.hald-" + std::to_string(id) + " '") == 0;
  }
  // lpstat counts cancelled jobs as completed, so the queue makes the difference: a declined job
  // ends while still on asks.
  bool Cancelled(int id) {
    return cups_->Run("lpstat -W completed -o asks | grep -q '^asks-" + std::to_string(id) + " '") == 0;
  }
  // Waits for the n-th dialog and presses `keys` in it, as a user at the keyboard does.
  void Answer(int n, const std::string& keys) {
    // Counts over all of the client's output so far, which is why the second job waits for n = 2;
    // a 1 would be met at once by the first dialog.
    auto shown = [&] {
      std::string out = client_.Output();
      std::size_t count = 0;
      for (auto at = out.find("shown\n"); at != std::string::npos; at = out.find("shown\n", at + 1)) ++count;
      return count >= static_cast<std::size_t>(n);
    };
    ASSERT_TRUE(WaitUntil(shown)) << client_.Output();
    const std::string x = "env " + display_ + " xdotool ";
    // With --sync xdotool waits for the window without a limit of its own, so timeout bounds it.
    std::string find = "timeout 30 " + x + "search --sync --onlyvisible --name '^Confirm print job$' > " + dir_.file("win");
    ASSERT_EQ(std::system(find.c_str()), 0);
    auto ids = testutil::ReadFile(dir_.file("win"));
    std::string win(ids.begin(), ids.end());
    win = win.substr(0, win.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the picture is taken
    // The key command names no window and goes to whichever has the focus, so the dialog must get
    // it first.
    ASSERT_EQ(std::system((x + "windowfocus " + win).c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(std::system((x + "key " + keys).c_str()), 0);
  }

  testutil::CupsServer* cups_ = nullptr;
  // Members are destroyed in reverse order: the children go before the directory they write to,
  // and the connection before its database.
  testutil::TempDir dir_;
  std::unique_ptr<testdb::TestDb> db_;
  std::unique_ptr<odbc::Database> conn_;
  std::string job_, display_;
  Child xvfb_, service_, client_;
};

TEST_F(ClientXvfbTest, TheDialogsAnswerDecidesTheJob) {
  int printed = Submit();
  ASSERT_NE(printed, 0);
  // A failed assertion inside Answer only leaves Answer; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(Answer(1, "Return"));
  ASSERT_TRUE(WaitUntil([&] { return Completed(printed); })) << client_.Output();

  int declined = Submit();
  ASSERT_NE(declined, 0);
  ASSERT_NO_FATAL_FAILURE(Answer(2, "alt+c"));
  ASSERT_TRUE(WaitUntil([&] { return Cancelled(declined); })) << client_.Output();
  // Checked only after the job has ended on asks, so it is not merely too early to see it on
  // asks.hald.
  EXPECT_FALSE(Completed(declined));

  bool picture = false;
  for (auto& e : std::filesystem::directory_iterator(std::string(HALD_CLIENT_SCREENSHOT_DIR) + "/xvfb"))
    picture = picture || e.path().extension() == ".png";
  EXPECT_TRUE(picture);
}

}  // namespace
