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

// An unsigned decimal with one optional leading "+"; anything else (or an overflow) is 0.
std::uint64_t declared_content_length(const HttpRequestMeta& meta) {
  auto found = meta.headers.find("content-length");
  if (found == meta.headers.end()) return 0;
  std::string_view text = found->second;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::size_t> find_head_end(std::string_view buffer) {
  if (auto at = buffer.find("\r\n\r\n"); at != std::string_view::npos) return at + 4;
  if (auto at = buffer.find("\n\n"); at != std::string_view::npos) return at + 2;
  return std::nullopt;
}

// The position of the first byte that starts no valid UTF-8 character, or nothing. Runs
// of ASCII are skipped eight bytes at a time: request bodies are mostly ASCII.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    if (at + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes + at, 8);
      if (!(word & 0x8080808080808080ULL)) {
        at += 8;
        continue;
      }
    }
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    // The lead byte gives the length; the full check (overlong forms, surrogates) runs
    // on that one character only.
    std::size_t length = utf8_char_length(text, at);
    if (length == 1 || !is_valid_utf8(text.substr(at, length))) return at;
    at += length;
  }
  return std::nullopt;
}

Result<std::string> head_too_large(std::size_t head_limit) {
  return fail(fmt::format("HTTP request head 超过限制: more than {} bytes", head_limit));
}

// When the request must be complete: its head within the head deadline, all of it
// within the request deadline, both counted from the first wait.
Clock::time_point request_deadline_of(const ListenerRequestAssembler& request, Clock::time_point started,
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
bool remote_hook_allowed(AppState& state, const AssistantStateRecord& record, std::string_view kind) {
  std::optional<std::string> token;
  if (kind == "relay" || kind == "weixin") token = read_channel_credential(state, record, kind, "authToken");
  if (kind == "feishu") token = read_channel_credential(state, record, kind, "verificationToken");
  return token && !trim_text(*token).empty();
}

void log_listener(const state::AppHandle* app, std::string_view message) {
  if (app) assistant_core::emit_assistant_log(*app, message);
}

}  // namespace

std::string ListenerPeer::text() const {
  if (address.find(':') != std::string::npos) return fmt::format("[{}]:{}", address, port);
  return fmt::format("{}:{}", address, port);
}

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

std::size_t ListenerRequestAssembler::received_body() const {
  return buffer_.size() > *head_end_ ? buffer_.size() - *head_end_ : std::size_t{0};
}

std::optional<Result<std::string>> ListenerRequestAssembler::add(std::string_view bytes) {
  buffer_.append(bytes);
  if (!head_end_) {
    head_end_ = find_head_end(buffer_);
    if (!head_end_) {
      if (buffer_.size() > limits_.head_limit) return head_too_large(limits_.head_limit);
      return std::nullopt;
    }
    if (*head_end_ > limits_.head_limit) return head_too_large(limits_.head_limit);
    std::string_view head(buffer_.data(), *head_end_);
    while (!head.empty() && (head.back() == '\r' || head.back() == '\n' || head.back() == ' ' || head.back() == '\t'))
      head.remove_suffix(1);
    declared_ = declared_content_length(parse_http_request_meta(head));
    if (declared_ > limits_.body_limit) {
      return fail(fmt::format("HTTP body 超过限制: {} > {}", declared_, limits_.body_limit));
    }
    buffer_.reserve(*head_end_ + declared_ + limits_.chunk_bytes);
  }
  if (buffer_.size() >= *head_end_ + declared_) return finish();
  return std::nullopt;
}

Result<std::string> ListenerRequestAssembler::end_of_stream() {
  if (head_end_ && received_body() < declared_) {
    return fail(fmt::format("HTTP request body 不完整: expected {} bytes, got {}", declared_, received_body()));
  }
  return finish();
}

Result<std::string> ListenerRequestAssembler::timed_out() {
  if (!head_end_) return fail("HTTP request 读取超时");
  if (received_body() >= declared_) return finish();
  return fail(fmt::format("HTTP request body 读取超时: expected {} bytes, got {}", declared_, received_body()));
}

Result<std::string> ListenerRequestAssembler::finish() {
  if (auto invalid = first_invalid_utf8(buffer_)) return fail(fmt::format("invalid utf-8 sequence from index {}", *invalid));
  return std::move(buffer_);
}

Result<std::string> read_listener_request(ListenerSocket& socket, const ListenerReadLimits& limits) {
  const auto started = Clock::now();
  ListenerRequestAssembler request(limits);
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
    return fail(std::strerror(error));
  }
}

ListenerRequest prepare_listener_request(std::string_view request_text, ListenerPeer peer) {
  ListenerRequest request;
  request.peer = std::move(peer);
  std::string_view line = request_text.substr(0, request_text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  request.request_line = std::string(line);

  std::string text(request_text);
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unified.push_back(text[i]);
  }
  std::string_view head = unified;
  if (auto split = unified.find("\n\n"); split != std::string::npos) {
    head = std::string_view(unified).substr(0, split);
    request.body = unified.substr(split + 2);
  }
  HttpRequestMeta meta = parse_http_request_meta(head);
  request.method = std::move(meta.method);
  request.headers = std::move(meta.headers);
  // The path token is the request line's second word, as received.
  request.path_token = parse_http_request_meta(request.request_line).path;

  std::string_view path = request.path_token;
  path = path.substr(0, path.find('?'));
  path = path.substr(0, path.find('#'));
  request.route_path = assistant_core::normalize_endpoint_path(std::string(path), "/");
  return request;
}

