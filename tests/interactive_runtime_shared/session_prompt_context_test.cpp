/*
 * Checks what a turn's prompt facts hold for a chat session, depending on its stored metadata, the
 * store settings and the runtime mode. The tests fill an in-memory store with sessions, look them
 * up by id and compare the resulting sections and runtime line. The same store also serves the
 * lookup of a session's working directory. The first test spells out linux and posix, so it holds
 * only on such a host, while the last one takes the host part from the helper.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helpers/host_runtime.h"
#include "interactive_runtime_shared/session_prompt_context.h"
#include "store/app_store.h"
#include "support/temp_home.h"
#include "tools/workspace_tool_paths.h"

namespace vantor::interactive_runtime_shared {
namespace {

// Metadata is optional here so that a record without any can be built, which is a different case
// from an empty object.
store::ChatSessionRecord session(std::string id, std::optional<Json> metadata) {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.metadata = std::move(metadata);
  return record;
}

TEST(SessionPromptFacts, SectionsComeFromTheEffectiveMetadata) {
  store::AppStore store{};
  store.chat_sessions.push_back(session(
      "s-1", Json{{"advisorId", "adv-1"}, {"memberSkillRef", "skill-m"}, {"isSubagentSession", true}, {"roleId", "  "}}));
  store.chat_sessions.push_back(session("s-2", std::nullopt));

  SessionPromptFacts facts = gather_session_prompt_facts(store, "s-1", "team");
  EXPECT_NE(facts.active_speaker_section.find("\n- Member skill ref: skill-m\n"), std::string::npos);
  // Searching backwards from position 0 can match only at index 0, so this is a prefix test.
  EXPECT_EQ(facts.runtime_line.rfind("runtime_mode=team; host_os=linux; ", 0), 0u);
  EXPECT_EQ(facts.runtime_line.find("subagent_role"), std::string::npos);  // a blank role adds nothing
  // The blank role is left out of the runtime line, but the overlay still names one and falls back
  // to subagent.
  EXPECT_NE(facts.subagent_role_overlay_section.find("- roleId: subagent"), std::string::npos);
  EXPECT_FALSE(facts.host_runtime_context_section.empty());

  // With the member runtime overlay off the member skill is kept away from the turn.
  store.settings = Json{{"memberRuntimeOverlay", false}};
  facts = gather_session_prompt_facts(store, "s-1", "team");
  EXPECT_NE(facts.active_speaker_section.find("\n- Member skill ref: (none)\n"), std::string::npos);

  // Three ways to have no metadata: a record that carries none, an id that matches no record, and
  // no id at all.
  for (std::optional<std::string_view> id : {std::optional<std::string_view>("s-2"),
                                             std::optional<std::string_view>("nope"),
                                             std::optional<std::string_view>()}) {
    facts = gather_session_prompt_facts(store, id, "wander");
    EXPECT_TRUE(facts.active_speaker_section.empty());
    EXPECT_TRUE(facts.subagent_role_overlay_section.empty());
    EXPECT_FALSE(facts.active_member_speaker);
    EXPECT_EQ(facts.runtime_line.rfind("runtime_mode=wander; host_os=linux; path_style=posix; ", 0), 0u);
  }
}

TEST(SessionPromptFacts, WorkingDirectoryMustNameAnExistingPath) {
  testing::TempHome home;
  const std::string folder = home.root().string();
  store::AppStore store{};
  // The blanks and the tab around the path must be trimmed, since the result is compared with the
  // bare folder.
  store.chat_sessions.push_back(session("here", Json{{"workingDirectory", "  " + folder + "\t"}}));
  store.chat_sessions.push_back(session("gone", Json{{"workingDirectory", folder + "/missing"}}));
  store.chat_sessions.push_back(session("blank", Json{{"workingDirectory", "  "}}));
  store.chat_sessions.push_back(session("typed", Json{{"workingDirectory", 7}}));
  EXPECT_EQ(tools::session_working_directory(store, "here"), folder);
  for (const char* id : {"gone", "blank", "typed", "nope"}) {
    EXPECT_EQ(tools::session_working_directory(store, id), std::nullopt) << id;
  }
}

TEST(SessionPromptFacts, RuntimeLineAndMediaTask) {
  store::AppStore store{};
  store.chat_sessions.push_back(session("child", Json{{"isSubagentSession", true}, {"roleId", " writer "}}));
  // The text "true" is not the boolean true, so this session is no subagent and its role stays out
  // of the runtime line.
  store.chat_sessions.push_back(session("text-true", Json{{"isSubagentSession", "true"}, {"roleId", "writer"}}));
  store.chat_sessions.push_back(
      session("media", Json{{"activeMediaTask", {{"taskId", "t-9"}}}, {"memberMentionMode", "single-turn"}}));

  const std::string host = helpers::host_runtime_line(helpers::default_host_runtime_facts());
  // The role " writer " is stored with blanks and appears trimmed at the end of the line.
  EXPECT_EQ(gather_session_prompt_facts(store, "child", "default").runtime_line,
            "runtime_mode=default; " + host + "; subagent_role=writer");
  EXPECT_EQ(gather_session_prompt_facts(store, "text-true", "default").runtime_line, "runtime_mode=default; " + host);

  const SessionPromptFacts facts = gather_session_prompt_facts(store, "media", "default");
  EXPECT_EQ(facts.active_media_task_section.rfind("Active Media Task:\n- taskId: t-9\n", 0), 0u);
  EXPECT_TRUE(facts.active_member_speaker);
  EXPECT_EQ(facts.active_skill_count, 0u);  // skills are not activated in this build
  EXPECT_TRUE(gather_session_prompt_facts(store, "child", "default").active_media_task_section.empty());
}

}  // namespace
}  // namespace vantor::interactive_runtime_shared
