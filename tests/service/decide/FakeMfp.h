#pragma once
// A multifunction printer on loopback for the device-log download. It listens on an ephemeral port
// of 127.0.0.1 and serves one connection after another: it reads the request, answers only when the
// request is exactly the bytes it expects, sends its scripted answer in pieces with a pause before
// each, then reads on until the client shuts down its sending side. Everything each connection
// sent is kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace decidetest {

class FakeMfp {
 public:
  using Clock = std::chrono::steady_clock;
  struct Piece {
    std::string bytes;
    int pauseMs = 0;  // before the piece is sent
  };
  struct Session {
    std::string received;   // every byte the client sent
    bool requestOk = false;  // the first bytes were exactly the expected request
    bool shutdown = false;   // the client shut down its side (rather than the device giving up)
  };

  // `port` 0 takes an ephemeral port; Listening() tells whether the port could be had.
  FakeMfp(std::string request, std::vector<Piece> answer, std::uint16_t port = 0)
      : request_(std::move(request)), answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeMfp() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FakeMfp(const FakeMfp&) = delete;
  FakeMfp& operator=(const FakeMfp&) = delete;

  bool Listening() const { return fd_ >= 0; }
  std::uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<Session> Sessions() const {
    std::lock_guard l(mx_);
    return sessions_;
  }
  // The sessions once `n` have ended (a client's download returns just before its session ends),
  // or after 10 seconds whatever there is.
  std::vector<Session> WaitSessions(size_t n) const {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Sessions().size() < n && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Sessions();
  }

  // A loopback port on which nothing listens: connecting to it is refused.
  static std::uint16_t RefusingPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

 private:

  // Waits (while not stopped, at most until `deadline`) for something to read on `fd`.
  bool Readable(int fd, Clock::time_point deadline) const {
    while (!stop_ && Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void Run() {
    while (!stop_) {
      if (!Readable(fd_, Clock::now() + std::chrono::seconds(1))) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      Session s = Serve(conn);
      ::close(conn);
      std::lock_guard l(mx_);
      sessions_.push_back(std::move(s));
    }
  }

  Session Serve(int conn) {
    Session s;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    char buf[4096];
    bool closed = false;
    while (s.received.size() < request_.size() && Readable(conn, deadline)) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      s.received.append(buf, static_cast<size_t>(n));
    }
    s.requestOk = s.received.compare(0, request_.size(), request_) == 0 && s.received.size() >= request_.size();
    if (s.requestOk) {
      for (const Piece& p : answer_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(p.pauseMs));
        ::send(conn, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL);
      }
    }
    while (!closed && Readable(conn, deadline)) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n == 0) s.shutdown = true;
      if (n <= 0) break;
      s.received.append(buf, static_cast<size_t>(n));
    }
    return s;
  }

  std::string request_;
  std::vector<Piece> answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mx_;
  std::vector<Session> sessions_;
};

}  // namespace decidetest
