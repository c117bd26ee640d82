#include "profile_learning/quality.h"

#include <cmath>

namespace vantor::profile_learning::quality {

std::vector<std::string> quality_warnings(const DistillationModel& model) {
  std::vector<std::string> warnings;
  if (model.post_count < 10) warnings.emplace_back("样本少于 10 条，只能形成初步风格判断。");
  if (model.post_count != 0 && 2 * model.content_complete_count < model.post_count) {
    warnings.emplace_back("正文完整率低于 50%，认知层与正文结构判断不稳定。");
  }
  if (model.opinion_candidates.size() < 3) {
    warnings.emplace_back("观点句候选不足，核心信念暂不应强写入长期记忆。");
  }
  return warnings;
}

bool ready_for_runtime(const DistillationModel& model) {
  return model.post_count >= 3 && model.content_complete_count > 0 && model.quality_warnings.size() < 3;
}

double content_completeness(const DistillationModel& model) {
  if (model.post_count == 0) return 0.0;
  const double share =
      static_cast<double>(model.content_complete_count) / static_cast<double>(model.post_count);
  return std::round(share * 100.0) / 100.0;
}

}  // namespace vantor::profile_learning::quality
