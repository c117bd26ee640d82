#include "mcp/elicitation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "mcp/roots.h"
#include "persistence/store_access.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::mcp {
namespace {

constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

Json rpc_error(int code, std::string message) { return Json{{"error", {{"code", code}, {"message", std::move(message)}}}}; }

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::string type_of(const Json& field) {
  const Json* type = member(field, "type");
  return type != nullptr && type->is_string() ? type->get<std::string>() : std::string();
}

// The values a choice field offers: its "enum", or the "const" of each "oneOf" entry.
std::optional<std::vector<Json>> choices_of(const Json& field) {
  if (const Json* values = member(field, "enum"); values != nullptr && values->is_array()) {
    return std::vector<Json>(values->begin(), values->end());
  }
  for (const char* key : {"oneOf", "anyOf"}) {
    const Json* entries = member(field, key);
    if (entries == nullptr || !entries->is_array()) continue;
    std::vector<Json> values;
    for (const Json& entry : *entries) {
      if (const Json* value = member(entry, "const")) values.push_back(*value);
    }
    return values;
  }
  return std::nullopt;
}

bool matches_format(std::string_view format, const std::string& text) {
  static const std::regex email(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  static const std::regex uri(R"(^[A-Za-z][A-Za-z0-9+.\-]*:[^\s]+$)");
  static const std::regex date(R"(^\d{4}-\d{2}-\d{2}$)");
  static const std::regex date_time(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+\-]\d{2}:\d{2})?$)");
  if (format == "email") return std::regex_match(text, email);
  if (format == "uri") return std::regex_match(text, uri);
  if (format == "date") return std::regex_match(text, date);
  if (format == "date-time") return std::regex_match(text, date_time);
  return true;
}

// Why `value` does not fit `field`, or nothing.
std::optional<std::string> field_problem(const Json& field, const Json& value) {
  const std::string type = type_of(field);
  if (type == "array") {
    if (!value.is_array()) return "expected a list of choices";
    const auto choices = choices_of(*member(field, "items"));
    for (const Json& item : value) {
      if (choices && std::ranges::find(*choices, item) == choices->end()) return "holds a value that is not offered";
    }
    const Json* least = member(field, "minItems");
    const Json* most = member(field, "maxItems");
    if (least != nullptr && least->is_number_unsigned() && value.size() < least->get<std::size_t>()) {
      return fmt::format("needs at least {} choices", least->get<std::size_t>());
    }
    if (most != nullptr && most->is_number_unsigned() && value.size() > most->get<std::size_t>()) {
      return fmt::format("takes at most {} choices", most->get<std::size_t>());
    }
    return std::nullopt;
  }
  if (auto choices = choices_of(field)) {
    if (std::ranges::find(*choices, value) == choices->end()) return "is not one of the offered choices";
    return std::nullopt;
  }
  if (type == "string") {
    if (!value.is_string()) return "expected text";
    const std::string& text = value.get_ref<const std::string&>();
    const std::size_t length = char_count(text);
    if (const Json* least = member(field, "minLength"); least && least->is_number_unsigned() && length < least->get<std::size_t>()) {
      return fmt::format("needs at least {} characters", least->get<std::size_t>());
    }
    if (const Json* most = member(field, "maxLength"); most && most->is_number_unsigned() && length > most->get<std::size_t>()) {
      return fmt::format("takes at most {} characters", most->get<std::size_t>());
    }
    if (const Json* format = member(field, "format"); format && format->is_string() && !matches_format(format->get<std::string>(), text)) {
      return fmt::format("is not a valid {}", format->get<std::string>());
    }
    return std::nullopt;
  }
  if (type == "number" || type == "integer") {
    if (!value.is_number()) return "expected a number";
    const double number = value.get<double>();
    if (type == "integer" && (!value.is_number_integer() && std::floor(number) != number)) return "expected a whole number";
    if (const Json* least = member(field, "minimum"); least && least->is_number() && number < least->get<double>()) {
      return fmt::format("must be at least {}", least->dump());
    }
    if (const Json* most = member(field, "maximum"); most && most->is_number() && number > most->get<double>()) {
      return fmt::format("must be at most {}", most->dump());
    }
    return std::nullopt;
  }
  if (type == "boolean") return value.is_boolean() ? std::nullopt : std::optional<std::string>("expected true or false");
  return "has a type the form cannot take";
}

}  // namespace

