/*
 * Pins how a multi-part speech payload becomes single speech requests. A payload is first read
 * into a SpeechRequest with an optional segment list, then speech_sequence_segments checks and
 * trims that list, and speech_sequence_segment_request joins one segment with its parent. Reading
 * is lenient about odd values, so a bad segment is reported by the check and not by the read.
 * Error texts are compared word for word and count segments from one.
 */
#include "voice_service/speech_sequence.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::voice_service {
namespace {

SpeechRequest sequence_request(const Json& payload) {
  // EXPECT notes a failed read without stopping the test, so the empty request below keeps the
  // return from dereferencing an error.
  auto request = read_speech_request(payload);
  EXPECT_TRUE(request) << request.error();
  return request ? *request : SpeechRequest{};
}

TEST(SpeechSequenceSegments, ChecksRunInOrderAndTextsAreTrimmed) {
  Json fifty_one = Json::array();
  // One more than the limit of 50, so this list is the smallest that must be refused.
  for (int i = 0; i < 51; ++i) fifty_one.push_back(Json{{"input", "x"}});
  const std::pair<Json, std::string> failures[] = {
      {Json::object(), "voice.speech sequence requires segments"},
      {Json{{"segments", Json::array()}}, "voice.speech sequence requires at least one segment"},
      {Json{{"segments", fifty_one}}, "voice.speech sequence supports at most 50 segments"},
      {Json{{"segments", {Json{{"input", "a"}}, Json{{"speaker", "B"}}, Json{{"input", "c"}}}}},
       "voice.speech sequence segment 2 requires input"},
      {Json{{"segments", {Json{{"input", "a"}}, Json{{"input", "b"}}, Json{{"input", " "}}}}},
       "voice.speech sequence segment 3 requires input"},
  };
  // A missing list and an empty one have separate errors. For segments, the position in the
  // message is the index plus one: the entry with only a speaker sits at index 1 and is named
  // segment 2. An input of one blank counts as no input.
  for (const auto& [payload, error] : failures) {
    auto read = speech_sequence_segments(sequence_request(payload));
    ASSERT_FALSE(read) << payload.dump();
    EXPECT_EQ(read.error().message(), error);
  }
  // A blank input does not hide the text key: " " is passed over, and " b " is taken and trimmed
  // to "b".
  auto read = speech_sequence_segments(sequence_request(Json{{"segments", {Json{{"input", " "}, {"text", " b "}}}}}));
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[0].controls.input, "b");
}

// A segment takes the controls the model's tool lists and passes over keys it does not
// know; a known one holding a value of another kind is not given, as at the top level.
TEST(SpeechSequenceSegments, SegmentKeysAreReadByTheirKind) {
  // Pauses may be numeric strings, so "+1.5" reads as 1.5, and silence_before_seconds is one more
  // spelling of the pause before. The baseURL key must not make the read fail.
  auto read = read_speech_request(Json{{"segments",
                                        {Json{{"input", "a"}, {"speaker", "Ann"}, {"pauseAfterSeconds", "+1.5"}},
                                         Json{{"text", "b"}, {"silence_before_seconds", 2}, {"baseURL", "http://x"}}}}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read->segments)[0].pause_after_seconds, 1.5);
  EXPECT_EQ((*read->segments)[1].pause_before_seconds, 2.0);
  // Unlike a pause, pitch does not accept a number in quotes: "2" is dropped here, while the plain
  // 3 in the second segment is kept. The word "fast" and a voice_setting that is a string are
  // dropped too, without an error.
  auto loose = read_speech_request(Json{{"segments",
                                         {Json{{"input", "a"}, {"speed", "fast"}, {"pitch", "2"}, {"pauseBefore", "soon"},
                                               {"pause_before", 0.5}, {"voice_setting", "calm"}},
                                          Json{{"input", "b"}, {"pitch", 3}}}}});
  ASSERT_TRUE(loose) << loose.error();
  const SpeechSegment& first = (*loose->segments)[0];
  EXPECT_FALSE(first.controls.speed);
  EXPECT_FALSE(first.controls.pitch);
  EXPECT_FALSE(first.controls.voice_setting);
  // The pause is the first of its spellings that holds a number.
  EXPECT_EQ(first.pause_before_seconds, 0.5);
  EXPECT_EQ((*loose->segments)[1].controls.pitch, 3);
  // A segment that is no object has no text: the sequence names it.
  auto plain = read_speech_request(Json{{"segments", {Json{{"input", "a"}}, "plain"}}});
  // The read must succeed here, because the complaint about the second entry belongs to the later
  // check, which can name its position.
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(speech_sequence_segments(*plain).error().message(), "voice.speech sequence segment 2 requires input");
  // Segments that are no list are none, as a missing list is.
  auto no_list = read_speech_request(Json{{"segments", "a"}});
  ASSERT_TRUE(no_list) << no_list.error();
  // An unset list differs from an empty one, which has its own error in the first test.
  EXPECT_FALSE(no_list->segments);
}

