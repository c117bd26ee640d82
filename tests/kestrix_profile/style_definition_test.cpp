/*
 * Drives the style interview on a temporary workspace: starting it, completing it from a payload,
 * refusing bad payloads and running it beside form saves. A payload first becomes a request
 * through read_kestrix_style_definition_result, which can already refuse it, and the completion
 * then writes the documents, the skill and the onboarding state. That state lives in
 * onboarding-state.json and is shared by the start, the completion and the form saves. The tests
 * therefore read the file again instead of relying on returned values alone.
 */
#include "kestrix_profile/style_definition.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"
#include "kestrix_profile/quick_onboarding.h"
#include "support/temp_home.h"

namespace vantor::kestrix_profile {
namespace style_definition_testing {

// Binary mode keeps the line endings as stored, which the byte comparisons need. A missing file
// reads as empty text.
std::string read_definition_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// There is no newline at the end, so the stored file can be compared with this text once the
// surrounding fence is removed.
const char* const kSkill = "---\ndescription: 定义\n---\n# Writing Style\n- 短句";

// Each member is wrapped differently: a fence with a language tag, padded text without a title, a
// bare document, and a fence without a tag. One completion thus covers all four forms.
Json complete_payload() {
  return Json{{"soulMarkdown", "```markdown\n# Soul.md\n- 直接\n```"},
              {"userMarkdown", "  用户是创作者  "},
              {"creatorProfileMarkdown", "# CreatorProfile.md\n- 定位"},
              {"writingStyleSkillMarkdown", std::string("```\n") + kSkill + "\n```"}};
}

}  // namespace style_definition_testing

namespace {

using namespace style_definition_testing;

class KestrixStyleDefinition : public ::testing::Test {
 protected:
  // Only the settings and the active space are filled in. No profile folder is made here, so a
  // test that needs the files has to have them created first.
  KestrixStyleDefinition() {
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  std::filesystem::path profile(std::string_view name) const { return home.home() / "ws" / "kestrix" / "profile" / name; }
  std::filesystem::path skill_file() const { return home.home() / "ws" / "skills" / "writing-style" / "SKILL.md"; }
  // A missing or unreadable state gives null, so the failure shows in the test's own checks.
  Json stored_state() const { return parse_json(read_definition_file(profile("onboarding-state.json"))).value_or(Json()); }

  // Declared before state, so the folder exists when the constructor body uses it and outlives the
  // AppState whose file lies inside it.
  testing::TempHome home;
  std::unique_ptr<AppState> state;
};

TEST(KestrixStyleDefinitionHandled, ActivatedOrCompletedRecordsCount) {
  struct Case {
    Json state;
    bool handled;
  };
  // What counts is non-blank text in activatedAt or completedAt inside styleDefinitionSkill. A
  // completedAt at the top level does not count, a blank one is as good as none, and the number 5
  // is not accepted in place of "5".
  const Case cases[] = {
      {Json::object(), false},
      {Json{{"completedAt", "1"}}, false},
      {Json{{"styleDefinitionSkill", "x"}}, false},
      {Json{{"styleDefinitionSkill", {{"activatedAt", " "}}}}, false},
      {Json{{"styleDefinitionSkill", {{"activatedAt", " "}, {"completedAt", "5"}}}}, true},
      {Json{{"styleDefinitionSkill", {{"activatedAt", "5"}}}}, true},
      {Json{{"styleDefinitionSkill", {{"activatedAt", 5}}}}, false},
      {Json::array(), false},
  };
  for (const auto& [state, handled] : cases) {
    EXPECT_EQ(kestrix_style_definition_already_handled(state), handled) << state.dump();
  }
}

TEST_F(KestrixStyleDefinition, StartingTwiceWritesOnceUnlessRestarted) {
  auto started = mark_kestrix_style_definition_started(*state, std::nullopt, "manual", false);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["version"], 3);
  EXPECT_EQ((*started)["flowMode"], "style-definition-chat");
  EXPECT_EQ((*started)["askedFirstQuestion"], true);
  EXPECT_FALSE(started->contains("completedAt"));
  const Json& record = (*started)["styleDefinitionSkill"];
  // A start without a session stores an explicit null.
  EXPECT_EQ(record["sessionId"], nullptr);
  EXPECT_EQ(record["source"], "manual");
  EXPECT_EQ(record["status"], "interviewing");
  EXPECT_EQ(record["skillName"], "kestrix-style-definition");
  EXPECT_EQ((*started)["uiFlow"]["version"], "style-definition-chat-v1");
  EXPECT_EQ((*started)["uiFlow"]["draft"].size(), 1u);
  EXPECT_EQ((*started)["uiFlow"]["summary"], nullptr);  // other ui-flow members stay
  const std::string file = read_definition_file(profile("onboarding-state.json"));

  // The interview is already recorded, so the new session and source are ignored. Equal file bytes
  // show that no time was renewed either.
  auto again = mark_kestrix_style_definition_started(*state, std::string("s-2"), "first-kestrix-chat", false);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["styleDefinitionSkill"]["source"], "manual");
  EXPECT_EQ(read_definition_file(profile("onboarding-state.json")), file);

