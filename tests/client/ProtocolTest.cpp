// What the client takes from the network and what it answers, as plain text in and out.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "client/ServerMessage.h"
#include "client/ClientSettings.h"
#include "client/ServerDirectory.h"
#include "platform/pipes/Resolver.h"
#include "support/TestUtil.h"

namespace {

using namespace haldclient;

// Feeds literal strings to the client's parsers and formatters and compares the results field by
// field, so the expected values show the wire format. A message is a row of key=value fields, each
// closed by "|"; the three after project=3 in this sample have no key, only a leading 1 or 0 and
// the account name. Settings and the server directory are tested the same way, with a temporary
// store and a mapped host name.
const std::string kRequest =
    "action=RequestJobProjCode2|date=12/12/26|time=10:00:00|doc=Report|printer=Laser|cost=$0.60|user=alice|"
    "userbalance=$5.00|newbalance=$4.40|respsrv=\\\\PRINTSRV\\pipe\\ZelSrvComPeer|uid=-17|error=1|timeout=90|"
    "type=1|size=6|ptype=0|add=1|metric=1|project=3|1Sales|0R&D|1a=b|";

TEST(ClientProtocol, ReadsARequestWithItsAccounts) {
  ServerMessage m;
  // The request ends at the NUL byte: "junk" behind it must not turn up as a fourth account below.
  // The NUL is built as a one-character string because a plain literal would end there when
  // converted.
  ASSERT_TRUE(ParseServerMessage(kRequest + std::string(1, '\0') + "junk", m));
  EXPECT_EQ(m.kind, RequestKind::Account);
  EXPECT_EQ(m.uid, -17);
  EXPECT_EQ(m.error, 1);
  EXPECT_EQ(m.timeout, 90);
  EXPECT_EQ(m.size, 6);
  EXPECT_TRUE(m.colour && m.canAdd && m.metric && !m.plotter);
  EXPECT_EQ(m.doc, "Report");
  EXPECT_EQ(m.balance, "$5.00");
  EXPECT_EQ(m.serverHost, "PRINTSRV");
  // A name with "=" stays whole: the account fields are read as they came.
  EXPECT_EQ(m.accounts, (std::vector<OfferedAccount>{{"Sales", true}, {"R&D", false}, {"a=b", true}}));
  // It is alice's job, whatever case her name is written in; nobody else's client shows it.
  EXPECT_TRUE(RequestIsFor(m, "Alice"));
  EXPECT_FALSE(RequestIsFor(m, "bob"));
  EXPECT_FALSE(RequestIsFor(m, ""));
}

TEST(ClientProtocol, RefusesWhatIsNotARequestOrPopupOfAServer) {
  // In the request rows respsrv and uid are well-formed wherever they are not the point, so that
  // one rule decides. "reply pipe without host" has three backslashes before "pipe", which leaves
  // an empty host. "too long" breaks the limit of the whole message and is refused, while a single
  // long field is merely cut, as the next test shows.
  const std::string tail = "|uid=1|";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"unknown action", "action=JobConfirmation|respsrv=\\\\S\\pipe\\ZelSrvComPeer" + tail},
      {"action key differs in case", "Action=RequestJobConfirmation|respsrv=\\\\S\\pipe\\ZelSrvComPeer" + tail},
      {"no uid", "action=RequestJobConfirmation|respsrv=\\\\S\\pipe\\ZelSrvComPeer|"},
      {"reply pipe elsewhere", "action=RequestJobConfirmation|respsrv=\\\\S\\pipe\\ZelSrvComUpdate" + tail},
      {"reply pipe without host", "action=RequestJobConfirmation|respsrv=\\\\\\pipe\\ZelSrvComPeer" + tail},
      {"host with a path", "action=RequestJobConfirmation|respsrv=\\\\a/b\\pipe\\ZelSrvComPeer" + tail},
      {"empty pop-up", "action=PopupMessage|user=|"},
      {"too long", "action=PopupMessage|user=" + std::string(kMaxMessageBytes, 'x') + "|"},
  };
  for (const auto& c : cases) {
    ServerMessage m;
    EXPECT_FALSE(ParseServerMessage(c.text, m)) << c.name;
  }
}

