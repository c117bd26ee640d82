/*
 * Checks the rule-based analysis of an account's posts, first the detectors that count patterns in
 * titles, openings, tags and sentences, then the rules that turn those counts into advice lines.
 * The detectors take a post list, while most rules also read a DistillationModel, which the tests
 * fill by hand so that each rule can be checked apart from the detectors. Inputs sit on both sides
 * of a limit where one exists, and the expected texts are exact because they end up in the
 * account's documents. The post, names and repeat helpers keep no state between tests.
 */
#include "profile_learning/deterministic.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantor::profile_learning::deterministic {
namespace deterministic_test_support {

// The id is built before title is moved from, so these two steps cannot be swapped. Posts with
// equal titles share an id.
NormalizedPost post(std::string title, std::string content = "", std::vector<std::string> tags = {}) {
  NormalizedPost result;
  result.id = "p-" + title;
  result.title = std::move(title);
  result.content = std::move(content);
  result.tags = std::move(tags);
  return result;
}

std::vector<std::string> names(const std::vector<PatternStat>& patterns) {
  std::vector<std::string> result;
  for (const PatternStat& pattern : patterns) result.push_back(pattern.name);
  return result;
}

// The unit is usually one Chinese character of three UTF-8 bytes, so times counts characters and
// not bytes.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

}  // namespace deterministic_test_support

using namespace deterministic_test_support;

TEST(ProfileLearningDetectors, EmptyPostListGivesEmptyResults) {
  const std::vector<NormalizedPost> none;
  EXPECT_TRUE(detect_title_patterns(none).empty());
  EXPECT_TRUE(detect_opening_patterns(none).empty());
  EXPECT_TRUE(detect_cta_patterns(none).empty());
  EXPECT_TRUE(detect_topic_tags(none).empty());
  EXPECT_TRUE(top_posts(none, 10).empty());
  EXPECT_TRUE(extract_opinion_candidates(none).empty());
  EXPECT_TRUE(extract_value_words(none).empty());
}

TEST(ProfileLearningDetectors, PercentRoundsToOneDecimal) {
  EXPECT_DOUBLE_EQ(pattern_percent(1, 3), 33.3);
  EXPECT_DOUBLE_EQ(pattern_percent(2, 3), 66.7);
  EXPECT_DOUBLE_EQ(pattern_percent(1, 8), 12.5);
  // A share above 100 is not capped, because a tag or word can occur more often than there are
  // posts. A total of zero gives 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(pattern_percent(3, 2), 150.0);
  EXPECT_DOUBLE_EQ(pattern_percent(1, 0), 0.0);
  // Whole numbers lose their ".0", and large ones are written out without an exponent.
  EXPECT_EQ(plain_number(50.0), "50");
  EXPECT_EQ(plain_number(33.3), "33.3");
  EXPECT_EQ(plain_number(0.35), "0.35");
  EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
}

TEST(ProfileLearningDetectors, TitlePatternsCountPostsOnceAndSortTiesByBytes) {
  auto patterns = detect_title_patterns({post("3个方法"), post("为什么要学")});
  // All three counts are 1, so the names decide: in UTF-8, 教 (E6 95 99) comes before 数 (E6 95 B0)
  // and 疑 (E7 96 91).
  EXPECT_EQ(names(patterns), (std::vector<std::string>{"教程型", "数字型", "疑问型"}));
  for (const PatternStat& pattern : patterns) {
    EXPECT_EQ(pattern.count, 1u);
    EXPECT_DOUBLE_EQ(pattern.percent, 50.0);
  }
  // "怎么" and "?" in one title: one post, counted once.
  patterns = detect_title_patterns({post("怎么办?")});
  ASSERT_EQ(patterns.size(), 1u);
  EXPECT_EQ(patterns[0].count, 1u);
  EXPECT_EQ(patterns[0].examples, std::vector<std::string>{"怎么办?"});
  // One title matching all six with equal counts: byte order of the names.
  patterns = detect_title_patterns({post("1?教程别经验太")});
  EXPECT_EQ(names(patterns),
            (std::vector<std::string>{"强语气型", "教程型", "数字型", "疑问型", "经验复盘型", "避坑提醒型"}));
}

