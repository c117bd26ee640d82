#include "listener/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assistant_core/state_value.h"
#include "base/text_helpers.h"
#include "listener/channel_credentials.h"
#include "listener/peer_program.h"
#include "persistence/store_access.h"

namespace vantor::listener {

namespace {

using Clock = std::chrono::steady_clock;
using boost::asio::ip::tcp;

inline constexpr const char* kWebPageRefused = "Local listener does not accept requests from web pages";
inline constexpr const char* kHostRefused = "Local listener only answers requests addressed to localhost";
inline constexpr const char* kRemoteApiRefused = "Local listener API only accepts callers on this device";
inline constexpr const char* kRemoteHookRefused =
    "Local listener only accepts hooks with a configured token from other devices";

// What one timed read gave.
enum class ReadStep { data, end_of_stream, timed_out, failed };

// Receives up to `count` bytes into `into`, waiting at most `timeout` for the first
// byte. The socket is polled only when nothing is waiting, so a steady stream costs one
// call per chunk.
ReadStep listener_recv(int fd, char* into, std::size_t count, std::chrono::milliseconds timeout, std::size_t& got,
                       int& error) {
  for (bool polled = false;;) {
    ssize_t n = ::recv(fd, into, count, MSG_DONTWAIT);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return ReadStep::data;
    }
    if (n == 0) return ReadStep::end_of_stream;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      return ReadStep::failed;
    }
    if (polled) return ReadStep::timed_out;
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return ReadStep::timed_out;
    polled = ready > 0;
    if (ready < 0) {
      error = errno;
      return ReadStep::failed;
    }
  }
}

// When the request must be complete: its head within the head deadline, all of it
// within the request deadline, both counted from the first wait.
Clock::time_point request_deadline_of(const ListenerRequestReader& request, Clock::time_point started,
                                      const ListenerReadLimits& limits) {
  if (request.head_read()) return started + limits.request_deadline;
  return started + std::min(limits.head_deadline, limits.request_deadline);
}

bool address_is_loopback(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  auto v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() && boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
}

// Programs the turns start (MCP servers, commands) must not inherit the listener's
// sockets: a connection a child holds open is never seen closed by its client, and a
// listening socket a child holds keeps the port taken after a stop. Connections are
// accepted closed-on-exec; the listening socket is marked once it is bound.
void keep_from_children(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::string_view route_family(std::string_view route_path) {
  auto within = [&](std::string_view base) {
    return route_path == base || (route_path.starts_with(base) && route_path.size() > base.size() &&
                                  route_path[base.size()] == '/');
  };
  if (within("/api/ipc")) return "ipc";
  if (within("/api/accounts")) return "accounts";
  if (within("/api/knowledge")) return "knowledge";
  return "hook";
}

// How the browser marks who is asking. Programs send no Origin; browser extensions send
// their own scheme; everything else with an Origin (or, without one, a page Referer) is
// a web page, which may never drive the listener.
struct CallerOrigin {
  bool web_page = false;
  std::optional<std::string> extension_origin;
};

std::string url_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  return ascii_lower(text.substr(0, colon));
}

CallerOrigin classify_caller_origin(const std::map<std::string, std::string>& headers) {
  CallerOrigin caller;
  if (auto origin = headers.find("origin"); origin != headers.end() && !trim_text(origin->second).empty()) {
    std::string text(trim_text(origin->second));
    std::string scheme = url_scheme(text);
    if (scheme.ends_with("-extension") && text.find("://") == scheme.size()) {
      caller.extension_origin = text;
    } else {
      caller.web_page = true;  // http, https, file, "null" and anything else a page may carry
    }
    return caller;
  }
  if (auto referer = headers.find("referer"); referer != headers.end()) {
    std::string text(trim_text(referer->second));
    std::string scheme = url_scheme(text);
    caller.web_page = ascii_lower(text) == "null" || scheme == "http" || scheme == "https" || scheme == "file";
  }
  return caller;
}

