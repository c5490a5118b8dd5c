#pragma once
// Places for connections that peers share, each peer known by a key (its address). One key holds
// at most a few places, so a flood from one peer leaves the others room. A place is "unsettled"
// until its connection has said what it came for; when every place is taken, a newcomer takes the
// place of the oldest unsettled connection of the key that holds the most, provided that key
// holds more than the newcomer's does. Silent or slow connections from any number of addresses
// then crowd out only each other: a peer whose address holds fewer places than another gets in.
//
// A place remembers its connection's socket only to shut it down (both ways) when the place is
// given away or all are ended: its owner then sees its end of stream. The owner gives its place
// back before it closes the socket, so no socket is shut down after it was closed.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace platform::pipes {

class FairPlaces {
 public:
  using Ticket = std::uint64_t;  // 0: no place

  FairPlaces(std::size_t total, std::size_t perKey) : total_(total ? total : 1), perKey_(perKey) {}
  FairPlaces(const FairPlaces&) = delete;
  FairPlaces& operator=(const FairPlaces&) = delete;

  // A place for the connection `fd` of `key`, or 0 when it gets none.
  Ticket Take(std::uint64_t key, int fd);
  // The connection has said what it came for: its place is no longer given away. False when it
  // had been given away already.
  bool Settle(Ticket ticket);
  // Gives the place back; false when it had been given away.
  bool Release(Ticket ticket);
  // Shuts every connection that holds a place down, and takes no more until Reset.
  void ShutdownAll();
  void Reset();

 private:
  struct Place {
    std::uint64_t key;
    int fd;
    bool settled;
  };
  const std::size_t total_, perKey_;
  std::mutex m_;
  std::map<Ticket, Place> places_;  // oldest first
  std::map<std::uint64_t, std::size_t> held_;
  Ticket next_ = 1;
  bool closed_ = false;
};

}  // namespace platform::pipes