TEST(ClientProtocol, CutsLongTextsAtCharacterBounds) {
  // The leading "x" puts every character bound on an odd byte count. With "x" and three two-byte
  // letters, 7 bytes, a limit of 6 would split the last letter; 5 bytes are then kept, and the
  // remainder by 2 is still 1.
  std::string doc;
  while (doc.size() < kMaxFieldBytes + 10) doc += "\xC3\xA4";  // ä
  ServerMessage m;
  ASSERT_TRUE(ParseServerMessage("action=RequestJobConfirmation|doc=x" + doc +
                                     "|respsrv=\\\\S\\pipe\\ZelSrvComPeer|uid=1|",
                                 m));
  EXPECT_LE(m.doc.size(), kMaxFieldBytes);
  EXPECT_EQ(m.doc.size() % 2, 1u);  // "x" and whole two-byte characters
  ServerMessage p;
  ASSERT_TRUE(ParseServerMessage("action=PopupMessage|user=" + std::string(kMaxPopupBytes + 5, 'y') + "|", p));
  EXPECT_EQ(p.popupText.size(), kMaxPopupBytes);
}

TEST(ClientProtocol, RepliesCarryWhatTheRequestAsks) {
  const struct {
    const char* action;
    bool accept;
    std::string expected;
  } cases[] = {
      {"RequestJobConfirmation", true, "action=JobConfirmation|uid=5|ok=1|user=|userpsw=|project=|projectpsw=|"},
      {"RequestJobConfirmation", false, "action=JobConfirmation|uid=5|ok=0|user=|userpsw=|project=|projectpsw=|"},
      {"RequestUserPswOnlyConfirmation", true,
       "action=UserPswOnlyConfirmation|uid=5|ok=1|user=|userpsw=pw|project=|projectpsw=|"},
      {"RequestUserPswConfirmation", true,
       "action=UserPswConfirmation|uid=5|ok=1|user=bob|userpsw=pw|project=|projectpsw=|"},
      {"RequestJobProjCode2", true, "action=ProjectCode2|uid=5|ok=1|user=|userpsw=|project=Sales|projectpsw=apw|"},
      {"RequestJobProjCode3", true, "action=ProjectCode3|uid=5|ok=1|user=|userpsw=pw|project=Sales|projectpsw=|"},
      {"RequestJobProjCode4", true, "action=ProjectCode4|uid=5|ok=1|user=bob|userpsw=pw|project=Sales|projectpsw=|"},
      // Declined, nothing typed goes out.
      {"RequestJobProjCode4", false, "action=ProjectCode4|uid=5|ok=0|user=|userpsw=|project=|projectpsw=|"},
  };
  // One answer with everything filled in serves all rows, so an empty field in an expected reply
  // shows what that request does not ask for or what declining holds back.
  UserAnswer typed{true, "bob", "pw", "Sales", "apw"};
  for (const auto& c : cases) {
    ServerMessage m;
    ASSERT_TRUE(ParseServerMessage(std::string("action=") + c.action + "|respsrv=\\\\S\\pipe\\ZelSrvComPeer|uid=5|", m));
    typed.accept = c.accept;
    EXPECT_EQ(FormatReply(m, typed), c.expected) << c.action;
  }
  // A typed "|" cannot forge a field of its own.
  ServerMessage m;
  ASSERT_TRUE(ParseServerMessage("action=RequestUserPswOnlyConfirmation|respsrv=\\\\S\\pipe\\ZelSrvComPeer|uid=5|", m));
  // Passed through unchanged, the password would give "userpsw=a|ok=0|" and with it a second ok
  // field. The answer is accepted, so the genuine field reads ok=1 and "|ok=0" could come from the
  // password only.
  EXPECT_EQ(FormatReply(m, {true, "", "a|ok=0", "", ""}).find("|ok=0"), std::string::npos);
}

TEST(ClientProtocol, AccountsTheUserMayName) {
  ServerMessage m;
  ASSERT_TRUE(ParseServerMessage(kRequest, m));
  EXPECT_TRUE(AccountAllowed(m, "R&D"));
  EXPECT_TRUE(AccountAllowed(m, "New one"));
  // Adding is allowed at this point, yet a new name with "=" is refused, although the server may
  // offer such a name itself, as it does with "a=b".
  EXPECT_FALSE(AccountAllowed(m, "x=y"));
  EXPECT_FALSE(AccountAllowed(m, ""));
  m.canAdd = false;
  EXPECT_FALSE(AccountAllowed(m, "New one"));
}