// The Host header names this device: 127.0.0.1, localhost or [::1], any port. A page on
// another name that resolves here (DNS rebinding) is refused.
bool host_header_is_loopback(const std::map<std::string, std::string>& headers) {
  auto found = headers.find("host");
  if (found == headers.end()) return false;
  std::string host = ascii_lower(trim_text(found->second));
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string::npos) return false;
    std::string_view rest = std::string_view(host).substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    return host.substr(1, close - 1) == "::1";
  }
  if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  return host == "127.0.0.1" || host == "localhost";
}

void write_refusal(ListenerConnection& connection, std::string_view error) {
  (void)http_json_response(connection, 403, "Forbidden", Json{{"error", error}, {"success", false}});
}

// A hook from another device must prove itself with its channel's token; a hook kind
// that has none configured (or none at all) is closed to it.
bool remote_hook_allowed(AppState& state, const store::AssistantStateRecord& record, std::string_view kind) {
  std::optional<std::string> token;
  if (kind == "relay" || kind == "weixin") token = read_channel_credential(state, record, kind, "authToken");
  if (kind == "feishu") token = read_channel_credential(state, record, kind, "verificationToken");
  return token && !trim_text(*token).empty();
}

void log_listener(const state::AppHandle* app, std::string_view message) {
  if (app) assistant_core::emit_assistant_log(*app, message);
}

}  // namespace

ListenerSocket::ListenerSocket(int fd, ListenerPeer peer, std::chrono::milliseconds write_timeout)
    : fd_(fd), peer_(std::move(peer)), write_timeout_(write_timeout) {}

ListenerSocket::~ListenerSocket() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> ListenerSocket::write_all(std::string_view bytes) {
  const auto deadline = Clock::now() + write_timeout_;
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(std::strerror(errno));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail("HTTP response 写入超时");
    pollfd waiting{fd_, POLLOUT, 0};
    if (::poll(&waiting, 1, static_cast<int>(left)) < 0 && errno != EINTR) return fail(std::strerror(errno));
  }
  return {};
}

void ListenerSocket::finish_answer(std::chrono::milliseconds linger) {
  if (::shutdown(fd_, SHUT_WR) != 0) return;
  const auto deadline = Clock::now() + linger;
  char dropped[4096];
  while (true) {
    ssize_t n = ::recv(fd_, dropped, sizeof dropped, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
  }
}

ListenerReadOutcome read_listener_request(ListenerSocket& socket, const ListenerReadLimits& limits) {
  const auto started = Clock::now();
  ListenerRequestReader request(limits, socket.peer());
  std::string chunk(limits.chunk_bytes, '\0');
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request_deadline_of(request, started, limits) -
                                                                      Clock::now());
    auto wait = std::min(limits.read_timeout, std::max(left, std::chrono::milliseconds(0)));
    std::size_t got = 0;
    int error = 0;
    ReadStep step = listener_recv(socket.fd(), chunk.data(), chunk.size(), wait, got, error);
    if (step == ReadStep::data) {
      if (auto done = request.add(std::string_view(chunk.data(), got))) return std::move(*done);
      continue;
    }
    if (step == ReadStep::end_of_stream) return request.end_of_stream();
    if (step == ReadStep::timed_out) return request.timed_out();
    return ListenerReadOutcome{std::nullopt, ListenerRefusal{400, "Bad Request", std::strerror(error)}};
  }
}

