/*
 * Builds skill records from front matter and a body, then checks which of them apply in a runtime
 * mode, which tools they leave usable and what prompt text results. Records are made in memory and
 * go either to the small helpers or through resolve_skill_set, whose result feeds
 * build_skill_prompt_bundle in the prompt test. Most checks compare exact strings and order, so a
 * change in trimming, joining or sorting shows up here. The tests share no state: metadata, tool
 * list and store are built inside the test that uses them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "skills/activation.h"
#include "skills/prompt.h"
#include "skills/runtime.h"

namespace vantor::skills::activation {
namespace {

using vantor::runtime_records::SkillRecord;

// The "---" fences are written only when there is front matter, so skill("turner", "") has the
// plain text "Body" as its stored body. With front matter "hidden: true" the stored body becomes
// "---\nhidden: true\n---\nBody".
SkillRecord skill(std::string name, std::string front_matter, std::string body = "Body", bool disabled = false) {
  SkillRecord record;
  record.name = name;
  record.description = name + " description";
  record.location = "skills://" + name;
  record.body = front_matter.empty() ? body : "---\n" + front_matter + "\n---\n" + body;
  record.disabled = disabled;
  return record;
}

// Goes through the real loader, so the checks below cover the parsing of front matter as well as
// the rule applied to it.
helpers::skill_loader::LoadedSkillRecord loaded(std::string front_matter, bool disabled = false) {
  return helpers::skill_loader::load_skill_record(skill("s", std::move(front_matter), "Body", disabled));
}

TEST(SkillActivation, RuntimeModesAndToolNames) {
  // A blank mode counts as "team", the same as the chat names, and case does not matter.
  for (const char* team : {"Chat", "default", "CHATROOM", " ", "team"}) EXPECT_EQ(normalized_runtime_mode_name(team), "team");
  for (const char* image : {" Image ", "image-gen", "image_generate"}) {
    EXPECT_EQ(normalized_runtime_mode_name(image), "image-generation");
  }
  EXPECT_EQ(normalized_runtime_mode_name("background"), "background-maintenance");
  EXPECT_EQ(normalized_runtime_mode_name("Wander"), "wander");

  const auto chat_only = loaded("allowedRuntimeModes: [chat]");
  // Both sides are normalized before they are compared: "chat" in the list becomes "team", and so
  // do "default", "chatroom" and the empty mode, so they all match.
  for (const char* mode : {"team", "default", "chatroom", ""}) EXPECT_TRUE(skill_allows_runtime_mode(chat_only, mode));
  EXPECT_FALSE(skill_allows_runtime_mode(chat_only, "wander"));
  EXPECT_TRUE(skill_allows_runtime_mode(loaded("allowedRuntimeModes: [ALL]"), "wander"));
  EXPECT_TRUE(skill_allows_runtime_mode(loaded("allowedRuntimeModes: *"), "wander"));
  // A list with nothing but blanks is still a restriction and permits no mode here, while a skill
  // without the key, on the next line, is open to "wander".
  EXPECT_FALSE(skill_allows_runtime_mode(loaded("allowedRuntimeModes: [\"\", \" \"]"), "team"));
  EXPECT_TRUE(skill_allows_runtime_mode(loaded(""), "wander"));
  // The disabled flag wins even where no mode restriction exists.
  EXPECT_FALSE(skill_allows_runtime_mode(loaded("", true), "wander"));

  EXPECT_EQ(normalized_set({"Shell", " shell ", "", "Workflow", "workflow"}),
            (std::vector<std::string>{"shell", "workflow"}));
}

TEST(SkillActivation, ToolPermissionsNarrowCumulatively) {
  const std::vector<std::string> tools = {"shell", "resource", "workflow"};
  // An unknown pack name leaves the tools as they were instead of removing them all.
  EXPECT_EQ(apply_skill_tool_permissions(tools, {loaded("allowedToolPack: no-such-pack")}), tools);
  // The allow list leaves shell and workflow, then the block list takes workflow away, so blocking
  // wins over allowing.
  EXPECT_EQ(apply_skill_tool_permissions(tools, {loaded("allowedTools: [Shell, workflow]\nblockedTools: workflow")}),
            (std::vector<std::string>{"shell"}));
  // The second skill narrows what the first one left: shell alone, then nothing, because resource
  // is already gone. Merging the two allow lists would have given both tools.
  EXPECT_TRUE(apply_skill_tool_permissions(tools, {loaded("allowedTools: shell"), loaded("allowedTools: resource")})
                  .empty());
}

TEST(SkillActivation, RequestedSkillsActivateBySessionOrTurnScope) {
  const std::vector<SkillRecord> skills = {
      skill("turner", ""),                                            // turn-scoped by default
      skill("sessioner", "activationScope: session\npromptPrefix:  pre  \ncontextNote: note"),
      skill("hidden-one", "hidden: true\nactivationScope: session\nhookMode: forked"),
      skill("chat-only", "allowedRuntimeModes: chat\nactivationScope: session"),
      skill("off", "activationScope: session", "Body", true),
  };
  // "SESSIONER" repeats an earlier name in another case and must not add a second active entry.
  // Only turner is also named in the task hints, which its turn scope needs.
  const Json metadata = {
      {"activeSkills", {"turner", "sessioner", "hidden-one", "chat-only", "off", "SESSIONER"}},
      {"taskHints", {{"skillNames", {"turner"}}}},
  };
  const std::vector<std::string> tools = {"Skill", "shell"};
  ResolvedSkillSet resolved = resolve_skill_set(skills, "wander", &metadata, tools);
  auto names = [](const std::vector<helpers::skill_loader::LoadedSkillRecord>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.name);
    return out;
  };
  // The catalog keeps all five records. The available list then loses hidden-one, which is hidden,
  // chat-only, which "wander" does not match, and off, which is disabled. Being hidden affects the
  // listing only, so hidden-one can still be active.
  EXPECT_EQ(names(resolved.catalog_skills).size(), 5u);
  EXPECT_EQ(names(resolved.available_skills), (std::vector<std::string>{"turner", "sessioner"}));
  EXPECT_EQ(names(resolved.active_skills), (std::vector<std::string>{"turner", "sessioner", "hidden-one"}));
  EXPECT_EQ(resolved.allowed_tools, (std::vector<std::string>{"workflow", "shell"}));  // "skill" is an alias
  EXPECT_FALSE(resolved.manual_invocation_available);  // only exactly "skill" or "workflow" counts
  EXPECT_EQ(resolved.hook_output.prompt_prefix, "pre");
  EXPECT_EQ(resolved.hook_output.context_note, "note");
  // Sections follow the order of the active skills. A section ends in one newline and two more
  // join it to the next, which makes the three newlines between them.
  EXPECT_EQ(resolved.hook_output.hook_sections,
            "### turner [inline]\nBody\n\n\n### sessioner [inline]\nBody\n\n\n### hidden-one [forked]\nBody\n");

  // Without turn names the turn-scoped skill stays inactive; without metadata nothing is.
  const Json no_hints = {{"activeSkills", {"turner", "sessioner"}}, {"taskHints", "turner"}};
  // Here taskHints is a string instead of an object. It yields no turn names and does not stop the
  // session-scoped skill from being resolved.
  EXPECT_EQ(names(resolve_skill_set(skills, "team", &no_hints, tools).active_skills),
            (std::vector<std::string>{"sessioner"}));
  ResolvedSkillSet bare = resolve_skill_set(skills, "team", nullptr, {"skill"});
  EXPECT_TRUE(bare.active_skills.empty());
  // The three are turner, sessioner and chat-only, whose "chat" matches "team".
  EXPECT_EQ(bare.available_skills.size(), 3u);
  EXPECT_TRUE(bare.manual_invocation_available);

  SkillRecord cut = skill("cut", "maxPromptChars: 3", "  abcdef  ");
  // The body is trimmed before it is cut: "abcdef" gives "abc". Cutting the first three characters
  // before trimming would leave only "a".
  EXPECT_EQ(build_skill_hook_output({helpers::skill_loader::load_skill_record(cut)}).hook_sections, "### cut [inline]\nabc\n");
}

TEST(SkillPrompt, SectionsForManualAndAutomaticInvocation) {
  std::vector<SkillRecord> skills = {skill("alpha", "activationScope: session"),
                                     skill("beta", "activationHint:   when drafting  ")};
  const Json metadata = {{"activeSkills", {"alpha"}}};

  prompt::SkillPromptBundle manual =
      prompt::build_skill_prompt_bundle(resolve_skill_set(skills, "team", &metadata, {"skill"}));
  // Only the ending is compared. The active skill is named once and left out of the inactive list,
  // and the hint loses its outer spaces.
  EXPECT_TRUE(manual.skills_section.ends_with(
      "Already active in this session: alpha.\n\nInactive skills available for manual invocation:\n"
      "- beta: beta description\n  Activate when: when drafting"));
  EXPECT_EQ(manual.activated_text, "### alpha [inline]\nBody");
  EXPECT_EQ(manual.skill_prompt,
            manual.skills_section + "\n\nActivated skills for this session:\n### alpha [inline]\nBody");

  const Json both = {{"activeSkills", {"alpha", "beta"}}};
  // Beta has to become session-scoped here, since activeSkills alone does not activate a
  // turn-scoped skill.
  skills[1].body = "---\nactivationScope: session\n---\nBody";
  const auto all_active = prompt::build_skill_prompt_bundle(resolve_skill_set(skills, "team", &both, {"workflow"}));
  EXPECT_TRUE(all_active.skills_section.ends_with(
      "Already active in this session: alpha, beta.\nAll visible skills for this runtime are already active."));
  // Without an invocation tool the section uses the automatic heading, and nothing follows it
  // because both skills are active.
  const auto automatic = prompt::build_skill_prompt_bundle(resolve_skill_set(skills, "team", &both, {}));
  EXPECT_TRUE(automatic.skills_section.ends_with("\n\nAvailable skills:\n"));

  const auto none = prompt::build_skill_prompt_bundle(resolve_skill_set({}, "team", nullptr, {}));
  EXPECT_EQ(none.skills_section, "No specialized skills are currently available in this runtime.");
  EXPECT_EQ(none.skill_prompt, none.skills_section);
}

TEST(SkillRuntime, CatalogListingLookupAndActivationItems) {
  const std::vector<SkillRecord> skills = {skill("Writer", "activationScope: session"),
                                           skill("secret", "hidden: true")};
  // The hidden skill is left out of the items but still counts in the snapshot. The last argument
  // decides whether items carry the body.
  auto [items, snapshot] = runtime::skills_catalog_list_value(skills, std::string("disc"), false);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(snapshot.skill_count, 2u);
  EXPECT_TRUE(snapshot.fingerprint.ends_with(":disc"));
  EXPECT_FALSE(items[0].contains("body"));
  EXPECT_EQ(items[0]["catalogFingerprint"], snapshot.fingerprint);
  EXPECT_EQ(items[0]["metadata"]["activationScope"], "session");
  EXPECT_EQ(runtime::skills_catalog_list_value(skills, std::nullopt, true).first[0]["body"], skills[0].body);

  // Lookup ignores case and outer spaces but returns the record with its own spelling. A blank
  // name finds nothing.
  EXPECT_EQ(runtime::find_catalog_skill_by_name(skills, "  writer ")->name, "Writer");
  EXPECT_FALSE(runtime::find_catalog_skill_by_name(skills, " "));

  store::AppStore store;
  store.skills = skills;
  EXPECT_EQ(runtime::active_skill_activation_names(store, "chat", Json{{"activeSkills", {"Writer"}}}),
            (std::vector<std::string>{"Writer"}));
  EXPECT_TRUE(runtime::active_skill_activation_names(store, "chat", std::nullopt).empty());
}

}  // namespace
}  // namespace vantor::skills::activation