TEST(ProfileLearningDetectors, ExamplesKeepFirstThreeLabelsAndFallBackToMatchedText) {
  std::vector<NormalizedPost> posts;
  for (int i = 1; i <= 5; ++i) posts.push_back(post("标题" + std::to_string(i)));
  const auto titles = detect_title_patterns(posts);
  ASSERT_EQ(titles.size(), 1u);
  // The count goes on to five after the examples have stopped at three.
  EXPECT_EQ(titles[0].count, 5u);
  EXPECT_EQ(titles[0].examples, (std::vector<std::string>{"标题1", "标题2", "标题3"}));

  // Blank title: the label is the matched text cut to 39 characters and "…".
  const std::string text = "码住" + repeat("字", 58);
  const auto cta = detect_cta_patterns({post("  ", text)});
  ASSERT_EQ(cta.size(), 1u);
  EXPECT_EQ(cta[0].name, "收藏引导");
  EXPECT_EQ(cta[0].examples, std::vector<std::string>{"码住" + repeat("字", 37) + "…"});
}

TEST(ProfileLearningDetectors, OpeningsLookOnlyAtTheFirst80Characters) {
  // 77 + 2 = 79 characters, so the marker lies wholly inside the window.
  const std::string at_80 = repeat("字", 77) + "那天";   // ends at character 79
  const std::string at_81 = repeat("字", 80) + "那天";   // starts at character 81
  EXPECT_EQ(detect_opening_patterns({post("t", at_80)}).size(), 1u);
  EXPECT_TRUE(detect_opening_patterns({post("t", at_81)}).empty());
  // CTA markers are searched in the whole text, here from character 201 on, and the match is
  // case-sensitive.
  EXPECT_EQ(detect_cta_patterns({post("t", repeat("字", 200) + "mark")}).size(), 1u);
  EXPECT_TRUE(detect_cta_patterns({post("t", "MARK")}).empty());
}

TEST(ProfileLearningDetectors, TopicTagsStripHashesAndKeepInnerBlanks) {
  // Outer blanks are trimmed before the leading hashes go, so "# 旅行" keeps the blank behind its
  // hash and becomes a tag of its own. "#" and the blank tag end up empty and are dropped. The
  // other three all become 旅行.
  auto tags = detect_topic_tags({post("游记", "", {"#旅行", " 旅行 ", "##旅行", "#", "   ", "# 旅行"})});
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].name, "旅行");
  EXPECT_EQ(tags[0].count, 3u);
  // Tags are counted per occurrence, not per post: three hits in a single post give 300 percent,
  // and its title is listed three times.
  EXPECT_DOUBLE_EQ(tags[0].percent, 300.0);
  EXPECT_EQ(tags[0].examples, (std::vector<std::string>{"游记", "游记", "游记"}));
  EXPECT_EQ(tags[1].name, " 旅行");

  std::vector<std::string> thirteen;
  // Thirteen tags with equal counts, added from m down to a. Sorting by name comes before the cut
  // to twelve, so m is the one that drops out.
  for (char c = 'm'; c >= 'a'; --c) thirteen.push_back(std::string(1, c));
  tags = detect_topic_tags({post("x", "", thirteen)});
  ASSERT_EQ(tags.size(), 12u);
  EXPECT_EQ(tags.front().name, "a");
  EXPECT_EQ(tags.back().name, "l");
}

TEST(ProfileLearningDetectors, ValueWordsSplitAtSeparatorsAndKeepOnlyChineseWords) {
  // 干货分享 occurs once in the first post, twice in the second and once as a title: 4 hits over 3
  // posts make 133.3 percent. The two-character words, the seven-character word and the pieces
  // mixed with Latin letters or an emoji do not show up in the result.
  const auto words = extract_value_words({
      post("", "干货分享，真的好用"),
      post("", "旅行,美食 一个 真的 七个字的长词语 干货分享#干货分享"),
      post("干货分享", "（超级好用）【真的好用】abc中文 emoji😀词"),
  });
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].name, "干货分享");
  EXPECT_EQ(words[0].count, 4u);  // text, "#" as blank, and a title
  EXPECT_DOUBLE_EQ(words[0].percent, 133.3);
  EXPECT_TRUE(words[0].examples.empty());
  EXPECT_EQ(words[1].name, "真的好用");
  EXPECT_EQ(words[1].count, 2u);
  EXPECT_EQ(words[2].name, "超级好用");
}

