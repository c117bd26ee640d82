/*
 * Invokes skills against an AppState in a temporary home and checks the outcome, the error text
 * and what is written to the chat session. The first test rereads the session through with_store,
 * so persistence is judged by the stored state and not just by the returned flag. The remaining
 * tests need no store: they call build_skill_hook_output and the session_state helpers directly to
 * pin section format, body limits and the handling of blank names.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "skills/activation.h"
#include "skills/executor.h"
#include "skills/session_state.h"
#include "support/temp_home.h"

namespace vantor::skills::executor {
namespace {

using vantor::runtime_records::SkillRecord;

SkillRecord invoke_test_skill(std::string name, std::string body, bool disabled = false) {
  SkillRecord record;
  record.name = std::move(name);
  // Reads record.name, because the parameter was moved from on the line before.
  record.description = record.name + " description";
  record.body = std::move(body);
  record.disabled = disabled;
  return record;
}

TEST(SkillExecutor, InvokeChecksTheSkillAndPersistsOnlySessionScope) {
  testing::TempHome home;
  store::AppStore store;
  store.skills = {invoke_test_skill("my-skill", "---\nactivationScope: Session\n---\nBody"),
                  invoke_test_skill("turner", "Body"),
                  invoke_test_skill("off", "---\nallowedRuntimeModes: []\n---\nBody", true),
                  invoke_test_skill("wanderer", "---\nallowedRuntimeModes: [wander]\n---\nBody")};
  store::ChatSessionRecord editor;
  editor.id = "s1";
  // The profile stored here serves as the session's runtime mode, which is why the outcomes and
  // one error below say "video-editor".
  editor.metadata = Json{{"agentProfile", "video-editor"}};
  store.chat_sessions = {editor};
  AppState state(home.root() / "vantor-state.json", std::move(store));
  // Returns a copy of the stored session, so `before` stays a snapshot while later calls change
  // the store.
  auto session = [&] { return persistence::with_store(state, [](const store::AppStore& s) { return s.chat_sessions[0]; }).value(); };
  const store::ChatSessionRecord before = session();

  struct Failure {
    SkillInvokeRequest request;
    std::string error;
  };
  // Request fields are name, session id and requested mode. "off" is both disabled and without an
  // allowed mode, and its error shows that the disabled check comes first. The last row has a
  // valid skill, so only the unknown session can fail it.
  const std::vector<Failure> failures = {
      {{" ", std::nullopt, std::nullopt}, "技能名称不能为空"},
      {{"  nope ", std::nullopt, std::nullopt}, "技能不存在: nope"},
      {{"off", std::nullopt, "team"}, "技能已禁用: off"},
      {{"wanderer", std::nullopt, "team"}, "技能 `wanderer` 不允许在 runtime mode `team` 中激活"},
      // The session's recorded mode wins over the requested one.
      {{"wanderer", "s1", "wander"}, "技能 `wanderer` 不允许在 runtime mode `video-editor` 中激活"},
      {{"my-skill", "s404", std::nullopt}, "session not found: s404"},
  };
  for (const Failure& f : failures) {
    auto outcome = invoke_skill(state, f.request);
    ASSERT_FALSE(outcome) << f.request.name;
    EXPECT_EQ(outcome.error().message(), f.error);
  }

  // A turn-scoped skill with a session leaves the session as it was.
  auto turn = invoke_skill(state, {"turner", "s1", std::nullopt});
  ASSERT_TRUE(turn) << turn.error();
  // The skill is reported as active for the turn although nothing was persisted.
  EXPECT_EQ(*turn, (SkillInvokeOutcome{"turner", "turner description", "turn", "video-editor", {"turner"}, false}));
  // The snapshot predates the failing requests too, so this also shows that none of them changed
  // the session.
  EXPECT_EQ(session(), before);
  auto unsessioned = invoke_skill(state, {"my-skill", std::nullopt, "Wander"});
  ASSERT_TRUE(unsessioned);
  // Session scope alone does not persist: with no session id the flag stays false. The requested
  // "Wander" comes back in lower case.
  EXPECT_EQ(*unsessioned, (SkillInvokeOutcome{"my-skill", "my-skill description", "session", "wander", {"my-skill"}, false}));

  auto persisted = invoke_skill(state, {" my-skill ", "s1", std::nullopt});
  ASSERT_TRUE(persisted) << persisted.error();
  EXPECT_TRUE(persisted->persisted_to_session);
  // Turner, invoked earlier on the same session, is absent because its turn scope left nothing
  // behind. The name is stored without its outer spaces.
  EXPECT_EQ(persisted->active_skills, std::vector<std::string>{"my-skill"});
  EXPECT_EQ(session().metadata->at("activeSkills"), Json::array({"my-skill"}));
}

TEST(SkillHookOutput, SectionsPromptTextsAndBodyLimit) {
  auto loaded = [](std::string name, std::string front_matter, std::string body) {
    SkillRecord record = invoke_test_skill(std::move(name), front_matter.empty() ? body : "---\n" + front_matter + "\n---\n" + body);
    return helpers::skill_loader::load_skill_record(record);
  };
  using activation::build_skill_hook_output;
  const auto two = build_skill_hook_output({loaded("a", "promptPrefix: \" x \"", "A"), loaded("b", "promptPrefix: y", "B")});
  EXPECT_EQ(two.hook_sections, "### a [inline]\nA\n\n\n### b [inline]\nB\n");
  // Prefixes are trimmed one by one and then joined with a newline, so " x " and "y" give "x\ny".
  EXPECT_EQ(two.prompt_prefix, "x\ny");
  EXPECT_EQ(two.skill_names, (std::vector<std::string>{"a", "b"}));

  const std::string long_body(5000, 'z');
  const auto cut = build_skill_hook_output({loaded("long", "hookMode: forked", long_body), loaded("blank", "", "  \n ")});
  // With no maxPromptChars the limit is 3200, so 1800 of the 5000 characters are dropped. The
  // blank body yields no section, yet its skill is still listed in skill_names.
  EXPECT_EQ(cut.hook_sections, "### long [forked]\n" + long_body.substr(0, 3200) + "\n");
  EXPECT_EQ(cut.skill_names, (std::vector<std::string>{"long", "blank"}));
  // Characters, not bytes: a limit of 2 keeps two whole three-byte characters.
  EXPECT_EQ(build_skill_hook_output({loaded("cn", "maxPromptChars: 2", "技能正文")}).hook_sections, "### cn [inline]\n技能\n");
  // A limit of zero drops the whole section, heading included, and does not mean unlimited.
  EXPECT_EQ(build_skill_hook_output({loaded("zero", "maxPromptChars: 0", "Body")}).hook_sections, "");
}

TEST(SkillHookOutput, SessionRecordNamesAreTrimmedWithoutBlanks) {
  using session_state::SessionSkillRecord;
  const std::vector<SessionSkillRecord> records = {{"a", {}, {}, {}}, {"  ", {}, {}, {}}, {" b ", {}, {}, {}},
                                                   {"a", {}, {}, {}}};
  // Duplicates stay and order is kept: only the blank record is dropped, unlike in normalized_set,
  // which also removes repeats.
  EXPECT_EQ(session_state::session_skill_record_names(records), (std::vector<std::string>{"a", "b", "a"}));
  // A stored state whose only requested name is blank yields no requested names.
  const Json metadata = {{"sessionSkillState",
                          {{"requested", {{{"skillName", " "}}}}, {"active", Json::array()}, {"rejected", Json::array()},
                           {"updatedAt", "1"}}}};
  EXPECT_TRUE(session_state::requested_session_skill_names(&metadata).empty());
}

}  // namespace
}  // namespace vantor::skills::executor