Result<void> check_elicitation_schema(const Json& schema) {
  if (type_of(schema) != "object") return fail("the requested schema is not an object");
  const Json* properties = member(schema, "properties");
  if (properties == nullptr || !properties->is_object()) return fail("the requested schema has no properties");
  for (const auto& [name, field] : properties->items()) {
    const std::string type = type_of(field);
    const bool choice = choices_of(field).has_value();
    const bool multiple = type == "array" && member(field, "items") != nullptr && choices_of(*member(field, "items"));
    if (!multiple && !choice && type != "string" && type != "number" && type != "integer" && type != "boolean") {
      return fail(fmt::format("the field `{}` is of a kind the form cannot show", text_snippet(name, 60)));
    }
  }
  return {};
}

Json elicitation_defaults(const Json& schema) {
  Json content = Json::object();
  const Json* properties = member(schema, "properties");
  if (properties == nullptr || !properties->is_object()) return content;
  for (const auto& [name, field] : properties->items()) {
    const Json* value = member(field, "default");
    if (value != nullptr && !field_problem(field, *value)) content[name] = *value;
  }
  return content;
}

Result<void> check_elicitation_content(const Json& schema, const Json& content) {
  if (!content.is_object()) return fail("the answer is not a set of fields");
  const Json* properties = member(schema, "properties");
  for (const auto& [name, value] : content.items()) {
    const Json* field = properties != nullptr ? member(*properties, name) : nullptr;
    if (field == nullptr) return fail(fmt::format("the field `{}` was not asked for", text_snippet(name, 60)));
    if (auto problem = field_problem(*field, value)) {
      return fail(fmt::format("the field `{}` {}", text_snippet(name, 60), *problem));
    }
  }
  if (const Json* required = member(schema, "required"); required != nullptr && required->is_array()) {
    for (const Json& name : *required) {
      if (name.is_string() && !content.contains(name.get<std::string>())) {
        return fail(fmt::format("the field `{}` is required", text_snippet(name.get<std::string>(), 60)));
      }
    }
  }
  return {};
}

// The names of the schema's properties in the order the server gave them (as the
// transport noted it), any it did not name after them.
Json form_field_order(const Json& params, const Json& schema) {
  Json order = Json::array();
  const Json* properties = member(schema, "properties");
  if (properties == nullptr || !properties->is_object()) return order;
  std::set<std::string> named;
  if (const Json* given = member(params, kFormFieldOrderKey); given != nullptr && given->is_array()) {
    for (const Json& name : *given) {
      if (name.is_string() && properties->contains(name.get_ref<const std::string&>()) &&
          named.insert(name.get<std::string>()).second) {
        order.push_back(name);
      }
    }
  }
  for (const auto& [name, field] : properties->items()) {
    if (!named.contains(name)) order.push_back(name);
  }
  return order;
}

// ---- the register of waiting asks ----

Json McpElicitations::ask(const state::AppHandle& app, Ask ask, const std::function<bool()>& given_up,
                          std::optional<std::int64_t> limit_ends_at_ms) {
  const Json schema = ask.params.value("requestedSchema", Json::object());
  const Json* message = member(ask.params, "message");
  if (message == nullptr || !message->is_string()) return rpc_error(kInvalidParams, "elicitation needs a message");
  if (auto usable = check_elicitation_schema(schema); !usable) return rpc_error(kInvalidParams, usable.error().message());

  auto waiting = std::make_shared<Waiting>();
  waiting->schema = schema;
  const std::int64_t started = monotonic_ms();
  const std::int64_t wait_until = std::min(started + kElicitationLongestWaitMs, limit_ends_at_ms.value_or(INT64_MAX));
  std::string id;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = next_++;
    id = fmt::format("elicitation-{}", number);
    waiting->shown = Json{{"content", elicitation_defaults(schema)},
                          {"expiresAt", now_ms() + std::max<std::int64_t>(wait_until - started, 0)},
                          {"fieldOrder", form_field_order(ask.params, schema)},
                          {"id", id},
                          {"message", *message},
                          {"requestedSchema", schema},
                          {"serverId", ask.server_id},
                          {"serverName", ask.server_name}};
    waiting_[id] = waiting;
    order_.push_back(id);
  }
  app.emit(kElicitationRequiredEvent, Json{{"elicitation", waiting->shown}});

  Json answer;
  {
    std::unique_lock lock(mutex_);
    while (!waiting->answer && !given_up() && monotonic_ms() < wait_until) {
      answered_.wait_for(lock, std::chrono::milliseconds(100));
    }
    // The user turned the form away: the call it came in is stored as such.
    if (waiting->answer && (*waiting->answer)["action"] != "accept") {
      const bool declined = (*waiting->answer)["action"] == "decline";
      auto& latest = turned_away_[ask.server_id];
      if (number > latest.first) latest = {number, declined ? "declined" : "cancelled"};
    }
    // Nobody answered in time: the server hears that the user let it go.
    answer = waiting->answer.value_or(Json{{"action", "cancel"}});
    waiting_.erase(id);
    std::erase(order_, id);
  }
  app.emit(kElicitationEndedEvent, Json{{"action", answer["action"]}, {"id", id}});
  return Json{{"result", std::move(answer)}};
}