TEST(ProfileLearningDetectors, OpinionCandidatesFollowMarkerGroupOrderAndLimits) {
  // Line breaks, "。" and "!" all end a sentence. The first sentence opens with 但 but is listed
  // once, under 判断词, so a sentence is not repeated for a second marker group.
  auto candidates = extract_opinion_candidates({post("标题", "但其实这件事没有那么难\n我觉得很好啊啊。我觉得真的很好啊!然而这也说明了问题")});
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].sentence, "但其实这件事没有那么难");
  EXPECT_EQ(candidates[0].match_type, "判断词");
  EXPECT_EQ(candidates[1].sentence, "我觉得真的很好啊");  // 7 characters is too short; 8 is not
  EXPECT_EQ(candidates[2].match_type, "转折");
  EXPECT_EQ(candidates[2].source_post_id, "p-标题");

  // Passing this post twice offers 60 matching sentences. The result stops at 40, which leaves no
  // room for the later post. Its 50-character title is cut to 39 and an ellipsis.
  NormalizedPost long_post = post(repeat("题", 50), repeat("我认为这个方向值得做。", 30));
  long_post.stats.likes = 7;
  const NormalizedPost later = post("later", "所以这是一个结论句子。");
  candidates = extract_opinion_candidates({long_post, long_post, later});
  ASSERT_EQ(candidates.size(), 40u);
  EXPECT_EQ(candidates.back().source_title, repeat("题", 39) + "…");
  EXPECT_EQ(candidates.back().source_likes, 7);
  for (const auto& candidate : candidates) EXPECT_NE(candidate.source_post_id, "p-later");
}

TEST(ProfileLearningDetectors, TopPostsRankByEngagementThenLikes) {
  auto make = [](std::string id, std::int64_t likes, std::int64_t comments, std::int64_t shares, std::int64_t views) {
    // post takes its argument by value, so id is still whole when the next line moves it.
    NormalizedPost p = post(id);
    p.id = std::move(id);
    p.stats = PostStats{.likes = likes, .collects = 0, .comments = comments, .shares = shares, .views = views};
    return p;
  };
  // One share and 10 likes beat 12 likes, so a share weighs more than two likes. Almost a million
  // views do not lift "comments" from the last place. "likes12" and "tie" are equal apart from
  // views and keep their input order.
  const auto ranked = top_posts({make("comments", 0, 4, 0, 999999), make("likes12", 12, 0, 0, 0),
                                 make("share", 10, 0, 1, 0), make("tie", 12, 0, 0, 5)},
                                10);
  std::vector<std::string> ids;
  for (const auto& p : ranked) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"share", "likes12", "tie", "comments"}));

  // Huge counts saturate rather than wrap around to a negative score.
  const std::int64_t half_max = std::numeric_limits<std::int64_t>::max() / 2;
  // Weighted as a share, half the int64 maximum already exceeds the type's range. A wrapped score
  // would put this post below the one with a single like.
  const auto huge = top_posts({make("small", 1, 0, 0, 0), make("huge", 0, 0, half_max, 0)}, 10);
  EXPECT_EQ(huge[0].id, "huge");

  std::vector<NormalizedPost> fifteen(15, post("x"));
  EXPECT_EQ(top_posts(fifteen, 10).size(), 10u);
}

// ---- Derived rules -------------------------------------------------------------

