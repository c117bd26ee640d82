#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "base/json.h"
#include "base/result.h"
#include "mcp/server_requests.h"
#include "mcp/session.h"
#include "mcp/tool_info.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::mcp {

// What MCP paths answer where this client cannot serve a request.
inline constexpr std::string_view kMcpClientNotAvailable = "MCP client is not available";

// The outcome of a connection test.
struct McpProbeResult {
  std::string message;  // "连接成功"
  std::string detail;   // the capability summary line
  McpSessionSnapshot session;
  McpCapabilitySnapshot capabilities;
};

// The one MCP session manager of the process, created empty with the application
// state. It keeps one live session per server under a key that changes with the
// server's connection facts, and the combined tool inventory for 30 seconds (less when a
// server says its list changed).
//
// Connecting a server is limited by its `startupTimeoutMs`, and every call by a time
// limit. A call given up on (its limit passed, its caller cancelled it, the program is
// exiting) is announced to the server as cancelled, then the session is dropped and its
// stdio child ended, so a hung server never keeps later calls waiting on its lock. The map and cache locks are held only for lookups
// and updates; no two locks are held at once.
//
// A stdio server whose process ended on its own is dropped: the call that met the end
// says how the process ended, and the next use starts it again. After two crashes in a
// row (a crash during a call or a start, or a death found between calls, with no
// successful call since) starts are refused for 2 s, doubling with every further
// crash up to 60 s, so a server that dies at once is not started over and over. A
// server whose reply could not be read to its end (longer than the size limit) is
// stopped and, as after a crash, started again by the next call.
class McpManager {
 public:
  McpManager() = default;
  McpManager(const McpManager&) = delete;
  McpManager& operator=(const McpManager&) = delete;

  // Empties the inventory cache and drops every session whose key matches no enabled
  // record of the stored list.
  void sync_servers(const std::vector<runtime_records::McpServerRecord>& servers);
  std::size_t disconnect_all();
  // Whether a session was stored under the record's current key (and is now gone).
  bool disconnect_server(const runtime_records::McpServerRecord& record);
  void clear_tool_inventory_cache();

  // The live session of the server, connected on first use within its startup limit.
  // A record that is not enabled is refused (disabled_server_error) and nothing starts.
  Result<std::shared_ptr<SharedMcpSession>> session_handle(const runtime_records::McpServerRecord& record);
  std::optional<McpSessionSnapshot> session_for_server(const runtime_records::McpServerRecord& record);
  // Every live session, most recently used first, then by server name.
  Result<std::vector<McpSessionSnapshot>> sessions();

  // One call waited for at most the server's tool time limit (the tool's own for
  // "tools/call"), as invoke_with_timeout.
  Result<McpInvocationResult> invoke(const runtime_records::McpServerRecord& record, std::string_view method,
                                     Json params);
  // One call, waited for at most `timeout_ms` clamped to
  // 1000..600000 ("MCP call `{method}` timed out after {ms}ms"), or until `stop` is
  // requested or the program begins to shut down ("MCP call `{method}` was
  // cancelled"). Connecting first is limited by the server's startup limit. A call
  // given up on is announced to a stdio server as cancelled ("notifications/cancelled"),
  // then the session is dropped: its server is given a moment to read the notice and
  // exit, then killed. A stdio call on a free session runs on the caller's thread (its
  // transport keeps to the limit); others run on the session's call thread.
  Result<McpInvocationResult> invoke_with_timeout(const runtime_records::McpServerRecord& record,
                                                  std::string_view method, Json params,
                                                  std::uint64_t timeout_ms,
                                                  std::optional<base::StopFlag> stop = std::nullopt);
  // At the program's exit: drops every session and kills its server at once; calls in
  // progress fail.
  void end_all_sessions();
  Result<McpProbeResult> probe(const runtime_records::McpServerRecord& record);

  // Tells the live session of the server, when there is one (none is started for it),
  // that the folders it may see changed ("notifications/roots/list_changed"); whether
  // there was one. The notice goes on the session's call thread, after any call in
  // progress, and is given up with the session after the server's tool time limit.
  bool notify_roots_changed(const runtime_records::McpServerRecord& record);

