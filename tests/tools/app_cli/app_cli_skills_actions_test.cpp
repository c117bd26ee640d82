/*
 * Checks how the skills words of the app CLI are turned into channel calls, and tests two helpers
 * next to them. The fixture tests run a verb through `run` and compare the channel, the payload
 * sent and the answer, or the error text when the verb must stop before any call. The remaining
 * tests need no fixture: they pass skill records to the preflight lookup and JSON text to the
 * reader of save rules.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "record_io/codec.h"
#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/skills_actions.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

// Every skills channel answers with the payload it was sent.
class AppCliSkillsActionsTest : public AppCliFixture {
 protected:
  AppCliSkillsActionsTest() {
    for (const char* channel : {"skills:list", "skills:save", "skills:create", "skills:enable", "skills:disable",
                                "skills:invoke", "skills:uninstall", "skills:market-install", "skills:install-from-repo"}) {
      answers[channel] = [](const Json& payload) -> Result<Json> { return payload; };
    }
  }

  // Runs the words as session "s1" by default; pass `std::nullopt` to act without an active
  // session.
  Result<Json> run(const Words& words, const Json& payload = Json::object(),
                   std::optional<std::string_view> session = "s1") {
    return executor(session).handle_skills(words, payload);
  }
};

TEST_F(AppCliSkillsActionsTest, NoWordsAnswersTheHelpOfServedVerbs) {
  auto help = run({});
  ASSERT_TRUE(help) << help.error();
  EXPECT_EQ((*help)["namespace"], "skills");
  EXPECT_TRUE(calls().empty());
  // This runs the verbs named in the help, which may reach channels, so the check that help itself
  // makes no call has to come first.
  app_cli_test::expect_help_verbs_are_served(*help, "skills", [&](const Words& words) { return run(words); });
}

TEST_F(AppCliSkillsActionsTest, EachVerbSendsItsChannelAndPayload) {
  struct Case {
    Words words;
    Json payload;
    const char* channel;
    Json sent;
  };
  // The order of precedence differs by verb. For enable `--name` beats the payload, and for
  // market-install the positional "pretty" beats the slug "second". For a repo install an option
  // beats the positional word, and a blank source is skipped in favour of url, which comes before
  // repo. Optional fields that were not given are sent as null, not left out.
  const Case cases[] = {
      {{"list", "--name", "x"}, Json::object(), "skills:list", {{"includeBody", false}}},
      {{"save", "--location", "/s/SKILL.md"}, Json::object(), "skills:save", {{"location", "/s/SKILL.md"}, {"content", ""}}},
      {{"save"}, {{"location", " /p "}, {"content", "body"}}, "skills:save", {{"location", "/p"}, {"content", "body"}}},
      // A blank payload name does not count; the positional word does.
      {{"create", "writer"}, {{"skillName", "   "}}, "skills:create", {{"name", "writer"}}},
      {{"enable", "--name", "a"}, {{"name", "b"}}, "skills:enable", {{"name", "a"}}},
      {{"disable"}, {{"skillName", "c"}}, "skills:disable", {{"name", "c"}}},
      {{"invoke", "--name", "w"}, Json::object(), "skills:invoke", {{"name", "w"}, {"sessionId", "s1"}, {"runtimeMode", "team"}}},
      {{"uninstall", "w"}, Json::object(), "skills:uninstall", {{"name", "w"}, {"scope", nullptr}}},
      {{"delete", "w", "--scope", "user"}, Json::object(), "skills:uninstall", {{"name", "w"}, {"scope", "user"}}},
      {{"market-install", "pretty"}, {{"slug", "second"}}, "skills:market-install", {{"slug", "pretty"}}},
      {{"market-install"}, {{"slug", " given "}}, "skills:market-install", {{"slug", "given"}}},
      {{"install-from-github", "https://host/o/r"}, Json::object(), "skills:install-from-repo",
       {{"source", "https://host/o/r"}, {"ref", nullptr}, {"path", nullptr}, {"paths", nullptr}, {"scope", nullptr}}},
      {{"install-from-repo", "positional", "--url", "o/r"}, {{"refName", "v1"}, {"paths", {"a", "b"}}},
       "skills:install-from-repo",
       {{"source", "o/r"}, {"ref", "v1"}, {"path", nullptr}, {"paths", {"a", "b"}}, {"scope", nullptr}}},
      {{"install-from-repo", "--path", "skills/x", "--scope", "workspace"}, {{"source", " "}, {"url", "u"}, {"repo", "r"}},
       "skills:install-from-repo",
       {{"source", "u"}, {"ref", nullptr}, {"path", "skills/x"}, {"paths", nullptr}, {"scope", "workspace"}}},
  };
  for (const Case& c : cases) {
    // Empties the fixture's call record so that `calls()[0]` belongs to the current case. The
    // expected payload is the separate `c.sent`.
    sent.clear();
    auto answer = run(c.words, c.payload);
    ASSERT_TRUE(answer) << c.words.front() << ": " << answer.error();
    ASSERT_EQ(calls().size(), 1u) << c.words.front();
    EXPECT_EQ(calls()[0].channel, c.channel) << c.words.front();
    EXPECT_EQ(calls()[0].payload, c.sent) << c.words.front();
    // The channel echoes its payload, so this shows that the handler returns the channel's answer
    // unchanged.
    EXPECT_EQ(*answer, c.sent) << c.words.front();
  }
}

TEST_F(AppCliSkillsActionsTest, InvokeWithoutSessionSendsNull) {
  // Without a session the key is still sent, with null as its value.
  auto answer = run({"invoke", "w"}, Json::object(), std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(calls().at(0).payload, (Json{{"name", "w"}, {"sessionId", nullptr}, {"runtimeMode", "team"}}));
}

TEST_F(AppCliSkillsActionsTest, MissingValuesAndUnknownVerbsFailBeforeAnyCall) {
  // An alias reports the main verb, so "delete" complains about "skills uninstall". Verbs are
  // matched with their case, and a bare "--" is refused even for list, which has no required
  // option.
  const std::pair<Words, const char*> cases[] = {
      {{"save", "--content", "x"}, "skills save requires --location"},
      {{"create"}, "skills create requires --name"},
      {{"enable"}, "skills enable requires --name"},
      {{"disable"}, "skills disable requires --name"},
      {{"invoke"}, "skills invoke requires --name"},
      {{"delete"}, "skills uninstall requires --name"},
      {{"market-install"}, "skills market-install requires --slug"},
      {{"install-from-repo"}, "skills install-from-repo requires --source"},
      {{"List"}, "unsupported skills action: List"},
      {{"list", "--"}, "invalid empty option"},
  };
  for (const auto& [words, text] : cases) {
    // The blank name and empty source count as not given, so the verbs still report the option
    // they need.
    auto answer = run(words, {{"name", " "}, {"source", ""}});
    ASSERT_FALSE(answer) << words.front();
    EXPECT_EQ(answer.error().message(), text);
  }
  // A field no verb takes, or one of the wrong kind, is refused naming it.
  const std::tuple<Words, Json, const char*> refused[] = {
      {{"install-from-repo", "o/r"}, Json{{"paths", {"a", 1}}}, "请求参数 `paths[1]` 应为文本"},
      {{"invoke"}, Json{{"name", 7}}, "请求参数 `name` 应为文本"},
  };
  for (const auto& [words, payload, text] : refused) {
    auto answer = run(words, payload);
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error().message(), text);
  }
  // Covers both loops: every refusal happens before a channel is reached.
  EXPECT_TRUE(calls().empty());
}

TEST_F(AppCliSkillsActionsTest, ChannelFailurePassesThrough) {
  // Replaces the echo for this one channel, to show that its error text comes back without any
  // wrapping.
  answers["skills:enable"] = [](const Json&) -> Result<Json> { return fail("skill not found"); };
  auto answer = run({"enable", "x"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "skill not found");
}

// Builds a record whose body starts with a front matter block between "---" lines. An empty
// `front_matter` leaves the block out entirely, which stands for a skill without restrictions.
runtime_records::SkillRecord preflight_skill(std::string name, std::string front_matter, bool disabled = false) {
  runtime_records::SkillRecord record;
  record.name = name;
  record.description = name + " does things";
  record.location = "skills://" + name;
  record.body = front_matter.empty() ? "Body" : "---\n" + front_matter + "\n---\nBody";
  record.disabled = disabled;
  return record;
}

TEST(AppCliSkillPreflight, FindsEnabledSkillsThatAllowTheMode) {
  const std::vector<runtime_records::SkillRecord> records = {
      preflight_skill("Poster", ""), preflight_skill("off", "", true),
      preflight_skill("images-only", "allowedRuntimeModes: [image]")};
  // The name is trimmed and compared without case, and the item carries the record's own spelling
  // "Poster". Having no front matter, this skill is open to "team".
  auto item = preflight_skill_activation_item(records, "team", "  poster ");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->name, "Poster");
  EXPECT_EQ(item->description, "Poster does things");
  // "off" has no mode limit, so its disabled flag alone rules it out.
  EXPECT_FALSE(preflight_skill_activation_item(records, "team", "off"));
  // The skill lists only "image" as an allowed mode, so "wander" finds nothing while the next call
  // finds it.
  EXPECT_FALSE(preflight_skill_activation_item(records, "wander", "images-only"));
  EXPECT_TRUE(preflight_skill_activation_item(records, "image", "images-only"));
  EXPECT_FALSE(preflight_skill_activation_item(records, "team", "   "));
  EXPECT_FALSE(preflight_skill_activation_item(records, "team", "missing"));
}

TEST(AppCliSkillHostSaveRule, ReadsCamelCaseKeysObjectsAndArrays) {
  // The snake_case key is not recognised and is skipped without an error, so the flag stays false.
  // Fields that are absent take their defaults: an empty message, no values and no count.
  auto sparse = record_io::from_text<SkillHostSaveRule>(R"({"ruleType":"required","case_insensitive":true})");
  ASSERT_TRUE(sparse) << sparse.error();
  EXPECT_EQ(*sparse, (SkillHostSaveRule{"required", "", {}, std::nullopt, false}));

  auto full = record_io::from_text<SkillHostSaveRule>(
      R"({"ruleType":"contains","message":"m","values":["a","b"],"count":3,"caseInsensitive":true})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (SkillHostSaveRule{"contains", "m", {"a", "b"}, 3, true}));

  // An array is read by position, in the order type, message, values, count, case flag. The null
  // in fourth place becomes an empty count.
  auto array = record_io::from_text<SkillHostSaveRule>(R"(["contains","m",["a"],null,true])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, (SkillHostSaveRule{"contains", "m", {"a"}, std::nullopt, true}));

  // A repeated key is an error; the later value does not silently replace the first.
  auto twice = record_io::from_text<SkillHostSaveRule>(R"({"message":"a","message":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message().find("duplicate field `message`"), std::string::npos) << twice.error();
}

}  // namespace
}  // namespace vantor::tools::app_cli
