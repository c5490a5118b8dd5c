// The client protocol record: exact wire texts, parsing rules, values that try to forge fields,
// and a mutation loop that the parser must survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <random>

#include "service/client/CClientMessage.h"

namespace {

// Checks the client protocol record in both directions: members formatted into "key=value|" text,
// and text parsed into parallel key and value lists plus the reply members. Parse fills the reply
// members from a request's text too, which is why tests read m_sReplyAction after parsing a
// request. A field ends at "|" and splits at its first "=", so the formatter has to replace a "|"
// inside a value. The sample request, with two accounts, feeds the exact text, the round trip, the
// forging test and the mutation loop.
CClientMessage SampleRequest() {
  CClientMessage m;
  m.m_sAction = "RequestJobProjCode2";
  m.m_sDate = "12/12/2026";
  m.m_sTime = "11:05:00";
  m.m_sDoc = "Report.pdf";
  m.m_sPrinter = "HP4050";
  m.m_sCost = "$1.20";
  m.m_sUser = "anna";
  m.m_sRespSrv = "PRINTSRV";
  m.m_sUserBalance = "$10.00";
  m.m_sNewBalance = "$8.80";
  m.m_nUid = 1234567;
  m.m_nError = 1;
  m.m_nTimeout = 60;
  m.m_nType = 1;
  m.m_nSize = 12;
  m.m_nPType = 0;
  m.m_nAdd = 1;
  m.m_nMetric = 1;
  m.m_asProjects = {"Sales", "Lab"};
  m.m_awProjectPsw = {1, 0};
  return m;
}

TEST(ClientMessageTest, FormatsRequestExactly) {
  // "project" carries the number of accounts, and one field for each follows: the password flag,
  // then the name, so {1, 0} with Sales and Lab gives "1Sales" and "0Lab". The server name is
  // wrapped into the full path of its pipe.
  EXPECT_EQ(SampleRequest().FormatRequest(),
            "action=RequestJobProjCode2|date=12/12/2026|time=11:05:00|doc=Report.pdf|printer=HP4050|cost=$1.20|"
            "user=anna|userbalance=$10.00|newbalance=$8.80|respsrv=\\\\PRINTSRV\\pipe\\ZelSrvComPeer|uid=1234567|"
            "error=1|timeout=60|type=1|size=12|ptype=0|add=1|metric=1|project=2|1Sales|0Lab|");
  // A pop-up: only action and text, the rest as a new record has it.
  CClientMessage popup;
  popup.m_sAction = "PopupMessage";
  popup.m_sUser = "Out of paper";
  // An empty server name still yields the fixed parts of the pipe path, so respsrv is not empty
  // here.
  EXPECT_EQ(popup.FormatRequest(),
            "action=PopupMessage|date=|time=|doc=|printer=|cost=|user=Out of paper|userbalance=|newbalance=|"
            "respsrv=\\\\\\pipe\\ZelSrvComPeer|uid=0|error=0|timeout=0|type=0|size=0|ptype=0|add=0|metric=0|"
            "project=0|");
}

TEST(ClientMessageTest, FormatsReplyExactly) {
  // A new record formats as ok=1, so a reply accepts unless the member is set to something else.
  EXPECT_EQ(CClientMessage().FormatReply(), "action=|uid=0|ok=1|user=|userpsw=|project=|projectpsw=|");
  CClientMessage r;
  r.m_sReplyAction = "ProjectCode4";
  r.m_nUid = -5;
  r.m_nOk = 0;
  r.m_sReplyUser = "bob";
  r.m_sUserPsw = "s3cret";
  r.m_sProject = "Lab";
  // The "=" goes out unchanged, because a parser splits a field at the first one only.
  r.m_sProjectPsw = "x=y";
  EXPECT_EQ(r.FormatReply(), "action=ProjectCode4|uid=-5|ok=0|user=bob|userpsw=s3cret|project=Lab|projectpsw=x=y|");
}

TEST(ClientMessageTest, RequestRoundTripKeepsEveryField) {
  CClientMessage sent = SampleRequest();
  CClientMessage got;
  got.Parse(sent.FormatRequest());
  struct Field {
    const char* key;
    std::string value;
  } fields[] = {{"action", sent.m_sAction},   {"date", sent.m_sDate},
                {"time", sent.m_sTime},       {"doc", sent.m_sDoc},
                {"printer", sent.m_sPrinter}, {"cost", sent.m_sCost},
                {"user", sent.m_sUser},       {"userbalance", sent.m_sUserBalance},
                {"newbalance", sent.m_sNewBalance}, {"respsrv", "\\\\PRINTSRV\\pipe\\ZelSrvComPeer"},
                {"uid", "1234567"},           {"error", "1"},
                {"timeout", "60"},            {"type", "1"},
                {"size", "12"},               {"ptype", "0"},
                {"add", "1"},                 {"metric", "1"},
                {"project", "2"}};
  for (auto& f : fields) EXPECT_EQ(got.Value(f.key), f.value) << f.key;
  // 19 named fields and one for each of the two accounts.
  ASSERT_EQ(got.m_asKeys.size(), 21u);
  ASSERT_EQ(got.m_asValues.size(), 21u);
  // An account field has no "=" here, so its whole text becomes the key and its value is empty.
  EXPECT_EQ(got.m_asKeys[19], "1Sales");
  EXPECT_EQ(got.m_asKeys[20], "0Lab");
  EXPECT_EQ(got.m_nUid, 1234567);
  EXPECT_EQ(got.m_sReplyAction, "RequestJobProjCode2");
  EXPECT_EQ(got.m_sReplyUser, "anna");
}

// The cases take the uid to both ends of int, put "=" and a blank into passwords, and use UTF-8
// text. An ok of 42 must come back as 42 and not be reduced to 1.
TEST(ClientMessageTest, ReplyRoundTrip) {
  struct Case {
    const char* action;
    int uid, ok;
    const char *user, *userpsw, *project, *projectpsw;
  } cases[] = {
      {"JobConfirmation", 7, 1, "", "", "", ""},
      {"UserPswConfirmation", INT_MAX, 0, "dom\\bob", "p w", "", ""},
      {"ProjectCode2", INT_MIN, 1, "", "", "Sales", "k=e=y"},
      {"ProjectCode4", 0, 42, "Zoë", "ünï", "Büro", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.action);
    CClientMessage r;
    r.m_sReplyAction = c.action;
    r.m_nUid = c.uid;
    r.m_nOk = c.ok;
    r.m_sReplyUser = c.user;
    r.m_sUserPsw = c.userpsw;
    r.m_sProject = c.project;
    r.m_sProjectPsw = c.projectpsw;
    CClientMessage got;
    got.Parse(r.FormatReply());
    EXPECT_EQ(got.m_sReplyAction, c.action);
    EXPECT_EQ(got.m_nUid, c.uid);
    EXPECT_EQ(got.m_nOk, c.ok);
    EXPECT_EQ(got.m_sReplyUser, c.user);
    EXPECT_EQ(got.m_sUserPsw, c.userpsw);
    EXPECT_EQ(got.m_sProject, c.project);
    EXPECT_EQ(got.m_sProjectPsw, c.projectpsw);
  }
}

TEST(ClientMessageTest, ParsesByTheRules) {
  // One record is parsed into again and again, so the checks also show that Parse clears what the
  // text before it left behind.
  CClientMessage m;
  m.Parse("action=JobConfirmation|uid=7|ok=1|");
  EXPECT_EQ(m.m_sReplyAction, "JobConfirmation");
  EXPECT_EQ(m.m_nUid, 7);
  EXPECT_EQ(m.m_nOk, 1);
  EXPECT_EQ(m.m_sReplyUser, "");
  EXPECT_EQ(m.m_sUserPsw, "");
  EXPECT_EQ(m.m_sProject, "");
  EXPECT_EQ(m.m_sProjectPsw, "");

  m.Parse("action=JobConfirmation|uid=7|");
  // The parse before left ok at 1, so the 0 has to come from this one. A missing field means 0
  // here, although a new record formats as ok=1.
  EXPECT_EQ(m.m_nOk, 0) << "a reply without ok declines";

  m.Parse("a=1|b=x=y|c");
  // Text after the last "|" is no field, so "c" is dropped, and "b=x=y" splits at its first "="
  // only.
  EXPECT_EQ(m.m_asKeys, (CStringArray{"a", "b"}));
  EXPECT_EQ(m.m_asValues, (CStringArray{"1", "x=y"}));

  m.Parse("no separator at all");
  EXPECT_TRUE(m.m_asKeys.empty());
  EXPECT_EQ(m.m_sReplyAction, "");

  m.Parse("||x|=v|");
  // Four bars make four fields, empty ones included. "x" is a key without a value, and "=v" a
  // value under an empty key.
  EXPECT_EQ(m.m_asKeys, (CStringArray{"", "", "x", ""}));
  EXPECT_EQ(m.m_asValues, (CStringArray{"", "", "", "v"}));

  m.Parse("Action=Forged|action=Real|action=Second|ok=1|");
  // Keys are compared with regard to case, and the first match wins: "Action" is another key, and
  // "Second" comes too late.
  EXPECT_EQ(m.m_sReplyAction, "Real");
  EXPECT_EQ(m.Value("Action"), "Forged");
  EXPECT_EQ(m.Value("missing"), "");
  EXPECT_EQ(m.IntValue("missing"), 0);

  // Numbers are read as strtol does: leading blanks and a sign are taken, reading stops at the
  // first other character, and no digits give 0. Values beyond int are held at its limits, so
  // 2147483648 becomes 2147483647 instead of wrapping.
  struct IntCase {
    const char* text;
    int value;
  } ints[] = {{"uid=12abc|", 12},          {"uid=|", 0},
              {"uid= \t+34|", 34},         {"uid=-8|", -8},
              {"uid=abc|", 0},             {"uid=- 5|", 0},
              {"uid=2147483647|", INT_MAX}, {"uid=2147483648|", INT_MAX},
              {"uid=-2147483648|", INT_MIN}, {"uid=-99999999999999999999|", INT_MIN},
              {"uid=99999999999999999999|", INT_MAX}};
  for (auto& c : ints) {
    m.Parse(c.text);
    EXPECT_EQ(m.m_nUid, c.value) << c.text;
  }
}

// A "|" in a value would end its field and let the rest of the value pose as later fields.
TEST(ClientMessageTest, ValuesCannotForgeFields) {
  // The broken bar, U+00A6 in UTF-8, which the formatter puts in place of "|".
  const std::string bar = "\xC2\xA6";
  CClientMessage req = SampleRequest();
  req.m_sDoc = "Q3|uid=1|error=0|";
  req.m_sUser = "pop|action=RequestJobConfirmation";
  // The length is given because the literal holds a NUL, at which a plain string constructor would
  // stop. The NUL is dropped on the wire and the bar replaced.
  req.m_sPrinter = std::string("HP\0|uid=2", 9);
  // The sample's flags are kept, so the first name goes out behind a "1" and the second behind a
  // "0".
  req.m_asProjects = {"x|uid=3|0Evil", "a=b"};
  CClientMessage got;
  got.Parse(req.FormatRequest());
  EXPECT_EQ(got.m_nUid, 1234567);
  EXPECT_EQ(got.IntValue("error"), 1);
  EXPECT_EQ(got.m_sReplyAction, "RequestJobProjCode2");
  EXPECT_EQ(got.Value("doc"), "Q3" + bar + "uid=1" + bar + "error=0" + bar);
  EXPECT_EQ(got.Value("user"), "pop" + bar + "action=RequestJobConfirmation");
  EXPECT_EQ(got.Value("printer"), "HP" + bar + "uid=2");
  ASSERT_EQ(got.m_asKeys.size(), 21u) << "one field per account, no more";
  // "=" splits an account field into key and value but forges nothing: the flag leads the key.
  EXPECT_EQ(got.m_asKeys[19], "1x" + bar + "uid");
  EXPECT_EQ(got.m_asValues[19], "3" + bar + "0Evil");
  EXPECT_EQ(got.m_asKeys[20], "0a");
  EXPECT_EQ(got.m_asValues[20], "b");

  CClientMessage reply;
  reply.m_sReplyAction = "ProjectCode4";
  reply.m_nUid = 9;
  // The user field comes before the real project field. With its bars left in, the false project
  // would be found first and win.
  reply.m_sReplyUser = "bob|project=Sales|projectpsw=";
  // Here the real ok comes earlier and would win anyway, so it is the count of seven fields below
  // that would show an extra one.
  reply.m_sUserPsw = "pw|ok=1";
  reply.m_nOk = 0;
  got.Parse(reply.FormatReply());
  EXPECT_EQ(got.m_nOk, 0);
  EXPECT_EQ(got.m_sProject, "");
  EXPECT_EQ(got.m_sReplyUser, "bob" + bar + "project=Sales" + bar + "projectpsw=");
  EXPECT_EQ(got.m_sUserPsw, "pw" + bar + "ok=1");
  EXPECT_EQ(got.m_asKeys.size(), 7u);
}

// A name must not be empty or hold "=", "|" or NUL. The broken bar is allowed, since it does not
// end a field.
TEST(ClientMessageTest, AccountNamesAUserMayCreate) {
  struct Case {
    std::string name;
    // Two literals are joined in the last name because a "b" straight after \xA6 would be read as
    // one more hex digit.
    bool ok;
  } cases[] = {{"Sales", true}, {"Büro 2", true},   {"x' OR '1'='1", false}, {"a|b", false},
               {"=", false},    {"", false},        {std::string("a\0b", 3), false}, {"a\xC2\xA6" "b", true}};
  for (auto& c : cases) EXPECT_EQ(CClientMessage::IsValidAccountName(c.name), c.ok) << c.name;
}

// Mutated messages: the parser must neither crash nor break its own invariants. Bounded by a
// number of rounds and by time, so it stays quick under the sanitizers.
TEST(ClientMessageTest, SurvivesMutatedMessages) {
  CClientMessage reply;
  reply.m_sReplyAction = "ProjectCode2";
  reply.m_nUid = 77;
  reply.m_sProject = "Lab";
  const std::vector<std::string> seeds = {SampleRequest().FormatRequest(), reply.FormatReply(),
                                          "action=JobConfirmation|uid=7|ok=1|", "a=1|b=x=y|c", "|", "=", ""};
  // A fixed seed gives the same edits in the same order on every run; only the place where the
  // deadline cuts them off can differ.
  std::mt19937 rng(20261212);
  // The array holds a NUL in its middle, so the index below uses sizeof less the closing NUL and
  // not strlen.
  const char alphabet[] = "|=-+0123456789 \t\0\xC2\xA6" "action" "uid" "ok";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int rounds = 0;
  for (; rounds < 200000 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    std::string text = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length, so that inserts can also append. The cases that need an
      // existing byte check for it first.
      std::size_t pos = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 6) {
        case 0:  // overwrite a byte
          if (pos < text.size()) text[pos] = static_cast<char>(rng());
          break;
        case 1:  // insert a byte that means something to the parser
          text.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]);
          break;
        case 2:  // cut a range
          if (pos < text.size()) text.erase(pos, rng() % (text.size() - pos + 1));
          break;
        case 3:  // repeat a range
          if (pos < text.size()) {
            std::string piece = text.substr(pos, rng() % 40);
            text.insert(rng() % (text.size() + 1), piece);
          }
          break;
        case 4:  // a long run of digits
          // Up to 30 digits, far more than an int holds, to reach the clamping of numbers.
          text.insert(pos, std::string(1 + rng() % 30, static_cast<char>('0' + rng() % 10)));
          break;
        default:  // truncate
          text.resize(pos);
          break;
      }
    }
    CClientMessage m;
    m.Parse(text);
    ASSERT_EQ(m.m_asKeys.size(), m.m_asValues.size());
    // One field per "|", whatever stands around it: "a=1|b=x=y|c" has two bars and gives two
    // fields.
    ASSERT_EQ(m.m_asKeys.size(), static_cast<std::size_t>(std::count(text.begin(), text.end(), '|')));
    // Whatever was parsed formats back into a reply that parses to the same members.
    CClientMessage again;
    again.Parse(m.FormatReply());
    ASSERT_EQ(again.m_nUid, m.m_nUid);
    ASSERT_EQ(again.m_nOk, m.m_nOk);
    // The action is compared in its wire form because formatting may change it: a mutated one can
    // hold a NUL, which is dropped on the way out.
    ASSERT_EQ(again.m_sReplyAction, CClientMessage::WireValue(m.m_sReplyAction));
  }
  // The deadline can end the loop early, so this makes sure that enough texts were tried for the
  // test to mean something.
  EXPECT_GT(rounds, 1000);
}

}  // namespace
