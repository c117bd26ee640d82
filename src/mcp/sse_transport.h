#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "base/result.h"

namespace vantor::mcp {

class McpAbortSignal;

// How long a freshly opened event stream may take to name its message endpoint.
inline constexpr std::uint64_t kSseEndpointWaitMs = 10000;

// A server on the HTTP-with-Server-Sent-Events transport. One event stream (a GET of
// the server's URL) stays open for the whole session: its first "endpoint" event names
// where messages are POSTed, and every reply, notification and server request arrives
// on it as a "message" event, matched to its request by id. A stream that ended is
// opened again (and the server initialised again) by the next call.
class SseMcpTransport {
 public:
  SseMcpTransport(std::string url, std::optional<std::string> bearer_token, std::shared_ptr<McpAbortSignal> abort);
  ~SseMcpTransport();
  SseMcpTransport(const SseMcpTransport&) = delete;
  SseMcpTransport& operator=(const SseMcpTransport&) = delete;

  // "initialize" and "notifications/initialized" once per stream; afterwards the stored
  // reply.
  Result<Json> ensure_initialized();
  // Posts the request and waits on the stream for the reply carrying its id. The
  // server's requests meanwhile are answered ("ping" with {}, others with -32601). A
  // cancel asked for on the abort signal tells the server ("notifications/cancelled")
  // and fails the call; an abort ends it at once.
  Result<Json> call_request(std::string_view method, const Json& params);
  // Whether the handshake tells the server that this client has roots (unset: not).
  void set_declares_roots(bool declares) { declares_roots_ = declares; }
  // Posts the notification `method`; its requests in answer come on the stream.
  Result<void> notify(std::string_view method);

  // Where messages are posted: the endpoint event's address resolved against the
  // stream's URL; nothing when it names another origin or cannot be parsed.
  static std::optional<std::string> resolve_endpoint(std::string_view stream_url, std::string_view named);

 private:
  // What the stream's reader thread and the callers share.
  struct Stream {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> endpoint;
    std::deque<Json> inbox;
    bool ended = false;
    std::string end_reason;
    bool stop = false;
  };

  Result<void> open_stream();
  void close_stream();
  Result<void> post(const Json& message);
  Result<void> notify_cancelled(std::uint64_t id, const std::string& reason);

  std::string url_;
  std::optional<std::string> bearer_token_;
  std::shared_ptr<McpAbortSignal> abort_;
  std::shared_ptr<Stream> stream_;
  std::thread reader_;
  std::optional<Json> initialize_reply_;
  bool declares_roots_ = false;
  std::uint64_t next_id_ = 1;
};

}  // namespace vantor::mcp
