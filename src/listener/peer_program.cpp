#include "listener/peer_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace vantor::listener {

namespace {

// Closes a descriptor when it goes out of scope.
struct OwnedFd {
  explicit OwnedFd(int fd_in) : fd(fd_in) {}
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int fd;
};

struct PeerSocket {
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
};

// Asks the kernel's socket table for the socket whose source is `source` and whose
// destination is `destination`: the peer's own end of the connection.
std::optional<PeerSocket> find_socket(int family, const void* source, const void* destination, std::size_t address_size,
                                      std::uint16_t source_port, std::uint16_t destination_port) {
  OwnedFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (netlink.fd < 0) return std::nullopt;
  timeval wait{1, 0};
  (void)::setsockopt(netlink.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  message.request.id.idiag_sport = source_port;
  message.request.id.idiag_dport = destination_port;
  std::memcpy(message.request.id.idiag_src, source, address_size);
  std::memcpy(message.request.id.idiag_dst, destination, address_size);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char answer[8192];
  const ssize_t received = ::recv(netlink.fd, answer, sizeof answer, 0);
  if (received <= 0) return std::nullopt;
  int left = static_cast<int>(received);
  for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or the end
    const auto* found = reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (found->idiag_inode == 0) return std::nullopt;
    return PeerSocket{found->idiag_uid, found->idiag_inode};
  }
  return std::nullopt;
}

std::optional<PeerSocket> peer_socket(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_size = sizeof local;
  socklen_t remote_size = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
    return std::nullopt;
  }
  if (remote.ss_family == AF_INET) {
    const auto& from = reinterpret_cast<const sockaddr_in&>(remote);
    const auto& to = reinterpret_cast<const sockaddr_in&>(local);
    return find_socket(AF_INET, &from.sin_addr, &to.sin_addr, 4, from.sin_port, to.sin_port);
  }
  if (remote.ss_family != AF_INET6) return std::nullopt;
  const auto& from = reinterpret_cast<const sockaddr_in6&>(remote);
  const auto& to = reinterpret_cast<const sockaddr_in6&>(local);
  // An IPv4 client of a listener on both families: its own socket is an IPv4 one.
  if (IN6_IS_ADDR_V4MAPPED(&from.sin6_addr) && IN6_IS_ADDR_V4MAPPED(&to.sin6_addr)) {
    if (auto found = find_socket(AF_INET, from.sin6_addr.s6_addr + 12, to.sin6_addr.s6_addr + 12, 4, from.sin6_port,
                                 to.sin6_port)) {
      return found;
    }
  }
  return find_socket(AF_INET6, &from.sin6_addr, &to.sin6_addr, 16, from.sin6_port, to.sin6_port);
}

// Whether process `pid` has `wanted` ("socket:[inode]") among its descriptors.
bool process_holds(int proc, int pid, std::string_view wanted) {
  const int fds = ::openat(proc, fmt::format("{}/fd", pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return false;
  DIR* entries = ::fdopendir(fds);
  if (entries == nullptr) {
    ::close(fds);
    return false;
  }
  bool found = false;
  char link[64];
  while (!found) {
    const dirent* entry = ::readdir(entries);
    if (entry == nullptr) break;
    const ssize_t size = ::readlinkat(fds, entry->d_name, link, sizeof link);
    found = size == static_cast<ssize_t>(wanted.size()) && std::string_view(link, wanted.size()) == wanted;
  }
  ::closedir(entries);
  return found;
}

}  // namespace

PeerIdentity identify_peer(int fd, const ListenerPeer& peer) {
  PeerIdentity identity;
  identity.user = "address:" + peer.address;
  if (!peer.loopback) return identity;
  if (auto found = peer_socket(fd)) {
    identity.user = fmt::format("user:{}", found->uid);
    identity.uid = found->uid;
    identity.socket_inode = found->inode;
  }
  return identity;
}

std::optional<std::string> PeerProcesses::process_of(const PeerIdentity& peer) {
  if (peer.socket_inode == 0) return std::nullopt;
  OwnedFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.fd < 0) return std::nullopt;
  const std::string wanted = fmt::format("socket:[{}]", peer.socket_inode);
  auto found = [&](int pid) -> std::optional<std::string> {
    std::erase(recent_, pid);
    recent_.insert(recent_.begin(), pid);
    if (recent_.size() > 8) recent_.pop_back();
    return fmt::format("process:{}", pid);
  };
  const std::vector<int> recent = recent_;
  for (int pid : recent) {
    if (process_holds(proc.fd, pid, wanted)) return found(pid);
  }
  DIR* processes = ::fdopendir(::dup(proc.fd));
  if (processes == nullptr) return std::nullopt;
  std::optional<std::string> owner;
  while (!owner) {
    const dirent* entry = ::readdir(processes);
    if (entry == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (std::find(recent.begin(), recent.end(), pid) != recent.end()) continue;
    struct stat info {};
    if (::fstatat(proc.fd, entry->d_name, &info, 0) != 0 || info.st_uid != peer.uid) continue;
    if (process_holds(proc.fd, static_cast<int>(pid), wanted)) owner = found(static_cast<int>(pid));
  }
  ::closedir(processes);
  return owner;
}

}  // namespace vantor::listener
