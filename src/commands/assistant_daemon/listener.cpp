#include "commands/assistant_daemon/listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assistant_core/state_value.h"
#include "base/text_helpers.h"
#include "commands/assistant_daemon/channel_credentials.h"
#include "commands/assistant_daemon/hooks.h"
#include "commands/assistant_daemon/routes.h"
#include "persistence/store_access.h"

namespace vantor::assistant_core {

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

bool address_is_loopback(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  auto v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() && boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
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
  if (kind == "relay" || kind == "weixin") token = commands::assistant_daemon::read_channel_credential(state, record, kind, "authToken");
  if (kind == "feishu") token = commands::assistant_daemon::read_channel_credential(state, record, kind, "verificationToken");
  return token && !trim_text(*token).empty();
}

void log_listener(const shell::AppHandle* app, std::string_view message) {
  if (app) emit_assistant_log(*app, message);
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

Result<std::string> read_listener_request(ListenerSocket& socket, const ListenerReadLimits& limits) {
  const auto deadline = Clock::now() + limits.request_deadline;
  std::string buffer;
  std::optional<std::size_t> head_end;
  std::uint64_t declared = 0;
  auto received_body = [&] { return buffer.size() > *head_end ? buffer.size() - *head_end : std::size_t{0}; };
  auto head_too_large = [&] {
    return fail(fmt::format("HTTP request head 超过限制: more than {} bytes", limits.head_limit));
  };
  while (true) {
    if (head_end && buffer.size() >= *head_end + declared) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto wait = std::min(limits.read_timeout, std::max(left, std::chrono::milliseconds(0)));
    const std::size_t before = buffer.size();
    buffer.resize(before + limits.chunk_bytes);
    std::size_t got = 0;
    int error = 0;
    ReadStep step = listener_recv(socket.fd(), buffer.data() + before, limits.chunk_bytes, wait, got, error);
    buffer.resize(before + (step == ReadStep::data ? got : 0));
    if (step == ReadStep::data) {
      if (head_end) continue;
      head_end = find_head_end(buffer);
      if (!head_end) {
        if (buffer.size() > limits.head_limit) return head_too_large();
        continue;
      }
      if (*head_end > limits.head_limit) return head_too_large();
      std::string_view head(buffer.data(), *head_end);
      while (!head.empty() && (head.back() == '\r' || head.back() == '\n' || head.back() == ' ' || head.back() == '\t'))
        head.remove_suffix(1);
      declared = declared_content_length(parse_http_request_meta(head));
      if (declared > limits.body_limit) {
        return fail(fmt::format("HTTP body 超过限制: {} > {}", declared, limits.body_limit));
      }
      buffer.reserve(*head_end + declared + limits.chunk_bytes);
      continue;
    }
    if (step == ReadStep::end_of_stream) {
      if (head_end && received_body() < declared) {
        return fail(fmt::format("HTTP request body 不完整: expected {} bytes, got {}", declared, received_body()));
      }
      break;
    }
    if (step == ReadStep::timed_out) {
      if (head_end && received_body() >= declared) break;
      if (head_end) {
        return fail(fmt::format("HTTP request body 读取超时: expected {} bytes, got {}", declared, received_body()));
      }
      return fail("HTTP request 读取超时");
    }
    return fail(std::strerror(error));
  }
  if (auto invalid = first_invalid_utf8(buffer)) return fail(fmt::format("invalid utf-8 sequence from index {}", *invalid));
  return buffer;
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
  request.route_path = normalize_endpoint_path(std::string(path), "/");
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
    return normalize_endpoint_path(stored, fallback);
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

void route_listener_request(ListenerConnection& connection, const std::shared_ptr<const shell::AppHandle>& app,
                            AppState& state, const ListenerRequest& request) {
  const std::string_view family = route_family(request.route_path);
  const bool api = family != "hook";

  CallerOrigin caller = classify_caller_origin(request.headers);
  if (caller.web_page) return write_refusal(connection, family == "ipc" ? kBrowserIpcRefused : kWebPageRefused);
  connection.allowed_origin = caller.extension_origin;
  if (api && !request.peer.loopback) {
    return write_refusal(connection, family == "ipc" ? kBrowserIpcRefused : kRemoteApiRefused);
  }
  if (api && !host_header_is_loopback(request.headers)) return write_refusal(connection, kHostRefused);

  if (family == "ipc") return handle_browser_ipc_http_request(connection, app, state, request);
  if (family == "accounts") {
    log_listener(app.get(), "assistant daemon matched route kind: accounts-api");
    return handle_accounts_route(connection, app, state, request);
  }
  if (family == "knowledge") {
    log_listener(app.get(), "assistant daemon matched route kind: knowledge-api");
    return handle_knowledge_http_request(connection, app, state, request);
  }

  auto record = persistence::with_store(state, [](const AppStore& store) { return store.assistant_state; });
  AssistantStateRecord settings = record ? std::move(*record) : AssistantStateRecord{};
  std::string kind = hook_route_kind(settings, request.route_path);
  if (!request.peer.loopback && !remote_hook_allowed(state, settings, kind)) {
    return write_refusal(connection, kRemoteHookRefused);
  }
  log_listener(app.get(), fmt::format("assistant daemon matched route kind: {}", kind));
  handle_hook_http_request(connection, app, state, request, kind);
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
    if (!error) return bound;
    last_error = error.message();
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return fail(last_error);
}

namespace {

void serve_listener_connection(ListenerSocket& connection, const std::shared_ptr<const shell::AppHandle>& app,
                               AppState& state, const ListenerReadLimits& limits) {
  auto text = read_listener_request(connection, limits);
  if (!text) {
    log_listener(app.get(), fmt::format("assistant daemon request read failed from {}: {}", connection.peer().text(),
                                        text.error()));
    (void)http_json_response(connection, 400, "Bad Request", Json{{"error", text.error()}, {"success", false}});
    return;
  }
  ListenerRequest request = prepare_listener_request(*text, connection.peer());
  log_listener(app.get(),
               fmt::format("assistant daemon request from {}: {}", connection.peer().text(), request.request_line));
  route_listener_request(connection, app, state, request);
}

}  // namespace

void run_assistant_listener(std::shared_ptr<const shell::AppHandle> app, AppState& state, runtime::StopFlag stop,
                            BoundListenerPtr listener, std::stop_token thread_stop, const ListenerReadLimits& limits) {
  // The thread's own stop (the application winding down) ends the loop like the flag.
  std::stop_callback on_thread_stop(thread_stop, [stop] { stop.request_stop(); });
  while (!stop.stop_requested()) {
    boost::system::error_code error;
    tcp::endpoint peer_endpoint;
    tcp::socket socket(listener->io);
    listener->acceptor.accept(socket, peer_endpoint, error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
      // Idle: wait up to 200 ms for the next connection, then look at the stop flag again.
      // Waiting on the socket rather than sleeping lets a caller in at once.
      pollfd pending{listener->acceptor.native_handle(), POLLIN, 0};
      (void)::poll(&pending, 1, 200);
      continue;
    }
    if (error) {
      log_listener(app.get(), fmt::format("assistant daemon listener error: {}", error.message()));
      stop.wait_for(std::chrono::milliseconds(500));
      continue;
    }
    ListenerPeer peer{peer_endpoint.address().to_string(), peer_endpoint.port(),
                      address_is_loopback(peer_endpoint.address())};
    ListenerSocket connection(socket.release(error), std::move(peer), limits.request_deadline);
    try {
      serve_listener_connection(connection, app, state, limits);
    } catch (const std::exception& failure) {
      log_listener(app.get(), fmt::format("assistant daemon listener error: {}", failure.what()));
    } catch (...) {
      log_listener(app.get(), "assistant daemon listener error: unknown failure");
    }
  }
  log_listener(app.get(), "assistant daemon stopped");
  listener.reset();
}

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

}  // namespace vantor::assistant_core
