/*
 * Checks the rules that a skill may impose on authored text before it is saved, from the single
 * rule up to the whole check in a session. The first tests call the pure functions that judge one
 * rule, read a validator file and match it to a project kind. The fixture then writes skills to a
 * temporary workspace and to the store, and the executor gathers the failures of the active skills
 * into one message. An empty optional means that nothing stands against the save.
 */
#include "tools/app_cli/save_validation.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_cli_test_support.h"
#include "workspace/workspace.h"

namespace vantor::tools::app_cli {
namespace {

namespace fs = std::filesystem;

// The message is fixed to "m" because a rule with a blank message never fails, which would hide
// the result under test.
SkillHostSaveRule save_rule(std::string type, std::vector<std::string> values = {},
                            std::optional<std::uint64_t> count = std::nullopt, bool case_insensitive = false) {
  return SkillHostSaveRule{std::move(type), "m", std::move(values), count, case_insensitive};
}

TEST(AuthoringSaveRules, EachTestFailsOnlyWhereItShould) {
  struct Case {
    SkillHostSaveRule rule;
    std::string content;
    bool fails;
  };
  // Type names match in camel, snake or dashed form, in any case and with outer spaces, but
  // "contains any" with an inner space is unknown and never fails. In "a\n \n\nb" the space splits
  // the line feeds into runs of 1 and 2, both below the default 3. An empty value equals an empty
  // line and is contained in any text, whereas an empty list of values matches nothing.
  const std::vector<Case> cases = {
      // Blank-line runs: the default 3 line feeds in a row, CR LF counting as one.
      {save_rule("blankLineRunAtLeast"), "a\n\nb", false},
      {save_rule("blankLineRunAtLeast"), "a\n\n\nb", true},
      {save_rule("blank_line_run_at_least"), "a\r\n\r\n\r\nb", true},
      {save_rule("blank-line-run-at-least"), "a\n \n\nb", false},
      {save_rule("blankLineRunAtLeast", {}, 2), "a\n\nb", true},
      {save_rule("blankLineRunAtLeast", {}, 1), "a\nb", true},
      {save_rule("blankLineRunAtLeast", {}, 0), "ab", false},
      // Lines: trimmed both sides, CR before LF belongs to the break.
      {save_rule("lineEqualsAny", {"---"}), "title\n  ---  \r\nbody", true},
      {save_rule("line_equals_any", {"---"}), "title ---\nbody", false},
      {save_rule("line-equals-any", {" End "}, std::nullopt, true), "text\nend", true},
      {save_rule("lineEqualsAny", {"End"}), "text\nend", false},
      {save_rule("lineEqualsAny", {""}), "a\n\nb", true},
      {save_rule("lineEqualsAny"), "---", false},
      // Substrings, as written or ignoring ASCII case.
      {save_rule("CONTAINS-ANY", {"AI"}, std::nullopt, true), "an ai text", true},
      {save_rule("containsAny", {"AI"}), "an ai text", false},
      {save_rule("  contains_any ", {"x", "ai"}), "an ai text", true},
      {save_rule("containsany", {""}), "anything", true},
      {save_rule("containsAny"), "anything", false},
      {save_rule("contains any", {"a"}), "a", false},
      {save_rule("", {"a"}), "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_save_rule_fails(c.rule, c.content), c.fails) << c.rule.rule_type << " / " << c.content;
  }
  // The content does contain "a", so only the blank message keeps this rule from failing.
  SkillHostSaveRule silent = save_rule("containsAny", {"a"});
  silent.message = " \t";
  EXPECT_FALSE(host_save_rule_fails(silent, "a"));
}

TEST(AuthoringSaveRules, ValidatorFilesReadExactlyAndApplyByKind) {
  // "Article" matches the kind despite its capital, a null count reads as no count, and the
  // unknown member "other" is ignored.
  auto set = read_host_save_validator_set(
      R"({"appliesTo": ["Article"], "rules": [{"ruleType": "containsAny", "message": "m", "values": ["x"], "count": null}], "other": 1})");
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(set->rules.size(), 1u);
  EXPECT_EQ(set->rules[0].values, std::vector<std::string>{"x"});
  EXPECT_TRUE(host_save_validators_apply_to(*set, AuthoringProjectKind::article));
  EXPECT_FALSE(host_save_validators_apply_to(*set, AuthoringProjectKind::post));

  // Case is ignored in `appliesTo` but spaces are not, so " post" is read without error and then
  // matches no post.
  auto padded = read_host_save_validator_set(R"({"appliesTo": [" post"]})");
  ASSERT_TRUE(padded) << padded.error();
  EXPECT_FALSE(host_save_validators_apply_to(*padded, AuthoringProjectKind::post));
  // Leaving out `appliesTo` opens the set to real project kinds, though still not to the kind
  // none.
  auto open = read_host_save_validator_set("{}");
  ASSERT_TRUE(open) << open.error();
  EXPECT_TRUE(host_save_validators_apply_to(*open, AuthoringProjectKind::post));
  EXPECT_FALSE(host_save_validators_apply_to(*open, AuthoringProjectKind::none));

  // Reading is strict about structure: a repeated key, a text where a list belongs, a negative
  // count, a text for a boolean, cut-off JSON and a top level that is no object are each refused.
  for (const char* bad : {R"({"rules": [], "rules": []})", R"({"appliesTo": "post"})", R"({"rules": [{"count": -1}]})",
                          R"({"rules": [{"caseInsensitive": "yes"}]})", "[1,", "\"text\""}) {
    EXPECT_FALSE(read_host_save_validator_set(bad)) << bad;
  }
}

// The chat session "s1" with the named skills active, each a session-scoped skill of the
// workspace whose rules folder holds the given validator text (none: no file).
class AuthoringSaveValidation : public app_cli_test::AppCliFixture {
 protected:
  // The workspace folder must be in the settings before `add_skill` runs, because that helper asks
  // the store for the root it writes under.
  AuthoringSaveValidation() {
    EXPECT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) {
      store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
      store.active_space_id = "default";
    }));
  }

