#include "mcp/manager.h"

#include <poll.h>

#include <algorithm>
#include <future>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/siphash.h"
#include "base/text_helpers.h"
#include "mcp/roots.h"
#include "mcp/server_config.h"
#include "record_io/codec.h"

namespace vantor::mcp {
namespace {

using runtime_records::McpServerRecord;

constexpr auto kInventoryCacheLifetime = std::chrono::seconds(30);
constexpr std::uint64_t kMinCallTimeoutMs = 1000;
constexpr std::uint64_t kMaxCallTimeoutMs = 600000;
// Starts refused after the second crash in a row, doubling up to the cap.
constexpr std::int64_t kFirstRestartDelayMs = 2000;
constexpr std::int64_t kMaxRestartDelayMs = 60000;
// Waits are cut into slices this long so a cancel or the program's exit is seen at once.
constexpr auto kStopCheck = std::chrono::milliseconds(50);
// How long a call given up on may take to notice the cancel and let go of its session.
constexpr auto kCancelGrace = std::chrono::milliseconds(1000);

std::string session_label(const McpServerRecord& record) {
  std::string label = !is_blank(record.id) ? record.id : !is_blank(record.name) ? record.name : record.transport;
  std::ranges::replace(label, ':', '_');
  return label;
}

std::vector<McpServerRecord> enabled_mcp_records(const std::vector<McpServerRecord>& servers) {
  std::vector<McpServerRecord> enabled;
  for (const McpServerRecord& server : servers) {
    if (effective_server_config(server).enabled) enabled.push_back(server);
  }
  return enabled;
}

// What a timed call's caller and its worker share: whether the worker began the call
// and whether the caller stopped waiting, decided together under one small lock.
struct McpTimedCallState {
  std::mutex mutex;
  bool started = false;
  bool abandoned = false;
  std::promise<Result<McpInvocationResult>> promise;
};

// How the session's stdio process ended, when it did. One whose main thread has ended
// is waited for a moment, until the rest of it is gone and its exit can be seen.
std::optional<std::string> ended_process(const SharedMcpSession& shared) {
  // The usual answer, that it runs, costs a single look at its main thread.
  if (shared.abort->child_running()) return std::nullopt;
  if (auto ended = shared.abort->child_exit()) return ended;
  if (!shared.abort->child_exiting()) return std::nullopt;
  for (int waited = 0; waited < 1000; waited += 10) {
    ::poll(nullptr, 0, 10);
    if (auto ended = shared.abort->child_exit()) return ended;
  }
  return std::nullopt;
}

std::uint64_t mcp_elapsed_ms(std::int64_t since) {
  const std::int64_t elapsed = monotonic_ms() - since;
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

}  // namespace

std::string disabled_server_error(const McpServerRecord& record) {
  return fmt::format("MCP server `{}` is disabled; the user can enable it in the app's MCP settings", record.name);
}

// The fingerprint and servers key are written straight as compact JSON text (the same
// bytes a dump of the JSON value gives): every chat turn's tool listing computes the
// servers key, and building value trees for it was most of that listing's time.
std::string server_fingerprint(const McpServerRecord& record) {
  std::string text;
  record_io::TextOut out{text};
  const auto optional_text = [&](const std::optional<std::string>& value) {
    if (value) {
      record_io::write_text_string(out, *value);
    } else {
      text += "null";
    }
  };
  text += '{';
  record_io::write_text_key(out, "args");
  if (record.args) {
    text += '[';
    for (std::size_t i = 0; i < record.args->size(); ++i) {
      if (i > 0) text += ',';
      record_io::write_text_string(out, (*record.args)[i]);
    }
    text += ']';
  } else {
    text += "null";
  }
  text += ',';
  record_io::write_text_key(out, "command");
  optional_text(record.command);
  text += ',';
  record_io::write_text_key(out, "enabled");
  text += record.enabled ? "true" : "false";
  text += ',';
  record_io::write_text_key(out, "env");
  if (record.env) {
    text += '{';
    bool first = true;
    for (const auto& [name, value] : *record.env) {  // a std::map: names in byte order
      if (!first) text += ',';
      first = false;
      record_io::write_text_key(out, name);
      record_io::write_text_string(out, value);
    }
    text += '}';
  } else {
    text += "null";
  }
  text += ',';
  if (mcp_declares_roots(record)) {
    record_io::write_text_key(out, "roots");
    text += "true,";
  }
  record_io::write_text_key(out, "transport");
  record_io::write_text_string(out, record.transport);
  text += ',';
  record_io::write_text_key(out, "url");
  optional_text(record.url);
  text += '}';
  return text;
}

std::string session_key(const McpServerRecord& record) {
  SipHasher hasher = SipHasher::sip13();
  hasher.write(server_fingerprint(record));
  return session_label(record) + "::" + hex16(hasher.finish());
}

std::string mcp_servers_key(const std::vector<McpServerRecord>& servers) {
  std::vector<std::string> entries;
  for (const McpServerRecord& server : servers) {
    if (!server.enabled) continue;
    std::string entry;
    record_io::TextOut out{entry};
    entry += '{';
    record_io::write_text_key(out, "fingerprint");
    record_io::write_text_string(out, server_fingerprint(server));
    entry += ',';
    record_io::write_text_key(out, "id");
    record_io::write_text_string(out, server.id);
    entry += ',';
    record_io::write_text_key(out, "name");
    record_io::write_text_string(out, server.name);
    entry += ',';
    record_io::write_text_key(out, "oauth");
    if (server.oauth) {
      record_io::write_text_value(out, *server.oauth);
    } else {
      entry += "null";
    }
    entry += '}';
    entries.push_back(std::move(entry));
  }
  std::ranges::sort(entries);
  std::string key = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) key += ',';
    key += entries[i];
  }
  return key + "]";
}

