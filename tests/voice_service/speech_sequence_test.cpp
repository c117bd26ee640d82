#include "voice_service/speech_sequence.h"

#include <gtest/gtest.h>

namespace vantor::voice_service {
namespace {

TEST(SpeechSequenceSegments, ChecksRunInOrderAndTextsAreTrimmed) {
  Json fifty_one = Json::array();
  for (int i = 0; i < 51; ++i) fifty_one.push_back(Json{{"input", "x"}});
  const std::pair<Json, std::string> failures[] = {
      {Json{{"segments", "a"}}, "voice.speech sequence requires segments"},
      {Json::object(), "voice.speech sequence requires segments"},
      {Json{{"segments", Json::array()}}, "voice.speech sequence requires at least one segment"},
      {Json{{"segments", fifty_one}}, "voice.speech sequence supports at most 50 segments"},
      {Json{{"segments", {Json{{"input", "a"}}, "plain", Json{{"input", "c"}}}}},
       "voice.speech sequence segment 2 requires input"},
      {Json{{"segments", {Json{{"input", "a"}}, Json{{"input", "b"}}, Json{{"input", " "}}}}},
       "voice.speech sequence segment 3 requires input"},
  };
  for (const auto& [payload, error] : failures) {
    auto read = speech_sequence_segments(payload);
    ASSERT_FALSE(read) << payload.dump();
    EXPECT_EQ(read.error(), error);
  }
  auto read = speech_sequence_segments(Json{{"segments", {Json{{"input", " "}, {"text", " b "}}}}});
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[0], (Json{{"input", "b"}, {"text", " b "}}));
}

TEST(SpeechSequenceSegmentPayload, ParentControlsSegmentOverridesAndMergedSettings) {
  const Json parent = {{"speed", 1.2},
                       {"voiceId", "parent-voice"},
                       {"input", "never inherited"},
                       {"title", "  Story  "},
                       {"extra", {{"a", 1}}},
                       {"voice_setting", {{"speed", 1}, {"emotion", "calm"}}},
                       {"responseFormat", "mp3"}};
  const Json segment = {{"input", " hello "},
                        {"speed", 0.8},
                        {"extra", {{"b", 2}}},
                        {"voice_setting", {{"emotion", "happy"}}},
                        {"runtimeBypass", false}};
  auto payload = speech_sequence_segment_payload(parent, segment, 1);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["input"], "hello");
  EXPECT_EQ((*payload)["speed"], 0.8);
  EXPECT_EQ((*payload)["voiceId"], "parent-voice");
  EXPECT_EQ((*payload)["responseFormat"], "mp3");
  EXPECT_EQ((*payload)["extra"], (Json{{"b", 2}}));
  EXPECT_EQ((*payload)["voice_setting"], (Json{{"emotion", "happy"}, {"speed", 1}}));
  EXPECT_EQ((*payload)["title"], "Story segment 2");
  EXPECT_EQ((*payload)["runtimeBypass"], true);

  auto untitled = speech_sequence_segment_payload(Json::object(), Json{{"text", "x"}}, 0);
  ASSERT_TRUE(untitled);
  EXPECT_EQ((*untitled)["title"], "TTS sequence segment 1");
  EXPECT_FALSE(untitled->contains("voice_setting"));
  auto missing = speech_sequence_segment_payload(Json{{"input", "parent"}}, Json::object(), 4);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "voice.speech sequence segment 5 requires input");
}

}  // namespace
}  // namespace vantor::voice_service
