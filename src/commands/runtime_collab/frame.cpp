#include "commands/runtime_collab/frame.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "events/runtime_events.h"

namespace vantor::commands::runtime_collab {

void insert_if_present(Json& target, const Json& source, std::string_view key) {
  if (!source.is_object()) return;
  const auto found = source.find(key);
  if (found == source.end() || found->is_null()) return;
  target[std::string(key)] = *found;
}

Json collab_change_payload(std::string_view collab_session_id, std::string_view record_key, Json record) {
  Json change = Json::object();
  change["collabSessionId"] = std::string(collab_session_id);
  change[std::string(record_key)] = std::move(record);
  return change;
}

void emit_collab_change(const state::AppHandle& app, std::string_view event_type, Json change,
                        std::optional<std::string_view> session_id) {
  events::emit_runtime_event_with_lineage(app, event_type, session_id, std::nullopt, std::nullopt, std::nullopt,
                                          std::move(change));
}

Result<std::string> required_payload_text(const Json& payload, std::string_view key) {
  if (auto text = payload_string(payload, key)) return std::move(*text);
  return fail("缺少 " + std::string(key));
}

std::optional<std::size_t> payload_limit(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return std::nullopt;
  const auto found = payload.find(key);
  if (found == payload.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value >= 1) return static_cast<std::size_t>(value);
    return std::nullopt;
  }
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value >= 1) return static_cast<std::size_t>(value);
  }
  return std::nullopt;
}

bool payload_flag(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return false;
  const auto found = payload.find(key);
  return found != payload.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace vantor::commands::runtime_collab