// ---- sessions ----

void McpManager::sync_servers(const std::vector<McpServerRecord>& servers) {
  clear_tool_inventory_cache();
  std::set<std::string> keys;
  for (const McpServerRecord& server : servers) {
    if (server.enabled) keys.insert(session_key(server));
  }
  std::vector<std::shared_ptr<SharedMcpSession>> dropped;  // closed after the lock is released
  std::lock_guard lock(sessions_mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (keys.contains(it->first)) {
      ++it;
    } else {
      dropped.push_back(std::move(it->second));
      it = sessions_.erase(it);
    }
  }
  std::erase_if(crashes_, [&](const auto& entry) { return !keys.contains(entry.first); });
}

std::size_t McpManager::disconnect_all() {
  clear_tool_inventory_cache();
  std::map<std::string, std::shared_ptr<SharedMcpSession>> dropped;
  {
    std::lock_guard lock(sessions_mutex_);
    dropped.swap(sessions_);
  }
  return dropped.size();
}

bool McpManager::disconnect_server(const McpServerRecord& record) {
  clear_tool_inventory_cache();
  std::shared_ptr<SharedMcpSession> dropped;
  std::lock_guard lock(sessions_mutex_);
  auto found = sessions_.find(session_key(record));
  if (found == sessions_.end()) return false;
  dropped = std::move(found->second);
  sessions_.erase(found);
  return true;
}

void McpManager::clear_tool_inventory_cache() {
  std::lock_guard lock(cache_mutex_);
  inventory_cache_.reset();
}

Result<std::shared_ptr<SharedMcpSession>> McpManager::session_handle(const McpServerRecord& record) {
  return session_handle_within(record, effective_server_config(record).startup_timeout_ms);
}

