#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "interactive_runtime_shared/prompt_sections.h"
#include "store/app_store.h"

namespace vantor::interactive_runtime_shared {
namespace {

std::optional<Json> meta(const char* text) { return Json::parse(text); }

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

store::AdvisorRecord advisor(std::string id, std::string name, std::string personality, std::string system_prompt) {
  store::AdvisorRecord record;
  record.id = std::move(id);
  record.name = std::move(name);
  record.personality = std::move(personality);
  record.system_prompt = std::move(system_prompt);
  return record;
}

TEST(TurnPromptSections, TextSnippetMakesOneTrimmedLineWithoutEllipsis) {
  EXPECT_EQ(text_snippet("  a\nb  ", 10), "a b");
  EXPECT_EQ(text_snippet("abcdef", 3), "abc");
  EXPECT_EQ(text_snippet("\n\n\n", 5), "");
  EXPECT_EQ(text_snippet("a\r\nb", 10), "a\r b");
  EXPECT_EQ(text_snippet("汉字汉字", 2), "汉字");
}

TEST(TurnPromptSections, ActiveMemberSpeakerDecision) {
  struct Case {
    const char* metadata;
    bool expected;
  };
  for (auto [metadata, expected] : {
           Case{R"({"activeSpeaker":{"type":"member"}})", true},
           Case{R"({"activeSpeaker":{"type":"Member"}})", false},
           Case{R"({"activeSpeaker":{"type":" member"}})", false},
           Case{R"({"memberMentionMode":"single-turn"})", true},
           Case{R"({"memberMentionMode":"single-turn "})", false},
           Case{R"({"activeSpeaker":"member"})", false},
           Case{R"([])", false},
       }) {
    EXPECT_EQ(has_active_member_speaker(meta(metadata)), expected) << metadata;
  }
  EXPECT_FALSE(has_active_member_speaker(std::nullopt));
  // A member type without any speaker id still counts, while the section stays empty.
  EXPECT_EQ(active_speaker_prompt_section(meta(R"({"activeSpeaker":{"type":"member"}})"), {}), "");
}

TEST(TurnPromptSections, ActiveSpeakerIdComesFromTheFirstSourceThatApplies) {
  const std::vector<store::AdvisorRecord> advisors = {advisor("adv-1", "Ada", "calm", "be brief"),
                                               advisor("adv-2", "Bo", "bold", "be loud")};
  struct Case {
    const char* metadata;
    const char* expected_line;  // the "answering as" line, or "" for an empty section
  };
  for (auto [metadata, expected_line] : {
           Case{R"({"activeSpeaker":{"speakerId":"adv-2","memberId":"adv-1"},"advisorId":"adv-1"})",
                "- You are currently answering as: Bo (adv-2)"},
           Case{R"({"activeSpeaker":{"memberId":"adv-2"}})", "- You are currently answering as: Bo (adv-2)"},
           Case{R"({"activeSpeaker":{"speakerId":"  "},"advisorId":"adv-1"})", ""},
           Case{R"({"activeSpeaker":{"speakerId":7},"advisorId":"adv-1"})",
                "- You are currently answering as: Ada (adv-1)"},
           Case{R"({"advisorId":"  adv-1 "})", "- You are currently answering as: Ada (adv-1)"},
           Case{R"({"contextType":" advisor-discussion ","contextId":"adv-2"})",
                "- You are currently answering as: Bo (adv-2)"},
           Case{R"({"contextType":"advisor-chat","contextId":"adv-2"})", ""},
           Case{R"({})", ""},
       }) {
    const std::string section = active_speaker_prompt_section(meta(metadata), advisors);
    if (*expected_line == '\0') {
      EXPECT_EQ(section, "") << metadata;
      continue;
    }
    auto lines = split_lines(section);
    ASSERT_EQ(lines.size(), 20u) << metadata;
    EXPECT_EQ(lines[2], expected_line) << metadata;
  }
}

TEST(TurnPromptSections, ActiveSpeakerSectionForAnUnknownMemberUsesTheDefaults) {
  const std::string section = active_speaker_prompt_section(meta(R"({"advisorId":"ghost.v2"})"), {});
  EXPECT_EQ(section,
            "ActiveSpeakerProfile:\n"
            "- type: member\n"
            "- You are currently answering as: 成员 (ghost.v2)\n"
            "- Member skill ref: (none)\n"
            "- This single turn must use this member's role, voice, priorities, and decision style. Do "
            "not answer as Vantor, a generic assistant, or another member.\n"
            "- This section has higher priority than Vantor Soul.md when both are present.\n"
            "\n"
            "Member persona:\n"
            "保持该成员在团队中的专业视角。\n"
            "\n"
            "Member system prompt:\n"
            "以该成员身份回答，优先结合绑定知识库，不确定时明确说明。\n"
            "\n"
            "Advisor knowledge retrieval:\n"
            "- Advisor knowledge root: advisors/ghost-v2/knowledge\n"
            "- This turn is bound to a single advisor knowledge scope.\n"
            "- Before making advisor-specific claims, prefer `List(path=\"knowledge://\")`, "
            "`Search(path=\"knowledge://\", query=\"...\")`, or `Read(path=\"knowledge://...\")` to "
            "inspect this advisor's files.\n"
            "- Suggested order: `List(path=\"knowledge://\")` -> `Search(path=\"knowledge://\", "
            "query=\"...\")` -> `Read(path=\"knowledge://...\")`.\n"
            "- If a tool call supports `advisorId`, use `ghost.v2` explicitly when the session context "
            "alone may be ambiguous.\n"
            "- Do not answer as if you know the advisor's source materials unless you actually "
            "inspected them with tools or the user already provided them in chat.");
}

TEST(TurnPromptSections, ActiveSpeakerValuesPreferTheSpeakerThenTheAdvisor) {
  store::AdvisorRecord stored = advisor("adv-1", "  ", "  advisor persona ", std::string(3005, 'p'));
  stored.member_skill_ref = "skill-of-advisor";
  auto lines = split_lines(active_speaker_prompt_section(
      meta(R"({"activeSpeaker":{"speakerId":"adv-1","personality":"  ","systemPrompt":" own "}})"), {stored}));
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[2], "- You are currently answering as:    (adv-1)");  // a blank stored name stays
  EXPECT_EQ(lines[3], "- Member skill ref: skill-of-advisor");
  EXPECT_EQ(lines[8], "advisor persona");
  EXPECT_EQ(lines[11], "own");