std::string hook_route_kind(const AssistantStateRecord& record, std::string_view route_path) {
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

  auto record = persistence::with_store(state, [](const AppStore& store) { return store.assistant_state; });
  AssistantStateRecord settings = record ? std::move(*record) : AssistantStateRecord{};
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

// A connection whose request is still arriving.
struct ArrivingRequest {
  ArrivingRequest(std::unique_ptr<ListenerSocket> socket_in, const ListenerReadLimits& limits)
      : socket(std::move(socket_in)), request(limits), accepted(Clock::now()), last_bytes(accepted) {}

  std::unique_ptr<ListenerSocket> socket;
  ListenerRequestAssembler request;
  Clock::time_point accepted;
  Clock::time_point last_bytes;
  // Set once the request is complete or refused: the entry is then dropped.
  std::optional<Result<std::string>> outcome;
};

// The threads answering requests. A thread stays once started and takes the next
// request handed over, so a request costs no thread start (which on a busy machine
// took longer than answering it); a new thread starts only when every one is busy, so
// a long agent turn never holds up another request. Their number is bounded by the
// listener's connection cap.
class AnsweringThreads {
 public:
  ~AnsweringThreads() { join_all(); }

  // Requests handed over and not yet answered.
  std::size_t size() const {
    std::lock_guard guard(lock_);
    return unanswered_;
  }

  // False when no thread could take the work.
  bool start(std::function<void()> work) {
    std::unique_lock guard(lock_);
    waiting_.push_back(std::move(work));
    ++unanswered_;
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
      --unanswered_;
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
      work = nullptr;  // the connection closes before the request counts as answered
      guard.lock();
      --unanswered_;
    }
  }

  mutable std::mutex lock_;
  std::condition_variable handed_over_;
  std::deque<std::function<void()>> waiting_;
  std::size_t unanswered_ = 0;
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Routes and answers one complete request; runs on an answering thread.
void answer_listener_request(ListenerSocket& connection, const std::shared_ptr<const state::AppHandle>& app,
                             AppState& state, const ListenerRoutes& routes, std::string_view text) {
  try {
    ListenerRequest request = prepare_listener_request(text, connection.peer());
    log_listener(app.get(),
                 fmt::format("assistant daemon request from {}: {}", connection.peer().text(), request.request_line));
    route_listener_request(connection, app, state, routes, request);
  } catch (const std::exception& failure) {
    log_listener(app.get(), fmt::format("assistant daemon listener error: {}", failure.what()));
  } catch (...) {
    log_listener(app.get(), "assistant daemon listener error: unknown failure");
  }
}

// An answer written from the listener thread itself: one attempt that never waits. A
// fresh connection's send buffer takes a short answer whole; a client that left gets
// nothing.
void answer_at_once(ListenerSocket& connection, std::uint16_t status, std::string_view reason,
                    std::string_view error) {
  connection.set_write_timeout(std::chrono::milliseconds(0));
  (void)http_json_response(connection, status, reason, Json{{"error", error}, {"success", false}});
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
          for (auto& arriving : arriving_) answer_at_once(*arriving.socket, 503, "Service Unavailable", kStopping);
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

  std::size_t open_connections() const { return arriving_.size() + answering_.size(); }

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
      if (open_connections() >= limits_.connection_limit) {
        log_listener(app_.get(), fmt::format("assistant daemon refused a connection from {}: {} connections are open",
                                             connection->peer().text(), open_connections()));
        answer_at_once(*connection, 503, "Service Unavailable", kTooManyConnections);
        continue;
      }
      arriving_.emplace_back(std::move(connection), limits_);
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
      arriving.outcome = fail(std::strerror(error));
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
      Result<std::string>& outcome = *arriving.outcome;
      if (!outcome) {
        log_listener(app_.get(), fmt::format("assistant daemon request read failed from {}: {}",
                                             arriving.socket->peer().text(), outcome.error()));
        answer_at_once(*arriving.socket, 400, "Bad Request", outcome.error());
        continue;
      }
      // A connection that closed without a byte while the listener stops is the stop's
      // own wake-up, not a caller.
      if (stopping_ && outcome->empty()) continue;
      std::shared_ptr<ListenerSocket> connection(std::move(arriving.socket));
      bool started = answering_.start(
          [connection, text = std::move(*outcome), app = app_, state = &state_, routes = &routes_] {
            answer_listener_request(*connection, app, *state, *routes, text);
          });
      if (!started) answer_at_once(*connection, 503, "Service Unavailable", kTooManyConnections);
    }
    std::erase_if(arriving_, [](const ArrivingRequest& arriving) { return arriving.outcome.has_value(); });
  }

  std::shared_ptr<const state::AppHandle> app_;
  AppState& state_;
  const ListenerRoutes routes_;
  base::StopFlag stop_;
  BoundListenerPtr listener_;
  ListenerReadLimits limits_;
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