Result<std::shared_ptr<SharedMcpSession>> McpManager::session_handle_within(const McpServerRecord& record,
                                                                            std::uint64_t startup_limit_ms) {
  // Every connection passes here, so a disabled server is refused here for every caller
  // and every use (test, listing, call, resources): its program never starts.
  if (!record.enabled) return fail(disabled_server_error(record));
  const std::string key = session_key(record);
  std::shared_ptr<SharedMcpSession> current;
  {
    std::lock_guard lock(sessions_mutex_);
    if (auto found = sessions_.find(key); found != sessions_.end()) current = found->second;
  }
  if (current) {
    // A process that ended since the last call is started again (a crash counted).
    auto ended = ended_process(*current);
    if (!ended) return current;
    if (drop_session_if_current(current)) {
      std::lock_guard lock(sessions_mutex_);
      note_crash_locked(key, *ended);
    }
  }
  {
    std::lock_guard lock(sessions_mutex_);
    if (auto crashed = crashes_.find(key);
        crashed != crashes_.end() && monotonic_ms() < crashed->second.restart_after) {
      const std::int64_t wait_ms = crashed->second.restart_after - monotonic_ms();
      return fail(fmt::format("MCP server `{}` crashed {} times in a row (last: {}); it will not be restarted for "
                              "another {} s",
                              record.name, crashed->second.count, crashed->second.last_exit,
                              (wait_ms + 999) / 1000));
    }
  }

  // Connecting runs on a thread of its own, outside every manager lock, so a server that
  // never finishes starting is given up on (and its child killed) after the limit.
  auto abort = std::make_shared<McpAbortSignal>();
  {
    std::lock_guard lock(sessions_mutex_);
    if (server_request_handlers_) abort->set_server_request_handler(server_request_handlers_(record));
    abort->set_pauses_for_user(effective_server_config(record).elicitation_pauses_timeout);
  }
  auto promise = std::make_shared<std::promise<Result<std::shared_ptr<SharedMcpSession>>>>();
  auto future = promise->get_future();
  try {
    std::thread([promise, key, record, abort] {
      try {
        auto session = McpSession::connect(key, record, abort);
        if (!session) {
          promise->set_value(fail(std::move(session.error())));
        } else {
          promise->set_value(std::make_shared<SharedMcpSession>(std::move(*session), abort));
        }
      } catch (const std::exception& error) {
        promise->set_value(fail(fmt::format("MCP connection to `{}` failed: {}", record.name, error.what())));
      }
    }).detach();
  } catch (const std::system_error& error) {
    return fail(fmt::format("could not start an MCP connection thread: {}", error.what()));
  }
  const std::int64_t startup_deadline = monotonic_ms() + static_cast<std::int64_t>(startup_limit_ms);
  while (future.wait_for(kStopCheck) != std::future_status::ready) {
    if (base::process_stop_flag().stop_requested()) {
      abort->abort();
      return fail(fmt::format("MCP server `{}` was not started: the application is exiting", record.name));
    }
    if (monotonic_ms() >= startup_deadline) {
      abort->abort();
      return fail(fmt::format("MCP server `{}` did not finish starting within {}ms", record.name, startup_limit_ms));
    }
  }
  auto connected = future.get();
  if (!connected) {
    if (auto ended = abort->child_exit()) {
      std::lock_guard lock(sessions_mutex_);
      const std::string outlook = note_crash_locked(key, *ended);
      return fail(fmt::format("MCP server `{}` {} while starting ({}); {}", record.name, *ended,
                              connected.error(), outlook));
    }
    return connected;
  }

  std::shared_ptr<SharedMcpSession> loser;  // closed after the lock is released
  std::vector<std::shared_ptr<SharedMcpSession>> older;
  std::lock_guard lock(sessions_mutex_);
  const std::string prefix = session_label(record) + "::";
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->first != key && it->first.starts_with(prefix)) {
      older.push_back(std::move(it->second));
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  if (auto found = sessions_.find(key); found != sessions_.end()) {
    loser = std::move(*connected);
    return found->second;
  }
  sessions_.emplace(key, *connected);
  return *connected;
}

std::optional<McpSessionSnapshot> McpManager::session_for_server(const McpServerRecord& record) {
  std::shared_ptr<SharedMcpSession> shared;
  {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(session_key(record));
    if (found == sessions_.end()) return std::nullopt;
    shared = found->second;
  }
  return shared->published_snapshot();
}

Result<std::vector<McpSessionSnapshot>> McpManager::sessions() {
  std::vector<std::shared_ptr<SharedMcpSession>> live;
  {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& [key, shared] : sessions_) live.push_back(shared);
  }
  std::vector<McpSessionSnapshot> snapshots;
  for (const auto& shared : live) {
    if (shared->poisoned) return fail(std::string(kMcpPoisonedLock));
    snapshots.push_back(shared->published_snapshot());
  }
  std::stable_sort(snapshots.begin(), snapshots.end(), [](const McpSessionSnapshot& a, const McpSessionSnapshot& b) {
    if (a.last_used_at != b.last_used_at) return a.last_used_at > b.last_used_at;
    return a.server_name < b.server_name;
  });
  return snapshots;
}

bool McpManager::drop_session_if_current(const std::shared_ptr<SharedMcpSession>& shared) {
  std::shared_ptr<SharedMcpSession> dropped;
  std::lock_guard lock(sessions_mutex_);
  auto found = sessions_.find(shared->session.key());
  if (found != sessions_.end() && found->second == shared) {
    dropped = std::move(found->second);
    sessions_.erase(found);
    return true;
  }
  return false;
}

