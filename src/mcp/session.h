#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"
#include "mcp/capabilities.h"
#include "mcp/transport.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::mcp {

inline constexpr std::string_view kMcpPoisonedLock = "poisoned lock: another task failed inside";

// The JSON view of a live session.
struct McpSessionSnapshot {
  std::string key;
  std::string server_id;
  std::string server_name;
  std::string transport;
  std::string connection_strategy;
  std::uint64_t initialized_at = 0;  // epoch milliseconds
  std::uint64_t last_used_at = 0;
  std::uint64_t call_count = 0;
  std::size_t tool_count = 0;
  std::size_t resource_count = 0;
  std::size_t resource_template_count = 0;
  // The protocol revision the session speaks ("protocolVersion"; null when unknown), and
  // the one it spoke before the server lost it and the new session settled on another
  // ("revisionChangedFrom", only then).
  std::optional<std::string> protocol_version;
  std::optional<std::string> revision_changed_from;
};
Json to_json(const McpSessionSnapshot& snapshot);

struct McpResourceInfo {
  std::string server_id;
  std::string server_name;
  std::string uri;
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
};
Json to_json(const McpResourceInfo& info);

struct McpResourceTemplateInfo {
  std::string server_id;
  std::string server_name;
  std::string uri_template;
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
};
Json to_json(const McpResourceTemplateInfo& info);

// The outcome of one successful call: the reply with the session and its capabilities
// as they were right after it. The capabilities are the session's published copy,
// shared and never changed, so a call does not copy the whole capability cache.
struct McpInvocationResult {
  Json result;
  McpSessionSnapshot session;
  std::shared_ptr<const McpCapabilitySnapshot> capabilities;
  // The JSON form of `capabilities` with its text, written once per change of the
  // capabilities; null when there are none.
  std::shared_ptr<const WrittenJson> capabilities_json;
};
// The JSON form of the shared capabilities; null when there are none.
Json to_json(const std::shared_ptr<const McpCapabilitySnapshot>& snapshot);

// The output schema the listed tool `name` declares; nullptr when it declares none. A
// call of such a tool succeeds only with structured content that keeps to it.
const Json* declared_output_schema(const McpCapabilitySnapshot& capabilities, std::string_view name);

// One live connection to one configured server.
class McpSession {
 public:
  // Starts or reaches the server, initialises it and loads its lists. `abort` lets a
  // caller that gave up waiting end the attempt.
  static Result<McpSession> connect(std::string key, runtime_records::McpServerRecord record,
                                    std::shared_ptr<McpAbortSignal> abort = nullptr);

  // "initialize" (and, over HTTP, the other cached lists) come from the cache; every
  // other call goes to the server. A successful call counts and refreshes the cache.
  Result<Json> invoke(std::string_view method, Json params);
  McpSessionSnapshot snapshot() const;
  // Tells the server `method`, a notification (see ManagedMcpTransport::notify).
  Result<void> notify(std::string_view method) { return transport_.notify(method); }

  // Whether a call since the last asking opened the server's session anew (its handshake
  // is then another); asking clears it.
  bool take_renewed() { return std::exchange(renewed_, false); }
  // A stdio server, whose calls keep to their limit by themselves (McpAbortSignal::CallLimit).
  bool is_stdio() const { return transport_.is_stdio(); }
  // Whether a failed call left the connection unreadable; the session must be replaced.
  bool transport_unusable() const { return transport_.unusable(); }
  const std::string& key() const { return key_; }
  const runtime_records::McpServerRecord& record() const { return record_; }
  const McpCapabilitySnapshot& capabilities() const { return capabilities_; }

 private:
  McpSession(std::string key, runtime_records::McpServerRecord record, McpCapabilitySnapshot capabilities,
             ManagedMcpTransport transport);

  // Notes when a cached list stops being good: the stateless revision's lists say how
  // long they may be kept ("ttlMs").
  void note_list_lifetime(std::string_view method, const Json& reply);
  bool list_expired(std::string_view method) const;

  std::string key_;
  runtime_records::McpServerRecord record_;
  McpCapabilitySnapshot capabilities_;
  ManagedMcpTransport transport_;
  std::map<std::string, std::int64_t, std::less<>> list_expires_at_;  // monotonic ms, by method
  std::uint64_t initialized_at_ = 0;
  std::uint64_t last_used_at_ = 0;
  std::uint64_t call_count_ = 0;
  std::optional<std::string> revision_changed_from_;
  bool renewed_ = false;  // the handshake changed since take_renewed last asked
};

// Runs one session's calls one after another on a thread of its own, started with the
// first call and ended once the session is gone and nothing is queued, so a call does
// not pay for starting a thread. A task still running when the session goes keeps the
// thread until it returns.
class McpCallQueue {
 public:
  McpCallQueue() = default;
  McpCallQueue(const McpCallQueue&) = delete;
  McpCallQueue& operator=(const McpCallQueue&) = delete;
  ~McpCallQueue();

  // Queues the task; the error text when no thread could be started for it.
  Result<void> post(std::function<void()> task);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool running = false;
    bool closing = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A session shared by the manager and the calls using it, behind its own lock. The
// abort signal and the published views are reached without that lock, so a caller that
// gave up can end a call that hangs while holding it, and session listings never wait
// for a busy server.
struct SharedMcpSession {
  SharedMcpSession(McpSession session, std::shared_ptr<McpAbortSignal> abort);

  std::mutex mutex;
  std::atomic<bool> poisoned{false};  // a call failed with an exception while holding the lock
  McpSession session;
  std::shared_ptr<McpAbortSignal> abort;
  // The thread the manager's timed calls on this session run on.
  McpCallQueue calls;

  // The session's snapshot and capabilities as of its last finished call.
  McpSessionSnapshot published_snapshot() const;
  McpCapabilitySnapshot published_capabilities() const;
  // The same published capabilities, shared instead of copied.
  std::shared_ptr<const McpCapabilitySnapshot> published_capabilities_handle() const;
  // Their JSON form and its text, made when they were published.
  std::shared_ptr<const WrittenJson> published_capabilities_json() const;
  // Called with `mutex` held after a call; copies the capabilities only when
  // `capabilities_changed`.
  void publish(bool capabilities_changed);

 private:
  mutable std::mutex view_mutex_;
  McpSessionSnapshot view_;
  std::shared_ptr<const McpCapabilitySnapshot> view_capabilities_;
  std::shared_ptr<const WrittenJson> view_capabilities_json_;
};

// One call on a session whose lock the caller holds: the invocation result, or the
// error text (the poisoned-lock text when an earlier call failed inside the lock).
Result<McpInvocationResult> invoke_locked_session(SharedMcpSession& shared, std::string_view method, Json params);

}  // namespace vantor::mcp