std::string hook_route_kind(const store::AssistantStateRecord& record, std::string_view route_path) {
  auto endpoint = [](const Json& settings, std::string_view fallback) {
    std::optional<std::string> stored;
    if (settings.is_object()) {
      if (auto path = settings.find("endpointPath"); path != settings.end() && path->is_string()) {
        stored = path->get<std::string>();
      }
    }
    return assistant_core::normalize_endpoint_path(stored, fallback);
  };
  auto enabled_value = [](const Json& settings) -> const Json* {
    if (!settings.is_object()) return nullptr;
    auto found = settings.find("enabled");
    return found == settings.end() ? nullptr : &*found;
  };
  auto is_true = [](const Json* value) { return value && value->is_boolean() && value->get<bool>(); };
  auto is_false = [](const Json* value) { return value && value->is_boolean() && !value->get<bool>(); };
  if (route_path == endpoint(record.feishu, "/hooks/feishu/events") && is_true(enabled_value(record.feishu)))
    return "feishu";
  if (route_path == endpoint(record.weixin, "/hooks/weixin/relay") && is_true(enabled_value(record.weixin)))
    return "weixin";
  if (route_path == endpoint(record.relay, "/hooks/channel/relay") && !is_false(enabled_value(record.relay)))
    return "relay";
  return "generic";
}

void route_listener_request(ListenerConnection& connection, const std::shared_ptr<const state::AppHandle>& app,
                            AppState& state, const ListenerRoutes& routes, const ListenerRequest& request) {
  const std::string_view family = route_family(request.route_path);
  const bool api = family != "hook";

  CallerOrigin caller = classify_caller_origin(request.headers);
  if (caller.web_page) return write_refusal(connection, family == "ipc" ? kBrowserIpcRefused : kWebPageRefused);
  connection.allowed_origin = caller.extension_origin;
  if (api && !request.peer.loopback) {
    return write_refusal(connection, family == "ipc" ? kBrowserIpcRefused : kRemoteApiRefused);
  }
  if (api && !host_header_is_loopback(request.headers)) return write_refusal(connection, kHostRefused);

  if (family == "ipc") return routes.browser_ipc(connection, app, state, request);
  if (family == "accounts") {
    log_listener(app.get(), "assistant daemon matched route kind: accounts-api");
    return routes.accounts(connection, app, state, request);
  }
  if (family == "knowledge") {
    log_listener(app.get(), "assistant daemon matched route kind: knowledge-api");
    return routes.knowledge(connection, app, state, request);
  }

  auto record = persistence::with_store(state, [](const store::AppStore& store) { return store.assistant_state; });
  store::AssistantStateRecord settings = record ? std::move(*record) : store::AssistantStateRecord{};
  std::string kind = hook_route_kind(settings, request.route_path);
  // A path that names no hook that is switched on runs nothing.
  if (kind == "generic") {
    (void)http_json_response(connection, 404, "Not Found",
                             Json{{"error", kNoSuchHook}, {"path", request.route_path}, {"success", false}});
    return;
  }
  if (!request.peer.loopback && !remote_hook_allowed(state, settings, kind)) {
    return write_refusal(connection, kRemoteHookRefused);
  }
  log_listener(app.get(), fmt::format("assistant daemon matched route kind: {}", kind));
  routes.hook(connection, app, state, request, kind);
}

struct BoundListener {
  boost::asio::io_context io;
  tcp::acceptor acceptor{io};
};

void BoundListenerDeleter::operator()(BoundListener* listener) const { delete listener; }

