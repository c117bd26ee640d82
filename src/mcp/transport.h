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
#include "mcp/sse_transport.h"
#include "platform/process.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::mcp {

// Largest message a stdio server may send (a declared Content-Length or one line).
inline constexpr std::size_t kMaxMcpStdioMessageBytes = 64ull * 1024 * 1024;
// The largest answer to "server/discover" read: a discovery names revisions and
// capabilities, and one larger than this only costs memory before the handshake.
inline constexpr std::size_t kMaxMcpDiscoveryBytes = 1024 * 1024;
// How long a stdio server's discovery is waited for before the handshake is sent beside
// it; a discovery answered later still settles the revision.
inline constexpr std::int64_t kMcpStdioDiscoveryWaitMs = 1000;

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
    std::optional<base::StopFlag> stop;
    std::int64_t paused_ms_at_start = 0;  // paused_ms() when the limit was set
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

  // Whether a form the server asks the user to fill in ("elicitation/create") stops the
  // clock of the call it came in while it waits (the server's elicitationPausesTimeout):
  // the time the user takes is then added to the call's limit. A stop still ends it.
  void set_pauses_for_user(bool pauses);
  // How long the limits of this session's calls have stood still so far, all told (it
  // grows while a form waits): a limit's deadline moves on by what it grew since the
  // limit was set.
  std::int64_t paused_ms() const;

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
  bool pauses_for_user_ = false;
  int forms_waiting_ = 0;             // forms waiting for the user while the clock stands still
  std::int64_t paused_since_ = 0;     // monotonic ms, while forms_waiting_ > 0
  std::int64_t paused_before_ = 0;    // paused ms of the pauses that ended

  std::int64_t paused_ms_locked() const;
  // The deadline of the limit that is set, moved on by the time it stood still.
  std::int64_t deadline_locked() const;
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

  // The revision is settled once: "server/discover" first, and the "initialize" and
  // "notifications/initialized" handshake when the server does not speak the stateless
  // revision; afterwards the stored reply (for a discovered server, its discovery reply
  // with the chosen revision as "protocolVersion").
  Result<Json> ensure_initialized();
  // The same handshake, for callers that need only to know it is done.
  Result<void> ensure_handshake();
  // Writes the request and returns the reply carrying its id. Notifications the server
  // sends meanwhile are skipped; its requests are answered ("ping" with {}, any other
  // method with error -32601).
  Result<Json> call_request(std::string_view method, const Json& params);

  pid_t pid() const;
  // How long the discovery is waited for before the handshake is sent (1 s unless set).
  void set_discovery_wait_ms(std::int64_t wait_ms) { discovery_wait_ms_ = wait_ms; }
  // Whether the handshake tells the server that this client has roots (unset: not).
  void set_declares_roots(bool declares) { declares_roots_ = declares; }
  // Sends the notification `method` (after the handshake; nothing on the stateless
  // revision, which has no such notices), then a "ping", so a request the server makes
  // at once in answer (such as "roots/list") is read and answered now rather than at
  // the next call.
  Result<void> notify(std::string_view method);
  // The revision settled on; nothing before.
  const std::optional<std::string>& protocol_revision() const { return revision_; }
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
  // "server/discover", waited for a short while only: a server of an older revision
  // refuses it at once, or (some do) says nothing. Its reply when the server speaks the
  // stateless revision; nothing when the handshake is to follow.
  Result<std::optional<Json>> discover();

  std::optional<platform::process::ChildProcess> child_;
  std::shared_ptr<McpAbortSignal> abort_;
  std::string buffer_;
  bool output_ended_ = false;
  bool write_failed_ = false;
  std::atomic<bool> unusable_ = false;
  std::optional<Json> initialize_reply_;
  std::optional<std::string> revision_;
  // While set (monotonic ms), a read that waits past it fails (the discovery's wait).
  std::optional<std::int64_t> read_deadline_ms_;
  std::int64_t discovery_wait_ms_ = kMcpStdioDiscoveryWaitMs;
  // The most bytes one message may have (less while the discovery is read).
  std::size_t max_message_bytes_ = kMaxMcpStdioMessageBytes;
  // The discovery the server did not answer in time: its reply, should it come before
  // the handshake's, still settles the revision (kept in late_discovery_).
  std::optional<std::uint64_t> unanswered_discovery_id_;
  std::optional<Json> late_discovery_;
  bool declares_roots_ = false;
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

