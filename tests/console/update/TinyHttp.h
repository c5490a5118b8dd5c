#pragma once
// A small HTTP/1.1 server on 127.0.0.1 at a free port for the update tests: each request's target
// goes to a handler that chooses the answer; a slow answer trickles out in blocks. It keeps the
// targets it was asked for, and joins every thread it started when it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updatetest {

struct HttpAnswer {
  int status = 200;
  std::string body;
  std::size_t block = 0;  // with a delay: bytes per block
  int blockDelayMs = 0;
};

class TinyHttp {
 public:
  using Handler = std::function<HttpAnswer(const std::string& target)>;
  explicit TinyHttp(Handler handler) : handler_(std::move(handler)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd_, 16);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~TinyHttp() {
    stop_ = true;
    accepter_.join();
    for (auto& t : workers_) t.join();
    close(fd_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> Targets() const {
    std::lock_guard l(m_);
    return targets_;
  }
  // How many requests had a target containing `text`.
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& t : Targets()) n += t.find(text) != std::string::npos;
    return n;
  }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard l(m_);
      workers_.emplace_back([this, c] { Serve(c); });
    }
  }
  void Serve(int c) {
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) break;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    auto sp1 = request.find(' ');
    auto sp2 = request.find(' ', sp1 + 1);
    std::string target = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard l(m_);
      targets_.push_back(target);
    }
    HttpAnswer a = handler_(target);
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + (a.status == 200 ? " OK" : " Error") +
                       "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n";
    bool ok = Send(c, head);
    std::size_t block = a.block ? a.block : a.body.size();
    for (std::size_t pos = 0; ok && pos < a.body.size() && !stop_; pos += block) {
      ok = Send(c, a.body.substr(pos, block));
      if (a.blockDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(a.blockDelayMs));
    }
    close(c);
  }
  static bool Send(int c, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t n = send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  mutable std::mutex m_;
  std::vector<std::thread> workers_;
  std::vector<std::string> targets_;
};

}  // namespace updatetest
