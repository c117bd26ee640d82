// Who is on the other end of a loopback connection, found as the listener finds it: the
// user owning the peer's socket from the kernel's socket table, and the process holding
// it among that user's processes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "listener/peer_program.h"

namespace vantor::listener {
namespace {

// A listening socket on a free loopback port, a client connected to it and the accepted end.
struct LoopbackPair {
  LoopbackPair() {
    server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(server, 4);
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockaddr_in peer{};
    length = sizeof peer;
    accepted = ::accept4(server, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    port = ntohs(peer.sin_port);
  }
  ~LoopbackPair() {
    for (int fd : {accepted, client, server}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int server = -1;
  int client = -1;
  int accepted = -1;
  std::uint16_t port = 0;
};

TEST(ListenerPeerProgram, ALoopbackPeerIsKnownByItsUserAndItsProcess) {
  LoopbackPair pair;
  ASSERT_GE(pair.accepted, 0);
  const ListenerPeer peer{"127.0.0.1", pair.port, true};
  const PeerIdentity who = identify_peer(pair.accepted, peer);
  EXPECT_EQ(who.user, fmt::format("user:{}", ::geteuid()));
  EXPECT_NE(who.socket_inode, 0u);

  PeerProcesses processes;
  EXPECT_EQ(processes.process_of(who), fmt::format("process:{}", ::getpid()));
  // Found again among the processes it remembers.
  EXPECT_EQ(processes.process_of(who), fmt::format("process:{}", ::getpid()));

  // A peer on another machine is known by its address alone.
  const PeerIdentity remote = identify_peer(pair.accepted, ListenerPeer{"192.0.2.7", 5000, false});
  EXPECT_EQ(remote.user, "address:192.0.2.7");
  EXPECT_EQ(remote.socket_inode, 0u);
  EXPECT_EQ(processes.process_of(remote), std::nullopt);
}

}  // namespace
}  // namespace vantor::listener
