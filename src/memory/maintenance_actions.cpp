#include "memory/maintenance_actions.h"

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "memory/payload.h"
#include "memory/records.h"
#include "record_io/codec.h"

namespace vantor::memory::maintenance {

namespace {

constexpr double kDefaultCreatedConfidence = 0.75;

// The string elements of an array member, exactly as given (blank ones too); absent
// when the member is not an array.
std::optional<std::vector<std::string>> string_elements(const Json& action, std::string_view key) {
  auto found = action.find(key);
  if (found == action.end() || !found->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& element : *found) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::vector<vantor::store::UserMemoryRecord>::iterator find_target(vantor::store::AppStore& store, const std::string& target_id) {
  return std::find_if(store.memories.begin(), store.memories.end(),
                      [&](const vantor::store::UserMemoryRecord& memory) { return memory.id == target_id; });
}

std::string history_origin(const vantor::store::UserMemoryRecord& memory) { return memory.origin_id.value_or(memory.id); }

void append_history(vantor::store::AppStore& store, std::string memory_id, std::string origin_id, std::string_view action_name,
                    const Json& action, std::optional<Json> before, std::optional<Json> after,
                    std::optional<std::string> archived_memory_id = std::nullopt) {
  vantor::store::MemoryHistoryRecord entry;
  entry.id = store::unused_memory_history_id(store, now_ms());
  entry.memory_id = std::move(memory_id);
  entry.origin_id = std::move(origin_id);
  entry.action = std::string(action_name);
  entry.reason = payload_string(action, "reason");
  entry.timestamp = now_ms();
  entry.before = std::move(before);
  entry.after = std::move(after);
  entry.archived_memory_id = std::move(archived_memory_id);
  store.memory_history.push_back(std::move(entry));
}

void create_memory(vantor::store::AppStore& store, const Json& action, std::string_view reason, MaintenanceActionCounters& counters) {
  auto content = payload_string(action, "content");
  if (!content) return;
  vantor::store::UserMemoryRecord memory;
  memory.id = store::unused_memory_id(store, now_ms());
  memory.content = std::move(*content);
  memory.type = payload_string(action, "memoryType").value_or("general");
  memory.tags = string_elements(action, "tags").value_or(std::vector<std::string>{});
  memory.entities = string_elements(action, "entities").value_or(std::vector<std::string>{});
  memory.scope = payload_string(action, "scope").value_or("user");
  memory.space_id = payload_string(action, "spaceId");
  memory.project_id = payload_string(action, "projectId");
  memory.session_id = payload_string(action, "sessionId");
  if (auto source = action.find("source"); source != action.end()) {
    memory.source = *source;
  } else {
    memory.source = Json{{"kind", "memory_maintenance"}, {"reason", std::string(reason)}};
  }
  memory.confidence = payload_f64(action, "confidence").value_or(kDefaultCreatedConfidence);
  memory.created_at = now_ms();
  memory.updated_at = now_ms();
  memory.status = "active";
  memory.revision = 1;
  Json after = record_io::to_value(memory);
  std::string id = memory.id;
  store.memories.push_back(std::move(memory));
  append_history(store, id, id, "create", action, std::nullopt, std::move(after));
  ++counters.applied;
}

void update_memory(vantor::store::AppStore& store, const Json& action, MaintenanceActionCounters& counters) {
  auto target = find_target(store, payload_string(action, "targetMemoryId").value_or(""));
  if (target == store.memories.end()) return;
  vantor::store::UserMemoryRecord& memory = *target;
  Json before = record_io::to_value(memory);
  if (auto content = payload_string(action, "content")) memory.content = std::move(*content);
  if (auto type = payload_string(action, "memoryType")) memory.type = std::move(*type);
  if (auto tags = string_elements(action, "tags")) memory.tags = std::move(*tags);
  if (auto entities = string_elements(action, "entities")) memory.entities = std::move(*entities);
  if (auto scope = payload_string(action, "scope")) memory.scope = std::move(scope);
  if (auto space_id = payload_string(action, "spaceId")) memory.space_id = std::move(space_id);
  if (auto project_id = payload_string(action, "projectId")) memory.project_id = std::move(project_id);
  if (auto session_id = payload_string(action, "sessionId")) memory.session_id = std::move(session_id);
  if (auto source = action.find("source"); source != action.end()) memory.source = *source;
  if (auto confidence = payload_f64(action, "confidence")) memory.confidence = std::clamp(*confidence, 0.0, 1.0);
  memory.updated_at = now_ms();
  Json after = record_io::to_value(memory);
  append_history(store, memory.id, history_origin(memory), "update", action, std::move(before), std::move(after));
  ++counters.applied;
}

void archive_memory(vantor::store::AppStore& store, const Json& action, MaintenanceActionCounters& counters) {
  auto target = find_target(store, payload_string(action, "targetMemoryId").value_or(""));
  if (target == store.memories.end()) return;
  vantor::store::UserMemoryRecord& memory = *target;
  Json before = record_io::to_value(memory);
  memory.status = "archived";
  memory.archived_at = now_ms();
  memory.archive_reason = payload_string(action, "reason");
  Json after = record_io::to_value(memory);
  append_history(store, memory.id, history_origin(memory), "archive", action, std::move(before), std::move(after),
                 memory.id);
  ++counters.archived;
}

void delete_memory(vantor::store::AppStore& store, const Json& action, MaintenanceActionCounters& counters) {
  std::string target_id = payload_string(action, "targetMemoryId").value_or("");
  auto target = find_target(store, target_id);
  if (target == store.memories.end()) return;
  Json before = record_io::to_value(*target);
  std::string origin = history_origin(*target);
  store.memories.erase(target);
  append_history(store, std::move(target_id), std::move(origin), "delete", action, std::move(before), std::nullopt);
  ++counters.deleted;
}

}  // namespace

store::MemoryWorkspaceSnapshot apply_maintenance_actions(vantor::store::AppStore& store, std::vector<Json> actions,
                                                         std::string_view reason,
                                                         MaintenanceActionCounters& counters) {
  vantor::store::note_memory_lists_changed(store);
  for (const Json& action : actions) {
    if (!action.is_object()) continue;
    auto type = payload_string(action, "type");
    if (!type) continue;
    if (*type == "create") {
      create_memory(store, action, reason, counters);
    } else if (*type == "update") {
      update_memory(store, action, counters);
    } else if (*type == "archive") {
      archive_memory(store, action, counters);
    } else if (*type == "delete") {
      delete_memory(store, action, counters);
    }
  }
  return store::take_memory_workspace_snapshot(store);
}

}  // namespace vantor::memory::maintenance