TEST(ProfileLearningRules, NoPostsGiveOnlyTheFixedLines) {
  const std::vector<NormalizedPost> none;
  DistillationModel model;
  EXPECT_TRUE(derive_structure_rules(none).empty());
  EXPECT_TRUE(derive_style_rules(none, model).empty());
  EXPECT_TRUE(derive_media_rules(none).empty());
  // The guardrails go into the model first because derive_memory_candidates reads them from there.
  // With no style rules, the two fixed lines are the sole source of the two drafts.
  model.guardrails = derive_guardrails(none, model);
  EXPECT_EQ(model.guardrails, (std::vector<std::string>{"- 不要编造该账号从未表达过的个人经历、数据或产品效果。",
                                                        "- 不要把外部对标账号的风格误当成本账号风格。"}));
  EXPECT_EQ(derive_opportunities(model), std::vector<std::string>{"- 继续导入更多历史内容后，再生成更具体的选题机会。"});
  const auto drafts = derive_memory_candidates(model);
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[0].kind, "account_guardrail");
  // The draft text loses the "- " that marks the line as a list item in the documents.
  EXPECT_EQ(drafts[0].text, "不要编造该账号从未表达过的个人经历、数据或产品效果。");
  EXPECT_DOUBLE_EQ(drafts[0].confidence, 0.7);
  EXPECT_TRUE(drafts[0].evidence_post_ids.empty());
}

TEST(ProfileLearningRules, StructureRulesFollowAverageLengthAndLists) {
  struct Case {
    std::size_t average;
    std::string_view line_start;
  };
  // Both limits belong to the upper band: 450 is already information-dense and 180 already medium
  // length. Each body repeats one character, so the average is exact and counts characters, not
  // bytes.
  for (auto [average, line_start] : {Case{450, "- 历史正文平均约 450 字，偏信息密度型"},
                                     Case{449, "- 历史正文平均约 449 字，适合中等长度"},
                                     Case{180, "- 历史正文平均约 180 字，适合中等长度"},
                                     Case{179, "- 历史正文平均约 179 字，偏短表达"}}) {
    const auto rules = derive_structure_rules({post("a", repeat("字", average))});
    ASSERT_EQ(rules.size(), 1u) << average;
    EXPECT_TRUE(rules[0].starts_with(line_start)) << rules[0];
  }
  // The lengths are 99 + 1, 200 and 300, so the average is 600 / 3 = 200. One post in three with a
  // list marker is enough for the list rule.
  auto rules = derive_structure_rules({post("a", repeat("字", 99) + "①"), post("b", repeat("字", 200)),
                                       post("c", repeat("字", 300))});
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], "- 历史正文平均约 200 字，适合中等长度的经验分享；避免把观点写成过短口号。");
  EXPECT_EQ(rules[1], "- 历史内容经常使用列表/编号结构，适合把方法拆成可执行步骤。");
  // One list post in four is too few, which leaves the length rule alone.
  rules = derive_structure_rules({post("a", "1、"), post("b"), post("c"), post("d")});
  EXPECT_EQ(rules.size(), 1u);
}