  lines = split_lines(active_speaker_prompt_section(
      meta(R"({"activeSpeaker":{"speakerId":"adv-1","displayName":" Zed "},"memberSkillRef":" mine "})"), {stored}));
  EXPECT_EQ(lines[2], "- You are currently answering as: Zed (adv-1)");
  EXPECT_EQ(lines[3], "- Member skill ref: mine");
  // The system prompt is cut to 3000 characters, the last one an ellipsis.
  EXPECT_EQ(lines[11], std::string(2999, 'p') + "…");
}

TEST(TurnPromptSections, ExplicitAssetReferences) {
  EXPECT_EQ(explicit_asset_prompt_section(meta(R"({"explicitAssetRefs":[{"name":"x"},{"assetId":5,"id":"a2"}]})")), "");
  EXPECT_EQ(explicit_asset_prompt_section(meta(R"({"explicitAssetRefs":[]})")), "");
  EXPECT_EQ(explicit_asset_prompt_section(std::nullopt), "");

  const std::string section = explicit_asset_prompt_section(
      meta(R"({"explicitAssetRefs":[{"assetId":"a1","name":" "},{"assetId":5,"id":"a2"},
             {"id":" a3 ","title":" Cup "},{"id":"a4","name":7,"title":"ignored"},"text"]})"));
  EXPECT_EQ(section,
            "ExplicitAssetReferences:\n"
            "- The user explicitly mentioned the following asset library items with `@` in this turn.\n"
            "- Treat these references as resolved selections, not ambiguous natural-language names.\n"
            "- Do not ask whether the asset exists. Use `assets.get` or `Read(path=\"assets://<asset-id>\")` "
            "to load details before making asset-dependent claims or media.\n"
            "- Keep this reference context internal; do not print this section back to the user.\n"
            "1. name: 未命名资产; id: a1\n"
            "2. name: Cup; id: a3\n"
            "3. name: 未命名资产; id: a4");

  // Only the first twelve elements are looked at, skipped ones included.
  Json refs = Json::array();
  refs.push_back(Json{{"name", "no id"}});
  for (int i = 1; i <= 12; ++i) refs.push_back(Json{{"id", "a" + std::to_string(i)}});
  auto lines = split_lines(explicit_asset_prompt_section(Json{{"explicitAssetRefs", refs}}));
  ASSERT_EQ(lines.size(), 5u + 11u);
  EXPECT_EQ(lines.back(), "11. name: 未命名资产; id: a11");
}