TEST(ClientProtocol, QuotaAnswersAndServerAnswers) {
  QuotaAnswer q;
  ASSERT_TRUE(ParseQuotaAnswer("action=UserQuota|user=alice|userbalance=$4.40|ptype=12|", q));
  EXPECT_TRUE(q.known);
  EXPECT_EQ(q.balance, "$4.40");
  EXPECT_EQ(q.pages, 12);
  // An answer without a user still parses: whether there is a quota to show is told by known, not
  // by the return value.
  ASSERT_TRUE(ParseQuotaAnswer("action=UserQuota|user=|userbalance=|ptype=-1|", q));
  EXPECT_FALSE(q.known);
  EXPECT_FALSE(ParseQuotaAnswer("action=PopupMessage|user=x|", q));
  EXPECT_EQ(FormatQuotaQuery("alice").rfind("action=RequestUserQuota|", 0), 0u);

  std::string s;
  // The length 11 covers the prefix of 2 characters, the name of 8 and the NUL, which a literal
  // without a length would lose. The name must come out without that NUL.
  EXPECT_TRUE(ParseServerAnswer(std::string("1|PRINTSRV\0", 11), s));
  EXPECT_EQ(s, "PRINTSRV");
  for (std::string bad : {"0|WS1", "1|", "1|a b", "1|x/y", "PRINTSRV"}) EXPECT_FALSE(ParseServerAnswer(bad, s)) << bad;
}

TEST(ClientSettings, ReadsLinesAndKeepsTheAdministratorsServers) {
  ClientSettings s;
  std::vector<std::string> problems;
  // Three lines are reported: colour is not a setting, 70000 is above 65535, the highest TCP port,
  // and "nonsense" has no "=". Reading goes on past them, since search_targets at the end is still
  // taken.
  s.Apply("# site\nservers = ps1, ps2\nclient_tcp_port=49100\nlisten_address = 10.0.0.5\ncolour = blue\n"
          "reply_tcp_port = 70000\nnonsense\nsearch_targets = 10.0.0.255\n",
          true, problems);
  EXPECT_EQ(s.servers, (std::vector<std::string>{"ps1", "ps2"}));
  EXPECT_TRUE(s.serversFixed);
  EXPECT_EQ(s.clientTcpPort, 49100);
  EXPECT_EQ(s.replyTcpPort, 48101);
  EXPECT_EQ(s.listenAddress, "10.0.0.5");
  EXPECT_EQ(s.searchTargets, std::vector<std::string>{"10.0.0.255"});
  EXPECT_EQ(problems.size(), 3u) << testing::PrintToString(problems);

  problems.clear();
  s.Apply("servers = evil\nuser = bob\n", false, problems);
  EXPECT_EQ(s.servers, (std::vector<std::string>{"ps1", "ps2"}));
  EXPECT_EQ(s.user, "bob");
  EXPECT_EQ(problems.size(), 1u);
}

TEST(ServerDirectory, RemembersFoundServersAndKnowsTheirAddresses) {
  testutil::TempDir dir;
  platform::net::MapHost("PS1", "127.0.0.5");
  {
    // This directory is gone before the next one loads, so the name can pass between them only
    // through the store file. "ps1" is refused as already known, because case does not count, and
    // "bad name" for its blank.
    ServerDirectory d;
    d.SetStore(dir.file("cfg/servers"));
    EXPECT_TRUE(d.AddFound("PS1"));
    EXPECT_FALSE(d.AddFound("ps1"));
    EXPECT_FALSE(d.AddFound("bad name"));
  }
  ServerDirectory d;
  d.SetStore(dir.file("cfg/servers"));
  d.Load();
  EXPECT_EQ(d.Servers(), std::vector<std::string>{"PS1"});
  in_addr a{};
  a.s_addr = htonl(0x7F000005);
  EXPECT_TRUE(d.IsServerAddress(a));
  a.s_addr = htonl(0x7F000006);
  EXPECT_FALSE(d.IsServerAddress(a));
  EXPECT_TRUE(d.IsServerName("ps1"));
  EXPECT_TRUE(d.IsServerName("127.0.0.5"));
  EXPECT_FALSE(d.IsServerName("PS2"));

  // A fixed list takes no found servers.
  ServerDirectory fixed;
  fixed.SetFixed({"PS1"});
  EXPECT_FALSE(fixed.AddFound("PS2"));
  platform::net::ClearHostMap();
}

}  // namespace
