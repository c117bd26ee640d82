#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/async.h"
#include "base/json.h"
#include "base/result.h"
#include "mcp/capabilities.h"
#include "mcp/server_requests.h"
#include "mcp/server_stream.h"
#include "mcp/sse_transport.h"
#include "platform/process.h"
#include "runtime/types/mcp_skill_hook.h"

namespace vantor::mcp {

// Largest message a stdio server may send (a declared Content-Length or one line).
inline constexpr std::size_t kMaxMcpStdioMessageBytes = 64ull * 1024 * 1024;

// Lets a caller that stopped waiting end a connection attempt or a call that hangs: the
// stdio child's process group is killed and blocked reads and HTTP transfers give up.
// It also tells whether that child has ended on its own, so a server that crashed is
// noticed and started again instead of being written to for ever.
class McpAbortSignal {
 public:
  McpAbortSignal() = default;
  McpAbortSignal(const McpAbortSignal&) = delete;
  McpAbortSignal& operator=(const McpAbortSignal&) = delete;
  ~McpAbortSignal();

  void abort();
  bool aborted() const;
  // Asks the stdio call in progress to stop waiting without ending the child: the
  // transport tells the server that the request is cancelled ("notifications/cancelled"
  // with `reason`) and the call fails. A call that starts later is not affected.
  void cancel_request(std::string reason);
  // The reason of a cancel asked for since the last take, which it clears.
  std::optional<std::string> take_cancel_request();
  // The child to kill on abort; killed at once when the signal already fired.
  void attach_child(pid_t pid);
  // Called before the child is reaped, so its id is never signalled once reused.
  void detach_child();
  // How the attached child ended ("exited with status 3", "was killed by signal 9
  // (Killed)"), looked at without reaping it, so its id stays reserved; nothing while it
  // runs, when none is attached, or when this signal killed it. Once seen, the answer is
  // kept after the child is detached.
  std::optional<std::string> child_exit() const;
  // Whether the attached child's main thread has ended while the rest of it is still
  // being torn down: for a moment after a kill the exit cannot be seen yet.
  bool child_exiting() const;
  // Whether the attached child surely runs, told by one look at its main thread; false
  // also where that cannot be told, and child_exit and child_exiting must be asked.
  bool child_running() const;

  // The time limit and stop requests of a call that runs on its caller's thread, which
  // the stdio transport's own waits keep to: once the deadline (monotonic ms) passes or
  // a stop is asked for (`stop`, or the program's shutdown), the call fails with
  // "MCP call `{method}` timed out after {limit_ms}ms" or "MCP call `{method}` was
  // cancelled" and the server is told that the request is cancelled.
  // The texts are written only when the limit ends a call, not for every call.
  struct CallLimit {
    std::int64_t deadline_ms = 0;
    std::string_view method;  // outlives the call it limits
    std::uint64_t limit_ms = 0;
    std::optional<runtime::StopFlag> stop;
  };
  void set_call_limit(CallLimit limit);
  // Ends the limit; the text of the limit or stop that ended the call, when one did.
  std::optional<std::string> clear_call_limit();
  // While a limit is set: its text once its time passed or a stop was asked for.
  std::optional<std::string> call_limit_reached();
  // Whether the limit already ended the call (without looking at the clock again).
  bool call_limit_fired() const;
  // How long a wait may last before the limit is looked at again: `slice` at most.
  int wait_slice_ms(int slice) const;

  // Who answers what the server asks of us during a call; without one every request
  // but "ping" is refused as an unknown method.
  void set_server_request_handler(McpServerRequestHandler handler);
  // What this client answers to the server's request `method` with `params`: the
  // JSON-RPC answer's body, {"result": ...} or {"error": ...}. A wait it makes for the
  // user ends once the call is given up: aborted, cancelled, or past its limit. The
  // requests of an "input_required" result are answered through it too.
  // `stopped`, when given, ends such a wait as well (a stream that is closing).
  Json serve_server_request(std::string_view method, const Json& params, const std::function<bool()>& stopped = {});
  // The same as the whole JSON-RPC answer to `request` (with its id).
  Json answer_server_request(const Json& request, const std::function<bool()>& stopped = {});

 private:
  mutable std::mutex mutex_;
  bool aborted_ = false;
  std::optional<std::string> cancel_reason_;
  pid_t pid_ = -1;
  int stat_fd_ = -1;  // the child's /proc stat file, kept open while it is attached
  mutable std::optional<std::string> exit_;
  std::optional<CallLimit> call_limit_;
  std::optional<std::string> limit_reason_;
  McpServerRequestHandler server_request_handler_;

