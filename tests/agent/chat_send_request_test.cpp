/*
 * Checks what is read out of a chat message before it is sent: asset names mentioned inline with
 * @, the stored subjects they stand for, and the task intent. Names found in the text are matched
 * against the store without regard to case, and join the assets picked by hand only when the match
 * is unambiguous and new.
 */
#include "agent/chat_send_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::agent::chat {
namespace {

TEST(ChatSendRequest, InlineMentionNamesEndAtTerminators) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const std::string seventy(70, 'a');
  // A space, a full-width comma or another @ ends a name, while a hyphen stays part of it.
  // "@spring" repeats "Spring" in another case and is dropped; a name of 70 letters is cut to 64.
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

TEST(ChatSendRequest, MentionsAddOnlyUniqueUnpickedSubjects) {
  store::AppStore store;
  // "Twin" and "twin" differ only in case, so a mention of either fits two subjects and adds
  // neither.
  for (auto [id, name] : {std::pair{"s1", "Logo"}, {"s2", "Twin"}, {"s3", "twin"}, {"s4", "Picked"}}) {
    store::SubjectRecord subject;
    subject.id = id;
    subject.name = name;
    store.subjects.push_back(subject);
  }
  // Both texts are searched. "@picked" matches the asset already chosen once its name is trimmed
  // and lower-cased, and "@none" has no subject, so "@logo" alone adds an entry after the picked
  // one.
  auto merged = merge_inline_asset_mentions_from_store(store, "用 @logo 和 @Twin", "@picked @none",
                                                       {Json{{"type", "asset"}, {"assetId", "x"}, {"name", " PICKED "}}});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1], (Json{{"type", "asset"}, {"assetId", "s1"}, {"name", "Logo"}}));
}

TEST(ChatSendRequest, TheHintsIntentWinsOverTheGuessFromTheText) {
  struct Case {
    std::optional<Json> hints;
    std::string message;
    std::string display;
    std::optional<std::string> intent;
  };
  // A hint is trimmed and wins over the text; a blank one falls through to the guess. The guess
  // also reads the display text, and gives nothing when no word matches.
  for (const auto& c : std::vector<Case>{
           {Json{{"taskIntent", " image "}}, "做个视频", "", "image"},
           {Json{{"taskIntent", "  "}}, "做个视频", "", "video"},
           {std::nullopt, "plain", "配图一张", "image"},
           {std::nullopt, "Make a VIDEO and an image", "", "video"},  // groups in order, lower-cased
           {std::nullopt, "念一段 TTS", "", "voice"},
           {Json{{"other", 1}}, "hello", "there", std::nullopt},
       }) {
    ChatSendRequest request;
    request.task_hints = c.hints;
    request.message = c.message;
    request.display_content = c.display;
    EXPECT_EQ(send_task_intent(request), c.intent) << c.message;
  }
}

}  // namespace
}  // namespace vantor::agent::chat