// ---- crashes ----

std::string McpManager::note_crash_locked(const std::string& key, const std::string& exit) {
  CrashRecord& crash = crashes_[key];
  crash.count += 1;
  crash.last_exit = exit;
  if (crash.count >= 2) {
    const unsigned doublings = std::min(crash.count - 2, 8u);
    crash.restart_after = monotonic_ms() + std::min(kFirstRestartDelayMs << doublings, kMaxRestartDelayMs);
  }
  return crash_outlook_locked(key);
}

std::string McpManager::crash_outlook_locked(const std::string& key) const {
  auto found = crashes_.find(key);
  const std::int64_t wait_ms = found == crashes_.end() ? 0 : found->second.restart_after - monotonic_ms();
  if (wait_ms <= 0) return "it will be restarted on the next call";
  return fmt::format("it crashed {} times in a row and will not be restarted for {} s", found->second.count,
                     (wait_ms + 999) / 1000);
}

void McpManager::settle_call(const std::shared_ptr<SharedMcpSession>& shared, std::string_view method,
                             Result<McpInvocationResult>& outcome) {
  const std::string& key = shared->session.key();
  if (outcome) {
    std::lock_guard lock(sessions_mutex_);
    crashes_.erase(key);
    return;
  }
  auto ended = shared->abort->child_exit();
  if (!ended) {
    // A reply the transport could not read to its end (one over the size limit) leaves
    // the rest of it in the pipe and the server blocked writing it: the server is
    // stopped, so the next call starts it again instead of failing the same way.
    if (shared->session.transport_unusable()) {
      drop_session_if_current(shared);
      shared->abort->abort();
      outcome = fail(fmt::format("{}; MCP server `{}` was stopped and will be started again on the next call",
                                 outcome.error(), shared->session.record().name));
    }
    return;
  }
  const bool dropped = drop_session_if_current(shared);
  std::lock_guard lock(sessions_mutex_);
  // Whoever took the session out of the map counts the crash, once.
  const std::string outlook = dropped ? note_crash_locked(key, *ended) : crash_outlook_locked(key);
  outcome = fail(fmt::format("MCP server `{}` {} during `{}` ({}); {}", shared->session.record().name, *ended,
                             method, outcome.error(), outlook));
}

// ---- calls ----

Result<McpInvocationResult> McpManager::invoke(const McpServerRecord& record, std::string_view method,
                                               Json params) {
  // No call waits for ever: a server that never answers is given up on at its limit.
  std::uint64_t limit = effective_server_config(record).tool_timeout_ms;
  if (method == "tools/call" && params.is_object()) {
    if (auto name = params.find("name"); name != params.end() && name->is_string()) {
      limit = mcp_tool_timeout_ms(record, name->get_ref<const std::string&>());
    }
  }
  return invoke_with_timeout(record, method, std::move(params), limit);
}

void McpManager::end_all_sessions() {
  clear_tool_inventory_cache();
  std::map<std::string, std::shared_ptr<SharedMcpSession>> dropped;
  {
    std::lock_guard lock(sessions_mutex_);
    dropped.swap(sessions_);
  }
  for (const auto& [key, shared] : dropped) shared->abort->abort();
}

