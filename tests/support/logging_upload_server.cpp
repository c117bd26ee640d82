/*
 * Plays an HTTP service on a loopback port: a background thread accepts one connection at a time,
 * reads the request, records it, asks the handler for an answer, sends that and closes the
 * connection. The record is shared with the test's thread under a mutex. Multipart bodies are kept
 * raw there and split only when form_parts is called on a request.
 */
#include "support/logging_upload_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace vantor::testing {

namespace {

std::string lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, which a plain char above 127 can
  // be, hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t");
  std::size_t end = text.find_last_not_of(" \t\r");
  // Text of blanks alone has no first non-blank, and substr from npos would throw.
  return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// The value of `key="…"` inside a header value.
std::string quoted_parameter(const std::string& header, const std::string& key) {
  std::size_t pos = header.find(key + "=\"");
  if (pos == std::string::npos) return "";
  // Steps over the key, the equals sign and the opening quote: name="file" found at 10 moves pos
  // to 16, and the closing quote is at 20.
  pos += key.size() + 2;
  std::size_t end = header.find('"', pos);
  return header.substr(pos, end - pos);
}

}  // namespace

LoggingUploadServer::LoggingUploadServer(std::function<Answer(const UploadRequest&)> handler)
    : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so servers running side by side do not collide;
  // getsockname reads the choice back.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    throw std::runtime_error("upload stub cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, when the socket already listens and the port is known.
  thread_ = std::thread([this] { serve(); });
}

// Shutting the listener down wakes the thread blocked in accept4, whose failure ends serve. The
// join also waits for a connection still being handled, so the members outlive their use.
LoggingUploadServer::~LoggingUploadServer() {
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  if (thread_.joinable()) thread_.join();
}

std::string LoggingUploadServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<UploadRequest> LoggingUploadServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoggingUploadServer::serve() {
  while (true) {
    int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) return;
    handle(socket);
    ::close(socket);
  }
}

void LoggingUploadServer::handle(int socket) {
  std::string data;
  char buffer[65536];
  // False means ten seconds without a byte, an error or the peer's end of stream.
  auto read_more = [&]() {
    pollfd poll_fd{socket, POLLIN, 0};
    if (::poll(&poll_fd, 1, 10000) <= 0) return false;
    ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(count));
    return true;
  };
  std::size_t header_end;
  // Searches all the data so far, since the blank line may be split between two reads. A head that
  // never completes is neither recorded nor answered.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
  }
  UploadRequest request;
  std::string head = data.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  std::size_t space = request_line.find(' ');
  request.method = request_line.substr(0, space);
  // The target lies between the first and last space: in "POST /a HTTP/1.1" these are 4 and 7,
  // giving two characters from 5.
  request.target = request_line.substr(space + 1, request_line.rfind(' ') - space - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    pos = end + 2;
  }
  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    length = std::stoul(it->second);
  }
  // Part of the body may have come with the head, so the total is compared. A body cut short is
  // still recorded and answered with what arrived.
  while (data.size() < header_end + 4 + length) {
    if (!read_more()) break;
  }
  request.body = data.substr(header_end + 4, length);
  {
    // Recorded before the handler runs, so the handler's request is already in the list; the lock
    // ends here, so the handler may itself call requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  Answer answer = handler_(request);
  std::string response = "HTTP/1.1 " + std::to_string(answer.status) +
                         " Stub\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" +
                         answer.body;
  ::send(socket, response.data(), response.size(), MSG_NOSIGNAL);
}

std::vector<UploadFormPart> LoggingUploadServer::form_parts(const UploadRequest& request) {
  std::vector<UploadFormPart> parts;
  auto type = request.headers.find("content-type");
  if (type == request.headers.end()) return parts;
  std::size_t at = type->second.find("boundary=");
  if (at == std::string::npos) return parts;
  std::string boundary = "--" + type->second.substr(at + 9);
  const std::string& body = request.body;
  std::size_t pos = body.find(boundary);
  while (pos != std::string::npos) {
    pos += boundary.size();
    // Two dashes right after the boundary mark the closing one.
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF after the boundary
    std::size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    std::string head = body.substr(pos, head_end - pos);
    // The line break before a boundary belongs to the delimiter, so it is searched for too and
    // stays out of the content.
    std::size_t next = body.find("\r\n" + boundary, head_end + 4);
    if (next == std::string::npos) break;
    UploadFormPart part;
    part.content = body.substr(head_end + 4, next - head_end - 4);
    std::size_t line_start = 0;
    while (line_start < head.size()) {
      std::size_t line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      std::string line = head.substr(line_start, line_end - line_start);
      std::string name = lower(line.substr(0, line.find(':')));
      if (name == "content-disposition") {
        part.name = quoted_parameter(line, "name");
        part.filename = quoted_parameter(line, "filename");
      } else if (name == "content-type") {
        part.content_type = trim(line.substr(line.find(':') + 1));
      }
      line_start = line_end + 2;
    }
    parts.push_back(std::move(part));
    // Skips only the line break, leaving pos on the boundary that the loop's start steps over.
    pos = next + 2;
  }
  return parts;
}

}  // namespace vantor::testing
