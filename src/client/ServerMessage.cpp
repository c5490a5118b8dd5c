/*
 * Translates between the print servers' text messages and the client's structures. A request or
 * quota answer is cut at its first NUL, checked for size, split by CClientMessage and copied out
 * with length limits; the caller's result is assigned only when the text is accepted. A parsed
 * request then shapes its answer: the kind decides which typed fields FormatReply fills, and the
 * uid goes back with them.
 */
#include "client/ServerMessage.h"

#include <strings.h>

#include "service/client/CClientMessage.h"

namespace haldclient {
namespace {

struct KindName {
  RequestKind kind;
  const char* request;
  const char* reply;
};

// Read in both directions: parsing finds the kind by the request text, ReplyAction finds the reply
// text by the kind. Pop-ups have no row, as they get no reply.
constexpr KindName kKinds[] = {
    {RequestKind::Confirm, "RequestJobConfirmation", "JobConfirmation"},
    {RequestKind::Password, "RequestUserPswOnlyConfirmation", "UserPswOnlyConfirmation"},
    {RequestKind::UserAndPassword, "RequestUserPswConfirmation", "UserPswConfirmation"},
    {RequestKind::Account, "RequestJobProjCode2", "ProjectCode2"},
    {RequestKind::AccountAndPassword, "RequestJobProjCode3", "ProjectCode3"},
    {RequestKind::AccountUserAndPassword, "RequestJobProjCode4", "ProjectCode4"},
};

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// The fields of a text: every "|" ends one; text after the last is not a field.
std::vector<std::string_view> Fields(std::string_view text) {
  // The views point into the given text, which must outlive them. "a|b|c" gives a and b.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t bar; (bar = text.find('|', start)) != std::string_view::npos; start = bar + 1)
    out.push_back(text.substr(start, bar - start));
  return out;
}

// The accounts that follow the first "project=N" field: N fields of a flag digit and a name.
std::vector<OfferedAccount> Accounts(const std::vector<std::string_view>& fields) {
  std::vector<OfferedAccount> out;
  std::size_t i = 0;
  while (i < fields.size() && fields[i].substr(0, 8) != "project=") ++i;
  if (i == fields.size()) return out;
  // "project=2|1North|0South|" gives North with a password and South without. The announced count
  // only limits the loop and reserves nothing, so a huge number alone costs no memory; zero or
  // less gives no accounts.
  int count = CClientMessage::ParseInt(fields[i].substr(8));
  for (++i; count > 0 && i < fields.size() && out.size() < kMaxAccounts; --count, ++i) {
    std::string_view f = fields[i];
    if (f.size() < 2 || (f[0] != '0' && f[0] != '1')) break;  // not an account field: the list ends
    OfferedAccount a;
    a.hasPassword = f[0] == '1';
    a.name = CutUtf8(f.substr(1), kMaxAccountNameBytes);
    out.push_back(std::move(a));
  }
  return out;
}

std::string Field(const CClientMessage& m, std::string_view key) { return CutUtf8(m.Value(key), kMaxFieldBytes); }

bool HasKey(const CClientMessage& m, std::string_view key) {
  for (const auto& k : m.m_asKeys)
    if (k == key) return true;
  return false;
}

}  // namespace

bool ServerMessage::AsksAccount() const {
  return kind == RequestKind::Account || kind == RequestKind::AccountAndPassword ||
         kind == RequestKind::AccountUserAndPassword;
}

bool ServerMessage::AsksUserName() const {
  return kind == RequestKind::UserAndPassword || kind == RequestKind::AccountUserAndPassword;
}

bool ServerMessage::AsksUserPassword() const {
  return kind == RequestKind::Password || kind == RequestKind::UserAndPassword ||
         kind == RequestKind::AccountAndPassword || kind == RequestKind::AccountUserAndPassword;
}

std::string CutUtf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // The text is longer than max, so text[n] is the first byte cut off. "aé" is 61 C3 A9: with max
  // 2, text[2] is a continuation byte, n drops to 1 and "a" remains.
  std::size_t n = max;
  // Step back over continuation bytes so that no character is split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

// The name goes into a pipe path and into the server file, one name a line, so slashes,
// backslashes and line breaks must not pass. Dotted addresses do.
bool ValidHostName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return name != "." && name != "..";
}

