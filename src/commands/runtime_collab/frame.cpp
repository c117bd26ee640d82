#include "commands/runtime_collab/frame.h"

#include <nlohmann/json.hpp>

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

}  // namespace vantor::commands::runtime_collab
