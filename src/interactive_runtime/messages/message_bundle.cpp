#include "interactive_runtime/messages/message_bundle.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "chat_turn/chat_turn_metadata.h"
#include "interactive_runtime/messages/attachment_delivery.h"
#include "interactive_runtime_shared/canonical_messages.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "persistence/store_access.h"
#include "session_runtime/bundles.h"
#include "session_runtime/runtime_history.h"
#include "skills/member_activation.h"
#include "state/app_state.h"
#include "tools/registry/function_schemas.h"
#include "tools/tool_plan_snapshot.h"

namespace vantor::interactive_runtime {

namespace {

using interactive_runtime_shared::canonical_text_message;
using interactive_runtime_shared::compose_user_message_text;

// The bundle's messages as a history, and how many in front came over unchanged: those
// are the very messages in front of the list the bundle's last save was given.
struct BundleHistory {
  std::vector<Json> messages;
  std::size_t unchanged = 0;
};

// The first `canonical_front` messages are known to be history messages already.
BundleHistory history_messages_from_bundle(const std::vector<Json>& stored, std::size_t canonical_front) {
  BundleHistory history;
  history.messages.reserve(stored.size());
  const auto front = stored.begin() + static_cast<std::ptrdiff_t>(std::min(canonical_front, stored.size()));
  history.messages.assign(stored.begin(), front);
  history.unchanged = history.messages.size();
  bool changed = false;
  for (const Json& message : std::span(front, stored.end())) {
    if (session_runtime::is_canonical_history_message(message)) {
      history.messages.push_back(message);
      if (!changed) ++history.unchanged;
      continue;
    }
    changed = true;
    if (auto converted = session_runtime::canonical_history_message(message)) {
      history.messages.push_back(std::move(*converted));
    }
  }
  return history;
}

std::string join_bundle_notes(const std::vector<std::string>& notes, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) joined += separator;
    joined += notes[i];
  }
  return joined;
}

struct CurrentUserMessages {
  Json prompt;
  Json canonical;
};

Result<CurrentUserMessages> current_user_messages(std::string_view message, const std::optional<Json>& attachment,
                                                  std::string_view protocol, std::string_view model) {
  // A stored null or an empty list carries no attachment.
  const bool has_attachment =
      attachment && !attachment->is_null() && !(attachment->is_array() && attachment->empty());
  if (!has_attachment) {
    Json user = canonical_text_message("user", std::string(trim_text(message)));
    return CurrentUserMessages{user, user};
  }
  auto delivered = deliver_current_message_attachments(*attachment, protocol, model);
  if (!delivered) return fail(delivered.error());

  CurrentUserMessages built;
  built.canonical = canonical_text_message(
      "user", compose_user_message_text(message, join_bundle_notes(delivered->history_notes, "\n")));
  const std::string prompt_text = compose_user_message_text(message, join_bundle_notes(delivered->prompt_notes, "\n\n"));
  if (delivered->direct_payloads.empty()) {
    built.prompt = canonical_text_message("user", prompt_text);
  } else {
    built.prompt = Json{{"role", "user"},
                        {"content", prompt_text},
                        {"input_attachments", Json(std::move(delivered->direct_payloads))}};
  }
  return built;
}

// A send stores the user's message before the model is asked, so a history read from
// the store already ends with the message this turn adds itself.
void drop_stored_current_message(std::vector<Json>& history, std::string_view message) {
  if (history.empty()) return;
  const Json& last = history.back();
  const auto content = last.find("content");
  if (last.value("role", "") == "user" && content != last.end() && content->is_string() &&
      content->get_ref<const std::string&>() == message) {
    history.pop_back();
  }
}

}  // namespace

