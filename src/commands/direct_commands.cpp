#include "commands/direct_commands.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/advisor_ops/advisor_ops.h"
#include "commands/contained.h"
#include "commands/notifications/notifications.h"
#include "commands/spaces/spaces.h"
#include "kestrix/runner_status.h"
#include "knowledge_index/file_index_dashboard.h"
#include "library/index_views.h"
#include "library/list_views.h"
#include "library/requests.h"
#include "logging/panic_hook.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace vantor::commands::direct_commands {

namespace {

using App = std::shared_ptr<const state::ManagedAppHandle>;

// The argument under `name`, or null when the arguments hold none (absent and null are
// the same to an optional argument).
const Json* argument(const Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(name);
  return found == args.end() || found->is_null() ? nullptr : &*found;
}

std::string mistyped(std::string_view command, std::string_view name, std::string_view expected) {
  return fmt::format("command `{}`: the argument `{}` must be {}", command, name, expected);
}

std::string missing(std::string_view command, std::string_view name) {
  return fmt::format("command `{}` needs the argument `{}`", command, name);
}

Result<std::optional<std::string>> optional_text(std::string_view command, const Json& args,
                                                 std::string_view name) {
  const Json* value = argument(args, name);
  if (!value) return std::optional<std::string>{};
  if (!value->is_string()) return fail(mistyped(command, name, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::string> required_text(std::string_view command, const Json& args,
                                  std::string_view name) {
  auto text = optional_text(command, args, name);
  if (!text) return fail(text.error());
  if (!*text) return fail(missing(command, name));
  return std::move(**text);
}

Result<std::optional<std::uint64_t>> optional_count(std::string_view command, const Json& args,
                                                    std::string_view name) {
  const Json* value = argument(args, name);
  if (!value) return std::optional<std::uint64_t>{};
  // A JSON integer may be held signed or unsigned; only its value decides.
  if (value->is_number_unsigned()) return std::optional(value->get<std::uint64_t>());
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return std::optional(static_cast<std::uint64_t>(value->get<std::int64_t>()));
  }
  return fail(mistyped(command, name, "an unsigned integer"));
}

Result<std::optional<bool>> optional_flag(std::string_view command, const Json& args,
                                          std::string_view name) {
  const Json* value = argument(args, name);
  if (!value) return std::optional<bool>{};
  if (!value->is_boolean()) return fail(mistyped(command, name, "a boolean"));
  return std::optional(value->get<bool>());
}

// The request record under "payload": required unless a default request is given.
template <class Request>
Result<Request> payload_request(std::string_view command, const Json& args,
                                std::optional<Request> when_absent = std::nullopt) {
  const Json* value = argument(args, "payload");
  if (!value) {
    if (when_absent) return *when_absent;
    return fail(missing(command, "payload"));
  }
  auto request = record_io::from_value<Request>(*value);
  if (!request) return fail(fmt::format("command `{}`: the argument `payload` is invalid: {}",
                                        command, request.error()));
  return request;
}

// A command that takes no argument and answers `operation(app)`.
template <class F>
void add_plain(state::CommandRegistry& commands, const App& app, std::string name, F operation) {
  commands.add(std::move(name),
               [app, operation](const Json&) { return contained([&] { return operation(*app); }); });
}

void register_workspace_lists(state::CommandRegistry& commands, const App& app) {
  add_plain(commands, app, "spaces_list",
            [](const state::ManagedAppHandle& a) { return spaces::list_spaces(a.state()); });
  add_plain(commands, app, "advisors_list",
            [](const state::ManagedAppHandle& a) { return advisor_ops::list_advisors(a.state()); });
  add_plain(commands, app, "advisors_list_templates",
            [](const state::ManagedAppHandle&) { return advisor_ops::advisors_list_templates_value(); });
}

void register_knowledge(state::CommandRegistry& commands, const App& app) {
  add_plain(commands, app, "knowledge_list",
            [](const state::ManagedAppHandle& a) { return vantor::library::knowledge_list_value(a.state()); });
  add_plain(commands, app, "knowledge_docs_list", [](const state::ManagedAppHandle& a) {
    return vantor::library::knowledge_docs_list_value(a.state());
  });
  add_plain(commands, app, "knowledge_list_youtube", [](const state::ManagedAppHandle& a) {
    return vantor::library::knowledge_list_youtube_value(a.state());
  });
  add_plain(commands, app, "knowledge_get_index_status", [](const state::ManagedAppHandle& a) {
    return vantor::library::knowledge_get_index_status_value(a.state());
  });
  add_plain(commands, app, "knowledge_open_index_root", [](const state::ManagedAppHandle& a) {
    return vantor::library::knowledge_open_index_root(a.state());
  });
  add_plain(commands, app, "knowledge_get_file_index_dashboard",
            [](const state::ManagedAppHandle& a) -> Result<Json> {
              auto board = knowledge_index::file_index_dashboard::dashboard(a.state());
              if (!board) return fail(board.error());
              return board->to_json();
            });

  commands.add("knowledge_list_page", [app](const Json& args) -> Result<Json> {
    auto request = payload_request<vantor::library::KnowledgeListPageRequest>("knowledge_list_page", args);
    if (!request) return fail(request.error());
    return contained([&] { return vantor::library::knowledge_list_page_value(app->state(), *request); });
  });
  commands.add("knowledge_get_item_detail", [app](const Json& args) -> Result<Json> {
    auto request =
        payload_request<vantor::library::KnowledgeItemDetailRequest>("knowledge_get_item_detail", args);
    if (!request) return fail(request.error());
    return contained(
        [&] { return vantor::library::knowledge_get_item_detail_value(app->state(), *request); });
  });
  commands.add("knowledge_rebuild_catalog", [app](const Json& args) -> Result<Json> {
    auto request = payload_request<vantor::library::KnowledgeRebuildCatalogRequest>(
        "knowledge_rebuild_catalog", args, vantor::library::KnowledgeRebuildCatalogRequest{});
    if (!request) return fail(request.error());
    return contained(
        [&] { return vantor::library::knowledge_rebuild_catalog_value(*app, app->state(), *request); });
  });
}

// The notification commands run where the request is delivered, without the panic
// recording of the asynchronous ones; the shell still contains an escaping exception.
void register_notifications(state::CommandRegistry& commands, const App& app) {
  commands.add("notifications_permission_state",
               [app](const Json&) { return notifications::notifications_permission_state(*app); });
  commands.add("notifications_request_permission",
               [app](const Json&) { return notifications::notifications_request_permission(*app); });
  commands.add("notifications_show_system", [app](const Json& args) -> Result<Json> {
    constexpr std::string_view name = "notifications_show_system";
    auto title = required_text(name, args, "title");
    if (!title) return fail(title.error());
    auto body = optional_text(name, args, "body");
    if (!body) return fail(body.error());
    auto sound = optional_text(name, args, "sound");
    if (!sound) return fail(sound.error());
    return notifications::notifications_show_system(*app, *title, *body, *sound);
  });
  commands.add("notifications_list_remote", [app](const Json& args) -> Result<Json> {
    constexpr std::string_view name = "notifications_list_remote";
    auto limit = optional_count(name, args, "limit");
    if (!limit) return fail(limit.error());
    auto unread = optional_flag(name, args, "unreadOnly");
    if (!unread) return fail(unread.error());
    return notifications::notifications_list_remote(app->state(), *limit, *unread);
  });
  commands.add("notifications_sync_remote", [app](const Json& args) -> Result<Json> {
    constexpr std::string_view name = "notifications_sync_remote";
    auto cursor = optional_text(name, args, "cursor");
    if (!cursor) return fail(cursor.error());
    auto limit = optional_count(name, args, "limit");
    if (!limit) return fail(limit.error());
    auto unread = optional_flag(name, args, "unreadOnly");
    if (!unread) return fail(unread.error());
    return notifications::notifications_sync_remote(app->state(), *cursor, *limit, *unread);
  });
  commands.add("notifications_mark_remote_read", [app](const Json& args) -> Result<Json> {
    auto id = required_text("notifications_mark_remote_read", args, "notificationId");
    if (!id) return fail(id.error());
    return notifications::notifications_mark_remote_read(app->state(), *id);
  });
  commands.add("notifications_mark_all_remote_read", [app](const Json&) {
    return notifications::notifications_mark_all_remote_read(app->state());
  });
}

}  // namespace

void register_direct_commands(state::CommandRegistry& commands, App app) {
  register_workspace_lists(commands, app);
  register_knowledge(commands, app);
  add_plain(commands, app, "kestrix_runner_status",
            [](const state::ManagedAppHandle& a) { return vantor::kestrix::kestrix_runner_status(a.state()); });
  register_notifications(commands, app);
}

}  // namespace vantor::commands::direct_commands
