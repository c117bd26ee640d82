#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helpers/skill_loader.h"

namespace vantor::helpers::skill_loader {
namespace {

using vantor::runtime_records::SkillRecord;

TEST(SkillSettings, FrontMatterFieldsAndValueKinds) {
  const auto [metadata, body] = split_skill_body(
      "\r\n  ---\r\n"
      "Allowed-Tools: [\"Read\", \"Write\", 'Bash',]\n"
      "allowedtools: [x]\n"
      "allowed_tools: [\"Read\", \"Write\", 'Bash',]\n"
      "blockedTools:\n"
      "runtime_modes: chat, *\n"
      "toolPack: ignored\n"
      "tool-pack: \"'editor'\"\n"
      "autoActivate: YES\n"
      "hidden: y\n"
      "activationScope: Session\n"
      "promptPrefix: |\n"
      "contextNote: '\"kept\"'\n"
      "maxPromptChars: +12\n"
      "# maxPromptChars: 99\n"
      "- item: list lines are read as unknown keys\n"
      "---\n\n  Body text  \n");
  EXPECT_EQ(body, "Body text");
  EXPECT_EQ(metadata.allowed_tools, (std::vector<std::string>{"Read", "Write", "Bash"}));
  EXPECT_TRUE(metadata.blocked_tools.empty());
  EXPECT_EQ(metadata.allowed_runtime_modes, (std::vector<std::string>{"chat", "*"}));
  EXPECT_EQ(metadata.allowed_tool_pack, "editor");
  EXPECT_TRUE(metadata.auto_activate);
  EXPECT_FALSE(metadata.hidden);
  EXPECT_EQ(metadata.activation_scope, "session");
  EXPECT_EQ(metadata.prompt_prefix, "|");
  EXPECT_EQ(metadata.context_note, "\"kept\"");
  EXPECT_EQ(metadata.max_prompt_chars, 12u);

  for (const char* bad : {"\"4000\"", "-1", "4k", ""}) {
    EXPECT_EQ(split_skill_body(std::string("---\nmaxPromptChars: ") + bad + "\n---\nx").first.max_prompt_chars,
              std::nullopt)
        << bad;
  }
  // Without a closed block everything is body and the settings are the defaults.
  for (const char* text : {"---\n---\nBody", "---\nhidden: true\n---", "\xEF\xBB\xBF---\nhidden: true\n---\nB"}) {
    const auto [settings, all] = split_skill_body(text);
    EXPECT_EQ(settings, SkillMetadataRecord{}) << text;
    EXPECT_EQ(all, text) << text;
  }
  EXPECT_TRUE(parse_bool(" On "));
  EXPECT_FALSE(parse_bool("y"));
  EXPECT_EQ(skill_metadata_json(SkillMetadataRecord{}).dump(),
            "{\"allowedRuntimeModes\":[],\"allowedToolPack\":null,\"allowedTools\":[],\"blockedTools\":[],"
            "\"hookMode\":null,\"autoActivate\":false,\"activationScope\":null,\"promptPrefix\":null,"
            "\"promptSuffix\":null,\"contextNote\":null,\"activationHint\":null,\"maxPromptChars\":null,"
            "\"hidden\":false}");
}

TEST(SkillSettings, LoadedRecordsScopesAndFingerprints) {
  SkillRecord record;
  record.name = "Writing-Style";
  record.body = "---\nactivationScope: session\n---\n  Body\n";
  LoadedSkillRecord loaded = load_skill_record(record);
  EXPECT_EQ(loaded.metadata.activation_scope, "turn");
  EXPECT_EQ(loaded.body, "Body");
  EXPECT_FALSE(loaded.is_builtin);
  EXPECT_FALSE(loaded.disabled);
  EXPECT_FALSE(loaded.fingerprint.empty());
  EXPECT_EQ(loaded.fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);

  record.name = "writing-style-creator";
  EXPECT_EQ(load_skill_record(record).metadata.activation_scope, "session");
  record.body = "Body";
  EXPECT_EQ(load_skill_record(record).metadata.activation_scope, "turn");

  // Every stored field and setting feeds the fingerprint except `hidden`.
  const std::string base = load_skill_record(record).fingerprint;
  EXPECT_EQ(load_skill_record(record).fingerprint, base);
  SkillRecord disabled = record;
  disabled.disabled = false;  // present-and-false differs from absent
  EXPECT_NE(load_skill_record(disabled).fingerprint, base);
  SkillRecord hidden = record;
  hidden.body = "---\nhidden: true\n---\nBody";
  EXPECT_EQ(load_skill_record(hidden).fingerprint, base);
  SkillRecord hinted = record;
  hinted.body = "---\nactivationHint: when\n---\nBody";
  EXPECT_NE(load_skill_record(hinted).fingerprint, base);

  for (const char* turn : {"Single-Turn", "ephemeral", " ", "turn"}) {
    EXPECT_EQ(normalized_activation_scope(std::string(turn)), "turn") << turn;
  }
  EXPECT_EQ(normalized_activation_scope(std::nullopt), "turn");
  EXPECT_EQ(normalized_activation_scope(std::string("once")), "session");
}

}  // namespace
}  // namespace vantor::helpers::skill_loader
