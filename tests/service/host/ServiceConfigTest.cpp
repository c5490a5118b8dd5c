// The service program's settings file: every key, comments and blanks, and what is refused; the
// service folder it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/kit/CQuorlog.h"
#include "service/kit/DebugLog.h"
#include "service/kit/ServiceFolder.h"
#include "service/parts/ServiceConfig.h"
#include "support/TestUtil.h"

namespace {

using Strings = std::vector<std::string>;

// One file drives the whole test: valid lines come first, one for each key, and the refused ones
// follow. Most refused lines repeat a key that already holds a good value, so a single Load shows
// both what is accepted and that a refusal leaves the earlier value alone.
TEST(ServiceConfigTest, EveryKeyAndWhatIsRefused) {
  testutil::TempDir dir;
  const std::string path = dir.file("haldsvc.conf");
  testutil::WriteFile(path,
                      "# settings\n"
                      "cups_server = /run/cups/cups.sock\n"
                      "cups_spool_folder=/srv/spool/\n"
                      "  update_admin_group = printadm  # trailing comment\n"
                      "update_remote_addresses = 10.1.1.1, ,10.1.1.2\n"
                      "update_remote_port = 5000\n"
                      "site_key_file = /etc/k\n"
                      "client_tcp_port = 1\n"
                      "reply_tcp_port = 65535\n"
                      "reply_bind_address = 127.0.0.1\n"
                      "mailslot_bind_address = 127.0.0.4\n"
                      "server_mailslot_port = 2\n"
                      "client_mailslot_port = 3\n"
                      "announcement_targets = 127.0.0.2,127.0.0.3\n"
                      "peer_gateway_addresses = 127.0.0.1\n"
                      "pipe_gateway_port = 4000\n"
                      "messenger_command = /usr/bin/notify  --flag\n"
                      "service_folder = /srv/hald\n"
                      "reply_tcp_port = 65536\n"
                      "pipe_gateway_port = 12x\n"
                      "no equals sign\n"
                      "colour = blue\n"
                      "service_folder = var/hald\n"
                      "reply_bind_address = localhost\n"
                      "announcement_targets = 127.0.0.9, broadcast\n"
                      "cups_spool_folder = spool\n");
  Strings warnings;
  ServiceConfig c = ServiceConfig::Load(path, &warnings);
  EXPECT_EQ(c.cupsServer, "/run/cups/cups.sock");
  EXPECT_EQ(c.cupsRequestRoot, "/srv/spool/");
  // The key is indented and a comment follows the value; neither the blanks nor the comment ends
  // up in the setting.
  EXPECT_EQ(c.updateAdminGroup, "printadm");
  EXPECT_EQ(c.updateRemoteAddresses, (Strings{"10.1.1.1", "10.1.1.2"}));
  EXPECT_EQ(c.updateRemotePort, 5000);
  EXPECT_EQ(c.siteKeyFile, "/etc/k");
  EXPECT_EQ(c.clientTcpPort, 1);
  EXPECT_EQ(c.replyTcpPort, 65535) << "a port out of range keeps the value before it";
  EXPECT_EQ(c.replyBindAddress, "127.0.0.1");
  EXPECT_EQ(c.mailslotBindAddress, "127.0.0.4");
  EXPECT_EQ(c.serverMailslotPort, 2);
  EXPECT_EQ(c.clientMailslotPort, 3);
  EXPECT_EQ(c.announcementTargets, (Strings{"127.0.0.9"})) << "an entry that is no address is dropped";
  EXPECT_EQ(c.peerGatewayAddresses, (Strings{"127.0.0.1"}));
  EXPECT_EQ(c.pipeGatewayPort, 4000);
  // The command is split into words at blanks, and the two spaces before --flag do not produce an
  // empty word.
  EXPECT_EQ(c.messengerCommand, (Strings{"/usr/bin/notify", "--flag"}));
  EXPECT_EQ(c.serviceFolder, "/srv/hald") << "a relative folder keeps the value before it";
  // An ASSERT, because the checks below index the vector up to 7 and must not run on a shorter
  // one.
  ASSERT_EQ(warnings.size(), 8u);
  EXPECT_NE(warnings[0].find(":19: not a port: 65536"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find(":20: not a port: 12x"), std::string::npos) << warnings[1];
  EXPECT_NE(warnings[2].find(":21: no '='"), std::string::npos) << warnings[2];
  EXPECT_NE(warnings[3].find(":22: unknown setting colour"), std::string::npos) << warnings[3];
  EXPECT_NE(warnings[4].find(":23: not an absolute folder: var/hald"), std::string::npos) << warnings[4];
  EXPECT_NE(warnings[5].find(":24: not an IPv4 address: localhost"), std::string::npos) << warnings[5];
  EXPECT_NE(warnings[6].find(":25: not an IPv4 address: broadcast"), std::string::npos) << warnings[6];
  EXPECT_NE(warnings[7].find(":26: not an absolute folder: spool"), std::string::npos) << warnings[7];
}

// A spool folder the service cannot read would let every job print uncounted: each way it can be
// wrong is told.
TEST(ServiceConfigTest, SpoolFolderProblems) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.file("file"), "x");
  std::filesystem::create_directory(dir.file("spool"));
  struct Case {
    std::string folder;
    const char* says;  // empty: no problem
  } cases[] = {
      {dir.file("spool"), ""},
      {dir.file("missing"), "does not exist"},
      {dir.file("file"), "is not a folder"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.folder);
    std::string why = ServiceConfig::SpoolFolderProblem(k.folder);
    // The case without a problem needs its own exact comparison: searching for an empty string
    // succeeds in any text, so find() would accept an unexpected problem too.
    if (!*k.says) EXPECT_EQ(why, "");
    else EXPECT_NE(why.find(k.says), std::string::npos) << why;
  }
}