// A session a server lost and this client opened again: the revision the old one spoke
// and the new one's handshake reply (whose revision may be another, older one).
struct McpSessionRenewal {
  std::string previous_revision;
  Json initialize_reply;
};

// A streamable-http server; every call is one POST. The revision is settled first:
// "server/discover" finds a server of the stateless revision (2026-07-28), which keeps no
// session: every request names the revision, this client and its capabilities in its
// `_meta` and in headers ("MCP-Protocol-Version", "Mcp-Method", "Mcp-Name", and the
// "Mcp-Param-*" headers a tool's input schema asks for). A server that refuses the
// discovery is spoken to with the handshake: "initialize" opens a session whose
// "Mcp-Session-Id" goes with every later request, and "notifications/initialized"
// follows it. Request ids increase from 1. An HTTP status outside 2xx is an error naming
// it, except that a server which no longer knows the session (404, or a 400 that names
// the session to a request that carried one, as the reference server answers after a
// restart) is given a new session and the request is sent once more.
//
// Once settled, the server's own messages are listened for on a stream of their own: on
// the stateful revisions (from 2025-03-26) a GET of the URL with the session, on the
// stateless revision a "subscriptions/listen" request for the lists the server says can
// change. A list the server says changed is fetched again by its next use, and its
// requests on that stream are answered. The stream is opened again after it ends,
// except when the server offers none (405) or no longer knows the session. When the
// transport goes, the listening ends and the server is told the session is over
// (DELETE).
class StatelessMcpTransport {
 public:
  StatelessMcpTransport(runtime_records::McpServerRecord record, std::shared_ptr<McpAbortSignal> abort);
  ~StatelessMcpTransport();
  StatelessMcpTransport(const StatelessMcpTransport&) = delete;
  StatelessMcpTransport& operator=(const StatelessMcpTransport&) = delete;
  Result<Json> call(std::string_view method, Json params);
  // Whether the server said the list that `method` ("tools/list", "resources/list",
  // "resources/templates/list") fetches changed since it was last asked; asking clears it.
  bool take_list_changed(std::string_view method);
  // Settles the revision and, for the handshake, opens a new session; the discovery's
  // or the handshake's reply.
  Result<Json> initialize();
  // Posts the notification `method` to the session; nothing before the handshake or on
  // the stateless revision. The server's requests in answer come on its GET stream.
  Result<void> notify(std::string_view method);
  const std::optional<std::string>& session_id() const { return session_id_; }
  // The revision settled on; nothing before it.
  const std::optional<std::string>& protocol_revision() const { return revision_; }
  // The handshake of a session opened anew (the server had lost the old one) since the
  // last take, which clears it; its revision is the one in use from then on.
  std::optional<McpSessionRenewal> take_renewal();