TEST(SpeechSequenceSegmentRequest, ParentControlsSegmentOverridesAndMergedSettings) {
  // Parent and segment overlap on purpose: speed, voice, extra and voice_setting are on both sides
  // with different values, so each check below shows which side won.
  const SpeechRequest parent = sequence_request(Json{{"speed", 1.2},
                                                     {"voiceId", "parent-voice"},
                                                     {"input", "never inherited"},
                                                     {"title", "  Story  "},
                                                     {"extra", {{"a", 1}}},
                                                     {"voice_setting", {{"speed", 1}, {"emotion", "calm"}}},
                                                     {"responseFormat", "mp3"},
                                                     {"baseURL", "http://parent.example"},
                                                     {"model", "m-parent"},
                                                     {"segments",
                                                      {Json{{"input", " hello "},
                                                            {"speed", 0.8},
                                                            {"voice", "own-voice"},
                                                            {"extra", {{"b", 2}}},
                                                            {"voice_setting", {{"emotion", "happy"}}}},
                                                       Json{{"text", "x"}, {"title", "Own"}}}}});
  // The index is passed separately from the segment. The first segment goes in with index 1, and
  // the title below ends in 2, so the number comes from this argument and not from the place in
  // the list.
  auto request = speech_sequence_segment_request(parent, (*parent.segments)[0], 1);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->controls.input, "hello");
  EXPECT_EQ(request->controls.speed, 0.8);
  EXPECT_EQ(request->controls.voice_id, "own-voice");
  EXPECT_EQ(request->controls.response_format, "mp3");
  // Extra comes from the parent alone: the segment's {"b": 2} neither replaces it nor is merged
  // in.
  EXPECT_EQ(request->extra, (Json{{"a", 1}}));
  // Settings are merged key by key. The segment's "happy" replaces "calm", and speed 1 survives
  // from the parent because the segment does not set it.
  EXPECT_EQ(request->controls.voice_setting, (Json{{"emotion", "happy"}, {"speed", 1}}));
  // A title taken from the parent is trimmed and numbered, so that parts of one story can be told
  // apart.
  EXPECT_EQ(request->controls.title, "Story segment 2");
  // The parent's baseURL is not handed on, although its model is, both as a control and as a
  // gateway field.
  EXPECT_EQ(request->gateway.base_url_upper, std::nullopt);
  EXPECT_EQ(request->controls.model, "m-parent");
  EXPECT_EQ(request->gateway.model, "m-parent");
  // The payload never asks for this flag; building a segment request sets it.
  EXPECT_TRUE(request->runtime_bypass);

  auto titled = speech_sequence_segment_request(parent, (*parent.segments)[1], 0);
  ASSERT_TRUE(titled);
  // A segment's own title is used as it is, with no number added.
  EXPECT_EQ(titled->controls.title, "Own");
  SpeechSegment plain;
  plain.controls.input = "x";
  // With no title on either side a generic numbered one is used, and settings absent from both
  // stay unset instead of becoming an empty object.
  auto untitled = speech_sequence_segment_request(SpeechRequest{}, plain, 0);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->controls.title, "TTS sequence segment 1");
  EXPECT_EQ(untitled->controls.voice_setting, std::nullopt);
  // The parent has an input, yet it does not fill the gap: a segment without text fails, and index
  // 4 is reported as segment 5.
  auto missing = speech_sequence_segment_request(parent, SpeechSegment{}, 4);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "voice.speech sequence segment 5 requires input");
}

}  // namespace
}  // namespace vantor::voice_service
