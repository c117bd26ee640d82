// src/listener/listener.h
//
// The assistant daemon's local listener: one thread accepts connections and reads their
// requests side by side within their limits; each complete request is routed, answered
// and closed on an answering thread that is free (one is started when none is), so a
// slow or idle client never holds up another and a request costs no thread start.
// Connections past a cap, or past one program's share of it, are answered 503 at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/async.h"
#include "base/result.h"
#include "listener/listener_http.h"
#include "listener/request_reader.h"
#include "state/app_handle.h"
#include "store/assistant_state.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::listener {

inline constexpr const char* kBrowserIpcRefused = "Browser IPC only accepts same-device localhost pages";
inline constexpr const char* kNoSuchHook = "Local listener route not found";

// The largest number of items one knowledge batch may hold.
inline constexpr std::uint64_t kListenerBatchItemLimit = 64;

// One accepted connection, owned: closed when destroyed. Writes give up after
// `write_timeout` (none: one attempt that never waits) instead of blocking on a client
// that never reads.
class ListenerSocket final : public ListenerConnection {
 public:
  ListenerSocket(int fd, ListenerPeer peer, std::chrono::milliseconds write_timeout = std::chrono::seconds(60));
  ~ListenerSocket() override;
  ListenerSocket(const ListenerSocket&) = delete;
  ListenerSocket& operator=(const ListenerSocket&) = delete;

  int fd() const { return fd_; }
  const ListenerPeer& peer() const { return peer_; }
  void set_write_timeout(std::chrono::milliseconds write_timeout) { write_timeout_ = write_timeout; }
  Result<void> write_all(std::string_view bytes) override;

  // Ends the answer: the client is told nothing more comes, and what it still sends
  // (the rest of a refused request, a pipelined one) is read and dropped for up to
  // `linger` until it closes, so its side never loses the answer to a reset.
  void finish_answer(std::chrono::milliseconds linger);

 private:
  int fd_;
  ListenerPeer peer_;
  std::chrono::milliseconds write_timeout_;
};

// Reads one request from `socket`, waiting as `limits` allow.
ListenerReadOutcome read_listener_request(ListenerSocket& socket, const ListenerReadLimits& limits = {});

// "feishu", "weixin", "relay" or, for a path that is no hook switched on, "generic" (a
// path outside the three API families).
std::string hook_route_kind(const store::AssistantStateRecord& record, std::string_view route_path);

// What answers each route family once the listener has let the request through: the
// browser IPC API ("/api/ipc"), the account and knowledge import APIs
// ("/api/accounts", "/api/knowledge") and the chat-platform hooks of `kind` ("feishu",
// "weixin", "relay"). They call the channel handlers and run agent turns, which lie
// above this area, so whoever starts the listener hands them in.
struct ListenerRoutes {
  using Handler = std::function<void(ListenerConnection&, const std::shared_ptr<const state::AppHandle>&, AppState&,
                                     const ListenerRequest&)>;
  using HookHandler = std::function<void(ListenerConnection&, const std::shared_ptr<const state::AppHandle>&,
                                         AppState&, const ListenerRequest&, std::string_view kind)>;
  Handler browser_ipc;
  Handler accounts;
  Handler knowledge;
  HookHandler hook;
};

// Serves one prepared request on `connection`: who may ask is settled first (Host and
// Origin, peers on other machines), then the route's handler writes the answer.
void route_listener_request(ListenerConnection& connection, const std::shared_ptr<const state::AppHandle>& app,
                            AppState& state, const ListenerRoutes& routes, const ListenerRequest& request);

// A listening socket bound to the record's address, ready for the listener thread.
struct BoundListener;
struct BoundListenerDeleter {
  void operator()(BoundListener* listener) const;
};
using BoundListenerPtr = std::unique_ptr<BoundListener, BoundListenerDeleter>;

// Resolves "host:port" and binds the first address that takes it (address reuse,
// backlog 128, non-blocking); the resolver's or the last bind's error text otherwise.
Result<BoundListenerPtr> bind_assistant_listener(std::string_view host, std::int64_t port);

// The listener thread's body: serves connections until `stop` (or the thread's own stop
// token) is set. A stop closes the listening socket at once and lets go of connections
// that sent nothing; requests under way get `stop_grace` to arrive, and the answers
// being written are waited for. Then it logs "assistant daemon stopped". Failures are
// logged and never end it.
void run_assistant_listener(std::shared_ptr<const state::AppHandle> app, AppState& state, ListenerRoutes routes,
                            base::StopFlag stop, BoundListenerPtr listener, std::stop_token thread_stop,
                            const ListenerReadLimits& limits = {});

// Opens one connection to `host:port` and closes it at once, to wake a listener that
// waits for connections. The outcome is not reported.
void poke_assistant_listener(std::string_view host, std::int64_t port);

// True on the listener thread and on the threads that answer its requests: a stop
// asked from there must not wait for the listener, which waits for them.
bool on_assistant_listener_thread();

}  // namespace vantor::listener
