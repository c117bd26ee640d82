#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/advisor_ops/operations.h"
#include "member_skill/publish.h"
#include "member_skill/publish_result.h"
#include "persistence/store_access.h"
#include "skills/member_flags.h"

namespace vantor::commands::advisor_ops {

void mark_member_skill_failed(AppState& state, std::string_view advisor_id, std::string_view error) {
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (auto& advisor : store.advisors) {
      if (advisor.id != advisor_id) continue;
      advisor.member_skill_status = "failed";
      advisor.member_skill_last_error = std::string(error);
      advisor.updated_at = now_iso();
      return;
    }
  });
}

Json publish_member_skill_if_enabled(AppState& state, std::string_view advisor_id, std::string_view reason) {
  auto enabled = persistence::with_store(state, [](const store::AppStore& store) {
    return skills::member_feature_flag_enabled_for_store(store, "memberSkillDistillation", true);
  });
  if (!enabled) return Json{{"error", enabled.error().message()}, {"status", "failed"}};
  if (!*enabled) {
    return Json{{"reason", "memberSkillDistillation disabled"}, {"skipped", true}, {"status", "fallback"}};
  }
  auto published = member_skill::publish_member_skill_for_advisor(state, advisor_id, reason);
  if (!published) {
    mark_member_skill_failed(state, advisor_id, published.error().message());
    return Json{{"error", published.error().message()}, {"status", "failed"}};
  }
  return member_skill::member_skill_result_value(*published);
}

}  // namespace vantor::commands::advisor_ops
