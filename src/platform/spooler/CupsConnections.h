#pragma once
// Connections to the CUPS scheduler, shared by every printer handle and change watch of one back
// end. A handle or a watch takes one for a call and gives it back after: a service that keeps a
// handle and a watch open per queue would otherwise hold two connections per queue, and the
// scheduler serves few at a time (100 by default), so a site with a few hundred queues would wait.
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include <cups/cups.h>

namespace platform::spooler {

class CupsConnections {
 public:
  // `keep`: connections kept open between calls; more are made while calls overlap.
  CupsConnections(std::function<http_t*()> connect, std::size_t keep);
  ~CupsConnections();
  CupsConnections(const CupsConnections&) = delete;
  CupsConnections& operator=(const CupsConnections&) = delete;

  // One connection for one call (null when the scheduler cannot be reached); back to the pool
  // when the lease ends, closed instead when it failed.
  class Lease {
   public:
    Lease() = default;
    Lease(CupsConnections* pool, http_t* http) : pool_(pool), http_(http) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), http_(o.http_) { o.http_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Release(); }
    http_t* get() const { return http_; }
    void Release();

   private:
    CupsConnections* pool_ = nullptr;
    http_t* http_ = nullptr;
  };

  Lease Take();
  // Connections open now, kept and lent (for tests).
  std::size_t Open() const;

 private:
  void Give(http_t* http);

  std::function<http_t*()> connect_;
  std::size_t keep_;
  mutable std::mutex m_;
  std::vector<http_t*> idle_;
  std::size_t lent_ = 0;
};

}  // namespace platform::spooler
