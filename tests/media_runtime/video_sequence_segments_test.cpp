/*
 * Checks how one long video request becomes a list of segment requests. Without a usable list of
 * segments the total duration is cut into pieces of at most 15 seconds; with one, each element
 * becomes a segment laid over the request's own values. Both ways are held to 240 segments. A
 * segment is a request in its own right, so the tests look at its prompt, duration, numbering and
 * inherited fields.
 */
#include "media_runtime/video_sequence_segments.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::media_runtime {
namespace {

// Both at() and get() throw on a missing or non-numeric duration, so a malformed segment fails the
// test instead of reading as 0.
std::vector<std::int64_t> sequence_durations(const std::vector<Json>& segments) {
  std::vector<std::int64_t> seconds;
  for (const Json& segment : segments) seconds.push_back(segment.at("durationSeconds").get<std::int64_t>());
  return seconds;
}

TEST(VideoSequenceGeneratedPlan, CutsTheTotalIntoFifteenSecondPieces) {
  struct Case {
    Json duration;
    std::vector<std::int64_t> seconds;
  };
  // The remainder becomes a piece of its own, however short: 31 gives 15, 15 and 1. No duration
  // means one piece of 15 seconds, while zero or less is raised to 1 second. The last row is the
  // longest total accepted, 240 times 15, and needs the parentheses, since braces would make a
  // vector of two elements.
  const Case cases[] = {
      {Json{{"durationSeconds", 40}}, {15, 15, 10}},
      {Json{{"durationSeconds", 30}}, {15, 15}},
      {Json{{"durationSeconds", 31}}, {15, 15, 1}},
      {Json::object(), {15}},
      {Json{{"durationSeconds", 0}}, {1}},
      {Json{{"durationSeconds", -9}}, {1}},
      {Json{{"durationSeconds", " 45 "}}, {15, 15, 15}},
      // A fraction does not count; the next key does.
      {Json{{"durationSeconds", 20.5}, {"seconds", 20}}, {15, 5}},
      {Json{{"durationSeconds", 20.5}}, {15}},
      {Json{{"duration", 3600}}, std::vector<std::int64_t>(240, 15)},
  };
  for (const auto& c : cases) {
    // "segments" is text here, not a list, so the plan is still generated from the duration.
    Json request = {{"prompt", " a fox "}, {"model", "m"}, {"segments", "kept"}};
    request.update(c.duration);
    auto segments = video_sequence_segments(request);
    ASSERT_TRUE(segments) << c.duration.dump() << segments.error();
    EXPECT_EQ(sequence_durations(*segments), c.seconds) << c.duration.dump();
  }
}

TEST(VideoSequenceGeneratedPlan, NumbersEachSegmentAndKeepsTheRequest) {
  // An empty videoSegments list also leads to the generated plan, and the key is carried into the
  // segments.
  auto segments = video_sequence_segments(Json{{"prompt", " a fox "}, {"durationSeconds", 40}, {"model", "m"},
                                               {"videoSegments", Json::array()}});
  ASSERT_TRUE(segments) << segments.error();
  ASSERT_EQ(segments->size(), 3u);
  const Json& second = (*segments)[1];
  // The prompt is trimmed before the note on the segment's place is added. The note counts from 1,
  // so the element at index 1 reads 2/3.
  EXPECT_EQ(second.at("prompt"),
            "a fox\n\nThis is segment 2/3 of one continuous video. Keep visual continuity and pacing with the "
            "surrounding segments.");
  EXPECT_EQ(second.at("segmentIndex"), 1);
  EXPECT_EQ(second.at("segmentNumber"), 2);
  EXPECT_EQ(second.at("segmentTotal"), 3);
  EXPECT_EQ(second.at("model"), "m");
  EXPECT_EQ(second.at("videoSegments"), Json::array());

  auto no_prompt = video_sequence_segments(Json{{"prompt", "  "}, {"durationSeconds", 20}});
  ASSERT_FALSE(no_prompt);
  EXPECT_EQ(no_prompt.error().message(), "video sequence requires prompt");
}

TEST(VideoSequenceGivenPlan, ElementValuesOverTheRequestPerSegment) {
  // text and description stand in for a prompt, and a blank prompt falls back to "shared". The
  // bare 7 is not an object and adds nothing, so the fourth segment is made of the request's
  // values alone.
  const Json request = {
      {"prompt", "shared"},
      {"model", "base-model"},
      {"aspectRatio", "16:9"},
      {"segments", Json::array({Json{{"prompt", "ignored: videoSegments comes first"}}})},
      {"videoSegments", Json::array({Json{{"text", "first"}, {"model", "fast"}},
                                     Json{{"description", "second"}, {"durationSeconds", 40}},
                                     Json{{"prompt", "  "}, {"seconds", "4"}}, 7})}};
  auto segments = video_sequence_segments(request);
  ASSERT_TRUE(segments) << segments.error();
  ASSERT_EQ(segments->size(), 4u);
  struct Expect {
    std::string prompt, model;
    std::int64_t seconds;
  };
  // The second element asks for 40 seconds but is held to 15, and the third's text "4" is read as
  // a number. The first and fourth name no duration and get 15.
  const Expect expected[] = {{"first", "fast", 15}, {"second", "base-model", 15}, {"shared", "base-model", 4},
                             {"shared", "base-model", 15}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& segment = (*segments)[i];
    EXPECT_EQ(segment.at("prompt"), expected[i].prompt) << i;
    EXPECT_EQ(segment.at("model"), expected[i].model) << i;
    EXPECT_EQ(segment.at("durationSeconds"), expected[i].seconds) << i;
    EXPECT_EQ(segment.at("segmentNumber"), i + 1);
    EXPECT_EQ(segment.at("segmentTotal"), 4);
    EXPECT_EQ(segment.at("aspectRatio"), "16:9");
    // Unlike the generated plan, this one strips both list keys from its segments.
    EXPECT_FALSE(segment.contains("videoSegments") || segment.contains("segments")) << i;
  }
  // A request duration is the length of each given segment, not a total.
  auto each = video_sequence_segments(Json{{"durationSeconds", 6}, {"segments", Json::array({Json{{"prompt", "a"}}, Json{{"prompt", "b"}}})}});
  ASSERT_TRUE(each) << each.error();
  // Read as a total, 6 seconds would have made a single segment.
  EXPECT_EQ(sequence_durations(*each), (std::vector<std::int64_t>{6, 6}));
}

TEST(VideoSequenceGivenPlan, UnusableListFallsBackAndMissingPromptsFail) {
  // A "videoSegments" that is not a list hides a usable "segments".
  auto hidden = video_sequence_segments(Json{{"prompt", "p"}, {"videoSegments", "x"},
                                             {"segments", Json::array({Json{{"prompt", "a"}}, Json{{"prompt", "b"}}})}});
  ASSERT_TRUE(hidden) << hidden.error();
  // One segment comes from the request's own prompt; the two elements of "segments" would have
  // given two.
  EXPECT_EQ(hidden->size(), 1u);

  // The request has no prompt to fall back on, so one blank element fails the whole plan. The
  // message counts elements from 1.
  auto missing = video_sequence_segments(Json{{"segments", Json::array({Json{{"prompt", "a"}}, Json{{"text", " "}}})}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "video sequence segment 2 is missing prompt");
}

TEST(VideoSequenceLimits, RefusesPlansBeyondTheSegmentCap) {
  // 3601 seconds would need 241 pieces, one more than the cap.
  auto long_total = video_sequence_segments(Json{{"prompt", "p"}, {"durationSeconds", 3601}});
  ASSERT_FALSE(long_total);
  EXPECT_EQ(long_total.error().message(), "video sequence duration of 3601 seconds exceeds the limit of 240 segments (3600 seconds)");
  // The largest representable duration is refused, not overflowed into a small plan.
  auto huge = video_sequence_segments(Json{{"prompt", "p"}, {"durationSeconds", "9223372036854775807"}});
  // This is the largest signed 64-bit value, so adding 14 to round up before dividing by 15 would
  // overflow.
  ASSERT_FALSE(huge);

  Json list = Json::array();
  for (int i = 0; i < 241; ++i) list.push_back(Json{{"prompt", "p"}});
  auto long_list = video_sequence_segments(Json{{"videoSegments", list}});
  ASSERT_FALSE(long_list);
  EXPECT_EQ(long_list.error().message(), "video sequence list of 241 segments exceeds the limit of 240 segments (3600 seconds)");
}

}  // namespace
}  // namespace vantor::media_runtime