Result<BoundListenerPtr> bind_assistant_listener(std::string_view host, std::int64_t port) {
  BoundListenerPtr bound(new BoundListener);
  boost::system::error_code error;
  tcp::resolver resolver(bound->io);
  auto addresses = resolver.resolve(std::string(host), std::to_string(port), error);
  if (error) return fail(error.message());
  if (addresses.empty()) return fail("could not resolve to any addresses");
  std::string last_error = "could not resolve to any addresses";
  for (const auto& entry : addresses) {
    auto& acceptor = bound->acceptor;
    acceptor.open(entry.endpoint().protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(entry.endpoint(), error);
    if (!error) acceptor.listen(128, error);
    if (!error) acceptor.non_blocking(true, error);
    if (!error) {
      keep_from_children(acceptor.native_handle());
      return bound;
    }
    last_error = error.message();
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return fail(last_error);
}

namespace {

// Set on the listener thread and on the threads answering its requests.
thread_local bool serving_listener = false;

struct ServingMark {
  ServingMark() { serving_listener = true; }
  ~ServingMark() { serving_listener = false; }
};

// The connections open at once, counted per program, so that one program (a process on
// this machine, or a user whose processes this one cannot see, or a remote address)
// holds at most its share and the rest stay free for others. A slot is held from the
// accept until the connection closes; dropping it gives the place back, on whichever
// thread.
class ConnectionSlots {
 public:
  ConnectionSlots(std::size_t total_limit, std::size_t program_limit)
      : total_limit_(total_limit), program_limit_(program_limit) {}

  class Slot {
   public:
    Slot(ConnectionSlots& slots, std::string user, std::string program)
        : slots_(slots), user_(std::move(user)), program_(std::move(program)) {}
    ~Slot() { slots_.release(user_, program_); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    ConnectionSlots& slots_;
    std::string user_;
    std::string program_;
  };

  // Connections open under `key` (a user's all, or one program's).
  std::size_t open(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto found = open_.find(key);
    return found == open_.end() ? 0 : found->second;
  }
  std::size_t total() const {
    std::lock_guard guard(lock_);
    return total_;
  }

  // A place for a connection of `program` (of `user`), or nothing when the listener or
  // that program is full.
  std::unique_ptr<Slot> take(const std::string& user, const std::string& program) {
    std::lock_guard guard(lock_);
    if (total_ >= total_limit_) return nullptr;
    if (auto found = open_.find(program); found != open_.end() && found->second >= program_limit_) return nullptr;
    ++total_;
    ++open_[user];
    if (program != user) ++open_[program];
    return std::make_unique<Slot>(*this, user, program);
  }

 private:
  void release(const std::string& user, const std::string& program) {
    std::lock_guard guard(lock_);
    --total_;
    let_go(user);
    if (program != user) let_go(program);
  }
  void let_go(const std::string& key) {
    auto found = open_.find(key);
    if (found != open_.end() && --found->second == 0) open_.erase(found);
  }

  mutable std::mutex lock_;
  const std::size_t total_limit_;
  const std::size_t program_limit_;
  std::size_t total_ = 0;
  std::map<std::string, std::size_t> open_;
};

// A connection whose request is still arriving.
struct ArrivingRequest {
  ArrivingRequest(std::unique_ptr<ListenerSocket> socket_in, std::unique_ptr<ConnectionSlots::Slot> slot_in,
                  const ListenerReadLimits& limits)
      : slot(std::move(slot_in)),
        socket(std::move(socket_in)),
        request(limits, socket->peer()),
        accepted(Clock::now()),
        last_bytes(accepted) {}

  // Declared first, so the place is given back only once the socket is closed.
  std::unique_ptr<ConnectionSlots::Slot> slot;
  std::unique_ptr<ListenerSocket> socket;
  ListenerRequestReader request;
  Clock::time_point accepted;
  Clock::time_point last_bytes;
  // Set once the request is complete or refused, or the client left: the entry is then
  // dropped.
  std::optional<ListenerReadOutcome> outcome;
};

// The threads answering requests. A thread stays once started and takes the next
// request handed over, so a request costs no thread start (which on a busy machine
// took longer than answering it); a new thread starts only when every one is busy, so
// a long agent turn never holds up another request. Their number is bounded by the
// listener's connection cap.
class AnsweringThreads {
 public:
  ~AnsweringThreads() { join_all(); }

  // False when no thread could take the work.
  bool start(std::function<void()> work) {
    std::unique_lock guard(lock_);
    waiting_.push_back(std::move(work));
    if (idle_ >= waiting_.size()) {
      guard.unlock();
      handed_over_.notify_one();
      return true;
    }
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      if (!threads_.empty()) return true;  // the next thread to finish takes it
      waiting_.pop_back();
      return false;
    }
    return true;
  }

  // Lets every handed-over request be answered, then ends the threads.
  void join_all() {
    {
      std::lock_guard guard(lock_);
      closing_ = true;
    }
    handed_over_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void serve() {
    ServingMark mark;
    std::unique_lock guard(lock_);
    while (true) {
      ++idle_;
      handed_over_.wait(guard, [this] { return !waiting_.empty() || closing_; });
      --idle_;
      if (waiting_.empty()) return;
      std::function<void()> work = std::move(waiting_.front());
      waiting_.pop_front();
      guard.unlock();
      work();
      work = nullptr;
      guard.lock();
    }
  }

  mutable std::mutex lock_;
  std::condition_variable handed_over_;
  std::deque<std::function<void()>> waiting_;
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Routes and answers one complete request; runs on an answering thread.
void answer_listener_request(ListenerSocket& connection, const std::shared_ptr<const state::AppHandle>& app,
                             AppState& state, const ListenerRoutes& routes, const ListenerRequest& request) {
  try {
    log_listener(app.get(),
                 fmt::format("assistant daemon request from {}: {}", connection.peer().text(), request.request_line));
    route_listener_request(connection, app, state, routes, request);
  } catch (const std::exception& failure) {
    log_listener(app.get(), fmt::format("assistant daemon listener error: {}", failure.what()));
  } catch (...) {
    log_listener(app.get(), "assistant daemon listener error: unknown failure");
  }
}

// How long an answered connection is read to its end while the client closes it.
constexpr std::chrono::milliseconds kAnsweredLinger{2'000};

// An answer written from the listener thread itself: one attempt that never waits. A
// fresh connection's send buffer takes a short answer whole; a client that left gets
// nothing. What the client sent meanwhile is dropped without waiting for more.
void answer_at_once(ListenerSocket& connection, const ListenerRefusal& refusal) {
  connection.set_write_timeout(std::chrono::milliseconds(0));
  (void)http_json_response(connection, refusal.status, refusal.reason,
                           Json{{"error", refusal.error}, {"success", false}});
  connection.finish_answer(std::chrono::milliseconds(0));
}

// The listener's one thread: it accepts, reads every arriving request as its bytes come
// and hands each complete one to a thread of its own, so nothing it does waits on one
// client.
class ListenerLoop {
 public:
  ListenerLoop(std::shared_ptr<const state::AppHandle> app, AppState& state, ListenerRoutes routes,
               base::StopFlag stop, BoundListenerPtr listener, const ListenerReadLimits& limits)
      : app_(std::move(app)),
        state_(state),
        routes_(std::move(routes)),
        stop_(std::move(stop)),
        listener_(std::move(listener)),
        limits_(limits) {}

  void run() {
    ServingMark mark;
    std::vector<pollfd> waiting;
    while (true) {
      if (!stopping_ && stop_.stop_requested()) begin_stop();
      if (stopping_) {
        if (Clock::now() >= stop_began_ + limits_.stop_grace) {
          for (auto& arriving : arriving_) answer_at_once(*arriving.socket, unavailable(kStopping));
          arriving_.clear();
        }
        if (arriving_.empty()) break;
      }

      waiting.clear();
      if (!stopping_) waiting.push_back({listener_->acceptor.native_handle(), POLLIN, 0});
      for (const auto& arriving : arriving_) waiting.push_back({arriving.socket->fd(), POLLIN, 0});
      int ready = ::poll(waiting.data(), waiting.size(), poll_timeout_ms());
      if (ready < 0 && errno != EINTR) {
        log_listener(app_.get(), fmt::format("assistant daemon listener error: {}", std::strerror(errno)));
        stop_.wait_for(std::chrono::milliseconds(500));
        continue;
      }
      std::size_t first_connection = 0;
      if (!stopping_) {
        first_connection = 1;
        if (ready > 0 && waiting[0].revents != 0) accept_pending();
      }
      if (ready > 0) {
        for (std::size_t i = first_connection; i < waiting.size(); ++i) {
          if (waiting[i].revents != 0) read_arrived(arriving_[i - first_connection]);
        }
      }
      expire_waits();
      hand_over_finished();
    }
    answering_.join_all();
    log_listener(app_.get(), "assistant daemon stopped");
    listener_.reset();
  }

 private:
  static constexpr const char* kStopping = "Local listener is stopping";
  static constexpr const char* kTooManyConnections = "Local listener has too many open connections";
  static constexpr const char* kTooManyOfOneProgram =
      "Local listener already holds as many connections of this program as it takes; close some and try again";

  static ListenerRefusal unavailable(std::string_view error) {
    return ListenerRefusal{503, "Service Unavailable", std::string(error)};
  }

  // A place for a connection from `peer`: every program has its share, counted by its
  // user until that user holds a program's share, then by its process, so a user's
  // connections are looked up among its processes only when one of them may be taking
  // too many.
  std::unique_ptr<ConnectionSlots::Slot> slot_for(int fd, const ListenerPeer& peer, std::string& program) {
    PeerIdentity who = identify_peer(fd, peer);
    program = who.user;
    if (who.socket_inode != 0 && slots_.open(who.user) >= limits_.connections_per_program) {
      if (auto process = processes_.process_of(who)) program = std::move(*process);
    }
    return slots_.take(who.user, program);
  }

  // The listening socket closes at once, so the port is free when the stop answers;
  // connections that have sent nothing are let go.
  void begin_stop() {
    stopping_ = true;
    stop_began_ = Clock::now();
    boost::system::error_code ignored;
    listener_->acceptor.close(ignored);
    std::erase_if(arriving_, [](const ArrivingRequest& arriving) { return !arriving.request.any_bytes(); });
  }

  Clock::time_point wait_limit(const ArrivingRequest& arriving) const {
    auto limit = std::min(arriving.last_bytes + limits_.read_timeout, arriving.accepted + limits_.request_deadline);
    if (!arriving.request.head_read()) limit = std::min(limit, arriving.accepted + limits_.head_deadline);
    return limit;
  }

  int poll_timeout_ms() const {
    // At most the idle back-off, so a stop is seen promptly even without a wake-up.
    auto until = Clock::now() + std::chrono::milliseconds(200);
    for (const auto& arriving : arriving_) until = std::min(until, wait_limit(arriving));
    if (stopping_) until = std::min(until, stop_began_ + limits_.stop_grace);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left + 1, 0, 200));
  }

  void accept_pending() {
    // A bounded number per round, so a flood of connections cannot starve the reads.
    for (int accepted = 0; accepted < 64 && !stop_.stop_requested(); ++accepted) {
      // Accepted closed-on-exec in the same call, so no program a turn starts meanwhile
      // inherits the connection.
      tcp::endpoint peer_endpoint;
      socklen_t length = static_cast<socklen_t>(peer_endpoint.capacity());
      const int fd = ::accept4(listener_->acceptor.native_handle(), peer_endpoint.data(), &length, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        log_listener(app_.get(), fmt::format("assistant daemon listener error: {}", std::strerror(errno)));
        return;
      }
      peer_endpoint.resize(length);
      ListenerPeer peer{peer_endpoint.address().to_string(), peer_endpoint.port(),
                        address_is_loopback(peer_endpoint.address())};
      auto connection = std::make_unique<ListenerSocket>(fd, std::move(peer), limits_.request_deadline);
      std::string program;
      auto slot = slot_for(fd, connection->peer(), program);
      if (!slot) {
        const bool full = slots_.total() >= limits_.connection_limit;
        log_listener(app_.get(),
                     full ? fmt::format("assistant daemon refused a connection from {}: {} connections are open",
                                        connection->peer().text(), slots_.total())
                          : fmt::format("assistant daemon refused a connection from {}: {} holds {} connections",
                                        connection->peer().text(), program, slots_.open(program)));
        answer_at_once(*connection, unavailable(full ? kTooManyConnections : kTooManyOfOneProgram));
        continue;
      }
      arriving_.emplace_back(std::move(connection), std::move(slot), limits_);
      // A client sends its request right after connecting: it is often here already,
      // and reading it now saves a round of waiting for it.
      read_arrived(arriving_.back());
    }
  }

  void read_arrived(ArrivingRequest& arriving) {
    if (arriving.outcome) return;
    std::string chunk(limits_.chunk_bytes, '\0');
    // A few chunks per round: a fast sender is not read to its end while others wait.
    for (int round = 0; round < 16; ++round) {
      std::size_t got = 0;
      int error = 0;
      ReadStep step = listener_recv(arriving.socket->fd(), chunk.data(), chunk.size(), std::chrono::milliseconds(0),
                                    got, error);
      if (step == ReadStep::timed_out) return;
      if (step == ReadStep::data) {
        arriving.last_bytes = Clock::now();
        if (auto done = arriving.request.add(std::string_view(chunk.data(), got))) {
          arriving.outcome = std::move(*done);
          return;
        }
        continue;
      }
      if (step == ReadStep::end_of_stream) {
        arriving.outcome = arriving.request.end_of_stream();
        return;
      }
      arriving.outcome = ListenerReadOutcome{std::nullopt, ListenerRefusal{400, "Bad Request", std::strerror(error)}};
      return;
    }
  }

  void expire_waits() {
    const auto now = Clock::now();
    for (auto& arriving : arriving_) {
      if (!arriving.outcome && now >= wait_limit(arriving)) arriving.outcome = arriving.request.timed_out();
    }
  }

  void hand_over_finished() {
    for (auto& arriving : arriving_) {
      if (!arriving.outcome) continue;
      ListenerReadOutcome& outcome = *arriving.outcome;
      if (outcome.refusal) {
        log_listener(app_.get(), fmt::format("assistant daemon request read failed from {}: {}",
                                             arriving.socket->peer().text(), outcome.refusal->error));
        answer_at_once(*arriving.socket, *outcome.refusal);
        continue;
      }
      // A client that left without a byte asked nothing (the stop's own wake-up is one).
      if (!outcome.request) continue;
      std::shared_ptr<ListenerSocket> connection(std::move(arriving.socket));
      std::shared_ptr<ConnectionSlots::Slot> slot(std::move(arriving.slot));
      bool started = answering_.start([connection, slot, request = std::move(*outcome.request), app = app_,
                                       state = &state_, routes = &routes_]() mutable {
        answer_listener_request(*connection, app, *state, *routes, request);
        connection->finish_answer(kAnsweredLinger);
        connection.reset();
        slot.reset();
      });
      if (!started) answer_at_once(*connection, unavailable(kTooManyConnections));
    }
    std::erase_if(arriving_, [](const ArrivingRequest& arriving) { return arriving.outcome.has_value(); });
  }

  std::shared_ptr<const state::AppHandle> app_;
  AppState& state_;
  const ListenerRoutes routes_;
  base::StopFlag stop_;
  BoundListenerPtr listener_;
  ListenerReadLimits limits_;
  ConnectionSlots slots_{limits_.connection_limit, limits_.connections_per_program};
  PeerProcesses processes_;
  std::vector<ArrivingRequest> arriving_;
  AnsweringThreads answering_;
  bool stopping_ = false;
  Clock::time_point stop_began_;
};

}  // namespace

void run_assistant_listener(std::shared_ptr<const state::AppHandle> app, AppState& state, ListenerRoutes routes,
                            base::StopFlag stop, BoundListenerPtr listener, std::stop_token thread_stop,
                            const ListenerReadLimits& limits) {
  // The thread's own stop (the application winding down) ends the loop like the flag.
  std::stop_callback on_thread_stop(thread_stop, [stop] { stop.request_stop(); });
  ListenerLoop(std::move(app), state, std::move(routes), stop, std::move(listener), limits).run();
}

bool on_assistant_listener_thread() { return serving_listener; }

void poke_assistant_listener(std::string_view host, std::int64_t port) {
  boost::asio::io_context io;
  boost::system::error_code error;
  tcp::resolver resolver(io);
  auto addresses = resolver.resolve(std::string(host), std::to_string(port), error);
  if (error) return;
  tcp::socket socket(io);
  boost::asio::connect(socket, addresses, error);
  socket.close(error);
}

}  // namespace vantor::listener