Result<InteractiveMessageBundle> interactive_runtime_message_bundle(AppState& state,
                                                                    std::optional<std::string_view> session_id,
                                                                    std::string_view message,
                                                                    const std::optional<Json>& attachment,
                                                                    std::string_view protocol,
                                                                    std::string_view model) {
  InteractiveMessageBundle bundle;
  if (session_id) {
    // One read serves both histories: the prompt history is the end of the same list.
    // A history of canonical messages alone is shared as it is kept; any other is
    // converted where it is held, not copied first.
    std::vector<Json> converted;
    session_runtime::SharedMessages shared;
    auto read = session_runtime::read_session_bundle_history(
        state, *session_id,
        [&](const session_runtime::SharedMessages& stored, std::uint64_t revision, std::size_t canonical) {
          std::size_t unchanged = stored->size();
          if (canonical >= stored->size()) {
            shared = stored;
          } else {
            BundleHistory history = history_messages_from_bundle(*stored, canonical);
            converted = std::move(history.messages);
            unchanged = history.unchanged;
          }
          // The turn appends to this list and saves it: its first save need not compare
          // again what the bundle's last save was given.
          if (revision != 0) bundle.saved_history = {revision, unchanged};
        });
    if (!read) return fail(read.error());
    const std::vector<Json>& bundle_history = shared ? *shared : converted;

    if (!bundle_history.empty()) {
      // Only a history the window cuts takes the resume note: a shorter one does not wait
      // on the store lock (which the question's save may hold) for it.
      std::optional<std::string> summary;
      if (bundle_history.size() > kInteractiveHistoryWindow) {
        auto note = persistence::with_store(state, [&](const store::AppStore& store) {
          return session_runtime::session_resume_summary_note(store, *session_id);
        });
        if (note) summary = std::move(*note);
      }
      bundle.prompt_messages = session_runtime::bundle_messages_for_runtime(
          bundle_history, summary, kInteractiveHistoryWindow);
      if (shared) {
        bundle.canonical_history = std::move(shared);
      } else {
        bundle.canonical_messages = std::move(converted);
      }
    } else {
      auto from_store = persistence::with_store(state, [&](const store::AppStore& store) {
        std::vector<Json> messages;
        for (auto& record : session_runtime::chat_messages_for_session(store, *session_id)) {
          messages.push_back(canonical_text_message(std::move(record.role), std::move(record.content)));
        }
        return messages;
      });
      if (!from_store) return fail(from_store.error());
      bundle.canonical_messages = std::move(*from_store);
      drop_stored_current_message(bundle.canonical_messages, message);
      // The bundle yielded nothing usable, so the context comes from the store alone.
      auto context = persistence::with_store(state, [&](const store::AppStore& store) {
        return session_runtime::runtime_context_messages_for_session(nullptr, store, *session_id,
                                                                               kInteractiveHistoryWindow);
      });
      if (context) {
        bundle.prompt_messages = std::move(*context);
        drop_stored_current_message(bundle.prompt_messages, message);
      }
    }
  }

  auto user = current_user_messages(message, attachment, protocol, model);
  if (!user) return fail(user.error());
  bundle.prompt_messages.push_back(std::move(user->prompt));
  bundle.canonical_messages.push_back(std::move(user->canonical));
  return bundle;
}

void append_prompt_and_canonical_message(std::vector<Json>& prompt_messages, std::vector<Json>& canonical_messages,
                                         Json message) {
  prompt_messages.push_back(message);
  canonical_messages.push_back(std::move(message));
}

Json canonical_tool_result_message(std::string tool_call_id, std::string tool_name, std::string content,
                                   bool success) {
  return Json{{"role", "tool"},
              {"tool_call_id", std::move(tool_call_id)},
              {"tool_name", std::move(tool_name)},
              {"content", std::move(content)},
              {"success", success}};
}

namespace {

// The list the latest turn that ended had built, for the next turn of the same plan (a
// user's next message in the session): that turn takes it over instead of building the
// schemas again, and hands it back when it ends. A turn that finds it taken by another
// one still running builds its own.
struct LastBuiltToolList {
  std::mutex mutex;
  TurnToolList list;
};

LastBuiltToolList& last_built_tool_list() {
  static auto* last = new LastBuiltToolList();  // never destroyed: a turn may end while the process exits
  return *last;
}

// Moves the last built list into `list` when that was built for the same plan snapshot
// and inventory.
bool take_last_built_tool_list(TurnToolList& list, const std::string& snapshot_text,
                               const std::shared_ptr<const mcp::McpToolInventorySnapshot>& inventory) {
  auto& last = last_built_tool_list();
  std::lock_guard lock(last.mutex);
  if (!last.list.built || last.list.inventory != inventory || last.list.snapshot_text != snapshot_text) return false;
  list = std::move(last.list);
  last.list = TurnToolList{};
  return true;
}

}  // namespace

