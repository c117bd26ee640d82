/*
 * Keeps one live MCP connection together with a cache of the server's lists, and lets several
 * threads share it. A call enters at invoke_locked_session with the session's lock held, goes
 * through McpSession::invoke, which answers from the cache or asks the transport, and ends in
 * publish, which stores the new state behind a second, briefly held lock. Listings read that
 * published state and so never touch the session itself. McpCallQueue runs posted tasks in order
 * on a detached thread that shares its state by pointer and can therefore outlive the queue
 * object.
 */
#include "mcp/session.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json_schema_check.h"
#include "base/text_helpers.h"

namespace vantor::mcp {
namespace {

// A clock set before the epoch gives 0 instead of wrapping round: -5 becomes 0, not
// 18446744073709551611.
std::uint64_t mcp_session_now_ms() {
  const std::int64_t now = now_ms();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// A missing value becomes JSON null, so its key stays in the object instead of being left out.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// A tool that declares an output schema promises structured content that keeps to it; a
// result that breaks the promise is an error, not a result passed on as if it were
// sound. A result that reports an error itself is left as it is.
Result<void> check_structured_content(const McpCapabilitySnapshot& capabilities, std::string_view tool,
                                      const Json& reply) {
  const Json* schema = declared_output_schema(capabilities, tool);
  const Json* result = json_member(&reply, "result");
  // Without a declared schema there is nothing to check, and a reply without a result object, such
  // as a JSON-RPC error, is left for the caller to read.
  if (schema == nullptr || result == nullptr || !result->is_object()) return {};
  if (const Json* error = json_member(result, "isError"); error != nullptr && error->is_boolean() && error->get<bool>()) {
    return {};
  }
  const Json* structured = json_member(result, "structuredContent");
  if (structured == nullptr) {
    return fail(fmt::format("MCP tool `{}` declares an output schema, but its result carries no structured content",
                            text_snippet(tool, 80)));
  }
  std::vector<std::string> faults;
  for (const SchemaViolation& violation : check_json_schema(*structured, *schema, "structuredContent", 5)) {
    faults.push_back(text_snippet(violation.path + ": " + violation.reason, 200));
  }
  if (faults.empty()) return {};
  return fail(fmt::format("MCP tool `{}` returned structured content that does not match its output schema ({})",
                          text_snippet(tool, 80), fmt::join(faults, "; ")));
}

}  // namespace

// The pointer leads into `capabilities`, so it is good only while that snapshot lives and its
// tools reply is not replaced. The first tool with the name decides: if its schema is missing or
// is not an object the answer is nullptr, even when a later tool of the same name has one.
const Json* declared_output_schema(const McpCapabilitySnapshot& capabilities, std::string_view name) {
  if (!capabilities.tools_response) return nullptr;
  const Json* tools = json_member(json_member(&*capabilities.tools_response, "result"), "tools");
  if (tools == nullptr || !tools->is_array()) return nullptr;
  for (const Json& tool : *tools) {
    const Json* named = json_member(&tool, "name");
    if (named == nullptr || !named->is_string() || *named != name) continue;
    const Json* schema = json_member(&tool, "outputSchema");
    return schema != nullptr && schema->is_object() ? schema : nullptr;
  }
  return nullptr;
}

Json to_json(const McpSessionSnapshot& snapshot) {
  // Every call's answer carries this view: its members go in one by one, in their order
  // at the end of the map, instead of through the pairs of an initializer list.
  Json view = Json::object();
  auto& members = view.get_ref<Json::object_t&>();
  // The hint is right only while each key sorts after the ones before it, so a new key belongs in
  // its alphabetical place below. A key out of order would still land correctly, but at the cost
  // of a search.
  const auto add = [&](const char* key, Json value) { members.emplace_hint(members.end(), key, std::move(value)); };
  add("callCount", snapshot.call_count);
  add("connectionStrategy", snapshot.connection_strategy);
  add("initializedAt", snapshot.initialized_at);
  add("key", snapshot.key);
  add("lastUsedAt", snapshot.last_used_at);
  add("protocolVersion", snapshot.protocol_version ? Json(*snapshot.protocol_version) : Json(nullptr));
  add("resourceCount", snapshot.resource_count);
  add("resourceTemplateCount", snapshot.resource_template_count);
  if (snapshot.revision_changed_from) add("revisionChangedFrom", *snapshot.revision_changed_from);
  add("serverId", snapshot.server_id);
  add("serverName", snapshot.server_name);
  add("toolCount", snapshot.tool_count);
  add("transport", snapshot.transport);
  return view;
}

Json to_json(const McpResourceInfo& info) {
  return Json{{"description", optional_text(info.description)},
              {"mimeType", optional_text(info.mime_type)},
              {"name", optional_text(info.name)},
              {"serverId", info.server_id},
              {"serverName", info.server_name},
              {"title", optional_text(info.title)},
              {"uri", info.uri}};
}

Json to_json(const McpResourceTemplateInfo& info) {
  return Json{{"description", optional_text(info.description)},
              {"mimeType", optional_text(info.mime_type)},
              {"name", optional_text(info.name)},
              {"serverId", info.server_id},
              {"serverName", info.server_name},
              {"title", optional_text(info.title)},
              {"uriTemplate", info.uri_template}};
}

McpSession::McpSession(std::string key, runtime_records::McpServerRecord record,
                       McpCapabilitySnapshot capabilities, ManagedMcpTransport transport)
    : key_(std::move(key)),
      record_(std::move(record)),
      capabilities_(std::move(capabilities)),
      transport_(std::move(transport)) {
  initialized_at_ = mcp_session_now_ms();
  // Both times start equal, so a session that has not been called yet shows its start as its last
  // use.
  last_used_at_ = initialized_at_;
}

Result<McpSession> McpSession::connect(std::string key, runtime_records::McpServerRecord record,
                                       std::shared_ptr<McpAbortSignal> abort) {
  // `record` is not moved here because the session takes it over further down.
  auto transport = ManagedMcpTransport::connect(record, std::move(abort));
  if (!transport) return fail(std::move(transport.error()));
  auto capabilities = transport->load_capabilities();
  if (!capabilities) return fail(std::move(capabilities.error()));  // the transport closes here
  McpSession session(std::move(key), std::move(record), std::move(*capabilities), std::move(*transport));
  // The constructor just stores the loaded lists. Their lifetimes are noted here and count from
  // this moment, not from when each list arrived.
  for (const char* method : {"tools/list", "resources/list", "resources/templates/list"}) {
    if (auto reply = session.capabilities_.cached_response(method)) session.note_list_lifetime(method, *reply);
  }
  return session;
}

// Turns a lifetime into a deadline on the monotonic clock, so setting the wall clock cannot
// stretch or shorten it. With the clock at 10000, a "ttlMs" of 5000 stores 15000, and list_expired
// answers true from 15000 on. A lifetime of 0 expires at once.
void McpSession::note_list_lifetime(std::string_view method, const Json& reply) {
  if (transport_.protocol_revision() != kMcpStatelessRevision) return;
  const auto ttl = json_whole_i64(json_member(json_member(&reply, "result"), "ttlMs"));
  // The old deadline has to go when the new list names no usable lifetime, or the fresh list would
  // expire by its predecessor's time.
  if (!ttl || *ttl < 0) {
    list_expires_at_.erase(std::string(method));
    return;
  }
  list_expires_at_[std::string(method)] = monotonic_ms() + *ttl;
}

bool McpSession::list_expired(std::string_view method) const {
  auto found = list_expires_at_.find(method);
  // A method without an entry does not expire by time.
  return found != list_expires_at_.end() && monotonic_ms() >= found->second;
}

Result<Json> McpSession::invoke(std::string_view method, Json params) {
  // An HTTP server's lists are kept until the server says one changed, or for as long as
  // the list said it may be kept.
  if (auto cached = capabilities_.cached_response(method);
      cached && (method == "initialize" ||
                 (transport_.is_stateless() && !list_expired(method) && !transport_.take_list_changed(method)))) {
    // An answer from the cache counts as a call and as a use, just like one from the server.
    ++call_count_;
    last_used_at_ = mcp_session_now_ms();
    return std::move(*cached);
  }
  // The name is copied out before `params` is moved into the call, because the schema check needs
  // it afterwards.
  std::string tool;
  if (method == "tools/call") {
    if (const Json* name = json_member(&params, "name"); name != nullptr && name->is_string()) tool = *name;
  }
  auto reply = transport_.call(method, std::move(params));
  // A server that lost the session got a new one: its handshake is the one in use now.
  if (auto renewal = transport_.take_renewal()) {
    renewed_ = true;
    capabilities_.apply_method_response("initialize", renewal->initialize_reply);
    const Json* revision = json_member(json_member(&renewal->initialize_reply, "result"), "protocolVersion");
    // The old revision stays noted once set. After a change from A to B, another renewal that
    // settles on B again leaves A here.
    if (revision != nullptr && revision->is_string() && *revision != renewal->previous_revision) {
      revision_changed_from_ = renewal->previous_revision;
    }
  }
  if (!reply) return reply;
  if (method == "tools/call") {
    if (auto checked = check_structured_content(capabilities_, tool, *reply); !checked) {
      return fail(std::move(checked.error()));
    }
  }
  // Only the cached lists are kept; a tool's answer (which can be large) is not copied.
  if (is_capability_method(method)) {
    note_list_lifetime(method, *reply);
    capabilities_.apply_method_response(method, *reply);
  }
  // Reached only by calls that succeeded, so a failed call, or a tool result that broke its
  // schema, changes neither the count nor the time of last use.
  ++call_count_;
  last_used_at_ = mcp_session_now_ms();
  return reply;
}

McpSessionSnapshot McpSession::snapshot() const {
  McpSessionSnapshot view;
  view.key = key_;
  view.server_id = record_.id;
  view.server_name = record_.name;
  view.transport = record_.transport;
  view.connection_strategy = capabilities_.connection_strategy;
  view.initialized_at = initialized_at_;
  view.last_used_at = last_used_at_;
  view.call_count = call_count_;
  // The counts come from the cached replies, so they describe the lists as last fetched, not what
  // the server holds at this moment.
  view.tool_count = mcp_reply_array_count(capabilities_.tools_response, "tools");
  view.resource_count = mcp_reply_array_count(capabilities_.resources_response, "resources");
  view.resource_template_count =
      mcp_reply_array_count(capabilities_.resource_templates_response, "resourceTemplates");
  if (capabilities_.initialize_response) {
    const Json* revision = json_member(json_member(&*capabilities_.initialize_response, "result"), "protocolVersion");
    // A revision that is missing or not text leaves the field empty, which to_json writes as null.
    if (revision != nullptr && revision->is_string()) view.protocol_version = revision->get<std::string>();
  }
  view.revision_changed_from = revision_changed_from_;
  return view;
}

SharedMcpSession::SharedMcpSession(McpSession session_value, std::shared_ptr<McpAbortSignal> abort_signal)
    : session(std::move(session_value)), abort(std::move(abort_signal)) {
  // Publishing in the constructor means the capability pointers are set before another thread can
  // ask for them.
  publish(true);
}

// Does not join the thread, since the task it is running may be the one that let go of this queue,
// and a thread cannot join itself. Tasks still queued are run before the thread ends.
McpCallQueue::~McpCallQueue() {
  std::lock_guard lock(state_->mutex);
  state_->closing = true;
  state_->wake.notify_all();
}

Result<void> McpCallQueue::post(std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
  if (!state_->running) {
    try {
      // The thread takes its own reference to the state, so the mutex and the tasks remain when
      // the queue object is gone. It first blocks on the mutex held here, and so sees the queue
      // once this function is done with it.
      std::thread([state = state_] { run(state); }).detach();
    } catch (const std::system_error& error) {
      // The lock has been held since the push, so the last task is the one just added. With
      // `running` still false, the next post tries to start a thread again.
      state_->tasks.pop_back();
      return fail(std::string(error.what()));
    }
    // Never set back to false: the thread returns only once the queue is closing.
    state_->running = true;
  }
  state_->wake.notify_one();
  return {};
}

void McpCallQueue::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (true) {
    // Queued work goes before closing: with `closing` set and two tasks waiting, both run, and the
    // empty queue then ends the thread.
    state->wake.wait(lock, [&] { return state->closing || !state->tasks.empty(); });
    if (state->tasks.empty()) return;
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    // Runs without the lock, so others can post meanwhile. An exception that escaped here would
    // end the whole process, so a task must catch its own.
    task();
    // The task may hold the last reference to the session that owns this queue; it is
    // let go before the lock is taken again, since the queue's end takes that lock.
    task = nullptr;
    lock.lock();
  }
}

Json to_json(const std::shared_ptr<const McpCapabilitySnapshot>& snapshot) {
  return snapshot ? to_json(*snapshot) : Json(nullptr);
}

McpSessionSnapshot SharedMcpSession::published_snapshot() const {
  std::lock_guard lock(view_mutex_);
  return view_;
}

McpCapabilitySnapshot SharedMcpSession::published_capabilities() const {
  auto handle = published_capabilities_handle();
  // The copy is made after the lock is released. The handle keeps this snapshot alive even if
  // publish replaces it in the meantime.
  return handle ? *handle : McpCapabilitySnapshot{};
}

std::shared_ptr<const McpCapabilitySnapshot> SharedMcpSession::published_capabilities_handle() const {
  std::lock_guard lock(view_mutex_);
  return view_capabilities_;
}

std::shared_ptr<const WrittenJson> SharedMcpSession::published_capabilities_json() const {
  std::lock_guard lock(view_mutex_);
  return view_capabilities_json_;
}

// The costly work, copying the capabilities and writing their text, is done before the view lock
// is taken, so readers wait for no more than a few moves.
void SharedMcpSession::publish(bool capabilities_changed) {
  McpSessionSnapshot snapshot = session.snapshot();
  std::shared_ptr<const McpCapabilitySnapshot> capabilities;
  std::shared_ptr<const WrittenJson> capabilities_json;
  if (capabilities_changed) {
    capabilities = std::make_shared<const McpCapabilitySnapshot>(session.capabilities());
    // Every call's answer carries the capabilities; their text is written here, once
    // for each change, instead of for every answer.
    capabilities_json = std::make_shared<const WrittenJson>(to_json(*capabilities));
  }
  std::lock_guard lock(view_mutex_);
  view_ = std::move(snapshot);
  // Null here means nothing changed: the earlier capabilities and their text stay in place as a
  // pair, and only the snapshot is new.
  if (capabilities) {
    view_capabilities_ = std::move(capabilities);
    view_capabilities_json_ = std::move(capabilities_json);
  }
}

Result<McpInvocationResult> invoke_locked_session(SharedMcpSession& shared, std::string_view method,
                                                  Json params) {
  if (shared.poisoned) return fail(std::string(kMcpPoisonedLock));
  try {
    auto reply = shared.session.invoke(method, std::move(params));
    // Taken before the outcome is examined, so that a renewal is published after a failure as
    // well. A failure without one leaves the published views as they were.
    const bool renewed = shared.session.take_renewed();
    if (!reply) {
      if (renewed) shared.publish(true);
      return fail(std::move(reply.error()));
    }
    shared.publish(renewed || is_capability_method(method));
    // The views are read under separate locks but still belong together, because publishing needs
    // the session lock and the caller still holds it.
    return McpInvocationResult{std::move(*reply), shared.published_snapshot(), shared.published_capabilities_handle(),
                               shared.published_capabilities_json()};
  } catch (const std::exception&) {
    // The exception may have left the session half changed. Nothing here clears the flag, so later
    // calls are turned away at the first check.
    shared.poisoned = true;
    return fail(std::string(kMcpPoisonedLock));
  }
}

}  // namespace vantor::mcp