  bool main_thread_ended_locked() const;
};

// One started stdio server speaking newline-delimited JSON-RPC: one compact JSON
// message per line each way. Replies framed with a "Content-Length" header are read
// too. When the transport is dropped the child's input is closed and it is given a
// moment to exit on its own (so it can read what it was last sent), then its group is
// killed and it is reaped; an aborted transport kills it at once.
class StdioMcpTransport {
 public:
  StdioMcpTransport(platform::process::ChildProcess child, std::shared_ptr<McpAbortSignal> abort);
  ~StdioMcpTransport();
  StdioMcpTransport(const StdioMcpTransport&) = delete;
  StdioMcpTransport& operator=(const StdioMcpTransport&) = delete;

  // "initialize" and "notifications/initialized" once; afterwards the stored reply.
  Result<Json> ensure_initialized();
  // The same handshake, for callers that need only to know it is done.
  Result<void> ensure_handshake();
  // Writes the request and returns the reply carrying its id. Notifications the server
  // sends meanwhile are skipped; its requests are answered ("ping" with {}, any other
  // method with error -32601).
  Result<Json> call_request(std::string_view method, const Json& params);

  pid_t pid() const;
  // Whether a failed call left the stream in the middle of a message (one longer than
  // the limit, or a header that cannot be read): nothing read after it can be trusted,
  // so the server has to be started again.
  bool unusable() const { return unusable_.load(); }

 private:
  Result<void> fill_buffer();
  Result<std::string> read_line();
  Result<std::string> read_exact(std::size_t count);
  Result<Json> read_message();
  Result<void> answer_server_request(const Json& request);
  // Writes one message line; a server that stops reading its input is waited for only
  // as long as the call's limit allows.
  Result<void> write_message(const Json& message);
  // The same for a line already written, its newline included.
  Result<void> write_line(std::string_view line);
  // A cancel asked for while waiting for the reply to `waiting_id_`: the server is told
  // and the wait fails with `reason`.
  Result<void> cancel_waiting_request(const std::string& reason);
  // After a failed exchange whose pipe closed, waits a moment for the child's exit so
  // the abort signal can tell how it ended; returns `error` unchanged.
  std::string after_exit(std::string error);

  std::optional<platform::process::ChildProcess> child_;
  std::shared_ptr<McpAbortSignal> abort_;
  std::string buffer_;
  bool output_ended_ = false;
  bool write_failed_ = false;
  std::atomic<bool> unusable_ = false;
  std::optional<Json> initialize_reply_;
  std::uint64_t next_id_ = 2;
  std::optional<std::uint64_t> waiting_id_;  // the request whose reply is being read
  std::string waiting_method_;
  std::shared_ptr<std::atomic<bool>> stop_stderr_;
  std::thread stderr_forwarder_;
};

// What a Server-Sent Events text carried: the JSON messages of its events ("data:" lines
// of each event joined; events whose data is not JSON are skipped), and the last event id
// and reconnection delay ("retry", in ms) it named, with which a closed stream is resumed.
struct McpSseStream {
  std::vector<Json> messages;
  std::optional<std::string> last_event_id;
  std::optional<int> retry_ms;
};

// A streamable-http server; every call is one POST. "initialize" opens a session: the
// "Mcp-Session-Id" it issues goes with every later request, and
// "notifications/initialized" follows it. Request ids increase from 1. An HTTP status
// outside 2xx is an error naming it, except that a server which no longer knows the
// session (404, or a 400 that names the session to a request that carried one, as the
// reference server answers after a restart) is given a new session and the request is
// sent once more.
class StatelessMcpTransport {
 public:
  StatelessMcpTransport(runtime::types::McpServerRecord record, std::shared_ptr<McpAbortSignal> abort);
  Result<Json> call(std::string_view method, Json params);
  // The handshake with a new session; its reply.
  Result<Json> initialize();
  const std::optional<std::string>& session_id() const { return session_id_; }
  // The revision the handshake settled on; nothing before it.
  const std::optional<std::string>& protocol_revision() const { return revision_; }

