/*
 * Turns detector results into Chinese guidance lines, each written as a "- " bullet. Structure and
 * media rules are computed from the posts alone, while the others read the pattern lists in the
 * run's profile. derive_memory_candidates works on the finished style rules and guardrails, so
 * those must already be stored in the profile when it runs. Lists sorted by frequency let the code
 * take front() as the account's strongest habit.
 */
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "profile_learning/deterministic.h"

namespace vantor::profile_learning::deterministic {

namespace rule_lines {

constexpr std::size_t kNamedTopicTags = 5;
constexpr std::size_t kPreferenceProposals = 4;
constexpr std::size_t kGuardrailProposals = 3;
constexpr std::size_t kEvidencePosts = 5;

// Searches for the marker of a first list item anywhere in the text, not just at the start of a
// line.
bool uses_list(const NormalizedPost& post) {
  const std::string_view text = post.content;
  return text.find("1.") != std::string_view::npos || text.find("1、") != std::string_view::npos ||
         text.find("①") != std::string_view::npos;
}

bool looks_like_video(const NormalizedPost& post) {
  // Two or more media items count as well, whatever the kind says, which is why the matching rule
  // speaks of video and multimedia together.
  return post.kind.find("video") != std::string::npos || post.media_count >= 2;
}

// Whether the account rarely asks readers for an action: enough posts and no CTA.
bool rarely_uses_cta(const std::vector<NormalizedPost>& posts, const DistillationModel& profile) {
  // Below five posts, a missing CTA is not taken as a habit.
  return posts.size() >= 5 && profile.cta_patterns.empty();
}

std::string without_bullet(std::string_view rule) {
  while (rule.starts_with("- ")) rule.remove_prefix(2);
  return std::string(rule);
}

}  // namespace rule_lines

using namespace rule_lines;

std::string plain_number(double value) {
  // Fixed notation without a precision is the shortest form that reads back exactly.
  char buffer[400];
  // The buffer fits any finite double in fixed notation: the largest needs 309 digits, the tiniest
  // around 330 characters. to_chars writes no terminating zero, so the string is built up to
  // `end`.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

std::vector<std::string> derive_structure_rules(const std::vector<NormalizedPost>& posts) {
  std::vector<std::string> rules;
  if (posts.empty()) return rules;
  std::uint64_t total_chars = 0;
  std::uint64_t list_posts = 0;
  for (const NormalizedPost& post : posts) {
    total_chars += char_count(post.content);
    if (uses_list(post)) ++list_posts;
  }
  // Whole-number division rounds down: 1349 characters over 3 posts give 449, which still falls
  // into the middle band. The early return above keeps the divisor from being zero.
  const std::uint64_t average = total_chars / posts.size();
  if (average >= 450) {
    rules.push_back(fmt::format("- 历史正文平均约 {} 字，偏信息密度型；生成内容时要保留分段、步骤和具体细节。", average));
  } else if (average >= 180) {
    rules.push_back(fmt::format("- 历史正文平均约 {} 字，适合中等长度的经验分享；避免把观点写成过短口号。", average));
  } else {
    rules.push_back(fmt::format("- 历史正文平均约 {} 字，偏短表达；生成内容时用核心观点先行，避免长篇铺陈。", average));
  }
  // "At least a third" without fractions: 2 of 6 posts qualify (6 >= 6), 2 of 7 do not (6 >= 7).
  if (3 * list_posts >= posts.size()) {
    rules.emplace_back("- 历史内容经常使用列表/编号结构，适合把方法拆成可执行步骤。");
  }
  return rules;
}

std::vector<std::string> derive_style_rules(const std::vector<NormalizedPost>& posts,
                                            const DistillationModel& profile) {
  std::vector<std::string> rules;
  if (!profile.title_patterns.empty()) {
    const PatternStat& first = profile.title_patterns.front();
    rules.push_back(fmt::format("- 标题优先参考「{}」模式；历史样本中出现 {} 次，占比 {}%。", first.name, first.count,
                                plain_number(first.percent)));
  }
  if (!profile.opening_patterns.empty()) {
    rules.push_back(fmt::format("- 开头可优先采用「{}」；先给读者一个明确进入点，再展开细节。",
                                profile.opening_patterns.front().name));
  }
  if (!profile.topic_tags.empty()) {
    std::string pillars;
    for (std::size_t i = 0; i < profile.topic_tags.size() && i < kNamedTopicTags; ++i) {
      if (i > 0) pillars += ' ';
      pillars += '#';
      pillars += profile.topic_tags[i].name;
    }
    rules.push_back(fmt::format("- 选题优先围绕已验证的内容支柱：{}。", pillars));
  }
  if (rarely_uses_cta(posts, profile)) {
    rules.emplace_back("- 历史内容较少依赖显式 CTA，优先让正文自身具备收藏或评论价值。");
  }
  // Has to stay last, since it applies only when no line above did. With one or two posts and no
  // patterns the result remains empty.
  if (posts.size() >= 3 && rules.empty()) {
    rules.emplace_back("- 保持历史内容中反复出现的主题和表达方式，避免突然切换账号人设。");
  }
  return rules;
}

std::vector<std::string> derive_media_rules(const std::vector<NormalizedPost>& posts) {
  std::vector<std::string> rules;
  if (posts.empty()) return rules;
  std::uint64_t with_media = 0;
  std::uint64_t video_like = 0;
  for (const NormalizedPost& post : posts) {
    if (post.media_count >= 1) ++with_media;
    if (looks_like_video(post)) ++video_like;
  }
  // At least half of the posts: 3 of 5 qualify (6 >= 5), 2 of 5 do not (4 >= 5).
  if (2 * with_media >= posts.size()) {
    rules.emplace_back("- 历史内容经常依赖图片或视频素材，生成稿件时同步规划封面、画面和脚本。");
  }
  if (3 * video_like >= posts.size()) {
    rules.emplace_back("- 视频/多媒体内容占比较高，脚本要把前三秒钩子和画面承接写清楚。");
  }
  return rules;
}

std::vector<std::string> derive_guardrails(const std::vector<NormalizedPost>& posts,
                                           const DistillationModel& profile) {
  // The order matters to derive_memory_candidates, which takes the first three: the two fixed
  // lines are always proposed, and the opinion line drops out when the CTA line is there too.
  std::vector<std::string> rules = {
      "- 不要编造该账号从未表达过的个人经历、数据或产品效果。",
      "- 不要把外部对标账号的风格误当成本账号风格。",
  };
  if (rarely_uses_cta(posts, profile)) {
    rules.emplace_back("- 不要突然加入大量“点赞收藏关注”等强 CTA，历史内容并不依赖这种口吻。");
  }
  if (!profile.opinion_candidates.empty()) {
    rules.emplace_back("- 不要把单条内容里的观点过度上升为账号长期立场；至少需要多条证据支撑。");
  }
  return rules;
}

std::vector<std::string> derive_opportunities(const DistillationModel& profile) {
  std::vector<std::string> lines;
  if (!profile.topic_tags.empty()) {
    lines.push_back(fmt::format("- 围绕 #{} 做更细的系列化选题，把历史高频主题拆成入门、进阶、案例、复盘四类。",
                                profile.topic_tags.front().name));
  }
  if (!profile.title_patterns.empty()) {
    lines.push_back(fmt::format("- 用「{}」标题模式复用到新的细分问题上，验证是否仍然稳定。",
                                profile.title_patterns.front().name));
  }
  // Keeps the result from being empty when there are neither tags nor title patterns.
  if (lines.empty()) lines.emplace_back("- 继续导入更多历史内容后，再生成更具体的选题机会。");
  return lines;
}

std::vector<MemoryCandidateDraft> derive_memory_candidates(const DistillationModel& profile) {
  std::vector<std::string> evidence_ids;
  // The limit applies to posts looked at, not ids found: a post without an id among the first five
  // is not replaced by the sixth.
  for (std::size_t i = 0; i < profile.top_posts.size() && i < kEvidencePosts; ++i) {
    if (!profile.top_posts[i].id.empty()) evidence_ids.push_back(profile.top_posts[i].id);
  }
  std::vector<MemoryCandidateDraft> drafts;
  for (std::size_t i = 0; i < profile.style_rules.size() && i < kPreferenceProposals; ++i) {
    // The bullet belongs to the guidance list, so the proposal carries the bare sentence.
    drafts.push_back({"account_preference", without_bullet(profile.style_rules[i]), evidence_ids, 0.74});
  }
  for (std::size_t i = 0; i < profile.guardrails.size() && i < kGuardrailProposals; ++i) {
    drafts.push_back({"account_guardrail", without_bullet(profile.guardrails[i]), evidence_ids, 0.7});
  }
  return drafts;
}

}  // namespace vantor::profile_learning::deterministic