 private:
  struct HttpAnswer {
    long status = 0;
    bool sent_session = false;  // the request carried a session id
    std::string detail;         // what an answer outside 2xx said, cut
    std::optional<Json> refusal;  // the JSON body of an answer outside 2xx
    Result<Json> reply = Json::object();
  };
  // One POST of `body`; `id` is the request's id (none for a notification), `params`
  // what it carries (for the headers that mirror it).
  HttpAnswer post(std::string_view method, const std::string& body, const std::optional<Json>& id,
                  const Json& params = Json());
  // The headers every `http_method` request to the server carries: its token (and the
  // token's proof for this one request), and the session and revision.
  std::vector<std::string> session_headers(std::string_view http_method) const;
  // The session and revision headers alone.
  std::vector<std::string> protocol_headers() const;
  // The headers of one request of the stateless revision that name what it does.
  std::vector<std::string> request_headers(std::string_view method, const Json& params) const;
  // A POST's event stream that ended before the reply to `id`, resumed by GET from the
  // last event it named, after the delay it asked for.
  Result<Json> resume_stream(std::string_view method, const Json& id, McpSseStream ended);
  Result<Json> request(std::string_view method, const Json& params);
  // The server's requests among `messages` not answered yet, answered by POST.
  void answer_server_requests(const std::vector<Json>& messages, std::vector<Json>& answered);
  // "server/discover": its reply when the server speaks the stateless revision; nothing
  // when it refuses it (an older server), which the handshake then meets.
  Result<std::optional<Json>> discover();
  // "initialize", asking for the revision `asked` (else the newest this client speaks).
  Result<Json> handshake(const std::optional<std::string>& asked = std::nullopt);
  // Keeps the tools of a listing that can be called, with the headers each asks for.
  void take_tool_listing(Json& reply);
  // What the listening thread and the transport share.
  struct Listening {
    std::mutex mutex;
    std::atomic<bool> stop = false;
    std::vector<std::string> changed;  // the list methods to fetch again
  };
  // Starts listening for the server's messages once the revision is settled;
  // `capabilities` are the server's (which lists it says can change).
  void start_listening(const Json& capabilities);
  void stop_listening();
  // Tells the server the session is over, when there is one.
  void end_session();

  runtime_records::McpServerRecord record_;
  std::shared_ptr<McpAbortSignal> abort_;
  std::optional<std::string> session_id_;
  std::optional<std::string> revision_;
  bool initialized_ = false;
  std::uint64_t next_id_ = 1;
  bool after_refusal_ = false;  // the request being sent again after a renewed sign-in
  std::uint64_t post_limit_secs_ = 0;  // how long one POST may take (0: no limit of its own)
  // For the stateless revision, by tool name: the arguments mirrored into headers (the
  // argument's name and its header's), and why a listed tool was left out.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> tool_headers_;
  std::map<std::string, std::string> left_out_tools_;
  std::shared_ptr<Listening> listening_;
  std::thread listener_;
  std::optional<McpSessionRenewal> renewal_;
  std::size_t max_reply_bytes_ = kMaxMcpStdioMessageBytes;  // less while the discovery is read
};

// The connection of one session: a stdio child or an SSE event stream ("persistent"),
// or streamable HTTP ("stateless").
class ManagedMcpTransport {
 public:
  static Result<ManagedMcpTransport> connect(runtime_records::McpServerRecord record,
                                             std::shared_ptr<McpAbortSignal> abort = nullptr);
  Result<McpCapabilitySnapshot> load_capabilities();
  // One request; on the stateless revision a result that asks for input is answered and
  // the request sent again, until the result is complete.
  Result<Json> call(std::string_view method, Json params);
  // The revision settled on with the server; nothing before the connection's start.
  std::optional<std::string> protocol_revision() const;
  // Whether an HTTP server said the list `method` fetches changed since it was last asked.
  bool take_list_changed(std::string_view method);
  // A session the streamable HTTP server lost and this client opened again since the
  // last take (StatelessMcpTransport::take_renewal).
  std::optional<McpSessionRenewal> take_renewal();
  // Tells the server `method` (a notification without params) on a handshake revision;
  // nothing on the stateless one.
  Result<void> notify(std::string_view method);
  bool is_stateless() const { return stateless_ != nullptr; }
  bool is_stdio() const { return stdio_ != nullptr; }
  // A stdio stream a failed call left unreadable (StdioMcpTransport::unusable).
  bool unusable() const { return stdio_ && stdio_->unusable(); }

 private:
  Result<Json> call_once(std::string_view method, Json params);
  // What this client answers to the requests of an "input_required" result: a map of
  // the same keys to each request's answer, or why the call cannot go on.
  Result<Json> answer_input_requests(std::string_view method, const Json& input_requests);
  static Result<ManagedMcpTransport> connect_with(runtime_records::McpServerRecord record,
                                                  std::shared_ptr<McpAbortSignal> abort);

