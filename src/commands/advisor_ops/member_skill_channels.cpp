#include <nlohmann/json.hpp>

#include "commands/advisor_ops/operations.h"
#include "persistence/saved_store_change.h"
#include "member_skill/publish.h"
#include "member_skill/publish_result.h"
#include "member_skill/validation.h"
#include "member_skill/versions.h"
#include "persistence/store_access.h"
#include "skills/member_flags.h"

namespace vantor::commands::advisor_ops {

namespace member_skill_channel_ops {

Json failure(const std::string& error) { return Json{{"error", error}, {"success", false}}; }

Json published(const Result<member_skill::MemberSkillPublishResult>& result) {
  if (!result) return failure(result.error().message());
  return Json{{"memberSkill", member_skill::member_skill_result_value(*result)}, {"success", true}};
}

Json value_or_failure(Result<Json> result) { return result ? std::move(*result) : failure(result.error().message()); }

}  // namespace member_skill_channel_ops

Result<Json> run_member_skill_distillation(const state::AppHandle& app, AppState& state,
                                           const MemberSkillRequest& request) {
  using namespace member_skill_channel_ops;
  const std::string id = member_skill_advisor(request);
  auto enabled = persistence::with_store(state, [](const store::AppStore& store) {
    return skills::member_feature_flag_enabled_for_store(store, "memberSkillDistillation", true);
  });
  if (!enabled) return fail(enabled.error());
  Json answer;
  if (!*enabled) {
    answer = failure("memberSkillDistillation disabled");
  } else {
    auto result = member_skill::publish_member_skill_for_advisor(state, id, "members:enqueue-distillation");
    if (!result) mark_member_skill_failed(state, id, result.error().message());
    answer = published(result);
  }
  emit_advisors_changed(app, id);
  return answer;
}

Result<Json> evaluate_member_skill_channel(AppState& state, const MemberSkillRequest& request) {
  using namespace member_skill_channel_ops;
  return value_or_failure(member_skill::evaluate_member_skill(state, member_skill_advisor(request)));
}

Result<Json> compile_member_skill_channel(AppState& state, const MemberSkillCompileRequest& request) {
  using namespace member_skill_channel_ops;
  const bool candidate = request.candidate.value_or(false) || request.target == std::optional<std::string>("candidate");
  return value_or_failure(
      member_skill::compile_member_skill_package(state, member_skill_advisor(request), request.version, candidate));
}

Result<Json> inspect_member_skill_channel(AppState& state, const MemberSkillRequest& request) {
  using namespace member_skill_channel_ops;
  return value_or_failure(member_skill::inspect_member_skill_versions(state, member_skill_advisor(request)));
}

Result<Json> rollback_member_skill_channel(const state::AppHandle& app, AppState& state,
                                           const MemberSkillRollbackRequest& request) {
  using namespace member_skill_channel_ops;
  const std::string id = member_skill_advisor(request);
  Json answer = published(member_skill::rollback_member_skill_version(state, id, request.version.value_or("")));
  emit_advisors_changed(app, id);
  return answer;
}

Result<Json> promote_member_skill_channel(const state::AppHandle& app, AppState& state,
                                          const MemberSkillPromoteRequest& request) {
  using namespace member_skill_channel_ops;
  const std::string id = member_skill_advisor(request);
  Json answer = published(member_skill::promote_member_skill_candidate(
      state, id, request.candidate_version ? request.candidate_version : request.version));
  emit_advisors_changed(app, id);
  return answer;
}

Result<Json> discard_member_skill_channel(const state::AppHandle& app, AppState& state,
                                          const MemberSkillRequest& request) {
  using namespace member_skill_channel_ops;
  const std::string id = member_skill_advisor(request);
  // The cleared record is on disk before the folder goes.
  auto folder = persistence::saved_store_change<&store::AppStore::advisors>(
      state, [&] { return member_skill::clear_member_skill_candidate_record(state, id); });
  if (folder && *folder) member_skill::remove_member_skill_candidate_folder(**folder);
  Json answer = folder ? Json{{"success", true}} : failure(folder.error().message());
  emit_advisors_changed(app, id);
  return answer;
}

}  // namespace vantor::commands::advisor_ops
