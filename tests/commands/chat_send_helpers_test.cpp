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
  EXPECT_EQ(clear_stale_task_hints_from_metadata(Json{{"keep", 1}}), std::nullopt);
  EXPECT_EQ(clear_stale_task_hints_from_metadata(Json::array({"taskHints"})), std::nullopt);
}

TEST(ChatSendHelpers, InlineMentionNamesEndAtTerminators) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const std::string seventy(70, 'a');
  for (const auto& c : std::vector<Case>{
           {"看看 @春天-海报，还有 @Spring @spring", {"春天-海报", "Spring"}},
           {"@a@b", {"a", "b"}},
           {"end @", {}},
           {"@ x", {}},
           {"@" + seventy, {std::string(64, 'a')}},
       }) {
    EXPECT_EQ(extract_inline_asset_mention_names(c.text), c.names) << c.text;
  }
}

TEST(ChatSendHelpers, MentionsAddOnlyUniqueUnpickedSubjects) {
  AppStore store;
  for (auto [id, name] : {std::pair{"s1", "Logo"}, {"s2", "Twin"}, {"s3", "twin"}, {"s4", "Picked"}}) {
    SubjectRecord subject;
    subject.id = id;
    subject.name = name;
    store.subjects.push_back(subject);
  }
  auto merged = merge_inline_asset_mentions_from_store(store, "用 @logo 和 @Twin", "@picked @none",
                                                       {Json{{"type", "asset"}, {"assetId", "x"}, {"name", " PICKED "}}});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1], (Json{{"type", "asset"}, {"assetId", "s1"}, {"name", "Logo"}}));
}

TEST(ChatSendHelpers, UserMessageBeforeTheRunCarriesItsReferences) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", AppStore{});
  const Json knowledge{{"type", "knowledge"}, {"knowledgeId", "k"}};
  ASSERT_TRUE(persist_chat_user_message_before_run(state, "s", "m", "d", std::nullopt, std::string(" a1 "),
                                                   {knowledge}, {}, std::string(" image ")));
  ASSERT_TRUE(persist_chat_user_message_before_run(state, "s", "m2", "d", std::nullopt, std::nullopt, {}, {},
                                                   std::string("video")));
  ASSERT_TRUE(persist_chat_user_message_before_run(state, "s", "m3", "d", std::nullopt, std::nullopt, {}, {},
                                                   std::nullopt));
  auto messages = *persistence::with_store(state, [](const AppStore& s) { return s.chat_messages; });
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].metadata,
            (Json{{"references", Json::array({Json{{"type", "member"}, {"memberId", "a1"}, {"routeMode", "respond"}}, knowledge})},
                  {"explicitKnowledgeRefs", Json::array({knowledge})},
                  {"explicitAssetRefs", Json::array()},
                  {"taskIntent", "image"}}));
  EXPECT_EQ(messages[1].metadata, (Json{{"taskIntent", "video"}}));
  EXPECT_FALSE(messages[2].metadata);
}

}  // namespace
}  // namespace vantor::commands::chat