Result<McpInvocationResult> McpManager::timed_call(const std::shared_ptr<SharedMcpSession>& shared,
                                                   std::string_view method, Json params,
                                                   std::uint64_t limit_ms,
                                                   const std::optional<base::StopFlag>& stop) {
  const std::int64_t deadline = monotonic_ms() + static_cast<std::int64_t>(limit_ms);
  // A stdio call on a free session runs right here: the transport's own waits keep to
  // the limit and to stop requests and tell the server when they give up, so no thread
  // needs to wait beside it. A busy session, and the HTTP transports, whose transfers do
  // not watch a limit, go through the session's call thread.
  if (shared->session.is_stdio()) {
    std::unique_lock session_lock(shared->mutex, std::try_to_lock);
    if (session_lock.owns_lock()) {
      shared->abort->set_call_limit({.deadline_ms = deadline, .method = method, .limit_ms = limit_ms, .stop = stop});
      auto outcome = invoke_locked_session(*shared, method, std::move(params));
      const auto given_up = shared->abort->clear_call_limit();
      session_lock.unlock();
      if (given_up) {
        // As for a call given up on by its caller: the next call connects anew.
        drop_session_if_current(shared);
        if (base::process_stop_flag().stop_requested()) shared->abort->abort();
        return fail(*given_up);
      }
      settle_call(shared, method, outcome);
      return outcome;
    }
  }

  auto state = std::make_shared<McpTimedCallState>();
  auto future = state->promise.get_future();
  // The time a form of the call waits for the user may not count (the server's
  // elicitationPausesTimeout): the deadline moves on by it.
  const std::int64_t paused_at_start = shared->abort->paused_ms();
  auto queued = shared->calls.post([state, shared, method = std::string(method), params = std::move(params), deadline,
                                    limit_ms, stop]() mutable {
    std::unique_lock session_lock(shared->mutex);
    {
      std::lock_guard state_lock(state->mutex);
      if (state->abandoned) return;  // nobody waits any more: the call is not made
      state->started = true;
    }
    // An HTTP transport keeps to no limit itself; it is set so that what the server asks
    // of the user meanwhile waits no longer than the call.
    const bool limited = !shared->session.is_stdio();
    if (limited) shared->abort->set_call_limit({.deadline_ms = deadline, .method = method, .limit_ms = limit_ms, .stop = stop});
    auto outcome = invoke_locked_session(*shared, method, std::move(params));
    if (limited) (void)shared->abort->clear_call_limit();
    session_lock.unlock();
    state->promise.set_value(std::move(outcome));
  });
  if (!queued) return fail(fmt::format("could not start an MCP call thread: {}", queued.error()));

  std::optional<std::string> given_up;
  while (future.wait_for(kStopCheck) != std::future_status::ready) {
    if ((stop && stop->stop_requested()) || base::process_stop_flag().stop_requested()) {
      given_up = fmt::format("MCP call `{}` was cancelled", method);
      break;
    }
    if (monotonic_ms() >= deadline + (shared->abort->paused_ms() - paused_at_start)) {
      given_up = fmt::format("MCP call `{}` timed out after {}ms", method, limit_ms);
      break;
    }
  }
  if (given_up) {
    bool started = false;
    {
      std::lock_guard state_lock(state->mutex);
      state->abandoned = true;
      started = state->started;
    }
    // A call that began holds the session's lock. The server is told that the request
    // is cancelled, and once the worker has let go the session is dropped, so the next
    // call connects anew; a worker that does not let go in time has its child killed.
    // A call still waiting for the lock will not be made at all.
    if (started) {
      shared->abort->cancel_request(*given_up);
      const bool let_go = future.wait_for(kCancelGrace) == std::future_status::ready;
      drop_session_if_current(shared);
      if (!let_go || base::process_stop_flag().stop_requested()) shared->abort->abort();
    }
    return fail(std::move(*given_up));
  }
  Result<McpInvocationResult> outcome = fail(fmt::format("MCP call `{}` worker disconnected", method));
  try {
    outcome = future.get();
  } catch (const std::future_error&) {
    return outcome;
  }
  settle_call(shared, method, outcome);
  return outcome;
}

Result<McpInvocationResult> McpManager::invoke_with_timeout(const McpServerRecord& record,
                                                            std::string_view method, Json params,
                                                            std::uint64_t timeout_ms,
                                                            std::optional<base::StopFlag> stop) {
  auto shared = session_handle(record);
  if (!shared) return fail(std::move(shared.error()));
  return timed_call(*shared, method, std::move(params),
                    std::clamp(timeout_ms, kMinCallTimeoutMs, kMaxCallTimeoutMs), stop);
}

bool McpManager::notify_roots_changed(const McpServerRecord& record) {
  std::shared_ptr<SharedMcpSession> shared;
  {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(session_key(record));
    if (found == sessions_.end()) return false;
    shared = found->second;
  }
  const std::uint64_t limit_ms = effective_server_config(record).tool_timeout_ms;
  auto queued = shared->calls.post([this, shared, limit_ms] {
    std::unique_lock session_lock(shared->mutex);
    if (shared->poisoned) return;
    constexpr std::string_view kMethod = "notifications/roots/list_changed";
    shared->abort->set_call_limit(
        {.deadline_ms = monotonic_ms() + static_cast<std::int64_t>(limit_ms), .method = kMethod, .limit_ms = limit_ms,
         .stop = std::nullopt});
    Result<void> told = fail("not sent");
    try {
      told = shared->session.notify(kMethod);
    } catch (const std::exception&) {
      shared->poisoned = true;
    }
    const auto given_up = shared->abort->clear_call_limit();
    session_lock.unlock();
    // A server that could not be told would go on seeing the folders it saw before: the
    // session ends, and the next call connects anew and is told from the start. At the
    // program's exit every session is ended already, and the manager is left alone.
    if (!told || given_up) {
      if (!base::process_stop_flag().stop_requested()) drop_session_if_current(shared);
      shared->abort->abort();
    }
  });
  return queued.has_value();
}

