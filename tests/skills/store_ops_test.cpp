#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "skills/bundle_sections.h"
#include "skills/store_ops.h"
#include "skills/store_sync.h"
#include "skills/watcher.h"
#include "skill_test_files.h"
#include "support/temp_home.h"

namespace vantor::skills {
namespace {

namespace fs = std::filesystem;
using vantor::runtime_records::SkillRecord;

using test_files::write_file;

SkillRecord record(std::string name, std::optional<std::string> scope, std::optional<bool> builtin,
                   std::optional<bool> disabled) {
  SkillRecord skill;
  skill.name = std::move(name);
  skill.body = "---\nactivationScope: session\n---\nBody";
  skill.source_scope = std::move(scope);
  skill.is_builtin = builtin;
  skill.disabled = disabled;
  return skill;
}

TEST(SkillStoreOps, EnableDisableLookupsAndInvocationRecords) {
  testing::TempHome home;
  store::AppStore store;
  store.skills = {record("Writer", "user", false, std::nullopt), record("core", "builtin", false, true),
                  record("Writer", "workspace", false, std::nullopt)};
  store::ChatSessionRecord session;
  session.id = "s1";
  store.chat_sessions.push_back(session);
  AppState state(home.root() / "vantor-state.json", std::move(store));

  struct Case {
    const char* name;
    bool disable;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"core", true, {{"success", false}, {"error", "内置技能不可关闭"}}},
      {"core", false, {{"success", true}}},
      {"writer", true, {{"success", false}, {"error", "技能不存在"}}},
      {"Writer", true, {{"success", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(store_ops::set_skill_disabled(state, c.name, c.disable).value(), c.answer) << c.name;
  auto skills = persistence::with_store(state, [](const store::AppStore& s) { return s.skills; }).value();
  ASSERT_GE(skills.size(), 3u);
  EXPECT_EQ(skills[0].disabled, true);
  EXPECT_EQ(skills[1].disabled, false);
  EXPECT_EQ(skills[2].disabled, std::nullopt);  // only the first of two same-named skills

  EXPECT_EQ(store_ops::find_skill_by_name(state, "Writer").value()->source_scope, "user");
  EXPECT_FALSE(store_ops::find_skill_by_name(state, "writer").value());
  EXPECT_EQ(store_ops::installed_skill_name_set(state).value(), (std::set<std::string>{"core", "writer"}));
  EXPECT_EQ(store_ops::default_uninstall_scope(std::nullopt, std::string("Workspace")), "user");
  EXPECT_EQ(store_ops::default_uninstall_scope(std::nullopt, std::string("workspace")), "workspace");

  auto target = store_ops::resolve_invocation_target(state, std::string("missing-session"), std::string("chat"), " CORE ");
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->skill.name, "core");
  EXPECT_EQ(target->runtime_mode, "team");
  EXPECT_EQ(store_ops::resolve_invocation_target(state, std::nullopt, std::nullopt, "nope").error().message(), "技能不存在: nope");

  EXPECT_EQ(store_ops::record_session_skill_invocation(state, "s2", "core").error().message(), "session not found: s2");
  EXPECT_EQ(store_ops::record_session_skill_invocation(state, "s1", "core").value(), std::vector<std::string>{"core"});
  EXPECT_EQ(store_ops::record_session_skill_invocation(state, "s1", "core").value(), std::vector<std::string>{"core"});
  auto metadata = persistence::with_store(state, [](const store::AppStore& s) { return s.chat_sessions[0].metadata; }).value();
  ASSERT_TRUE(metadata);
  ASSERT_EQ((*metadata)["sessionSkillState"]["requested"].size(), 1u);
  EXPECT_EQ((*metadata)["sessionSkillState"]["requested"][0]["reason"], "skills.invoke");
}

TEST(SkillStoreSync, TemplateRecordsAndFilePaths) {
  testing::TempHome home;
  const auto user = store_sync::build_user_skill_record("a/b.c");
  EXPECT_EQ(user.location, "skills://a-b-c");
  EXPECT_TRUE(user.body.ends_with("---\n# a/b.c\n\nDescribe this skill's runtime rules, prompt patches, and execution "
                                  "contract here."));
  EXPECT_NE(user.body.find("contextNote: \n"), std::string::npos);
  EXPECT_EQ(store_sync::build_workspace_skill_record("x").source_scope, "workspace");
  const auto market = store_sync::build_market_file_skill_record("a/b");
  EXPECT_EQ(market.location, "skills://market/a/b");
  EXPECT_EQ(market.source_scope, "market");
  EXPECT_EQ(std::count(market.body.begin(), market.body.end(), '\n'), 14);
  EXPECT_TRUE(market.body.starts_with("---\nallowedRuntimeModes: []\nallowedTools: []\nblockedTools: []\nhookMode: forked\n"));
  EXPECT_TRUE(market.body.ends_with("---\n# a/b\n\nThis skill entry was registered from the market installer as a "
                                    "placeholder only.\n\nIt does not install upstream toolchains, npm packages, "
                                    "binaries, or other external runtimes.\nUse the CLI runtime control plane to "
                                    "provision required tools, then replace this body with the upstream skill "
                                    "contract or runtime modifiers."));
  EXPECT_EQ(std::count(user.body.begin(), user.body.end(), '\n'), 11);
  EXPECT_EQ(store_sync::build_market_skill_record("m").source_scope, "user");

  SkillRecord scoped = user;
  scoped.source_scope = "Workspace";
  EXPECT_EQ(store_sync::resolve_skill_file_path(scoped, fs::path("/ws")),
            store_sync::preferred_user_skill_root() / "a-b-c" / "SKILL.md");
  scoped.source_scope = "workspace";
  EXPECT_EQ(store_sync::resolve_skill_file_path(scoped, std::nullopt), std::nullopt);
  scoped.name = "././/";
  EXPECT_EQ(store_sync::resolve_skill_file_path(scoped, fs::path("/ws")), fs::path("/ws/skills/root/SKILL.md"));

  const fs::path file = home.root() / "deep" / "x" / "SKILL.md";
  ASSERT_TRUE(store_sync::write_skill_record_to_path(user, file));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), user.body);
  write_file(home.root() / "blocker", "x");
  EXPECT_FALSE(store_sync::write_skill_record_to_path(user, home.root() / "blocker" / "SKILL.md"));
}

TEST(SkillWatcher, DiscoveryFingerprintFollowsWatchedFilesOnly) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  const fs::path skill = workspace / "skills" / "one";
  write_file(skill / "SKILL.md", "x");
  const std::string first = watcher::compute_skill_discovery_fingerprint(workspace);
  EXPECT_EQ(watcher::compute_skill_discovery_fingerprint(workspace), first);
  write_file(skill / "rules" / "r.json", "{}");
  EXPECT_EQ(watcher::compute_skill_discovery_fingerprint(workspace), first);
  write_file(skill / "references" / "ref.md", "r");
  const std::string with_reference = watcher::compute_skill_discovery_fingerprint(workspace);
  EXPECT_NE(with_reference, first);
  fs::last_write_time(skill / "SKILL.md", fs::last_write_time(skill / "SKILL.md") - std::chrono::seconds(5));
  EXPECT_NE(watcher::compute_skill_discovery_fingerprint(workspace), with_reference);