  // Makes, for each session opened from now on, the handler that answers what its
  // server asks of us during a call.
  using ServerRequestHandlers = std::function<McpServerRequestHandler(const runtime_records::McpServerRecord&)>;
  void set_server_request_handlers(ServerRequestHandlers make);

  // The allowed tools of the enabled servers among `servers` (the stored list). A
  // listing of the same servers key at most 30 seconds old is shared; otherwise each
  // enabled server is asked for "tools/list", connection and listing together within
  // its startup limit. Fails only when no tool remains and some server failed, with
  // the "{name}: {error}" texts joined by "; ".
  Result<std::shared_ptr<const McpToolInventorySnapshot>> list_all_tools(
      const std::vector<runtime_records::McpServerRecord>& servers);

  // Keeps `snapshot` as the inventory of `servers`, stamped now; what a listing stores.
  void cache_tool_inventory(const std::vector<runtime_records::McpServerRecord>& servers,
                            McpToolInventorySnapshot snapshot);

 private:
  struct McpToolInventoryCacheEntry {
    std::string key;
    std::shared_ptr<const McpToolInventorySnapshot> snapshot;
    std::chrono::steady_clock::time_point created;
    // mcp_list_changes_announced() when the listing began: a change a server announced
    // since makes the listing stale before its time.
    std::uint64_t changes = 0;
  };

  Result<std::shared_ptr<SharedMcpSession>> session_handle_within(
      const runtime_records::McpServerRecord& record, std::uint64_t startup_limit_ms);
  Result<McpInvocationResult> timed_call(const std::shared_ptr<SharedMcpSession>& shared,
                                         std::string_view method, Json params, std::uint64_t limit_ms,
                                         const std::optional<base::StopFlag>& stop = std::nullopt);
  // Whether the session was still stored (and is now gone).
  bool drop_session_if_current(const std::shared_ptr<SharedMcpSession>& shared);
  // A finished call: a success clears the server's crash count; a failure on a session
  // whose process ended drops it and says so in the error.
  void settle_call(const std::shared_ptr<SharedMcpSession>& shared, std::string_view method,
                   Result<McpInvocationResult>& outcome);

  struct CrashRecord {
    unsigned count = 0;              // crashes since the last successful call
    std::int64_t restart_after = 0;  // monotonic ms before which no start is tried
    std::string last_exit;           // "exited with status 3", ...
  };
  // Counts one crash of the server under `key` and says what happens next; called with
  // `sessions_mutex_` held.
  std::string note_crash_locked(const std::string& key, const std::string& exit);
  std::string crash_outlook_locked(const std::string& key) const;

  std::mutex sessions_mutex_;
  std::map<std::string, std::shared_ptr<SharedMcpSession>> sessions_;
  std::map<std::string, CrashRecord> crashes_;  // by session key, under sessions_mutex_
  std::mutex cache_mutex_;
  std::optional<McpToolInventoryCacheEntry> inventory_cache_;
  ServerRequestHandlers server_request_handlers_;  // under sessions_mutex_
};

// "MCP server `{name}` is disabled; ...": the answer to any use of a disabled server.
std::string disabled_server_error(const runtime_records::McpServerRecord& record);

// {"args", "command", "enabled", "env", "transport", "url"} as compact JSON: the facts
// whose change needs a new connection; with "roots": true between "env" and "transport"
// for a server told that this client has roots, which only a new handshake changes.
std::string server_fingerprint(const runtime_records::McpServerRecord& record);

// The label (id, else name, else transport; ':' as '_'), "::" and the hash of the
// server fingerprint. The fingerprint itself holds `env` values, often tokens, and the
// key is shown in session views, so only its hash goes into the key.
std::string session_key(const runtime_records::McpServerRecord& record);

// The inventory cache key of the enabled records: their fingerprints, ids, names and
// `oauth` settings.
std::string mcp_servers_key(const std::vector<runtime_records::McpServerRecord>& servers);

}  // namespace vantor::mcp