  // Puts a skill both on disk and in the store and then activates it. It relies on the store
  // already holding a chat session, and it uses the first one.
  void add_skill(const std::string& name, std::optional<std::string> validators) {
    auto workspace = workspace::workspace_root(state);
    ASSERT_TRUE(workspace) << workspace.error();
    const fs::path folder = *workspace / "skills" / name;
    fs::create_directories(folder / "rules");
    std::ofstream(folder / "SKILL.md") << "---\nname: " << name << "\n---\nWrite well.\n";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a check reads it.
    if (validators) std::ofstream(folder / "rules" / "host-save-validators.json") << *validators;
    runtime_records::SkillRecord record;
    record.name = name;
    record.location = "skills://" + name;
    record.body = "---\nactivationScope: session\n---\nWrite well.";
    active.push_back(name);
    // The session metadata is replaced as a whole, which is why the full `active` list is written
    // each time and not just the new name.
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) {
      store.skills.push_back(record);
      store.chat_sessions.front().metadata = Json{{"activeSkills", active}};
    }));
  }

  // Names in the order they were added, which is also the order in which the failures appear in
  // the message.
  std::vector<std::string> active;
};

TEST_F(AuthoringSaveValidation, EveryFailingRuleOfEveryActiveSkillIsNamedInOneText) {
  // The spaces around the message are trimmed in the final text. The second rule has a matching
  // value, but its type is unknown, so "never" does not show up.
  add_skill("alpha", R"({"appliesTo": ["post"], "rules": [
      {"ruleType": "containsAny", "message": " no draft marks ", "values": ["TODO"]},
      {"ruleType": "unknownTest", "message": "never", "values": ["TODO"]}]})");
  add_skill("plain", std::nullopt);
  add_skill("beta", R"({"rules": [{"ruleType": "blankLineRunAtLeast", "message": "no gaps"}]})");

  const std::string content = "TODO\n\n\nend";
  EXPECT_EQ(executor().validate_authoring_save_content(AuthoringProjectKind::post, content),
            std::optional<std::string>("保存前校验未通过：alpha: no draft marks；beta: no gaps。请先修正文案后再保存。"));
  EXPECT_EQ(executor().validate_authoring_save_content(AuthoringProjectKind::article, content),
            std::optional<std::string>("保存前校验未通过：beta: no gaps。请先修正文案后再保存。"));

  // Nothing is checked for blank text, the kind none, or a call outside a session.
  EXPECT_EQ(executor().validate_authoring_save_content(AuthoringProjectKind::post, " \n\n\n\u3000"), std::nullopt);
  EXPECT_EQ(executor().validate_authoring_save_content(AuthoringProjectKind::none, content), std::nullopt);
  EXPECT_EQ(executor(std::nullopt).validate_authoring_save_content(AuthoringProjectKind::post, content), std::nullopt);
  EXPECT_EQ(executor("no-such-session").validate_authoring_save_content(AuthoringProjectKind::post, content),
            std::nullopt);
  // Here the rules are applied and pass, and the result is the same empty optional as when nothing
  // was checked.
  EXPECT_EQ(executor().validate_authoring_save_content(AuthoringProjectKind::post, "clean text"), std::nullopt);
}

TEST_F(AuthoringSaveValidation, AnUnreadableValidatorFileEndsTheCheckWithItsOwnText) {
  // The text "x" breaks alpha's rule before broken is reached, yet the answer begins with broken's
  // parse error, so failures already found are dropped. In broken's file `rules` is an object
  // where a list is expected.
  add_skill("alpha", R"({"rules": [{"ruleType": "containsAny", "message": "a", "values": ["x"]}]})");
  add_skill("broken", R"({"rules": {"ruleType": "containsAny"}})");
  add_skill("gamma", R"({"rules": [{"ruleType": "containsAny", "message": "c", "values": ["x"]}]})");
  auto answer = executor().validate_authoring_save_content(AuthoringProjectKind::post, "x");
  ASSERT_TRUE(answer);
  // Only the beginning is compared, since the remainder comes from the parser's own description of
  // the error.
  EXPECT_TRUE(answer->starts_with("技能 broken 的 host-save-validators.json 无法解析：invalid type")) << *answer;
}

}  // namespace
}  // namespace vantor::tools::app_cli