 private:
  struct HttpAnswer {
    long status = 0;
    bool sent_session = false;  // the request carried a session id
    std::string detail;         // what an answer outside 2xx said, cut
    Result<Json> reply = Json::object();
  };
  // One POST of `body`; `id` is the request's id (none for a notification).
  HttpAnswer post(std::string_view method, const std::string& body, const std::optional<Json>& id);
  // The headers every request of the session carries: its token, session and revision.
  std::vector<std::string> session_headers() const;
  // A POST's event stream that ended before the reply to `id`, resumed by GET from the
  // last event it named, after the delay it asked for.
  Result<Json> resume_stream(std::string_view method, const Json& id, McpSseStream ended);
  Result<Json> request(std::string_view method, const Json& params);
  // The server's requests among `messages` not answered yet, answered by POST.
  void answer_server_requests(const std::vector<Json>& messages, std::vector<Json>& answered);

  runtime::types::McpServerRecord record_;
  std::shared_ptr<McpAbortSignal> abort_;
  std::optional<std::string> session_id_;
  std::optional<std::string> revision_;
  bool initialized_ = false;
  std::uint64_t next_id_ = 1;
  // The session's stream of server messages (stateful revisions), opened after the
  // handshake and closed with the session.
  std::unique_ptr<McpServerStreamListener> listener_;
};

// The connection of one session: a stdio child or an SSE event stream ("persistent"),
// or streamable HTTP ("stateless").
class ManagedMcpTransport {
 public:
  static Result<ManagedMcpTransport> connect(runtime::types::McpServerRecord record,
                                             std::shared_ptr<McpAbortSignal> abort = nullptr);
  Result<McpCapabilitySnapshot> load_capabilities();
  Result<Json> call(std::string_view method, Json params);
  bool is_stateless() const { return stateless_ != nullptr; }
  bool is_stdio() const { return stdio_ != nullptr; }
  // A stdio stream a failed call left unreadable (StdioMcpTransport::unusable).
  bool unusable() const { return stdio_ && stdio_->unusable(); }

 private:
  ManagedMcpTransport(std::unique_ptr<StdioMcpTransport> stdio, std::unique_ptr<StatelessMcpTransport> stateless,
                      std::unique_ptr<SseMcpTransport> sse = nullptr)
      : stdio_(std::move(stdio)), stateless_(std::move(stateless)), sse_(std::move(sse)) {}
  // Exactly one of the three is set.
  std::unique_ptr<StdioMcpTransport> stdio_;
  std::unique_ptr<StatelessMcpTransport> stateless_;
  std::unique_ptr<SseMcpTransport> sse_;
};

// Writes one message as a line of compact JSON.
Result<void> write_stdio_message(platform::process::ChildProcess& child, const Json& message);

// The protocol revisions whose "initialize" handshake this client speaks, newest first.
// The newest is offered; the server answers the one it will speak, which must be one of
// these. A server of 2024-11-05 is spoken to as before the later revisions.
inline constexpr std::array<std::string_view, 4> kMcpHandshakeRevisions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                           "2024-11-05"};

// {"capabilities": {}, "clientInfo": {"name": "Vantor", "version": "0.1.0"},
// "protocolVersion": "2025-11-25"}
Json initialize_params();

// The revision a server chose in its reply to "initialize": its result's
// "protocolVersion", or 2024-11-05 for a result that names none (servers of that
// revision did not always). An error naming the revision when this client does not speak
// it. A reply without a result (a JSON-RPC error) chose nothing: nullopt.
Result<std::optional<std::string>> mcp_negotiated_revision(const Json& initialize_reply);

// The record's `env`, sorted by name; empty without one.
std::map<std::string, std::string> mcp_server_env(const runtime::types::McpServerRecord& record);

// The bearer token held by the environment variable that `oauth` names under
// "/vantor/bearerTokenEnvVar" (else "bearerTokenEnvVar"); nothing when unset or blank.
std::optional<std::string> mcp_bearer_token_from_env(const runtime::types::McpServerRecord& record);

// The part of an HTTP error answer worth showing: the JSON-RPC error's message when the
// body carries one, else the body itself, cut to 300 characters; empty for an empty body.
std::string mcp_http_error_detail(std::string_view body);

McpSseStream parse_mcp_sse_stream(std::string_view text);
// Only the messages of parse_mcp_sse_stream.
std::vector<Json> parse_mcp_sse_messages(std::string_view text);

// A JSON-RPC message that answers request `id` (a result or an error). The id is matched
// with its type: the text "5" is another request's id than the number 5.
bool is_reply_to(const Json& message, std::uint64_t id);

// A JSON-RPC request the server sends us (a method and an id).
bool is_server_request(const Json& message);

}  // namespace vantor::mcp
