/*
 * The constructor opens the listening socket and starts one accept thread, which starts a further
 * thread for each connection. Each of those collects bytes in its own buffer, cuts complete
 * requests out of it and answers them in order on the same socket. The handler is shared without a
 * lock, so it must bear being called from several connections at once. Shutdown runs through one
 * atomic flag that the loops check between polls of at most 50 ms.
 */
#pragma once

// A minimal HTTP/1.1 keep-alive server on 127.0.0.1 for the benchmarks: each request's
// body goes to the handler, whose text is sent back as the whole response.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantor::bench {

class LoopbackHttpServer {
 public:
  using Handler = std::function<std::string(const std::string& body)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // The port stays zero, so the kernel picks a free one; getsockname below reads it back for
    // base_url.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 64);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttpServer() {
    stop_ = true;
    // The acceptor is joined first because it alone appends to workers_; after that the vector can
    // no longer change while it is walked.
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  // A complete 200 response carrying `body` with the given content type.
  static std::string ok_response(const std::string& content_type, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) continue;
      int yes = 1;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
      workers_.emplace_back([this, socket] { serve(socket); });
    }
  }

  void serve(int socket) {
    // Kept across reads, since a request may arrive in pieces or together with the next one.
    std::string buffer;
    std::vector<char> chunk(1 << 16);
    while (!stop_) {
      pollfd readable{socket, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      ssize_t got = ::recv(socket, chunk.data(), chunk.size(), 0);
      if (got <= 0) break;
      buffer.append(chunk.data(), static_cast<std::size_t>(got));
      while (true) {
        std::size_t end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) break;
        std::string head = buffer.substr(0, end);
        // Header names are case-insensitive; only this copy is lowered, so the body keeps its
        // bytes.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t length = 0;
        std::size_t at = head.find("content-length: ");
        if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
        // With a head of 80 bytes and a length of 20, the request needs 80 + 4 + 20 = 104 bytes;
        // with fewer, the outer loop reads on.
        if (buffer.size() < end + 4 + length) break;
        std::string body = buffer.substr(end + 4, length);
        buffer.erase(0, end + 4 + length);
        const std::string response = handler_(body);
        ::send(socket, response.data(), response.size(), MSG_NOSIGNAL);
      }
    }
    ::close(socket);
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace vantor::bench
