// src/listener/peer_program.h
//
// Which program is on the other end of a connection, so that one program cannot take
// every connection the listener holds. Callers on this machine all come from a
// loopback address, which tells them apart no better than their ports do: the kernel's
// socket table names the user owning the peer's socket, and the process holding it is
// found among that user's processes when they are visible to this one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "listener/request_reader.h"

namespace vantor::listener {

struct PeerIdentity {
  // "user:<uid>" for a loopback peer whose socket the kernel names, else
  // "address:<address>".
  std::string user;
  std::uint32_t uid = 0;
  std::uint64_t socket_inode = 0;  // the peer's own socket; 0 when not found
};

// `fd` is the accepted connection from `peer`.
PeerIdentity identify_peer(int fd, const ListenerPeer& peer);

// Finds the process behind a peer's socket. Remembers the last few processes it found,
// who usually open the next connections too, so a program opening many costs a look
// at its own descriptors only. Used from one thread.
class PeerProcesses {
 public:
  // "process:<pid>", or nothing when no visible process of the peer's user holds it.
  std::optional<std::string> process_of(const PeerIdentity& peer);

 private:
  std::vector<int> recent_;  // newest first
};

}  // namespace vantor::listener