bool ParseServerMessage(std::string_view text, ServerMessage& out, std::string* why) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() > kMaxMessageBytes) return Fail(why, "message too long");
  CClientMessage m;
  m.Parse(text);
  ServerMessage msg;
  msg.action = Field(m, "action");
  // A pop-up needs no uid or reply pipe, so it returns before those checks. Its text travels under
  // the key "user".
  if (msg.action == "PopupMessage") {
    msg.kind = RequestKind::Popup;
    msg.popupText = CutUtf8(m.Value("user"), kMaxPopupBytes);
    if (msg.popupText.empty()) return Fail(why, "empty pop-up");
    out = std::move(msg);
    return true;
  }
  for (const auto& k : kKinds)
    if (msg.action == k.request) msg.kind = k.kind;
  if (msg.kind == RequestKind::None) return Fail(why, "unknown action");
  if (!HasKey(m, "uid")) return Fail(why, "request without uid");
  // Replies go only to a server's peer pipe, never to a pipe a message names at will.
  const std::string respsrv = m.Value("respsrv");
  const std::string_view suffix = "\\pipe\\ZelSrvComPeer";
  // The length test leaves at least one character for the host and keeps the pointer below inside
  // the string.
  if (respsrv.size() <= 2 + suffix.size() || respsrv.compare(0, 2, "\\\\") != 0 ||
      strcasecmp(respsrv.c_str() + respsrv.size() - suffix.size(), std::string(suffix).c_str()) != 0)
    return Fail(why, "reply pipe is not a server's peer pipe");
  // "\\PRINT1\pipe\zelsrvcompeer" has 27 characters: 27 - 2 - 19 leaves the 6 of PRINT1.
  msg.serverHost = respsrv.substr(2, respsrv.size() - 2 - suffix.size());
  if (!ValidHostName(msg.serverHost)) return Fail(why, "bad server name in the reply pipe");
  // Built anew, so the stored path has one spelling whatever case the message used for the suffix.
  msg.replyPipe = "\\\\" + msg.serverHost + "\\pipe\\ZelSrvComPeer";
  msg.uid = m.IntValue("uid");
  msg.error = m.IntValue("error");
  msg.timeout = m.IntValue("timeout");
  msg.colour = m.IntValue("type");
  msg.size = m.IntValue("size");
  msg.plotter = m.IntValue("ptype") == 1;
  msg.canAdd = m.IntValue("add") == 1;
  msg.metric = m.IntValue("metric") != 0;
  msg.date = Field(m, "date");
  msg.time = Field(m, "time");
  msg.doc = Field(m, "doc");
  msg.printer = Field(m, "printer");
  msg.cost = Field(m, "cost");
  msg.user = Field(m, "user");
  msg.balance = Field(m, "userbalance");
  msg.newBalance = Field(m, "newbalance");
  // Account fields have no key of their own, so they are read from the raw text by position.
  if (msg.AsksAccount()) msg.accounts = Accounts(Fields(text));
  out = std::move(msg);
  return true;
}

// Without the empty test, a client with no user name would match requests that name no user.
bool RequestIsFor(const ServerMessage& request, const std::string& user) {
  return !user.empty() && strcasecmp(request.user.c_str(), user.c_str()) == 0;
}

std::string ReplyAction(RequestKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.reply;
  return {};
}

// Offered names match exactly, with case. A new name over the limit is refused, since FormatReply
// would cut it and send a different account.
bool AccountAllowed(const ServerMessage& request, const std::string& name) {
  for (const auto& a : request.accounts)
    if (a.name == name) return true;
  return request.canAdd && name.size() <= kMaxAccountNameBytes && CClientMessage::IsValidAccountName(name);
}

// A refusal carries only the action, the uid and an ok of 0; nothing the user typed is put in.
std::string FormatReply(const ServerMessage& request, const UserAnswer& answer) {
  CClientMessage reply;
  reply.m_sReplyAction = ReplyAction(request.kind);
  reply.m_nUid = request.uid;
  reply.m_nOk = answer.accept ? 1 : 0;
  if (answer.accept) {
    if (request.AsksUserName()) reply.m_sReplyUser = CutUtf8(answer.user, kMaxTypedBytes);
    if (request.AsksUserPassword()) reply.m_sUserPsw = CutUtf8(answer.password, kMaxTypedBytes);
    if (request.AsksAccount()) {
      reply.m_sProject = CutUtf8(answer.account, kMaxAccountNameBytes);
      // The other account kinds send the user's password, set above, instead of the account's.
      if (request.kind == RequestKind::Account) reply.m_sProjectPsw = CutUtf8(answer.accountPassword, kMaxTypedBytes);
    }
  }
  return reply.FormatReply();
}

std::string FormatQuotaQuery(const std::string& user) {
  CClientMessage query;
  query.m_sReplyAction = "RequestUserQuota";
  query.m_sReplyUser = CutUtf8(user, kMaxTypedBytes);
  return query.FormatReply();
}

bool ParseQuotaAnswer(std::string_view text, QuotaAnswer& out) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() > kMaxMessageBytes) return false;
  CClientMessage m;
  m.Parse(text);
  if (m.Value("action") != "UserQuota") return false;
  QuotaAnswer q;
  q.user = Field(m, "user");
  q.known = !q.user.empty();
  q.balance = Field(m, "userbalance");
  // In a quota answer "ptype" holds the page count, not the plotter mark it is in a request. A
  // missing key gives -1, while a count of 0 stays 0.
  q.pages = HasKey(m, "ptype") ? m.IntValue("ptype") : -1;
  if (q.pages < 0) q.pages = -1;
  out = std::move(q);
  return true;
}

bool ParseServerAnswer(std::string_view datagram, std::string& server) {
  if (auto nul = datagram.find('\0'); nul != std::string_view::npos) datagram = datagram.substr(0, nul);
  if (datagram.substr(0, 2) != "1|") return false;
  std::string_view name = datagram.substr(2);
  if (!ValidHostName(name)) return false;
  server = std::string(name);
  return true;
}

}  // namespace haldclient
