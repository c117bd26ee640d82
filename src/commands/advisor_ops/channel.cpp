#include "commands/advisor_ops/channel.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "commands/advisor_ops/advisor_ops.h"
#include "commands/advisor_ops/operations.h"

namespace vantor::commands::advisor_ops {

void emit_advisors_changed(const state::AppHandle& app, std::string_view advisor_id) {
  state::emit_best_effort(app, "advisors:changed", Json{{"advisorId", std::string(advisor_id)}});
}

namespace advisor_channel_routing {

using Operation = Result<Json> (*)(const state::AppHandle&, AppState&, const ChannelCall&);

const std::unordered_map<std::string_view, Operation>& operations() {
  static const std::unordered_map<std::string_view, Operation> table = {
      {"advisors:list", [](const state::AppHandle&, AppState& s, const ChannelCall&) { return list_advisors(s); }},
      {"advisors:create",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) { return create_advisor(a, s, c.payload); }},
      {"advisors:update",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) { return update_advisor(a, s, c.payload); }},
      {"advisors:delete",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) { return delete_advisor(a, s, c.payload); }},
      {"advisors:list-templates",
       [](const state::AppHandle&, AppState&, const ChannelCall&) { return advisors_list_templates_value(); }},
      {"advisors:select-avatar",
       [](const state::AppHandle&, AppState& s, const ChannelCall&) { return select_advisor_avatar(s); }},
      {"advisors:upload-knowledge",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) { return upload_advisor_knowledge(a, s, c); }},
      {"advisors:delete-knowledge",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) {
         return delete_advisor_knowledge(a, s, c.payload);
       }},
      {"advisors:pick-knowledge-files",
       [](const state::AppHandle&, AppState&, const ChannelCall&) { return pick_advisor_knowledge_files(); }},
      {"advisors:pick-knowledge-folder",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) {
         return pick_advisor_knowledge_folder(s, c.caller);
       }},
      {"advisors:fetch-youtube-info",
       [](const state::AppHandle&, AppState&, const ChannelCall& c) { return fetch_youtube_info(c.payload); }},
      {"advisors:get-videos",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) { return get_advisor_videos(s, c.payload); }},
      {"advisors:refresh-videos",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) {
         return refresh_advisor_videos_channel(s, c.payload);
       }},
      {"advisors:download-video",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) {
         return download_advisor_video(a, s, c.payload);
       }},
      {"advisors:retry-failed",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) {
         return retry_failed_advisor_videos(a, s, c.payload);
       }},
      {"advisors:download-youtube-subtitles",
       [](const state::AppHandle&, AppState&, const ChannelCall& c) { return download_youtube_subtitles(c.payload); }},
      {"advisors:update-youtube-settings",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) {
         return update_advisor_youtube_settings(s, c.payload);
       }},
      {"advisors:youtube-runner-status",
       [](const state::AppHandle&, AppState& s, const ChannelCall&) { return youtube_runner_status(s); }},
      {"advisors:youtube-runner-run-now",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) { return youtube_runner_run_now(s, c.payload); }},
      {"advisors:generate-persona",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) {
         return generate_advisor_persona(s, c.payload);
       }},
      {"advisors:optimize-prompt",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) { return optimize_advisor_prompt(s, c.payload); }},
      {"advisors:optimize-prompt-deep",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) {
         return optimize_advisor_prompt_deep(s, c.payload);
       }},
      {"members:distill-skill",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) {
         return run_member_skill_distillation(a, s, c.payload);
       }},
      {"members:enqueue-distillation",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) {
         return run_member_skill_distillation(a, s, c.payload);
       }},
      {"members:evaluate-skill",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) {
         return evaluate_member_skill_channel(s, c.payload);
       }},
      {"members:compile-skill-package",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) {
         return compile_member_skill_channel(s, c.payload);
       }},
      {"members:preview-distillation",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) {
         return inspect_member_skill_channel(s, c.payload);
       }},
      {"members:list-distillation-candidates",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) {
         return inspect_member_skill_channel(s, c.payload);
       }},
      {"advisors:inspect-member-skill",
       [](const state::AppHandle&, AppState& s, const ChannelCall& c) {
         return inspect_member_skill_channel(s, c.payload);
       }},
      {"members:rollback-skill-version",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) {
         return rollback_member_skill_channel(a, s, c.payload);
       }},
      {"advisors:rollback-member-skill-version",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) {
         return rollback_member_skill_channel(a, s, c.payload);
       }},
      {"members:approve-distillation",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) {
         return promote_member_skill_channel(a, s, c.payload);
       }},
      {"members:publish-skill-version",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) {
         return promote_member_skill_channel(a, s, c.payload);
       }},
      {"advisors:promote-member-skill-candidate",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) {
         return promote_member_skill_channel(a, s, c.payload);
       }},
      {"advisors:discard-member-skill-candidate",
       [](const state::AppHandle& a, AppState& s, const ChannelCall& c) {
         return discard_member_skill_channel(a, s, c.payload);
       }},
  };
  return table;
}

}  // namespace advisor_channel_routing

std::vector<std::string_view> advisor_channel_names() {
  std::vector<std::string_view> names;
  for (const auto& entry : advisor_channel_routing::operations()) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

ChannelOutcome handle_advisor_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  // The shortest name has 13 bytes, the longest 39.
  if (call.channel.size() < 13 || call.channel.size() > 39) return ChannelOutcome::not_mine();
  const auto& table = advisor_channel_routing::operations();
  const auto found = table.find(call.channel);
  if (found == table.end()) return ChannelOutcome::not_mine();
  return ChannelOutcome::from(found->second(app, state, call));
}

}  // namespace vantor::commands::advisor_ops
