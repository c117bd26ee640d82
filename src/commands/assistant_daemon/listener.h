// src/commands/assistant_daemon/listener.h
//
// The assistant daemon's local listener: one thread that accepts a connection, reads
// exactly one request within its limits, decides who may ask for what, routes it, writes
// one answer and closes the connection, until it is asked to stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/async.h"
#include "base/result.h"
#include "commands/assistant_daemon/listener_http.h"
#include "state/app_handle.h"
#include "store/assistant_state.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::assistant_core {

// The largest accepted "content-length" (16 MiB; equal is still accepted).
inline constexpr std::uint64_t kListenerBodyLimit = 16777216;
// The largest number of items one knowledge batch may hold.
inline constexpr std::uint64_t kListenerBatchItemLimit = 64;

// How much one request may take. A head larger than `head_limit` and a request that is
// not complete within `request_deadline` are refused, so one slow or endless client
// cannot hold the single listener thread or grow its memory.
struct ListenerReadLimits {
  std::size_t chunk_bytes = 4096;
  std::chrono::milliseconds read_timeout{10'000};
  std::uint64_t body_limit = kListenerBodyLimit;
  std::size_t head_limit = 64 * 1024;
  std::chrono::milliseconds request_deadline{60'000};
};

// The remote end of a connection.
struct ListenerPeer {
  std::string address;  // "127.0.0.1", "::1", …
  std::uint16_t port = 0;
  bool loopback = false;  // 127.0.0.0/8, ::1 or an IPv4 loopback address in IPv6 form

  // "127.0.0.1:5000", "[::1]:5000"
  std::string text() const;
};

// One accepted connection, owned: closed when destroyed. Writes give up after the
// request deadline instead of blocking the listener on a client that never reads.
class ListenerSocket final : public ListenerConnection {
 public:
  ListenerSocket(int fd, ListenerPeer peer, std::chrono::milliseconds write_timeout = std::chrono::seconds(60));
  ~ListenerSocket() override;
  ListenerSocket(const ListenerSocket&) = delete;
  ListenerSocket& operator=(const ListenerSocket&) = delete;

  int fd() const { return fd_; }
  const ListenerPeer& peer() const { return peer_; }
  Result<void> write_all(std::string_view bytes) override;

 private:
  int fd_;
  ListenerPeer peer_;
  std::chrono::milliseconds write_timeout_;
};

// Reads one request: the whole request as text, or the error text the client is
// answered with (time-outs, an oversized head or declared body, a short body, invalid
// UTF-8). Bytes past the declared length that arrived with it are kept.
Result<std::string> read_listener_request(ListenerSocket& socket, const ListenerReadLimits& limits = {});

// The prepared request the route handlers receive.
struct ListenerRequest {
  ListenerPeer peer;
  std::string request_line;
  std::string path_token;  // query and fragment included
  std::string method;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string route_path;  // path token without query and fragment, normalised
};

// Splits the request text into its line, head, headers, body and route path.
ListenerRequest prepare_listener_request(std::string_view request_text, ListenerPeer peer);

// "feishu", "weixin", "relay" or "generic" for a path outside the three API families.
std::string hook_route_kind(const AssistantStateRecord& record, std::string_view route_path);

// Serves one prepared request on `connection`: who may ask is settled first (Host and
// Origin, peers on other machines), then the route's handler writes the answer.
void route_listener_request(ListenerConnection& connection, const std::shared_ptr<const shell::AppHandle>& app,
                            AppState& state, const ListenerRequest& request);

// A listening socket bound to the record's address, ready for the listener thread.
struct BoundListener;
struct BoundListenerDeleter {
  void operator()(BoundListener* listener) const;
};
using BoundListenerPtr = std::unique_ptr<BoundListener, BoundListenerDeleter>;

// Resolves "host:port" and binds the first address that takes it (address reuse,
// backlog 128, non-blocking); the resolver's or the last bind's error text otherwise.
Result<BoundListenerPtr> bind_assistant_listener(std::string_view host, std::int64_t port);

// The listener thread's body: serves connections one after another until `stop` (or the
// thread's own stop token) is set, then logs "assistant daemon stopped" and closes the
// socket. Failures are logged and never end it.
void run_assistant_listener(std::shared_ptr<const shell::AppHandle> app, AppState& state, runtime::StopFlag stop,
                            BoundListenerPtr listener, std::stop_token thread_stop,
                            const ListenerReadLimits& limits = {});

// Opens one connection to `host:port` and closes it at once, to wake a listener that
// waits for connections. The outcome is not reported.
void poke_assistant_listener(std::string_view host, std::int64_t port);

}  // namespace vantor::assistant_core
