/*
 * Serves scripted replies over plain loopback sockets. The constructor binds and listens, then
 * starts one thread that accepts a connection, reads its request, records it and runs the script
 * chosen by the connection's number. Connections are handled one after another, so a script that
 * blocks delays the next connection and the destructor's join. The recorded requests are shared
 * with the test's thread under the mutex; the counter and the stop flag are atomic.
 */
#include "support/transport_raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vantor::testing {

TransportRawServer::TransportRawServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  // The port stays zero, which asks the system for a free one; getsockname reads back its choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0) {
    throw std::runtime_error("raw server could not listen on loopback");
  }
  socklen_t length = sizeof(address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TransportRawServer::~TransportRawServer() {
  // The serving loop waits at most 50 ms for a connection, so an idle thread soon sees the flag.
  // The listener is closed after the join because the loop still polls it until then.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

std::string TransportRawServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

namespace {

// Splits the bytes at the first blank line into head and body. From "GET /a?b=1 HTTP/1.1" it takes
// the method "GET" and, between the first two spaces, the path "/a?b=1". A repeated header keeps
// its last value in the map but is listed each time in header_order.
RawRequest parse_request(const std::string& raw) {
  RawRequest request;
  request.raw = raw;
  std::size_t header_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, header_end);
  if (header_end != std::string::npos) request.body = raw.substr(header_end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  std::size_t space = first.find(' ');
  request.method = first.substr(0, space);
  std::size_t second = first.find(' ', space + 1);
  request.path = first.substr(space + 1, second - space - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // Recorded before the lower-casing below, so the spelling sent is kept.
      request.header_order.push_back(name);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = value;
    }
    pos = end + 2;
  }
  return request;
}

}  // namespace

void TransportRawServer::respond(int socket, int status, std::string_view body,
                                 std::string_view content_type, std::string_view extra_headers) {
  // Each extra header must bring its own CRLF, since the line that ends the head follows directly.
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(content_type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
                     std::string(extra_headers) + "\r\n";
  send_all(socket, head);
  send_all(socket, body);
}

void TransportRawServer::start_stream(int socket, int status, std::string_view content_type) {
  send_all(socket, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(content_type) +
                       "\r\nConnection: close\r\n\r\n");
}

std::vector<RawRequest> TransportRawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TransportRawServer::send_all(int socket, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // test process. send may take only part of the data, hence the loop.
    ssize_t written = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (written <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

void TransportRawServer::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int socket = ::accept(listener_, nullptr, nullptr);
    if (socket < 0) continue;
    std::string request;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    std::size_t wanted = 0;
    while (true) {
      pollfd readable{socket, POLLIN, 0};
      // Two seconds without a byte end the read, and the script then gets whatever has arrived.
      if (::poll(&readable, 1, 2000) <= 0) break;
      ssize_t got = ::recv(socket, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
      if (header_end == std::string::npos) {
        header_end = request.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          std::string lowered = request.substr(0, header_end);
          for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          auto length_at = lowered.find("content-length:");
          // 15 is the length of "content-length:"; stoul skips the space after it.
          if (length_at != std::string::npos) wanted = std::stoul(lowered.substr(length_at + 15));
        }
      }
      // With the blank line found at byte 100 and a Content-Length of 20, the request is complete
      // at 124 bytes. Without that header the body counts as empty.
      if (header_end != std::string::npos && request.size() >= header_end + 4 + wanted) break;
    }
    int index = connections_++;
    RawRequest parsed = parse_request(request);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(parsed);
    }
    // With two scripts, connection 2 and later ones run script 1. The list must hold at least one
    // script.
    const Script& script = scripts_[std::min<std::size_t>(static_cast<std::size_t>(index), scripts_.size() - 1)];
    script(socket, parsed);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
  }
}

}  // namespace vantor::testing