  ManagedMcpTransport(std::unique_ptr<StdioMcpTransport> stdio, std::unique_ptr<StatelessMcpTransport> stateless,
                      std::unique_ptr<SseMcpTransport> sse = nullptr)
      : stdio_(std::move(stdio)), stateless_(std::move(stateless)), sse_(std::move(sse)) {}
  // Exactly one of the three is set.
  std::unique_ptr<StdioMcpTransport> stdio_;
  std::unique_ptr<StatelessMcpTransport> stateless_;
  std::unique_ptr<SseMcpTransport> sse_;
  std::shared_ptr<McpAbortSignal> abort_;
};

// Writes one message as a line of compact JSON.
Result<void> write_stdio_message(platform::process::ChildProcess& child, const Json& message);

// The protocol revisions whose "initialize" handshake this client speaks, newest first.
// The newest is offered; the server answers the one it will speak, which must be one of
// these. A server of 2024-11-05 is spoken to as before the later revisions.
inline constexpr std::array<std::string_view, 4> kMcpHandshakeRevisions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                           "2024-11-05"};

// The stateless revision: found by "server/discover", no handshake and no session.
inline constexpr std::string_view kMcpStatelessRevision = "2026-07-28";

// {"name": "Vantor", "version": "0.1.0"}
Json mcp_client_info();

// {"capabilities": mcp_client_capabilities(declares_roots), "clientInfo": {"name": "Vantor",
// "version": "0.1.0"}, "protocolVersion": "2025-11-25"}
Json initialize_params(bool declares_roots = false);

// `params` (null taken as {}) with the `_meta` of the stateless revision: its
// "io.modelcontextprotocol/protocolVersion", "…/clientInfo" and "…/clientCapabilities"
// beside what `_meta` already held.
Json with_request_meta(Json params);

// What a server's answer to "server/discover" settles, from its result's
// "supportedVersions" or an error's "data.supported" (-32022, unsupported revision):
// the stateless revision when it is among them; nothing when only the handshake can
// be tried (an older server's refusal names none of them, or only handshake revisions);
// an error naming them when they are all revisions this client does not speak.
Result<std::optional<std::string>> mcp_discovered_revision(const Json& answer);

// A value as an HTTP header carries it: as it is when it is visible ASCII (spaces
// inside allowed) without blanks at either end, else "=?base64?{its UTF-8 in
// base64}?=".
std::string mcp_header_value(std::string_view text);

// The arguments a tool's input schema asks to be mirrored into "Mcp-Param-{name}"
// headers ("x-mcp-header" on a property): pairs of the argument's name and the header
// name; an error saying why the tool cannot be called when an annotation is malformed
// (empty, not a header token, on a property that is not a string, integer or boolean,
// or naming the same header twice).
Result<std::vector<std::pair<std::string, std::string>>> mcp_tool_param_headers(const Json& tool);

// The revision a server chose in its reply to "initialize": its result's
// "protocolVersion", or 2024-11-05 for a result that names none (servers of that
// revision did not always). An error naming the revision when this client does not speak
// it. A reply without a result (a JSON-RPC error, or what a program that is no MCP
// server writes back) is an error: no handshake was made.
Result<std::optional<std::string>> mcp_negotiated_revision(const Json& initialize_reply);

// The record's `env`, sorted by name; empty without one.
std::map<std::string, std::string> mcp_server_env(const runtime_records::McpServerRecord& record);

// The bearer token held by the environment variable that `oauth` names under
// "/vantor/bearerTokenEnvVar" (else "bearerTokenEnvVar"); nothing when unset or blank.
std::optional<std::string> mcp_bearer_token_from_env(const runtime_records::McpServerRecord& record);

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

// How many list changes the servers of this process have announced so far: a listing
// made before the count last moved may be out of date.
std::uint64_t mcp_list_changes_announced();

// The list method ("tools/list", ...) that a change notification of the server makes
// stale; nothing for other messages.
std::vector<std::string_view> mcp_lists_changed_by(const Json& message);

}  // namespace vantor::mcp
