#pragma once
// What the workstation client reads from a print server and what it answers. A received text is
// checked and cut to bounds here, before anything shows it: a request names one of the known
// kinds, carries a uid and a reply pipe on the server's peer pipe, and every text is cut to a
// length a dialog can show. The answer a user gives becomes the reply text the server expects.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace haldclient {

// Longest message taken from the network: a request offering tens of thousands of accounts fits.
constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;
// Longest text kept of one field, and of a pop-up.
constexpr std::size_t kMaxFieldBytes = 512;
constexpr std::size_t kMaxPopupBytes = 4096;
// Most accounts shown in one request (every account a site has); longest account name.
constexpr std::size_t kMaxAccounts = 100000;
constexpr std::size_t kMaxAccountNameBytes = 256;
// Longest user name and password a user may type (a reply stays far below the server's 8192 bytes).
constexpr std::size_t kMaxTypedBytes = 256;

enum class RequestKind {
  None,
  Confirm,                 // confirm the job
  Password,                // confirm with the user's password
  UserAndPassword,         // confirm with user name and password
  Account,                 // choose an account, checked by the account's password
  AccountAndPassword,      // choose an account and give the user's password
  AccountUserAndPassword,  // choose an account and give user name and password
  Popup,
};

struct OfferedAccount {
  std::string name;
  bool hasPassword = false;
  bool operator==(const OfferedAccount&) const = default;
};

struct ServerMessage {
  RequestKind kind = RequestKind::None;
  std::string action;
  int uid = 0;
  int error = 0;    // why it is asked again: 1 account password, 2 user name, 3 user password
  int timeout = 0;  // seconds the user has; 0 no limit
  int colour = 0;
  int size = 0;     // pages x copies; for a plotter the length
  bool plotter = false;
  bool canAdd = false;  // the user may name a new account
  bool metric = false;
  std::string date, time, doc, printer, cost, user, balance, newBalance;
  std::string replyPipe;   // the server's peer pipe, "\\HOST\pipe\ZelSrvComPeer"
  std::string serverHost;  // HOST of replyPipe
  std::vector<OfferedAccount> accounts;
  std::string popupText;

  bool IsRequest() const { return kind != RequestKind::None && kind != RequestKind::Popup; }
  bool AsksAccount() const;
  bool AsksUserName() const;
  bool AsksUserPassword() const;
};

// Reads a received text (up to its first NUL). False, with the reason, for anything the client
// does not take: too long, an unknown action, a request without uid or with a reply pipe that is
// not a server's peer pipe.
bool ParseServerMessage(std::string_view text, ServerMessage& out, std::string* why = nullptr);

// Whether a request is about a job of `user` (names compare without case): a client shows only
// its own user's jobs, whoever else prints from the workstation.
bool RequestIsFor(const ServerMessage& request, const std::string& user);

// The reply action that answers a request kind ("JobConfirmation", ...); empty for others.
std::string ReplyAction(RequestKind kind);

struct UserAnswer {
  bool accept = true;
  std::string user, password, account, accountPassword;
};

// The reply text (without its NUL) for a request and the user's answer. Fields the request kind
// does not ask for are sent empty; typed texts are cut to kMaxTypedBytes.
std::string FormatReply(const ServerMessage& request, const UserAnswer& answer);

// Whether an account name may be sent for this request: one of the offered ones, or a new valid
// name when the request lets the user add one.
bool AccountAllowed(const ServerMessage& request, const std::string& name);

// The user's quota as a server answers it.
struct QuotaAnswer {
  bool known = false;      // the server has a row for the user
  std::string user;
  std::string balance;     // empty when balances are not kept
  int pages = -1;          // -1 when pages are not counted
};
bool ParseQuotaAnswer(std::string_view text, QuotaAnswer& out);
// The quota query for a user name.
std::string FormatQuotaQuery(const std::string& user);

// A host name as the client accepts one from the network: letters, digits, '-', '_', '.', at most
// 255 bytes.
bool ValidHostName(std::string_view name);
// The server name in an answer to a server search ("1|NAME", NUL-ended); false for anything else.
bool ParseServerAnswer(std::string_view datagram, std::string& server);

// Cuts UTF-8 text to at most `max` bytes without splitting a character.
std::string CutUtf8(std::string_view text, std::size_t max);

}  // namespace haldclient
