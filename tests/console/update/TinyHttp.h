#pragma once
// A small HTTP/1.1 server on 127.0.0.1 at a free port for the update tests: each request's target
// goes to a handler that chooses the answer; a slow answer trickles out in blocks, a redirect names
// its place. It speaks TLS unless made plain, with a certificate for 127.0.0.1 of its own that
// CaFile() holds (set CURL_CA_BUNDLE to it so that the console trusts it). It keeps the targets it
// was asked for, and joins every thread it started when it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
  std::string location;  // with a 3xx status: where to
  std::size_t block = 0;  // with a delay: bytes per block
  int blockDelayMs = 0;
};

class TinyHttp {
 public:
  using Handler = std::function<HttpAnswer(const std::string& target)>;
  enum class Mode { Tls, Plain };
  explicit TinyHttp(Handler handler, Mode mode = Mode::Tls) : handler_(std::move(handler)) {
    // TLS writes to a client that went away (a cancelled download) would raise SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    if (mode == Mode::Tls) MakeTls();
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
    if (ctx_) SSL_CTX_free(ctx_);
    if (!caFile_.empty()) std::remove(caFile_.c_str());
  }
  std::string Url(const std::string& path) const {
    return (ctx_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + path;
  }
  // The server's certificate as PEM in a file of its own (empty for a plain server).
  const std::string& CaFile() const { return caFile_; }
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
    SSL* ssl = nullptr;
    if (ctx_) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      timeval t{5, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        close(c);
        return;
      }
    }
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      if (!ssl || SSL_pending(ssl) == 0) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) break;
      }
      ssize_t n = ssl ? SSL_read(ssl, buf, sizeof buf) : recv(c, buf, sizeof buf, 0);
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
                       "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n" +
                       (a.location.empty() ? "" : "Location: " + a.location + "\r\n") + "\r\n";
    bool ok = Send(c, ssl, head);
    std::size_t block = a.block ? a.block : a.body.size();
    for (std::size_t pos = 0; ok && pos < a.body.size() && !stop_; pos += block) {
      ok = Send(c, ssl, a.body.substr(pos, block));
      if (a.blockDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(a.blockDelayMs));
    }
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    close(c);
  }
  static bool Send(int c, SSL* ssl, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ssl ? SSL_write(ssl, s.data() + done, static_cast<int>(s.size() - done))
                      : send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // A key and a self-signed certificate for 127.0.0.1, made afresh for each server.
  void MakeTls() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::rand()) + 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    const char* tmp = std::getenv("HALD_TEST_TMP");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tinyhttp-ca.XXXXXX";
    std::vector<char> file(pattern.begin(), pattern.end());
    file.push_back('\0');
    if (int fd = mkstemp(file.data()); fd >= 0) {
      FILE* f = fdopen(fd, "w");
      PEM_write_X509(f, cert);
      std::fclose(f);
      caFile_ = file.data();
    }
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  std::string caFile_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  mutable std::mutex m_;
  std::vector<std::thread> workers_;
  std::vector<std::string> targets_;
};

}  // namespace updatetest
