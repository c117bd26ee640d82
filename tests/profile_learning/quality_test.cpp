/*
 * Runs a table of post, completeness and opinion counts through the quality functions. It pins the
 * warning texts and their order, the readiness flag and the rounded completeness, mostly around
 * the limits.
 */
#include "profile_learning/quality.h"

#include <gtest/gtest.h>

namespace vantor::profile_learning::quality {

TEST(ProfileLearningQuality, WarningsReadinessAndCompleteness) {
  constexpr std::string_view kSample = "样本少于 10 条，只能形成初步风格判断。";
  constexpr std::string_view kComplete = "正文完整率低于 50%，认知层与正文结构判断不稳定。";
  constexpr std::string_view kOpinions = "观点句候选不足，核心信念暂不应强写入长期记忆。";
  struct Case {
    std::uint64_t posts, complete;
    std::size_t opinions;
    std::vector<std::string_view> warnings;
    bool ready;
    double completeness;
  };
  // Exactly 5 of 10 gives no completeness warning, while 4 of 10 does. No posts gives 0.0 without
  // a division by zero. 1 of 8 is 0.125 and rounds up to 0.13. Warnings do not block readiness by
  // themselves: 8 posts with 1 complete are ready, 50 with none are not.
  const Case cases[] = {
      {0, 0, 0, {kSample, kOpinions}, false, 0.0},
      {10, 5, 3, {}, true, 0.5},
      {10, 4, 3, {kComplete}, true, 0.4},
      {9, 9, 3, {kSample}, true, 1.0},
      {2, 2, 5, {kSample}, false, 1.0},
      {3, 1, 0, {kSample, kComplete, kOpinions}, false, 0.33},
      {3, 2, 3, {kSample}, true, 0.67},
      {8, 1, 3, {kSample, kComplete}, true, 0.13},
      {50, 10, 1, {kComplete, kOpinions}, true, 0.2},
      {50, 0, 9, {kComplete}, false, 0.0},
  };
  for (const Case& c : cases) {
    DistillationModel model;
    model.post_count = c.posts;
    model.content_complete_count = c.complete;
    model.opinion_candidates.resize(c.opinions);
    model.quality_warnings = quality_warnings(model);
    EXPECT_EQ(model.quality_warnings, std::vector<std::string>(c.warnings.begin(), c.warnings.end()))
        << c.posts << "/" << c.complete;
    EXPECT_EQ(ready_for_runtime(model), c.ready) << c.posts << "/" << c.complete;
    EXPECT_DOUBLE_EQ(content_completeness(model), c.completeness) << c.posts << "/" << c.complete;
  }
}

}  // namespace vantor::profile_learning::quality
