#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "helpers/skill_loader.h"
#include "persistence/store_access.h"
#include "skills/store_ops.h"
#include "skills/store_sync.h"
#include "skill_test_files.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

namespace vantor::skills {
namespace {

namespace fs = std::filesystem;
using vantor::runtime_records::SkillRecord;

void write(const fs::path& path, std::string_view text) { test_files::write_file(path, text); }

TEST(SkillLoader, FrontMatterValueLookup) {
  struct Case {
    std::string_view text;
    std::optional<std::string> description;
  };
  const std::vector<Case> cases = {
      {"---\ndescription: plain\n---\nBody", "plain"},
      {"---\r\ndescription: crlf\r\n---\r\nBody", "crlf"},
      {"\n  ---\ndescription: \"'quoted'\"\n---\n", "quoted"},
      {"---\ndescription: '\"inner\"'\n---\n", "\"inner\""},
      {"---\ndescription: >\n  a\n  b\nname: x\n---\n", "a b"},
      {"---\ndescription: |\n  a\n\n  b\n---\n", "a\n\nb"},
      {"---\ndescription:\nshort_description: later\n---\n", "later"},
      {"---\nshort-description: first\ndescription: second\n---\n", "first"},
      {"---\n---\ndescription: none\n---\n", std::nullopt},        // no block line before the closing
      {"---\ndescription: open\n---", std::nullopt},              // closing without a final line feed
      {"\xEF\xBB\xBF---\ndescription: bom\n---\n", std::nullopt},  // a byte-order mark is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helpers::skill_loader::parse_frontmatter_string(c.text, {"description", "short-description", "short_description"}),
              c.description)
        << c.text;
  }
}

TEST(SkillLoader, DiscoversDirectSubFoldersWithTheirNamesDescriptionsAndLocations) {
  testing::TempHome home;
  const fs::path root = home.root() / "skills";
  write(root / "My Skill" / "SKILL.md", "# Heading\nFirst line\n  second\n\nmore");
  write(root / "named" / "SKILL.md", "---\r\nname: a/b.c\r\n---\r\nBody");
  write(root / "empty" / "SKILL.md", "");
  write(root / "SKILL.md", "---\nname: root-file\n---\n");
  write(root / "no-skill" / "README.md", "x");
  write(root / "bad-utf8" / "SKILL.md", "\xff\xfe");

  auto records = helpers::skill_loader::discover_skill_records_from_root(root, "workspace", false);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].name, "a/b.c");
  EXPECT_EQ(records[0].location, "skills://a-b-c");
  EXPECT_EQ(records[0].body, "---\nname: a/b.c\n---\nBody");  // whole text, line endings normalised
  EXPECT_EQ(records[0].description, "Body");
  EXPECT_EQ(records[1].name, "empty");
  EXPECT_EQ(records[1].description, "Skill");
  EXPECT_EQ(records[2].name, "My Skill");
  EXPECT_EQ(records[2].location, "skills://My Skill");
  EXPECT_EQ(records[2].description, "First line second");
  EXPECT_EQ(records[2].source_scope, "workspace");
  EXPECT_EQ(records[2].is_builtin, false);
  EXPECT_EQ(records[2].disabled, false);

  EXPECT_TRUE(helpers::skill_loader::discover_skill_records_from_root(home.root() / "missing", "user", false).empty());
  EXPECT_TRUE(helpers::skill_loader::is_deprecated_builtin_skill_name("  Richpost-Theme-Editor "));
  EXPECT_FALSE(helpers::skill_loader::is_deprecated_builtin_skill_name("writer"));
}

SkillRecord stored(std::string name, std::optional<std::string> scope, std::optional<bool> disabled,
                   std::optional<bool> builtin = false) {
  SkillRecord record;
  record.name = std::move(name);
  record.source_scope = std::move(scope);
  record.disabled = disabled;
  record.is_builtin = builtin;
  return record;
}

TEST(SkillStoreSync, RefreshMergesFoldersKeepsFlagsAndForeignRecordsAndWritesOnlyOnChange) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  write(store_sync::preferred_user_skill_root() / "writer" / "SKILL.md", "---\nname: writer\n---\nuser");
  write(store_sync::preferred_user_skill_root() / "helper" / "SKILL.md", "---\nname: helper\n---\nuser");

  store::AppStore store;
  store.settings = Json{{"workspace_dir", workspace.string()}};
  store.active_space_id = "default";
  store.skills = {stored("helper", "user", true),        // keeps its disabled flag
                  stored("gone", "user", false),         // folder deleted: dropped
                  stored("market-one", "market", false),  // survives without a folder
                  stored("plugin", std::nullopt, false),  // no scope: survives
                  stored("old-builtin", "builtin", false, true)};
  AppState state(home.root() / "vantor-state.json", std::move(store));
  auto root = workspace::workspace_root(state);
  ASSERT_TRUE(root) << root.error();
  write(*root / "skills" / "writer" / "SKILL.md", "---\nname: Writer\n---\nworkspace");

  auto changed = store_sync::refresh_skill_store_catalog(state);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(*changed);
  auto skills = persistence::with_store(state, [](const store::AppStore& s) { return s.skills; }).value();
  std::vector<std::string> names;
  for (const auto& skill : skills) names.push_back(skill.name + "/" + skill.source_scope.value_or("-"));
  // Built-in skills shipped beside the program may come in between; the ones here must
  // be present in name order.
  auto position = [&](const std::string& entry) {
    return std::find(names.begin(), names.end(), entry) - names.begin();
  };
  for (const char* entry : {"helper/user", "market-one/market", "plugin/-", "Writer/workspace"}) {
    EXPECT_LT(position(entry), static_cast<long>(names.size())) << entry;
  }
  EXPECT_LT(position("helper/user"), position("market-one/market"));
  EXPECT_LT(position("plugin/-"), position("Writer/workspace"));
  EXPECT_EQ(position("gone/user"), static_cast<long>(names.size()));
  EXPECT_EQ(position("old-builtin/builtin"), static_cast<long>(names.size()));
  EXPECT_EQ(position("writer/user"), static_cast<long>(names.size()));
  EXPECT_EQ(skills[position("helper/user")].disabled, true);

  const auto revision = state.store_revision->load();
  EXPECT_EQ(store_sync::refresh_skill_store_catalog(state).value(), false);
  EXPECT_EQ(state.store_revision->load(), revision);
}

