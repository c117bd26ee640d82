/*
 * Builds the JSON card that describes a team member: purpose, persona, strengths, tool policy and
 * capacity. A fixed table gives the traits of each role, the orchestration runtime's role spec
 * gives the descriptive texts, and together they form the defaults. `build_member_agent_card` then
 * layers a stored card, the member's identity and the caller's overrides on top, later layers
 * winning. `agent_card_for_member` skips all of this when the member's metadata already holds a
 * card.
 */
#include "runtime/collab_runtime/role_profiles.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/orchestration_runtime.h"

namespace vantor::runtime::collab_runtime {

namespace {

// The views own nothing. That works because the rows are built from string literals, which live as
// long as the program; a row made from temporary strings would dangle.
struct RoleProfile {
  std::string_view key;
  std::vector<std::string_view> specialties;
  std::vector<std::string_view> good_at;
  std::vector<std::string_view> preferred_tasks;
  std::vector<std::string_view> avoid_tasks;
  std::vector<std::string_view> allowed_families;
};

// The last row is the profile of every role key not named before it.
const std::vector<RoleProfile>& role_profiles() {
  // Built once on first use and never changed, so references to its rows stay valid. New roles
  // belong before the last row, because `profile_for` falls back to whichever row is last.
  static const std::vector<RoleProfile> profiles = {
      {"planner",
       {"task_planning", "dependency_mapping", "execution_design"},
       {"拆解目标", "定义阶段", "发现依赖", "生成可派发任务"},
       {"planning", "coordination", "task_decomposition"},
       {"final_review", "long_form_copy"},
       {"team.task", "team.member", "knowledge.search"}},
      {"researcher",
       {"research", "source_synthesis", "knowledge_retrieval"},
       {"检索证据", "整理来源", "标注不确定项", "形成研究摘要"},
       {"research", "evidence_collection", "knowledge_lookup"},
       {"visual_generation", "final_delivery_claim"},
       {"resource", "knowledge.search", "web.fetch"}},
      {"copywriter",
       {"writing", "editing", "publishing_copy"},
       {"正文成稿", "标题包装", "发布话术", "内容润色"},
       {"copywriting", "manuscript_creation", "content_polish"},
       {"source_verification", "media_rendering"},
       {"manuscripts", "resource", "editor"}},
      {"reviewer",
       {"quality_review", "verification", "risk_detection"},
       {"验收结果", "发现缺口", "阻止伪成功", "生成修复建议"},
       {"review", "verification", "acceptance_check"},
       {"primary_authoring", "self_review"},
       {"resource", "team.task", "knowledge.search"}},
      {"image-director",
       {"image_generation", "cover_direction", "visual_prompting"},
       {"视觉方案", "图片提示词", "封面构图", "出图验收"},
       {"image_generation", "cover_design", "visual_direction"},
       {"backend_debugging", "long_code_review"},
       {"media.generate", "image.generate", "resource"}},
      {"video-director",
       {"shot_design", "video_generation", "edit_planning"},
       {"镜头规划", "剪辑结构", "时间线表达", "可执行视觉规范"},
       {"video_generation", "timeline_planning"},
       {"legal_review", "billing_debugging"},
       {"editor", "media.generate", "resource"}},
      {"",
       {"operations", "maintenance", "runtime_coordination"},
       {"后台推进", "状态检查", "恢复任务", "维护运行链路"},
       {"ops", "maintenance", "runtime_recovery"},
       {"brand_copy", "visual_concept"},
       {"workflow", "resource", "runtime"}},
  };
  return profiles;
}

// Matches exactly, so the caller must pass the key trimmed and in lower case. An unknown or empty
// key gets the last row, which means there is always a profile to return.
const RoleProfile& profile_for(std::string_view role_key) {
  const auto& profiles = role_profiles();
  for (const RoleProfile& profile : profiles) {
    if (!profile.key.empty() && profile.key == role_key) return profile;
  }
  return profiles.back();
}

// Each view is copied into a string, so the card does not depend on the table. An empty list gives
// [].
Json text_array(const std::vector<std::string_view>& texts) {
  Json array = Json::array();
  for (std::string_view text : texts) array.push_back(std::string(text));
  return array;
}

Json text_array(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

}  // namespace

Json role_profile_defaults(std::string_view role_id) {
  // The spec lookup gets the role id as it came, while the table gets the normalised key: "
  // Planner " finds the "planner" row.
  const auto role_spec = runtime::orchestration_runtime::runtime_subagent_role_spec(role_id);
  const std::string role_key = ascii_lower(trim_text(role_id));
  const RoleProfile& profile = profile_for(role_key);
  // The empty "memberId" and "displayName" are placeholders, and they and "role" are overwritten
  // by `build_member_agent_card`. Called on its own, this function gives the normalised role key.
  return Json{
      {"version", 1},
      {"memberId", ""},
      {"displayName", ""},
      {"role", role_key},
      {"oneLine", role_spec.purpose},
      {"persona", role_spec.system_prompt},
      {"decisionBoundary", role_spec.handoff_contract},
      {"outputSchema", role_spec.output_schema},
      {"specialties", text_array(profile.specialties)},
      {"goodAt", text_array(profile.good_at)},
      {"notGoodAt", Json::array()},
      {"preferredTasks", text_array(profile.preferred_tasks)},
      {"avoidTasks", text_array(profile.avoid_tasks)},
      {"toolPolicy",
       Json{{"allowedFamilies", text_array(profile.allowed_families)},
            {"allowedTools", Json::array()},
            {"requiresConfirmation", Json::array()}}},
      {"capacity", Json{{"maxExecutorThreads", 5}, {"defaultExecutorThreads", 1}}},
  };
}

Json build_member_agent_card(std::string_view member_id, std::string_view display_name, std::string_view role_id,
                             const std::vector<std::string>& capabilities,
                             const std::vector<std::string>& allowed_tools, const MemberCardOverrides& overrides,
                             const std::optional<Json>& metadata) {
  // The order of the steps below is the order of precedence, so moving one changes which source
  // wins.
  Json card = role_profile_defaults(role_id);
  if (metadata && metadata->is_object()) {
    const auto existing = metadata->find("agentCard");
    if (existing != metadata->end() && existing->is_object()) {
      // The merge goes one level deep: a stored value replaces the default as a whole. A stored
      // "toolPolicy" holding only "allowedTools" therefore drops the default "allowedFamilies".
      for (const auto& [key, value] : existing->items()) card[key] = value;
    }
  }
  // Set after the merge so that a stored card cannot bring back an old id, name or role. The role
  // is written as given, not lower-cased.
  card["memberId"] = std::string(member_id);
  card["displayName"] = std::string(display_name);
  card["role"] = std::string(role_id);
  // The defaults have no "capabilities", so with an empty list the card has that key only if the
  // stored card brought it.
  if (!capabilities.empty()) card["capabilities"] = text_array(capabilities);
  if (!allowed_tools.empty()) {
    if (!card.contains("toolPolicy")) card["toolPolicy"] = Json::object();
    // A tool policy of another shape came from a stored card; it is kept as it is.
    if (Json& tool_policy = card["toolPolicy"]; tool_policy.is_object()) {
      // Only this entry is replaced; the policy's families and confirmation list stay.
      tool_policy["allowedTools"] = text_array(allowed_tools);
    }
  }
  const std::pair<std::string_view, const std::optional<Json>*> values[] = {
      {"oneLine", &overrides.one_line},
      {"persona", &overrides.persona},
      {"decisionBoundary", &overrides.decision_boundary},
      {"outputSchema", &overrides.output_schema}};
  for (const auto& [key, value] : values) {
    // A JSON null counts as not given and keeps the value beneath it, whereas an empty string is a
    // value and is written.
    if (*value && !(*value)->is_null()) card[std::string(key)] = **value;
  }
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"specialties", &overrides.specialties},
      {"goodAt", &overrides.good_at},
      {"notGoodAt", &overrides.not_good_at},
      {"preferredTasks", &overrides.preferred_tasks},
      {"avoidTasks", &overrides.avoid_tasks}};
  for (const auto& [key, texts] : lists) {
    // An empty list also means not given, so an override can replace one of these lists but not
    // empty it.
    if (!texts->empty()) card[std::string(key)] = text_array(*texts);
  }
  return card;
}

Json agent_card_for_member(const runtime_records::CollabMemberRecord& member) {
  if (member.metadata && member.metadata->is_object()) {
    const auto card = member.metadata->find("agentCard");
    // A stored card is returned as a copy and exactly as stored: the member's current name, role
    // or tools are not merged into it.
    if (card != member.metadata->end() && card->is_object()) return *card;
  }
  // Reached only when there is no stored card to merge, hence no metadata is passed and the card
  // comes from the role defaults and the member's own fields.
  return build_member_agent_card(member.id, member.display_name, member.role_id, member.capabilities,
                                 member.allowed_tools, MemberCardOverrides{}, std::nullopt);
}

}  // namespace vantor::runtime::collab_runtime