  // A non-blank start stays without the restart flag.
  Json seeded = stored_state();
  // With the record erased, the next call counts as a first start and writes one for s-3, but it
  // must leave the earlier startedAt alone.
  seeded.erase("styleDefinitionSkill");
  seeded["startedAt"] = "42";
  ASSERT_TRUE(save_kestrix_onboarding_state(*state, seeded));
  auto kept = mark_kestrix_style_definition_started(*state, std::string("s-3"), "manual", false);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["startedAt"], "42");
  EXPECT_EQ((*kept)["styleDefinitionSkill"]["sessionId"], "s-3");
}

TEST_F(KestrixStyleDefinition, CompletionWritesTheUnwrappedDocumentsAndMarksTheInterviewDone) {
  ASSERT_TRUE(mark_kestrix_style_definition_started(*state, std::string("s-1"), "manual", false));
  // The note is planted in the stored state to show that completion keeps a ui-flow member which
  // the payload does not mention.
  Json prior = stored_state();
  prior["uiFlow"]["evidenceNotes"] = "earlier";
  ASSERT_TRUE(save_kestrix_onboarding_state(*state, prior));
  // Completion removes this file; unless it exists now, the later check for its absence would
  // prove nothing.
  ASSERT_TRUE(std::filesystem::exists(profile("BOOTSTRAP.md")));

  auto result = complete_kestrix_style_definition_from_interview(*state, *read_kestrix_style_definition_result(complete_payload()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_definition_file(profile("Soul.md")), "# Soul.md\n- 直接");
  // The user text came without a title, so it gets "# user.md" and a blank line, and its outer
  // spaces are gone. The other documents already have their titles and only lose their fences.
  EXPECT_EQ(read_definition_file(profile("user.md")), "# user.md\n\n用户是创作者");
  EXPECT_EQ(read_definition_file(profile("CreatorProfile.md")), "# CreatorProfile.md\n- 定位");
  EXPECT_EQ(read_definition_file(skill_file()), kSkill);
  EXPECT_FALSE(std::filesystem::exists(profile("BOOTSTRAP.md")));

  // The payload has no summary, so this default is expected both in the result and in the saved ui
  // flow.
  const Json expected_summary{{"headline", "已完成当前空间的风格定义"}, {"lines", Json::array()}};
  EXPECT_EQ((*result)["summary"], expected_summary);
  EXPECT_EQ((*result)["success"], true);
  EXPECT_EQ((*result)["skill"], Json({{"name", "writing-style"}, {"path", skill_file().string()}}));
  const Json& metadata = (*result)["styleProfile"]["metadata"];
  EXPECT_EQ(metadata["generationStrategy"], "kestrix-style-definition-skill-interview");
  EXPECT_EQ(metadata["version"], "style-definition-chat-v1");
  EXPECT_EQ(metadata["generatedSkill"]["relativePath"], "skills/writing-style/SKILL.md");
  // Both sides are compared as parsed values, so the file's spacing does not matter.
  EXPECT_EQ(parse_json(read_definition_file(profile("style-profile.json"))).value_or(Json()), (*result)["styleProfile"]);

  const Json saved = stored_state();
  EXPECT_TRUE(kestrix_style_definition_already_handled(saved));
  EXPECT_TRUE(onboarding_completed(saved));
  // The interviewing record held at least sessionId, source, status and skillName. Three members
  // show that completion replaces the record instead of merging into it.
  EXPECT_EQ(saved["styleDefinitionSkill"].size(), 3u);
  EXPECT_EQ(saved["styleDefinitionSkill"]["status"], "completed");
  EXPECT_EQ(saved["uiFlow"]["summary"], expected_summary);
  EXPECT_EQ(saved["uiFlow"]["evidenceNotes"], "earlier");
  EXPECT_EQ((*result)["onboardingState"]["completedAt"], saved["completedAt"]);

  // A restart reopens the interview with a new start.
  auto restarted = mark_kestrix_style_definition_started(*state, std::nullopt, "manual", true);
  ASSERT_TRUE(restarted);
  EXPECT_EQ((*restarted)["styleDefinitionSkill"]["status"], "interviewing");
  EXPECT_FALSE(restarted->contains("completedAt"));
  EXPECT_NE((*restarted)["startedAt"], saved["startedAt"]);
}

TEST_F(KestrixStyleDefinition, TheGivenStyleProfileSummaryAndNotesAreKeptAsTheyCome) {
  Json payload = complete_payload();
  // A summary that is present but null counts as given: it stays null, and the default headline
  // for a missing summary is not filled in.
  payload["summary"] = nullptr;
  payload["evidenceNotes"] = Json::array({"n"});

  payload["styleProfile"] = "text";
  EXPECT_EQ(read_kestrix_style_definition_result(payload).error().message(), "请求参数 `styleProfile` 应为对象");
  // Null is accepted where text was refused, and it stands for no style profile. The result is
  // then an object that holds generated metadata and nothing else.
  payload["styleProfile"] = nullptr;
  auto plain = complete_kestrix_style_definition_from_interview(*state, *read_kestrix_style_definition_result(payload));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["styleProfile"].size(), 1u);
  EXPECT_TRUE((*plain)["styleProfile"]["metadata"].is_object());
  EXPECT_EQ((*plain)["summary"], nullptr);
  EXPECT_EQ(stored_state()["uiFlow"]["summary"], nullptr);
  EXPECT_EQ(stored_state()["uiFlow"]["evidenceNotes"], Json::array({"n"}));

  // An object that brings its own metadata, even a plain string, comes back unchanged, with
  // nothing generated put over it.
  payload["styleProfile"] = Json{{"metadata", "m"}, {"axes", 1}};
  auto kept = complete_kestrix_style_definition_from_interview(*state, *read_kestrix_style_definition_result(payload));
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["styleProfile"], payload["styleProfile"]);
}

