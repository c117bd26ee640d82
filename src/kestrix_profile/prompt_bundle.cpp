#include "kestrix_profile/prompt_bundle.h"

#include "base/text_helpers.h"
#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"

namespace vantor::kestrix_profile {

namespace {

// The trailing white space of a text removed.
std::string_view without_trailing_white_space(std::string_view text) {
  std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// Agent.md as given when it already states the team rules (by their heading or the
// confirmation flag they require); otherwise with the rules appended.
std::string agent_md_with_team_rules(const std::string& agent_md) {
  if (agent_md.find("Team 创建硬规则") != std::string::npos ||
      agent_md.find("userConfirmedTeamPlan") != std::string::npos) {
    return agent_md;
  }
  std::string_view body = without_trailing_white_space(agent_md);
  if (body.empty()) return kestrix_team_rules_text();
  return std::string(body) + "\n\n" + kestrix_team_rules_text();
}

}  // namespace

std::string kestrix_team_rules_text() {
  return "## Team 创建硬规则\n"
         "- 创建 team/session 前必须先向用户列出 team 成员、职责和交付物，并等待用户明确确认。\n"
         "- 未确认前只能提案和询问，不得调用 team.guide.create、team.session.create、team.member.spawn 或 "
         "kestrix:orchestration-create-run。\n"
         "- 用户确认后，创建团队必须只调用一次 team.guide.create，并传入 userConfirmedTeamPlan=true 与 "
         "autoOpen=true。\n"
         "- team.session.create、team.member.spawn、team.task.create 仅作兼容或高级维护能力，不作为常规建队入口。\n"
         "- tool 返回 nextStep 后结束本轮，不要重复创建或继续解释。\n"
         "- 不要把团队创建误当成品牌 AI 定时任务、task draft 或 kestrix.task.preview。";
}

Result<KestrixProfilePromptBundle> load_kestrix_profile_prompt_bundle(const AppState& state) {
  if (auto ensured = ensure_kestrix_profile_files(state); !ensured) return fail(ensured.error());
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());

  KestrixProfilePromptBundle bundle;
  bundle.root_dir = *root;
  auto onboarding = parse_json(read_text_if_exists(*root / "onboarding-state.json"));
  bundle.onboarding_state = onboarding ? std::move(*onboarding) : default_onboarding_state_value();
  bundle.agent_md = agent_md_with_team_rules(read_text_if_exists(*root / "Agent.md"));
  bundle.soul_md = read_text_if_exists(*root / "Soul.md");
  bundle.identity_md = read_text_if_exists(*root / "identity.md");
  bundle.user_md = read_text_if_exists(*root / "user.md");
  bundle.creator_profile_md = read_text_if_exists(*root / "CreatorProfile.md");
  bundle.bootstrap_md = read_text_if_exists(*root / "BOOTSTRAP.md");
  return bundle;
}

}  // namespace vantor::kestrix_profile