TEST(ProfileLearningRules, StyleRulesGuardrailsAndOpportunities) {
  DistillationModel model;
  model.title_patterns = {{"疑问型", 2, 50.0, {}}};
  model.opening_patterns = {{"故事开头", 1, 25.0, {}}};
  // Eight tags, of which the topic line is expected to name the first five.
  for (std::string tag : {"旅行", "美食", "穿搭", "a", "b", "c", "d", "e"}) model.topic_tags.push_back({tag, 1, 1.0, {}});
  const std::vector<NormalizedPost> five(5, post("x"));
  const auto style = derive_style_rules(five, model);
  EXPECT_EQ(style, (std::vector<std::string>{
                       "- 标题优先参考「疑问型」模式；历史样本中出现 2 次，占比 50%。",
                       "- 开头可优先采用「故事开头」；先给读者一个明确进入点，再展开细节。",
                       "- 选题优先围绕已验证的内容支柱：#旅行 #美食 #穿搭 #a #b。",
                       "- 历史内容较少依赖显式 CTA，优先让正文自身具备收藏或评论价值。",
                   }));
  model.title_patterns[0].percent = 33.3;
  // The title line depends on the model alone: it appears even with an empty post list, and its
  // count and percent come from the stored pattern.
  EXPECT_EQ(derive_style_rules({}, model)[0], "- 标题优先参考「疑问型」模式；历史样本中出现 2 次，占比 33.3%。");
  EXPECT_EQ(derive_opportunities(model),
            (std::vector<std::string>{"- 围绕 #旅行 做更细的系列化选题，把历史高频主题拆成入门、进阶、案例、复盘四类。",
                                      "- 用「疑问型」标题模式复用到新的细分问题上，验证是否仍然稳定。"}));

  // An empty candidate is enough, since it makes the list non-empty.
  model.opinion_candidates.push_back({});
  EXPECT_EQ(derive_guardrails(five, model).size(), 4u);
  const std::vector<NormalizedPost> four(4, post("x"));
  // The model is the same as for five posts, so the line that is gone depends on the post count:
  // it needs at least five.
  EXPECT_EQ(derive_guardrails(four, model).size(), 3u);

  const DistillationModel bare;
  const std::vector<NormalizedPost> three(3, post("x"));
  // With posts but no patterns, one general line stands in for the missing rules. Three posts are
  // too few for the remark about missing CTAs. Without posts, as tested above, even the general
  // line is left out.
  EXPECT_EQ(derive_style_rules(three, bare),
            std::vector<std::string>{"- 保持历史内容中反复出现的主题和表达方式，避免突然切换账号人设。"});
  EXPECT_TRUE(derive_style_rules(four, [] {
                DistillationModel with_cta;
                with_cta.cta_patterns = {{"收藏引导", 1, 25.0, {}}};
                with_cta.title_patterns = {{"数字型", 1, 25.0, {}}};
                return with_cta;
              }())[0].starts_with("- 标题优先参考「数字型」"));
}

TEST(ProfileLearningRules, MediaRulesCountMediaAndVideoPosts) {
  auto with_media = [](std::uint64_t media, std::string kind) {
    NormalizedPost p = post("m");
    p.media_count = media;
    p.kind = std::move(kind);
    return p;
  };
  // Two posts out of four carry media, which is enough for the media line. They are of kind
  // "post", so the video line stays away.
  auto rules = derive_media_rules({with_media(1, "post"), with_media(1, "post"), post("a"), post("b")});
  EXPECT_EQ(rules, std::vector<std::string>{"- 历史内容经常依赖图片或视频素材，生成稿件时同步规划封面、画面和脚本。"});
  // The video rule looks at the kind and not at the media count: this post has no media, and one
  // in three suffices.
  rules = derive_media_rules({with_media(0, "video"), post("a"), post("b")});
  EXPECT_EQ(rules, std::vector<std::string>{"- 视频/多媒体内容占比较高，脚本要把前三秒钩子和画面承接写清楚。"});
  // One entry in four, with the kind spelled "Video", yields no line at all.
  EXPECT_TRUE(derive_media_rules({with_media(0, "Video"), post("a"), post("b"), post("c")}).empty());
}

TEST(ProfileLearningRules, MemoryCandidatesTakeCappedRulesAndTopPostIds) {
  DistillationModel model;
  model.style_rules = {"- s1", "- s2", "- s3", "- s4", "- s5"};
  model.guardrails = {"- g1", "- g2", "- g3", "- g4"};
  // Blank ids are skipped before the limit of three applies. Cutting to three posts first would
  // leave just a and b; this way c still gets in and d does not.
  for (std::string id : {"", "a", "b", "", "c", "d"}) {
    NormalizedPost p;
    p.id = id;
    model.top_posts.push_back(p);
  }
  const auto drafts = derive_memory_candidates(model);
  // Four of the five style rules and three of the four guardrails make seven drafts. The
  // preferences come first, so index 4 holds the first guardrail.
  ASSERT_EQ(drafts.size(), 7u);
  EXPECT_EQ(drafts[0].kind, "account_preference");
  EXPECT_EQ(drafts[0].text, "s1");
  EXPECT_DOUBLE_EQ(drafts[0].confidence, 0.74);
  EXPECT_EQ(drafts[3].text, "s4");
  EXPECT_EQ(drafts[4].kind, "account_guardrail");
  EXPECT_EQ(drafts[6].text, "g3");
  for (const auto& draft : drafts) EXPECT_EQ(draft.evidence_post_ids, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace vantor::profile_learning::deterministic