void McpManager::set_server_request_handlers(ServerRequestHandlers make) {
  std::lock_guard lock(sessions_mutex_);
  server_request_handlers_ = std::move(make);
}

Result<McpProbeResult> McpManager::probe(const McpServerRecord& record) {
  auto shared = session_handle(record);
  if (!shared) return fail(std::move(shared.error()));
  if ((*shared)->poisoned) return fail(std::string(kMcpPoisonedLock));
  McpProbeResult result;
  result.message = "连接成功";
  result.capabilities = (*shared)->published_capabilities();
  result.detail = result.capabilities.detail_text(record.name);
  result.session = (*shared)->published_snapshot();
  return result;
}

// ---- tool inventory ----

Result<std::shared_ptr<const McpToolInventorySnapshot>> McpManager::list_all_tools(
    const std::vector<McpServerRecord>& servers) {
  const std::vector<McpServerRecord> enabled = enabled_mcp_records(servers);
  const std::string key = mcp_servers_key(enabled);
  {
    std::lock_guard lock(cache_mutex_);
    if (inventory_cache_ && inventory_cache_->key == key && inventory_cache_->changes == mcp_list_changes_announced() &&
        std::chrono::steady_clock::now() - inventory_cache_->created <= kInventoryCacheLifetime) {
      return inventory_cache_->snapshot;
    }
  }
  const std::uint64_t changes = mcp_list_changes_announced();

  std::vector<std::pair<McpServerRecord, Json>> answers;
  std::vector<std::string> failures;
  for (const McpServerRecord& server : enabled) {
    // Connecting and listing share the server's startup limit, so one hung server holds
    // a listing up for at most that long.
    const std::uint64_t budget = effective_server_config(server).startup_timeout_ms;
    const std::int64_t started = monotonic_ms();
    auto listed = [&]() -> Result<McpInvocationResult> {
      auto shared = session_handle_within(server, budget);
      if (!shared) return fail(std::move(shared.error()));
      const std::uint64_t used = mcp_elapsed_ms(started);
      if (used >= budget) return fail(fmt::format("MCP call `tools/list` timed out after {}ms", budget));
      return timed_call(*shared, "tools/list", Json::object(), budget - used);
    }();
    if (!listed) {
      failures.push_back(fmt::format("{}: {}", server.name, listed.error()));
    } else {
      answers.emplace_back(server, std::move(listed->result));
    }
  }

  McpToolInventorySnapshot inventory = inventory_from_tools_response(answers);
  std::erase_if(inventory.tools, [&](const McpToolInfo& tool) {
    for (const auto& [server, answer] : answers) {
      if (server.id == tool.server_id) return !mcp_tool_allowed(server, tool.raw_tool_name);
    }
    return true;
  });
  inventory.fingerprint = mcp_tools_fingerprint(inventory.tools);

  if (inventory.tools.empty() && !failures.empty()) {
    std::string joined;
    for (const std::string& failure : failures) {
      if (!joined.empty()) joined += "; ";
      joined += failure;
    }
    return fail(std::move(joined));
  }
  auto shared = std::make_shared<const McpToolInventorySnapshot>(std::move(inventory));
  std::lock_guard lock(cache_mutex_);
  inventory_cache_ = McpToolInventoryCacheEntry{key, shared, std::chrono::steady_clock::now(), changes};
  return shared;
}

void McpManager::cache_tool_inventory(const std::vector<McpServerRecord>& servers,
                                      McpToolInventorySnapshot snapshot) {
  auto shared = std::make_shared<const McpToolInventorySnapshot>(std::move(snapshot));
  const std::string key = mcp_servers_key(enabled_mcp_records(servers));
  std::lock_guard lock(cache_mutex_);
  inventory_cache_ =
      McpToolInventoryCacheEntry{key, std::move(shared), std::chrono::steady_clock::now(), mcp_list_changes_announced()};
}

}  // namespace vantor::mcp