// A result that misses a document, or whose skill cannot be used, is refused before
// anything is written, identity.md included.
TEST_F(KestrixStyleDefinition, RefusedResultsWriteNothing) {
  // The files are created and read before any refusal, so that there is earlier content to compare
  // with.
  ASSERT_TRUE(ensure_kestrix_profile_files(*state));
  const std::string soul = read_definition_file(profile("Soul.md"));
  const std::string identity = read_definition_file(profile("identity.md"));
  struct Case {
    std::string_view drop;  // a member left out, or "" for none
    Json skill;
    std::string_view error;
  };
  // The first three rows leave out a document and the others vary the skill. Blank skill text
  // counts as missing, "---\n# Style" lacks the main title, "# Writing Style" lacks the front
  // matter, and a number or an array fails on its type.
  const Case cases[] = {
      {"soulMarkdown", kSkill, "soulMarkdown is required"},
      {"userMarkdown", kSkill, "userMarkdown is required"},
      {"creatorProfileMarkdown", kSkill, "creatorProfileMarkdown is required"},
      {"", "  ", "writingStyleSkillMarkdown is required"},
      {"", "---\n# Style", "模型返回的 writing-style 技能缺少主标题"},
      {"", "# Writing Style", "模型返回的 writing-style 技能缺少 frontmatter"},
      {"", 7, "请求参数 `writingStyleSkillMarkdown` 应为文本"},
      {"", Json::array(), "请求参数 `writingStyleSkillMarkdown` 应为文本"},
  };
  for (const auto& [drop, skill, error] : cases) {
    Json payload = complete_payload();
    // The text differs in each row, so an identity.md written by any of them would no longer match
    // the content read at the start.
    payload["identityMarkdown"] = std::string("新身份 ") + std::string(error);
    payload["writingStyleSkillMarkdown"] = skill;
    if (!drop.empty()) payload.erase(std::string(drop));
    auto request = read_kestrix_style_definition_result(payload);
    // A refusal by the reader is put into the same result type, so a row need not say which of the
    // two steps refuses it.
    auto result = request ? complete_kestrix_style_definition_from_interview(*state, *request)
                          : Result<Json>(fail(request.error()));
    ASSERT_FALSE(result) << error;
    EXPECT_EQ(result.error().message(), error);
    EXPECT_EQ(read_definition_file(profile("identity.md")), identity) << error;
    EXPECT_EQ(read_definition_file(profile("Soul.md")), soul) << error;
    EXPECT_FALSE(std::filesystem::exists(skill_file())) << error;
    EXPECT_FALSE(onboarding_completed(stored_state())) << error;
  }
}

TEST_F(KestrixStyleDefinition, ParallelFlowsNeverLoseEachOthersChanges) {
  ASSERT_TRUE(ensure_kestrix_profile_files(*state));
  // Each flow loads, changes and saves the whole state; the start must survive the
  // form saves running beside it, and every reader sees a whole file.
  std::vector<std::thread> flows;
  // Sized before the threads start and never resized. Each thread touches only its own element, so
  // the vector needs no lock.
  std::vector<std::string> errors(20);
  for (int i = 0; i < 20; ++i) {
    // The loop goes on changing i, so each thread takes its own copy. The rest is captured by
    // reference and stays alive until the joins below.
    flows.emplace_back([&, i] {
      // Flow 10 starts the interview while the other nineteen save form steps 0 to 9.
      auto saved = i == 10 ? mark_kestrix_style_definition_started(*state, std::string("s"), "manual", false)
                           : save_kestrix_mvp_onboarding_progress(*state, i % 10, Json{{"step", i}});
      if (!saved) errors[i] = saved.error().message();
      // This read takes no part in any locking. If the file were rewritten in place, it could be
      // seen empty or half written, and parsing would fail.
      if (!parse_json(read_definition_file(profile("onboarding-state.json")))) errors[i] = "torn file";
    });
  }
  for (auto& flow : flows) flow.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  // Had a form save loaded the state before the start and written it back afterwards, the
  // interview record would be gone here.
  const Json saved = stored_state();
  EXPECT_TRUE(kestrix_style_definition_already_handled(saved)) << saved.dump();
  EXPECT_TRUE(saved["uiFlow"].is_object());
}

}  // namespace
}  // namespace vantor::kestrix_profile