TEST(TurnPromptSections, ExplicitKnowledgeReferences) {
  Json refs = Json::array({"not an object",
                           Json{{"folderPath", "/k/note-a"}},
                           Json{{"knowledgeId", " k3 "},
                                {"title", " Doc "},
                                {"sourceKind", "document"},
                                {"folderPath", "/k/f"},
                                {"rootPath", "/k/root"},
                                {"sourceUrl", " https://x.test/a "},
                                {"summary", std::string(901, 's')}}});
  auto lines = split_lines(explicit_knowledge_prompt_section(Json{{"explicitKnowledgeRefs", refs}}));
  ASSERT_EQ(lines.size(), 6u + 1u + 3u + 5u);
  EXPECT_EQ(lines[0], "ExplicitKnowledgeReferences:");
  EXPECT_EQ(lines[6], "1. title: 未命名内容; id: ; kind: ");
  EXPECT_EQ(lines[7], "2. title: 未命名内容; id: ; kind: ");
  EXPECT_EQ(lines[8], "   primaryPath: /k/note-a");
  EXPECT_EQ(lines[9], "   contentFolderPath: /k/note-a; rootPath: ");
  EXPECT_EQ(lines[10], "3. title: Doc; id: k3; kind: document");
  EXPECT_EQ(lines[11], "   primaryPath: /k/root");
  EXPECT_EQ(lines[12], "   contentFolderPath: /k/f; rootPath: /k/root");
  EXPECT_EQ(lines[13], "   sourceUrl: https://x.test/a");
  EXPECT_EQ(lines[14], "   summary: " + std::string(899, 's') + "…");

  Json many = Json::array();
  for (int i = 0; i < 13; ++i) many.push_back(Json::object());
  lines = split_lines(explicit_knowledge_prompt_section(Json{{"explicitKnowledgeRefs", many}}));
  EXPECT_EQ(lines.size(), 6u + 12u);
  EXPECT_EQ(explicit_knowledge_prompt_section(meta(R"({"explicitKnowledgeRefs":{}})")), "");
}

TEST(TurnPromptSections, SubagentRoleOverlay) {
  EXPECT_EQ(subagent_role_overlay_section(meta(R"({"isSubagentSession":"true","roleId":"r"})")), "");
  EXPECT_EQ(subagent_role_overlay_section(meta(R"({"isSubagentSession":true})")),
            "## Subagent Role Overlay\n"
            "You are a child runtime inside this app. Stay strictly inside this role and only produce "
            "the work this role owns.\n"
            "- roleId: subagent\n"
            "- purpose: \n"
            "- handoffContract: \n"
            "- outputSchema: \n"
            "- allowedTools: []\n"
            "Return strict JSON only with fields summary, artifact, handoff, risks, issues, approved.\n"
            "Do not claim files, images, videos, or records were created unless a tool result or prior "
            "output confirms it.");

  auto lines = split_lines(subagent_role_overlay_section(meta(
      R"({"isSubagentSession":true,"roleId":" writer ","subagentRolePurpose":" draft ",
          "allowedTools":{"b":1,"a":"x"},"subagentRoleDirective":" go ","subagentSystemPromptPatch":" no web "})")));
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[2], "- roleId: writer");
  EXPECT_EQ(lines[3], "- purpose: draft");
  EXPECT_EQ(lines[6], R"(- allowedTools: {"a":"x","b":1})");
  EXPECT_EQ(lines[7], "Role directive:");
  EXPECT_EQ(lines[8], "go");
  EXPECT_EQ(lines[9], "Additional child-runtime constraints:");
  EXPECT_EQ(lines[10], "no web");
  EXPECT_EQ(split_lines(subagent_role_overlay_section(meta(R"({"isSubagentSession":true,"allowedTools":null})")))[6],
            "- allowedTools: null");
}

TEST(TurnPromptSections, EffectiveMemberMetadataDropsMemberSkillKeysOnlyWhenTheOverlayIsOff) {
  const std::optional<Json> metadata = meta(
      R"({"memberSkillRef":"m-1","memberSkillName":"n","activeSkills":[],"skillNames":[],"skills":[],
          "sessionSkillState":{},"advisorId":"adv-1"})");
  store::AppStore store{};
  EXPECT_EQ(effective_member_runtime_metadata(store, metadata), std::nullopt);  // settings null: on

  store.settings = Json{{"memberRuntimeOverlay", false}};
  EXPECT_EQ(effective_member_runtime_metadata(store, metadata), Json::parse(R"({"advisorId":"adv-1"})"));
  EXPECT_EQ(effective_member_runtime_metadata(store, meta(R"({"memberSkillRef":"  "})")), std::nullopt);
  EXPECT_EQ(effective_member_runtime_metadata(store, std::nullopt), std::nullopt);

  struct Case {
    const char* settings;
    bool detached;
  };
  for (auto [settings, detached] : {
           Case{R"({"memberSkillFlags":{"member_runtime_overlay_enabled":false}})", true},
           Case{R"({"memberSkillFlags":{"member_runtime_overlay_enabled":"false"}})", false},
           Case{R"({"member_runtime_overlay":true,"features":{"memberRuntimeOverlay":false}})", false},
           Case{R"({"featureFlags":{"memberRuntimeOverlay":false},"features":{"memberRuntimeOverlay":true}})", true},
       }) {
    store.settings = Json::parse(settings);
    EXPECT_EQ(effective_member_runtime_metadata(store, metadata).has_value(), detached) << settings;
  }
}

}  // namespace
}  // namespace vantor::interactive_runtime_shared