  const auto blank = watcher::build_skill_watcher_snapshot_with_discovery({}, "  ");
  EXPECT_EQ(blank.fingerprint, "");
  EXPECT_TRUE(watcher::skill_catalog_changed(watcher::build_skill_watcher_snapshot_with_discovery({}, ""), blank));
}

TEST(SkillBundleSections, ReadsBundleFoldersOfTheNamedSkill) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  const fs::path skill = workspace / "skills" / "writer";
  write_file(skill / "SKILL.md", "---\r\nname: writer\r\n---\r\nBody");
  for (int i = 0; i < 10; ++i) write_file(skill / "references" / ("r" + std::to_string(i) + ".md"), "ref");
  write_file(skill / "scripts" / "run.sh", "echo hi\r\n");
  write_file(skill / "rules" / "host-save-validators.json", "  {}\n");
  write_file(skill / "rules" / "blank.txt", "  \n");

  const auto sections = loader::load_skill_bundle_sections_from_sources("writer", workspace);
  EXPECT_EQ(sections.skill_markdown, "---\nname: writer\n---\nBody");
  std::size_t headings = 0;
  for (std::size_t at = 0; (at = sections.references.find("## r", at)) != std::string::npos; ++at) ++headings;
  EXPECT_EQ(headings, 8u);
  EXPECT_EQ(sections.scripts, "## run.sh\necho hi\n");
  EXPECT_EQ(sections.rules, (std::map<std::string, std::string>{{"host-save-validators.json", "  {}\n"}}));

  write_file(workspace / "skills" / "bare" / "references" / "a.md", "a");
  write_file(workspace / "skills" / "richpost-theme-editor" / "SKILL.md", "x");
  for (const char* name : {"bare", "richpost-theme-editor", "../skills/writer", "", "missing"}) {
    const auto empty = loader::load_skill_bundle_sections_from_sources(name, workspace);
    EXPECT_EQ(empty.skill_name, name);
    EXPECT_TRUE(empty.skill_markdown.empty() && empty.references.empty() && empty.rules.empty()) << name;
  }
}

}  // namespace
}  // namespace vantor::skills