void keep_turn_tool_list(TurnToolList list) {
  if (!list.built) return;
  auto& last = last_built_tool_list();
  std::lock_guard lock(last.mutex);
  last.list = std::move(list);
}

void refresh_turn_tool_list(AppState& state, std::string_view runtime_mode,
                            std::optional<std::string_view> session_id, TurnToolList& list) {
  auto servers = persistence::with_store(state, [](const store::AppStore& store) { return store.mcp_servers; });
  std::shared_ptr<const mcp::McpToolInventorySnapshot> inventory;
  if (servers) {
    // Asked outside the store lock: an MCP server may take its time to answer.
    if (auto listed = mcp::manager(state).list_all_tools(*servers)) inventory = std::move(*listed);
  }

  // The plan recorder hands the inventory through as an opaque marker; the services
  // below use the snapshot itself. The plan is built once, for the snapshot, and the
  // schemas are made from the same plan: nothing the plan reads changes in between
  // (the checkpoint written there is not one of its inputs).
  std::optional<Json> inventory_marker;
  if (inventory) inventory_marker = Json(inventory->fingerprint);
  std::optional<tools::ToolRegistryPlan> plan;
  std::string snapshot_text;
  auto snapshot_of = [&](const store::AppStore& store, std::string_view mode, const std::optional<std::string>& session) {
    plan = tools::build_tool_registry_plan_for_session_with_mcp(store, mode, session, inventory.get());
    Json snapshot = tools::tool_plan_snapshot(*plan, session);
    snapshot_text = dump_compact(snapshot);
    return snapshot;
  };
  chat_turn::ToolPlanServices services;
  services.tool_plan_snapshot_for_session = [&](const store::AppStore& store, std::string_view mode,
                                                const std::optional<std::string>& session) {
    return snapshot_of(store, mode, session);
  };
  services.tool_plan_snapshot_for_session_with_mcp = [&](const store::AppStore& store, std::string_view mode,
                                                         const std::optional<std::string>& session,
                                                         const Json&) { return snapshot_of(store, mode, session); };
  services.snapshot_text = &snapshot_text;
  // The schemas stay in `list`; the recorder is handed a null in their place.
  services.openai_schemas_for_session_with_mcp =
      [&](const store::AppStore& store, std::string_view mode, const std::optional<std::string>& session,
          const std::optional<Json>&) -> Result<Json> {
    if (list.built && list.inventory == inventory && list.snapshot_text == snapshot_text) return Json();
    if (plan && take_last_built_tool_list(list, snapshot_text, inventory)) return Json();
    list.schemas = plan ? tools::registry::openai_schemas_for_plan(*plan)
                        : tools::registry::openai_schemas_for_session_with_mcp(store, mode, session, inventory.get());
    list.text = dump_compact(list.schemas);
    list.built = plan.has_value();
    list.snapshot_text = std::move(snapshot_text);
    list.inventory = inventory;
    return Json();
  };
  services.member_skill_activation_checkpoint_payload = [](const store::AppStore& store, std::string_view session) {
    return skills::member_skill_activation_checkpoint_payload(store, session);
  };

  std::optional<std::string> session;
  if (session_id) session = std::string(*session_id);
  if (chat_turn::record_session_tool_plan(state, services, inventory_marker, runtime_mode, session)) return;
  list = TurnToolList{};
  list.schemas = tools::registry::openai_schemas_for_runtime_mode(runtime_mode);
  list.text = dump_compact(list.schemas);
}

Json interactive_runtime_tools_for_mode(AppState& state, std::string_view runtime_mode,
                                        std::optional<std::string_view> session_id) {
  TurnToolList list;
  refresh_turn_tool_list(state, runtime_mode, session_id, list);
  return std::move(list.schemas);
}

}  // namespace vantor::interactive_runtime