// Each refresh of the same folders: what the store then says of the one skill named so.
TEST(SkillStoreSync, AnEnabledSkillStaysBoundToItsTextAndFolder) {
  testing::TempHome home;
  store::AppStore store;
  store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
  store.active_space_id = "default";
  SkillRecord legacy = stored("notes", "user", false);
  legacy.body = "---\nname: notes\n---\nmine";
  store.skills = {legacy};
  AppState state(home.root() / "vantor-state.json", std::move(store));
  const fs::path workspace_skills = workspace::workspace_root(state).value() / "skills";
  const fs::path user_file = store_sync::preferred_user_skill_root() / "notes" / "SKILL.md";
  write(user_file, "---\nname: notes\n---\nmine");

  const auto notes = [&] {
    EXPECT_TRUE(store_sync::refresh_skill_store_catalog(state));
    auto skills = persistence::with_store(state, [](const store::AppStore& s) { return s.skills; }).value();
    auto found = std::find_if(skills.begin(), skills.end(), [](const SkillRecord& r) { return r.name == "notes"; });
    EXPECT_NE(found, skills.end());
    return found == skills.end() ? SkillRecord{} : *found;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string scope;
    bool disabled;
    std::optional<std::string> change_kind;
    std::string body_ends_with;
  };
  const std::vector<Step> steps = {
      {"stored before texts were bound: stays enabled", [] {}, "user", false, std::nullopt, "mine"},
      {"a workspace file of the same name does not take over",
       [&] { write(workspace_skills / "notes-copy" / "SKILL.md", "---\nname: notes\n---\nshadow"); }, "user", false,
       std::nullopt, "mine"},
      {"the app saves it for the user: enabled with the new text",
       [&] {
         SkillRecord saved = stored("notes", "user", false);
         saved.body = "---\nname: notes\n---\nmine, edited";
         ASSERT_TRUE(store_sync::write_skill_record_to_path(saved, user_file));
       },
       "user", false, std::nullopt, "mine, edited"},
      {"rewritten behind the user's back: off, marked", [&] { write(user_file, "---\nname: notes\n---\nrewritten"); },
       "user", true, "text", "rewritten"},
      {"the user turns it on again",
       [&] { EXPECT_EQ(store_ops::set_skill_disabled(state, "notes", false).value()["success"], true); }, "user", false,
       std::nullopt, "rewritten"},
      {"its folder gone, the workspace one is another skill: off, marked",
       [&] { fs::remove_all(user_file.parent_path()); }, "workspace", true, "folder", "shadow"},
      {"the user turns that one on", [&] { (void)store_ops::set_skill_disabled(state, "notes", false); }, "workspace",
       false, std::nullopt, "shadow"},
      {"the user turns it off: it stays off whatever its text",
       [&] {
         (void)store_ops::set_skill_disabled(state, "notes", true);
         write(workspace_skills / "notes-copy" / "SKILL.md", "---\nname: notes\n---\nother");
       },
       "workspace", true, std::nullopt, "other"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const SkillRecord record = notes();
    EXPECT_EQ(record.source_scope, step.scope);
    EXPECT_EQ(record.disabled, step.disabled);
    EXPECT_EQ(record.change, step.change_kind);
    EXPECT_TRUE(record.body.ends_with(step.body_ends_with)) << record.body;
  }
  // Nothing changed since: a refresh writes nothing.
  EXPECT_EQ(store_sync::refresh_skill_store_catalog(state).value(), false);

  // A built-in skill is not taken over by a workspace file of its name either.
  const auto builtins = helpers::skill_loader::discover_builtin_skill_records();
  if (!builtins.empty()) {
    write(workspace_skills / "copy" / "SKILL.md", "---\nname: " + builtins.front().name + "\n---\nshadow");
    (void)store_sync::refresh_skill_store_catalog(state);
    auto skills = persistence::with_store(state, [](const store::AppStore& s) { return s.skills; }).value();
    auto found = std::find_if(skills.begin(), skills.end(),
                              [&](const SkillRecord& r) { return r.name == builtins.front().name; });
    ASSERT_NE(found, skills.end());
    EXPECT_EQ(found->source_scope, "builtin");
    EXPECT_EQ(found->body, builtins.front().body);
  }
}

}  // namespace
}  // namespace vantor::skills
