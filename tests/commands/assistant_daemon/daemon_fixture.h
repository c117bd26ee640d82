#pragma once

// What the assistant daemon tests share: an application state with a chosen daemon
// record, a free loopback port, a raw HTTP/1.1 client that speaks to the listener with
// whatever head a test wants, the real program with its daemon started, and another
// program that holds idle connections.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::testing::daemon_fixture {

inline std::unique_ptr<AppState> make_daemon_state(const TempHome& home, const store::AssistantStateRecord& record) {
  store::AppStore store{};
  store.assistant_state = record;
  return std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
}

inline store::AssistantStateRecord stored_daemon_record(AppState& state) {
  return *persistence::with_store(state, [](const store::AppStore& store) { return store.assistant_state; });
}

// A port nothing listens on right now.
inline int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool port_accepts(int port) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// One parsed answer of the listener.
struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
  Json json() const { return Json::parse(body, nullptr, false); }
};

inline RawAnswer parse_raw_answer(const std::string& bytes) {
  RawAnswer answer;
  auto head_end = bytes.find("\r\n\r\n");
  std::string head = bytes.substr(0, head_end);
  if (head_end != std::string::npos) answer.body = bytes.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  if (status_line.size() > 12) answer.status = std::stoi(status_line.substr(9, 3));
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      answer.headers[ascii_lower(line.substr(0, colon))] = std::string(trim_text(line.substr(colon + 1)));
    }
    at = end + 2;
  }
  return answer;
}

inline void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

// Reads the answer on an open connection until the listener closes it or `timeout`
// passes (an empty answer, status 0, then), and closes `fd`.
inline RawAnswer receive_raw(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  std::string bytes;
  char buffer[4096];
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_raw_answer(bytes);
}

// Sends `request` as it is and reads the answer until the listener closes.
inline RawAnswer send_raw(int port, const std::string& request,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  send_all(fd, request);
  return receive_raw(fd, timeout);
}

// A request with "Host: 127.0.0.1:<port>", the extra header lines and the body.
inline std::string http_request(const std::string& method, const std::string& target, int port,
                                const std::string& extra_headers = "", const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                     extra_headers;
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// The header line of a browser IPC call that carries the listener's secret, taken from
// the answer the front end gets from "assistant:daemon-ipc-secret" ({"ok": {"secret"}})
// or given as it is.
inline std::string ipc_secret_header(const std::string& secret) { return "Authorization: Bearer " + secret + "\r\n"; }
inline std::string ipc_secret_header(const Json& secret_answer) {
  std::string secret;
  if (secret_answer.contains("ok") && secret_answer["ok"].is_object()) secret = secret_answer["ok"].value("secret", "");
  return ipc_secret_header(secret);
}

// A daemon started from the shell on a free port, for the tests that speak to it raw.
struct ShellDaemon {
  ShellDaemon() : port(free_loopback_port()) {
    const auto state_file = home.config() / "Vantor" / "vantor-state.json";
    std::filesystem::create_directories(state_file.parent_path());
    std::ofstream(state_file) << Json{{"assistantState", {{"enabled", false}, {"autoStart", false}}}}.dump();
    child.emplace(home);
    started = invoke("assistant:daemon-start", Json{{"port", port}});
    secret_header = ipc_secret_header(invoke("assistant:daemon-ipc-secret", Json::object()));
  }
  Json invoke(const char* channel, const Json& payload, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return child->request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, timeout);
  }
  std::string status_request() const {
    return http_request("POST", "/api/ipc/invoke", port, secret_header, R"({"channel":"assistant:daemon-status"})");
  }

  testing::TempHome home;
  int port;
  std::optional<testing::HeadlessChild> child;
  int id = 0;
  Json started;
  std::string secret_header;
};

// Another program on this machine that opens `count` connections to the listener and
// sends nothing on them until it is dropped. It is a process of its own, as a program
// that tries to lock the listener out would be.
class IdleConnectionHolder {
 public:
  IdleConnectionHolder(int port, int count) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Only its own connections: none of the test's streams or sockets.
      for (int fd = 3; fd < 4096; ++fd) {
        if (fd != ready[1]) ::close(fd);
      }
      int opened = 0;
      for (int i = 0; i < count; ++i) {
        if (connect_loopback(port) >= 0) ++opened;
      }
      (void)!::write(ready[1], &opened, sizeof opened);
      while (true) ::pause();
    }
    ::close(ready[1]);
    pollfd waiting{ready[0], POLLIN, 0};
    if (pid_ > 0 && ::poll(&waiting, 1, 60'000) > 0) (void)!::read(ready[0], &opened_, sizeof opened_);
    ::close(ready[0]);
  }
  ~IdleConnectionHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  IdleConnectionHolder(const IdleConnectionHolder&) = delete;
  IdleConnectionHolder& operator=(const IdleConnectionHolder&) = delete;

  // How many connections it opened.
  int opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int opened_ = 0;
};

}  // namespace vantor::testing::daemon_fixture
