/*
 * Hands out a limited number of connection places under one mutex, keeping the counts per key in
 * held_ in step with the entries in places_. Take grants a ticket, Settle keeps it from being
 * given away and Release returns it. A ticket given away is gone from places_, which is how its
 * owner learns of the loss.
 */
#include "platform/pipes/FairPlaces.h"

#include <sys/socket.h>

namespace platform::pipes {

FairPlaces::Ticket FairPlaces::Take(std::uint64_t key, int fd) {
  std::lock_guard l(m_);
  if (closed_) return 0;
  auto own = held_.find(key);
  const std::size_t mine = own == held_.end() ? 0 : own->second;
  // A perKey_ of 0 sets no limit per key.
  if (perKey_ && mine >= perKey_) return 0;
  if (places_.size() >= total_) {
    // The oldest unsettled place of the key that holds the most.
    auto victim = places_.end();
    std::size_t most = 0;
    for (auto it = places_.begin(); it != places_.end(); ++it) {
      if (it->second.settled) continue;
      const std::size_t n = held_[it->second.key];
      if (n > most) {
        most = n;
        victim = it;
      }
    }
    // The other key must hold strictly more: with 3 against the newcomer's 2 the place moves, with
    // 2 against 2 the newcomer gets 0.
    if (victim == places_.end() || most <= mine) return 0;
    if (victim->second.fd >= 0) ::shutdown(victim->second.fd, SHUT_RDWR);
    if (--held_[victim->second.key] == 0) held_.erase(victim->second.key);
    places_.erase(victim);
  }
  const Ticket ticket = next_++;
  places_.emplace(ticket, Place{key, fd, false});
  ++held_[key];
  return ticket;
}

bool FairPlaces::Settle(Ticket ticket) {
  std::lock_guard l(m_);
  auto it = places_.find(ticket);
  if (it == places_.end()) return false;
  it->second.settled = true;
  return true;
}

bool FairPlaces::Release(Ticket ticket) {
  std::lock_guard l(m_);
  auto it = places_.find(ticket);
  if (it == places_.end()) return false;
  if (--held_[it->second.key] == 0) held_.erase(it->second.key);
  places_.erase(it);
  return true;
}

void FairPlaces::ShutdownAll() {
  std::lock_guard l(m_);
  closed_ = true;
  for (auto& [ticket, place] : places_)
    if (place.fd >= 0) ::shutdown(place.fd, SHUT_RDWR);
}

void FairPlaces::Reset() {
  std::lock_guard l(m_);
  closed_ = false;
}

}  // namespace platform::pipes
