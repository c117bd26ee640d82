#include "kestrix/learning_candidates.h"

#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "kestrix/project_outputs.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix {
namespace {

UserMemoryRecord memory_from_candidate(const AppStore& store, const Json& candidate, std::string_view project_id,
                                       std::string_view candidate_id) {
  UserMemoryRecord memory;
  memory.id = make_id("memory");
  memory.content = first_string_field(candidate, {"statement"}).value_or("Kestrix learning candidate accepted");
  memory.type = "kestrix_learning";
  memory.tags = {"kestrix", "learning"};
  const Json* scope = json_member(&candidate, "scope");
  memory.scope = scope && scope->is_string() ? scope->get<std::string>() : std::string("project");
  memory.space_id = store.active_space_id;
  memory.project_id = std::string(project_id);
  memory.source = Json{{"candidate", candidate},
                       {"candidateId", candidate_id},
                       {"kind", "kestrix_learning_candidate"},
                       {"projectId", project_id}};
  if (const Json* confidence = json_member(&candidate, "confidence"); confidence && confidence->is_number()) {
    memory.confidence = confidence->get<double>();
  }
  memory.created_at = now_i64();
  memory.status = "active";
  memory.revision = 1;
  return memory;
}

}  // namespace

Result<Json> update_kestrix_learning_candidate_in_store(AppState& state, std::string_view project_id,
                                                        std::string_view candidate_id, std::string_view status) {
  return persistence::with_store_mut(state, [&](AppStore& store) -> Result<Json> {
    auto* project = find_kestrix_project(store, project_id);
    if (!project) return fail("Kestrix project not found");
    Json* candidate = nullptr;
    for (Json& item : project->learning_candidates) {
      const Json* id = json_member(&item, "id");
      if (id && id->is_string() && trim_text(id->get_ref<const std::string&>()) == candidate_id) {
        candidate = &item;
        break;
      }
    }
    if (!candidate) return fail("learning candidate not found");
    (*candidate)["status"] = status;
    (*candidate)["updatedAt"] = now_iso();
    Json updated = *candidate;
    if (status == "accepted") store.memories.push_back(memory_from_candidate(store, updated, project_id, candidate_id));
    project->updated_at = now_iso();
    return Json{{"candidate", std::move(updated)}, {"project", write_record_value(*project)}, {"success", true}};
  });
}

Result<Json> update_kestrix_learning_candidate(AppState& state, const Json& payload) {
  auto project_id = payload_string(payload, "projectId");
  if (!project_id) return fail("projectId is required");
  auto candidate_id = payload_string(payload, "candidateId");
  if (!candidate_id) return fail("candidateId is required");
  const std::string status = payload_string(payload, "status").value_or("accepted");
  if (status != "pending" && status != "accepted" && status != "rejected") {
    return fail("status must be accepted, rejected, or pending");
  }
  return update_kestrix_learning_candidate_in_store(state, *project_id, *candidate_id, status);
}

}  // namespace vantor::commands::kestrix
