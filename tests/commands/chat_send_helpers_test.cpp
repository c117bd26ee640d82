/*
 * Tests two helpers of the chat send path without running a model. One strips task hints from a
 * metadata object and is checked on plain JSON. The other stores the user's message ahead of a
 * run, so it is given a state in a temporary home and judged by the messages found in the store
 * afterwards.
 */
#include "commands/chat/chat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::commands::chat {
namespace {

TEST(ChatSendHelpers, StaleTaskHintsAreClearedOnlyWhenPresent) {
  EXPECT_EQ(clear_stale_task_hints_from_metadata(Json{{"taskIntent", "x"}, {"keep", 1}}), (Json{{"keep", 1}}));
  // An empty result means there was nothing to clear, which differs from an object left over after
  // clearing. An array holding the text "taskHints" has no such key, so it gives the same empty
  // result.
  EXPECT_EQ(clear_stale_task_hints_from_metadata(Json{{"keep", 1}}), std::nullopt);
  EXPECT_EQ(clear_stale_task_hints_from_metadata(Json::array({"taskHints"})), std::nullopt);
}

TEST(ChatSendHelpers, UserMessageBeforeTheRunCarriesItsReferences) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", store::AppStore{});
  const Json knowledge{{"type", "knowledge"}, {"knowledgeId", "k"}};
  // Padding is trimmed on the way in: " a1 " is stored as member "a1" and " image " as "image".
  // The member reference comes before the knowledge reference.
  ASSERT_TRUE(persist_chat_user_message_before_run(state, "s", "m", "d", std::nullopt, std::string(" a1 "),
                                                   {knowledge}, {}, std::string(" image ")));
  ASSERT_TRUE(persist_chat_user_message_before_run(state, "s", "m2", "d", std::nullopt, std::nullopt, {}, {},
                                                   std::string("video")));
  ASSERT_TRUE(persist_chat_user_message_before_run(state, "s", "m3", "d", std::nullopt, std::nullopt, {}, {},
                                                   std::nullopt));
  auto messages = *persistence::with_store(state, [](const store::AppStore& s) { return s.chat_messages; });
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].metadata,
            (Json{{"references", Json::array({Json{{"type", "member"}, {"memberId", "a1"}, {"routeMode", "respond"}}, knowledge})},
                  {"explicitKnowledgeRefs", Json::array({knowledge})},
                  {"explicitAssetRefs", Json::array()},
                  {"taskIntent", "image"}}));
  // With no references, the reference keys are left out instead of being stored as empty lists.
  EXPECT_EQ(messages[1].metadata, (Json{{"taskIntent", "video"}}));
  EXPECT_FALSE(messages[2].metadata);
}

}  // namespace
}  // namespace vantor::commands::chat