Result<void> McpElicitations::answer(std::string_view id, std::string_view action, const Json& content) {
  if (action != "accept" && action != "decline" && action != "cancel") {
    return fail("the answer must be accept, decline or cancel");
  }
  std::lock_guard lock(mutex_);
  auto found = waiting_.find(std::string(id));
  if (found == waiting_.end() || found->second->answer) return fail("this request is no longer waiting for an answer");
  Json answer = {{"action", action}};
  if (action == "accept") {
    if (auto checked = check_elicitation_content(found->second->schema, content); !checked) return checked;
    answer["content"] = content;
  }
  found->second->answer = std::move(answer);
  answered_.notify_all();
  return {};
}

Json McpElicitations::pending() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const std::string& id : order_) list.push_back(waiting_.at(id)->shown);
  return list;
}

std::uint64_t McpElicitations::forms_mark() const {
  std::lock_guard lock(mutex_);
  return next_;
}

std::optional<std::string> McpElicitations::turned_away_since(std::string_view server_id, std::uint64_t mark) const {
  std::lock_guard lock(mutex_);
  auto found = turned_away_.find(server_id);
  if (found == turned_away_.end() || found->second.first < mark) return std::nullopt;
  return found->second.second;
}

McpElicitations& elicitations(const AppState& state) { return app_slots(state).get<McpElicitations>(); }

McpServerRequestHandler server_request_handler(std::shared_ptr<const state::AppHandle> app, AppState& state,
                                               const runtime_records::McpServerRecord& record) {
  return [app = std::move(app), &state, record, server_id = record.id, server_name = record.name](
             std::string_view method, const Json& params, const McpCallWait& call) -> Json {
    if (method == "elicitation/create") {
      // Only forms are offered: a server that asks the user to open an address is told so.
      const Json* mode = member(params, "mode");
      if (mode != nullptr && *mode != "form") return rpc_error(kInvalidParams, "only form elicitation is supported");
      return elicitations(state).ask(*app, {server_id, server_name, params}, call.given_up, call.limit_ends_at_ms);
    }
    if (method == "roots/list") {
      // Exactly the folders the user chose for this server as they are saved now, so a
      // change reaches a connected server without a new connection; none when the user
      // gave it none (a server that asks anyway learns nothing of the workspace).
      auto stored = persistence::with_store(state, [&](const store::AppStore& store) {
        auto found = std::find_if(store.mcp_servers.begin(), store.mcp_servers.end(),
                                  [&](const runtime_records::McpServerRecord& saved) { return saved.id == record.id; });
        return found == store.mcp_servers.end() ? record : *found;
      });
      if (!stored) return rpc_error(kInternalError, "the saved server list cannot be read");
      auto workspace = workspace::workspace_root(state);
      return Json{{"result", mcp_roots_list_result(workspace ? std::optional(*workspace) : std::nullopt, *stored)}};
    }
    return mcp_method_not_found(method);
  };
}

void install_server_request_handler(std::shared_ptr<const state::AppHandle> app, AppState& state) {
  manager(state).set_server_request_handlers([app = std::move(app), &state](const runtime_records::McpServerRecord& record) {
    return server_request_handler(app, state, record);
  });
}

}  // namespace vantor::mcp
