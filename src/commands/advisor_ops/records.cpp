#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "commands/advisor_ops/operations.h"
#include "persistence/saved_store_change.h"
#include "diagnostics/debug_trace.h"
#include "member_skill/publish.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "skills/member_flags.h"

namespace vantor::commands::advisor_ops {

namespace advisor_records_ops {

// "advisor-<ms>", with "-2", "-3", … when the store already holds that id (two creations
// within one millisecond, or an id of another process).
std::string unused_advisor_id(const store::AppStore& store, std::int64_t ms) {
  const std::string base = "advisor-" + std::to_string(ms);
  const auto taken = [&](const std::string& id) {
    return std::any_of(store.advisors.begin(), store.advisors.end(),
                       [&](const store::AdvisorRecord& advisor) { return advisor.id == id; });
  };
  std::string id = base;
  for (int n = 2; taken(id); ++n) id = base + "-" + std::to_string(n);
  return id;
}

}  // namespace advisor_records_ops

Result<Json> create_advisor(const state::AppHandle& app, AppState& state, const AdvisorCreateRequest& request) {
  // The new member is answered once it is on disk with its member skill; a save that
  // fails takes both back out, the skill's package with them.
  auto before = persistence::StorePartsBefore<&store::AppStore::advisors, &store::AppStore::skills>::take(state);
  if (!before) return fail(before.error());
  const std::int64_t ms = unique_ms();
  auto created = persistence::with_store_mut(state, [&](store::AppStore& store) {
    store::AdvisorRecord record;
    record.id = advisor_records_ops::unused_advisor_id(store, ms);
    record.name = request.name.value_or("未命名成员");
    record.avatar = request.avatar.value_or("🧠");
    record.personality = request.personality.value_or("");
    record.system_prompt = request.system_prompt.value_or("");
    record.knowledge_language = request.knowledge_language;
    if (request.youtube_channel.given) record.youtube_channel = request.youtube_channel.value.value_or(Json(nullptr));
    record.member_skill_status = "pending";
    record.kestrix_visible = true;
    record.kestrix_order = static_cast<std::int64_t>(store.advisors.size());
    record.created_at = std::to_string(ms);
    record.updated_at = record.created_at;
    store.advisors.push_back(record);
    return record;
  });
  if (!created) return fail(created.error());
  const std::string id = created->id;

  const bool wants_publish = created->youtube_channel.has_value() || !is_blank(created->personality) ||
                             !is_blank(created->system_prompt);
  auto flag = persistence::with_store(state, [](const store::AppStore& store) {
    return skills::member_feature_flag_enabled_for_store(store, "memberSkillDistillation", true);
  });
  Json member_skill = nullptr;
  if (wants_publish) member_skill = publish_member_skill_if_enabled(state, id, "advisor-create");
  auto has_ref = persistence::with_store(state, [&](const store::AppStore& store) {
    for (const auto& advisor : store.advisors) {
      if (advisor.id == id) return advisor.member_skill_ref && !is_blank(*advisor.member_skill_ref);
    }
    return false;
  });
  if (!has_ref) return fail(has_ref.error());
  if (wants_publish && (!flag || *flag) && !*has_ref) {
    append_debug_log_state(state, "member_skill_missing_after_create advisorId=" + id +
                                      " memberSkill=" + member_skill.dump());
  }
  auto ref = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<std::string> {
    for (const auto& advisor : store.advisors) {
      if (advisor.id == id) return advisor.member_skill_ref;
    }
    return std::nullopt;
  });
  if (auto saved = before->save_or_put_back(state); !saved) {
    if (ref) (void)member_skill::remove_member_skill_package(state, *ref);
    return Json{{"error", saved.error().message()}, {"success", false}};
  }
  emit_advisors_changed(app, id);
  return Json{{"id", id}, {"memberSkill", member_skill}, {"success", true}};
}

Result<Json> update_advisor(const state::AppHandle& app, AppState& state, const AdvisorUpdateRequest& request) {
  const std::string id = request.id.value_or("");
  const bool persona_changed = request.personality.given || request.system_prompt.given ||
                               request.knowledge_language.given || request.youtube_channel.given;
  // The changed member and its republished skill are answered once they are on disk.
  auto before = persistence::StorePartsBefore<&store::AppStore::advisors, &store::AppStore::skills>::take(state);
  if (!before) return fail(before.error());
  auto answer = persistence::with_store_mut(state, [&](store::AppStore& store) -> Json {
    auto found = std::find_if(store.advisors.begin(), store.advisors.end(),
                              [&](const store::AdvisorRecord& advisor) { return advisor.id == id; });
    if (found == store.advisors.end()) return Json{{"error", "成员不存在"}, {"success", false}};
    store::AdvisorRecord& advisor = *found;
    if (request.name) advisor.name = *request.name;
    if (request.avatar) advisor.avatar = *request.avatar;
    if (request.personality.value) advisor.personality = *request.personality.value;
    if (request.system_prompt.value) advisor.system_prompt = *request.system_prompt.value;
    if (request.knowledge_language.given) advisor.knowledge_language = request.knowledge_language.value;
    if (request.youtube_channel.given) advisor.youtube_channel = request.youtube_channel.value.value_or(Json(nullptr));
    if (request.kestrix_visible.given) advisor.kestrix_visible = request.kestrix_visible.value;
    if (request.kestrix_order.given) advisor.kestrix_order = request.kestrix_order.value;
    advisor.updated_at = now_iso();
    return Json{{"advisor", record_io::to_value(advisor)}, {"success", true}};
  });
  if (!answer) return fail(answer.error());
  if (persona_changed && answer->value("success", false)) {
    (void)publish_member_skill_if_enabled(state, id, "advisor-update");
  }
  if (auto saved = before->save_or_put_back(state); !saved) return Json{{"error", saved.error().message()}, {"success", false}};
  emit_advisors_changed(app, id);
  return std::move(*answer);
}

Result<Json> delete_advisor(const state::AppHandle& app, AppState& state, const AdvisorDeleteRequest& request) {
  const std::string& id = request.id;
  auto ref = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<std::string> {
    for (const auto& advisor : store.advisors) {
      if (advisor.id == id) return advisor.member_skill_ref;
    }
    return std::nullopt;
  });
  if (!ref) return fail(ref.error());
  // The member's skill package goes only once the store without the member is on disk:
  // a refused delete keeps both.
  auto removed = persistence::saved_store_change<&store::AppStore::advisors, &store::AppStore::advisor_videos, &store::AppStore::chat_rooms>(
      state, [&] {
        return persistence::with_store_mut(state, [&](store::AppStore& store) {
          std::erase_if(store.advisors, [&](const store::AdvisorRecord& advisor) { return advisor.id == id; });
          std::erase_if(store.advisor_videos,
                        [&](const store::AdvisorVideoRecord& video) { return video.advisor_id == id; });
          for (auto& room : store.chat_rooms) std::erase(room.advisor_ids, id);
        });
      });
  if (!removed) return Json{{"error", removed.error().message()}, {"success", false}};
  (void)member_skill::remove_member_skill_package(state, *ref);
  emit_advisors_changed(app, id);
  return Json{{"success", true}};
}

}  // namespace vantor::commands::advisor_ops