// Load is called without a warnings list here, and a file that does not exist yields a usable
// configuration.
TEST(ServiceConfigTest, MissingFileKeepsTheDefaults) {
  ServiceConfig c = ServiceConfig::Load("/nonexistent/haldsvc.conf");
  EXPECT_EQ(c.cupsRequestRoot, "/var/spool/cups");
  EXPECT_EQ(c.replyTcpPort, 48101);
  EXPECT_EQ(c.mailslotBindAddress, "0.0.0.0");
  EXPECT_EQ(c.pipeGatewayPort, 48104);
  EXPECT_TRUE(c.peerGatewayAddresses.empty());
  EXPECT_TRUE(c.messengerCommand.empty());
  EXPECT_TRUE(c.serviceFolder.empty());
}

// The configured folder is made when missing and takes the debug log; the debug library is looked
// for there once the folder is known. Without the setting the default folder comes back.
TEST(ServiceConfigTest, ServiceFolderTakesTheLogAndTheDebugLibrary) {
  // The service folder and the CQuorlog instance belong to the whole process, so the steps build
  // on each other and the test has to undo both before it ends.
  testutil::TempDir dir;
  ServiceConfig c;
  c.serviceFolder = dir.file("service");
  ApplyServiceFolder(c);
  EXPECT_EQ(GetServiceFolder(ServiceFileKind::Log), c.serviceFolder);
  // The folder was only just made and holds no library yet. This is the "before" state for the
  // second ApplyServiceFolder below.
  EXPECT_FALSE(CQuorlog::Instance().IsLoaded());
  DebugLog("into the configured folder");
  bool logged = false;
  // Iterating throws if the folder is missing, so this also proves that it was made. rfind with
  // position 0 tests for a prefix, and one matching file is enough.
  for (const auto& f : std::filesystem::directory_iterator(c.serviceFolder))
    logged |= f.path().filename().string().rfind("haldsvc_", 0) == 0;
  EXPECT_TRUE(logged);

  // The library must lie under kLibraryName to be found. Copying it does not load it; the repeated
  // ApplyServiceFolder looks for it again.
  std::filesystem::copy_file(FAKE_QUORLOG, c.serviceFolder + "/" + CQuorlog::kLibraryName);
  ApplyServiceFolder(c);
  EXPECT_TRUE(CQuorlog::Instance().IsLoaded());
  // Unloaded while its file still exists, and so that later tests in this process do not find it
  // loaded.
  CQuorlog::Instance().Unload();

  // A default configuration has an empty serviceFolder, which stands for "not set". Applying it
  // also keeps later logging out of the temporary folder.
  ApplyServiceFolder(ServiceConfig{});
  EXPECT_NE(GetServiceFolder(ServiceFileKind::Log), c.serviceFolder);
}

// What becomes of a job nothing can count: held unless the file says otherwise; a value that is
// none of the three keeps the one before it and is told.
TEST(ServiceConfigTest, UncountableJobs) {
  testutil::TempDir dir;
  const std::string path = dir.file("haldsvc.conf");
  // Each case gives the file's whole content and what must come of it. "charge 2" followed by
  // "charge 0" stays at 2 pages with one warning, while "charge 2 pages" is refused entirely and
  // leaves the default, hold with 0 pages.
  struct Case {
    const char* lines;
    UncountableJobs::Action action;
    std::uint32_t pages;
    std::size_t warnings;
  } cases[] = {
      {"", UncountableJobs::Hold, 0, 0},
      {"uncountable_jobs = cancel\n", UncountableJobs::Cancel, 0, 0},
      {"uncountable_jobs = charge  3\n", UncountableJobs::Charge, 3, 0},
      {"uncountable_jobs = cancel\nuncountable_jobs = hold\n", UncountableJobs::Hold, 0, 0},
      {"uncountable_jobs = charge 2\nuncountable_jobs = charge 0\n", UncountableJobs::Charge, 2, 1},
      {"uncountable_jobs = cancel\nuncountable_jobs = charge\n", UncountableJobs::Cancel, 0, 1},
      {"uncountable_jobs = charge 2 pages\n", UncountableJobs::Hold, 0, 1},
      {"uncountable_jobs = charge -1\n", UncountableJobs::Hold, 0, 1},
      {"uncountable_jobs = free\n", UncountableJobs::Hold, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lines);
    // The same path is written afresh for each case, and the warnings and configuration are new in
    // each pass, so nothing carries over from the case before.
    testutil::WriteFile(path, k.lines);
    Strings warnings;
    ServiceConfig c = ServiceConfig::Load(path, &warnings);
    EXPECT_EQ(c.uncountableJobs.action, k.action);
    // The page count is checked for every action: it stays 0 unless a charge was accepted.
    EXPECT_EQ(c.uncountableJobs.pages, k.pages);
    EXPECT_EQ(warnings.size(), k.warnings);
  }
}

}  // namespace
