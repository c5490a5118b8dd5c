/*
 * Lends CUPS connections from an idle stack guarded by one mutex. Take reuses the last one
 * returned or opens another, and the end of its Lease hands it to Give, which keeps or closes it.
 * A Lease holds a plain pointer to the pool, so the pool must outlive it.
 */
#include "platform/spooler/CupsConnections.h"

namespace platform::spooler {

CupsConnections::CupsConnections(std::function<http_t*()> connect, std::size_t keep)
    : connect_(std::move(connect)), keep_(keep) {}

CupsConnections::~CupsConnections() {
  for (http_t* h : idle_) httpClose(h);
}

CupsConnections::Lease& CupsConnections::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Release();
    pool_ = o.pool_;
    http_ = o.http_;
    o.http_ = nullptr;
  }
  return *this;
}

void CupsConnections::Lease::Release() {
  if (http_ && pool_) pool_->Give(http_);
  http_ = nullptr;
}

CupsConnections::Lease CupsConnections::Take() {
  {
    std::lock_guard l(m_);
    if (!idle_.empty()) {
      http_t* h = idle_.back();
      idle_.pop_back();
      ++lent_;
      return Lease(this, h);
    }
  }
  // Connecting happens without the lock, so a slow scheduler does not hold up other callers.
  http_t* h = connect_();
  if (!h) return Lease();
  std::lock_guard l(m_);
  ++lent_;
  return Lease(this, h);
}

void CupsConnections::Give(http_t* http) {
  std::unique_lock l(m_);
  --lent_;
  // A connection whose last call failed on the wire is not lent again.
  if (idle_.size() < keep_ && httpError(http) == 0 && httpGetFd(http) >= 0) {
    idle_.push_back(http);
    return;
  }
  l.unlock();
  httpClose(http);
}

std::size_t CupsConnections::Open() const {
  std::lock_guard l(m_);
  return idle_.size() + lent_;
}

}  // namespace platform::spooler
