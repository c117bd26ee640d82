#include "kestrix/learning_candidates.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "kestrix/project_outputs.h"
#include "memory/mutations.h"
#include "persistence/store_access.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::kestrix {

namespace {

struct CandidateUpdateWire {
  std::optional<std::string> project_id;
  std::optional<std::string> candidate_id;
  std::optional<std::string> status;
};

}  // namespace

}  // namespace vantor::kestrix

namespace vantor {

VANTOR_RECORD(kestrix::CandidateUpdateWire, "LearningCandidateUpdate",
    optional("projectId", &R::project_id), optional("candidateId", &R::candidate_id),
    optional("status", &R::status));

}  // namespace vantor

namespace vantor::kestrix {

Result<LearningCandidateUpdate> read_kestrix_learning_candidate_update(const Json& payload) {
  auto wire = record_io::read_request<CandidateUpdateWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  auto project_id = normalize_optional_string(std::move(wire->project_id));
  if (!project_id) return fail("projectId is required");
  auto candidate_id = normalize_optional_string(std::move(wire->candidate_id));
  if (!candidate_id) return fail("candidateId is required");
  std::string status = normalize_optional_string(std::move(wire->status)).value_or("accepted");
  if (status != "pending" && status != "accepted" && status != "rejected") {
    return fail("status must be accepted, rejected, or pending");
  }
  return LearningCandidateUpdate{std::move(*project_id), std::move(*candidate_id), std::move(status)};
}

Result<LearningCandidateDecision> decide_kestrix_learning_candidate_in_store(AppState& state,
                                                                             const LearningCandidateUpdate& update) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<LearningCandidateDecision> {
    auto* project = find_kestrix_project(store, update.project_id);
    if (!project) return fail("Kestrix project not found");
    Json* candidate = nullptr;
    for (Json& item : project->learning_candidates) {
      const Json* id = json_member(&item, "id");
      if (id && id->is_string() && trim_text(id->get_ref<const std::string&>()) == update.candidate_id) {
        candidate = &item;
        break;
      }
    }
    if (!candidate) return fail("learning candidate not found");
    (*candidate)["status"] = update.status;
    (*candidate)["updatedAt"] = now_iso();
    Json updated = *candidate;
    project->updated_at = now_iso();
    LearningCandidateDecision decision;
    if (update.status == "accepted") decision.accepted = updated;
    decision.answer =
        Json{{"candidate", std::move(updated)}, {"project", write_record_value(*project)}, {"success", true}};
    return decision;
  });
}

Result<void> add_accepted_learning_memory(AppState& state, const LearningCandidateUpdate& update,
                                          const Json& candidate) {
  memory::MemoryAddRequest request;
  request.content = first_string_field(candidate, {"statement"}).value_or("Kestrix learning candidate accepted");
  request.type = "kestrix_learning";
  request.tags = {"kestrix", "learning"};
  const Json* scope = json_member(&candidate, "scope");
  request.scope = scope && scope->is_string() ? scope->get<std::string>() : std::string("project");
  request.source = Json{{"candidate", candidate},
                        {"candidateId", update.candidate_id},
                        {"kind", "kestrix_learning_candidate"},
                        {"projectId", update.project_id}};
  // The memory takes the store's active space; its confidence is the candidate's when
  // that is a number.
  request.project_id = normalize_optional_string(update.project_id);
  if (const Json* confidence = json_member(&candidate, "confidence"); confidence && confidence->is_number()) {
    request.confidence = confidence->get<double>();
  }
  auto added = memory::add_memory(state, std::move(request));
  if (!added) return fail(added.error());
  return {};
}

}  // namespace vantor::kestrix
