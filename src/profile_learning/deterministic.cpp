/*
 * Counts how an account writes by plain keyword search and simple statistics over its posts. The
 * title, opening and CTA detectors share detect_keyword_patterns and differ in their keyword table
 * and the piece of the post they search. Tags and value words are tallied in a map first, then
 * sorted and cut to a limit. Opinion candidates come from splitting the text into sentences, and
 * top posts from a weighted engagement score. Nothing is kept between calls except the constant
 * tables.
 */
#include "profile_learning/deterministic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>

#include "base/text_helpers.h"

namespace vantor::profile_learning::deterministic {

namespace detector_tables {

// One named pattern and the keywords that signal it. Keywords are matched as exact, case-sensitive
// substrings, so an empty keyword would match every text.
struct KeywordPattern {
  std::string_view name;
  std::vector<std::string_view> keywords;
};

// Patterns do not exclude one another: the title "3个方法" counts for both "数字型" (the digit) and
// "教程型" ("方法"). The table is built on first use and then lives on, so references to it stay valid.
const std::vector<KeywordPattern>& title_table() {
  static const std::vector<KeywordPattern> table = {
      {"数字型", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"疑问型", {"?", "？", "怎么", "如何", "为什么", "什么"}},
      {"教程型", {"教程", "手把手", "保姆级", "步骤", "方法", "攻略"}},
      {"避坑提醒型", {"避坑", "别", "不要", "千万", "踩坑"}},
      {"经验复盘型", {"经验", "心得", "复盘", "总结", "分享"}},
      {"强语气型", {"太", "真的", "绝了", "必须", "建议"}},
  };
  return table;
}

const std::vector<KeywordPattern>& opening_table() {
  static const std::vector<KeywordPattern> table = {
      {"故事开头", {"那天", "有一次", "最近", "上周", "去年", "刚开始"}},
      {"反问开头", {"你有没有", "你是不是", "为什么", "难道", "吗"}},
      {"观点直抛", {"我觉得", "我认为", "其实", "本质上", "说白了"}},
      {"结果先行", {"终于", "已经", "拿到", "做到了", "涨了"}},
      {"教程直入", {"今天", "分享", "教你", "步骤", "方法"}},
  };
  return table;
}

const std::vector<KeywordPattern>& cta_table() {
  static const std::vector<KeywordPattern> table = {
      {"收藏引导", {"收藏", "码住", "先存", "mark"}},
      {"评论引导", {"评论", "留言", "告诉我", "你们觉得"}},
      {"关注引导", {"关注", "点个关注", "持续更新"}},
      {"私信引导", {"私信", "后台", "回复"}},
  };
  return table;
}

// Marker groups tried in order; the first group with a marker in the sentence wins.
const std::vector<KeywordPattern>& opinion_markers() {
  static const std::vector<KeywordPattern> table = {
      {"判断词", {"我觉得", "我认为", "其实", "本质上", "说白了", "核心是", "关键在于"}},
      {"转折", {"但其实", "然而", "与其", "看起来", "实际上", "不是"}},
      {"总结", {"所以", "因此", "这说明", "这意味着", "总结一下", "换句话说"}},
  };
  return table;
}

// Compared with a whole segment, not searched inside it: "方法" is dropped, "这个方法" is not. The array
// size must equal the number of entries; a larger size would add empty ones.
constexpr std::array<std::string_view, 40> kStopWords = {
    "时候", "自己", "觉得", "一个", "一些", "一下", "一样", "一直", "一起", "可以",
    "没有", "什么", "这个", "那个", "这样", "如果", "因为", "所以", "但是", "然后",
    "还是", "已经", "非常", "真的", "感觉", "知道", "现在", "时间", "东西", "事情",
    "问题", "方法", "内容", "大家", "我们", "他们", "很多", "一点", "其实", "只是"};

// The limits ending in Chars count characters, not bytes; a Chinese character here takes three
// bytes in UTF-8.
constexpr std::size_t kOpeningChars = 80;
constexpr std::size_t kMaxExamples = 3;
constexpr std::size_t kLabelChars = 40;
constexpr std::size_t kMaxTopicTags = 12;
constexpr std::size_t kMaxValueWords = 15;
constexpr std::size_t kMaxOpinions = 40;
constexpr std::size_t kMinOpinionChars = 8;
constexpr std::size_t kOpinionSentenceChars = 120;
constexpr std::size_t kOpinionTitleChars = 40;

bool contains_any(std::string_view text, const std::vector<std::string_view>& keywords) {
  // A byte search is enough for UTF-8: a valid keyword cannot match starting in the middle of
  // another character.
  return std::ranges::any_of(keywords,
                             [&](std::string_view keyword) { return text.find(keyword) != std::string_view::npos; });
}

// Count descending, then name in byte order; stable for equal entries.
void sort_patterns(std::vector<PatternStat>& patterns) {
  std::ranges::stable_sort(patterns, [](const PatternStat& a, const PatternStat& b) {
    if (a.count != b.count) return a.count > b.count;
    // The name breaks ties so that the order is fixed even for extract_value_words, whose entries
    // arrive in unordered_map order.
    return a.name < b.name;
  });
}

// The post's title when it is not blank, else the matched text cut to 40 characters.
std::string example_label(const NormalizedPost& post, std::string_view matched) {
  if (!is_blank(post.title)) return post.title;
  return truncate_chars(matched, kLabelChars);
}

// Builds one PatternStat per table entry that matches at least one post. matched_text must return
// a view into the post itself: a view of a temporary string would dangle before the search runs.
template <class MatchedText>
std::vector<PatternStat> detect_keyword_patterns(const std::vector<NormalizedPost>& posts,
                                                 const std::vector<KeywordPattern>& table,
                                                 MatchedText matched_text) {
  std::vector<PatternStat> result;
  if (posts.empty()) return result;
  for (const KeywordPattern& pattern : table) {
    PatternStat stat;
    stat.name = std::string(pattern.name);
    for (const NormalizedPost& post : posts) {
      const std::string_view matched = matched_text(post);
      // A post counts once per pattern however many of its keywords occur, so these percentages
      // stay within 100.
      if (!contains_any(matched, pattern.keywords)) continue;
      ++stat.count;
      if (stat.examples.size() < kMaxExamples) stat.examples.push_back(example_label(post, matched));
    }
    // Patterns without a match are left out, which lets the rule functions read an empty list as
    // "never seen".
    if (stat.count == 0) continue;
    stat.percent = pattern_percent(stat.count, posts.size());
    result.push_back(std::move(stat));
  }
  sort_patterns(result);
  return result;
}

// Decodes the UTF-8 character at `at`; a byte that starts no valid character gives
// U+FFFD and a length of 1.
char32_t decode_char(std::string_view text, std::size_t at, std::size_t& length) {
  length = utf8_char_length(text, at);
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead < 0x80 ? static_cast<char32_t>(lead) : U'\uFFFD';
  // The mask keeps the payload bits of the lead byte, and each following byte adds six more. For
  // "中" (E4 B8 AD) the length is 3: E4 & 0x0F = 0x4, then 0x138, then 0x4E2D.
  char32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return code;
}

// Marks that are not listed, such as the ASCII comma, stay inside their segment, and is_value_word
// then rejects that segment as a whole.
bool is_value_word_separator(char32_t c) {
  if (is_unicode_white_space(c)) return true;
  switch (c) {
    case U'"': case U'\'': case U'(': case U')': case U'-': case U'/': case U'[': case U']':
    case U'！': case U'（': case U'）': case U'，': case U'：': case U'；': case U'？':
    case U'、': case U'。': case U'《': case U'》': case U'【': case U'】':
      return true;
    default:
      return false;
  }
}

// Judges a complete segment between separators; no word is cut out of a longer run. "护肤" standing
// alone passes, while the nine characters of "我喜欢护肤品的质地" fail on length.
bool is_value_word(std::string_view segment) {
  const std::size_t chars = char_count(segment);
  if (chars < 2 || chars > 6) return false;
  if (std::ranges::find(kStopWords, segment) != kStopWords.end()) return false;
  for (std::size_t at = 0; at < segment.size();) {
    std::size_t length = 0;
    const char32_t c = decode_char(segment, at, length);
    // A length of 1 means ASCII or an invalid byte. The range is the CJK Unified Ideographs block,
    // so digits, letters, kana and emoji disqualify the segment.
    if (length == 1 || c < 0x4E00 || c > 0x9FFF) return false;
    at += length;
  }
  return true;
}

// Testing single bytes is fine because ASCII values never occur inside a multi-byte UTF-8
// character. The full stop is not an end mark, so "1.5" stays in one piece.
bool is_sentence_end(char c) { return c == '\n' || c == '!' || c == '?'; }

// The post text cut at line breaks and at "!", "?", "。", "？", "！".
std::vector<std::string_view> split_sentences(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kWideEnds = {"。", "？", "！"};
  std::vector<std::string_view> sentences;
  std::size_t start = 0;
  std::size_t at = 0;
  // Ends the current sentence before `end` and resumes at `next`, behind the mark. Empty pieces
  // vanish: in "真的？！" the first mark closes "真的" and the second closes nothing. The stored views
  // point into `text`, which must outlive them.
  auto close = [&](std::size_t end, std::size_t next) {
    const std::string_view sentence = trim_text(text.substr(start, end - start));
    if (!sentence.empty()) sentences.push_back(sentence);
    start = next;
    at = next;
  };
  while (at < text.size()) {
    if (is_sentence_end(text[at])) {
      close(at, at + 1);
      continue;
    }
    bool closed = false;
    for (std::string_view end_mark : kWideEnds) {
      if (text.substr(at).starts_with(end_mark)) {
        close(at, at + end_mark.size());
        closed = true;
        break;
      }
    }
    // Steps over a whole character so that the next comparison starts on a character boundary.
    if (!closed) at += utf8_char_length(text, at);
  }
  // Text after the last end mark is a sentence too.
  close(text.size(), text.size());
  return sentences;
}

// Saturates instead of wrapping: counts read from post files can be huge, and a
// wrapped sum would rank the most engaging post last.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // An addition overflows only when both operands have the same sign, so the sign of `b` alone
  // tells the direction.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The factor must be positive, because on overflow the sign of `value` alone picks the limit.
std::int64_t saturating_times(std::int64_t factor, std::int64_t value) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(factor, value, &product)) return product;
  return value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// For example, 10 likes, 5 collects, 2 comments and 1 share give 10 + 10 + 6 + 4 = 30.
std::int64_t engagement_score(const PostStats& stats) {
  std::int64_t score = stats.likes;
  score = saturating_add(score, saturating_times(2, stats.collects));
  score = saturating_add(score, saturating_times(3, stats.comments));
  return saturating_add(score, saturating_times(4, stats.shares));
}

}  // namespace detector_tables

using namespace detector_tables;

double pattern_percent(std::uint64_t count, std::uint64_t post_count) {
  if (post_count == 0) return 0.0;
  // Rounds tenths of a percent as whole numbers: 1 of 3 posts gives 333.33, rounded to 333, then
  // 33.3.
  return std::round(static_cast<double>(count) / static_cast<double>(post_count) * 1000.0) / 10.0;
}

std::vector<PatternStat> detect_title_patterns(const std::vector<NormalizedPost>& posts) {
  return detect_keyword_patterns(posts, title_table(),
                                 [](const NormalizedPost& post) { return std::string_view(post.title); });
}

std::vector<PatternStat> detect_opening_patterns(const std::vector<NormalizedPost>& posts) {
  return detect_keyword_patterns(posts, opening_table(), [](const NormalizedPost& post) {
    return take_chars(post.content, kOpeningChars);
  });
}

std::vector<PatternStat> detect_cta_patterns(const std::vector<NormalizedPost>& posts) {
  return detect_keyword_patterns(posts, cta_table(),
                                 [](const NormalizedPost& post) { return std::string_view(post.content); });
}

std::vector<PatternStat> detect_topic_tags(const std::vector<NormalizedPost>& posts) {
  std::map<std::string, PatternStat> by_key;
  for (const NormalizedPost& post : posts) {
    for (const std::string& tag : post.tags) {
      std::string_view key = trim_text(tag);
      while (key.starts_with('#')) key.remove_prefix(1);
      if (key.empty()) continue;
      // "#护肤", "##护肤" and " 护肤 " share one key. A tag repeated within a post counts each time, so
      // 3 occurrences over 2 posts read as 150 percent.
      PatternStat& stat = by_key[std::string(key)];
      ++stat.count;
      if (stat.examples.size() < kMaxExamples) stat.examples.push_back(post.title);
    }
  }
  std::vector<PatternStat> result;
  result.reserve(by_key.size());
  for (auto& [key, stat] : by_key) {
    stat.name = key;
    stat.percent = pattern_percent(stat.count, posts.size());
    result.push_back(std::move(stat));
  }
  // Sorting has to come before the cut; the map is ordered by key, and cutting it first would lose
  // frequent tags.
  sort_patterns(result);
  if (result.size() > kMaxTopicTags) result.resize(kMaxTopicTags);
  return result;
}

std::vector<NormalizedPost> top_posts(const std::vector<NormalizedPost>& posts, std::size_t limit) {
  std::vector<NormalizedPost> ranked = posts;
  // The sort works on a copy and is stable, so posts equal in score and likes keep their list
  // order.
  std::ranges::stable_sort(ranked, [](const NormalizedPost& a, const NormalizedPost& b) {
    const std::int64_t score_a = engagement_score(a.stats);
    const std::int64_t score_b = engagement_score(b.stats);
    if (score_a != score_b) return score_a > score_b;
    return a.stats.likes > b.stats.likes;
  });
  if (ranked.size() > limit) ranked.resize(limit);
  return ranked;
}

std::vector<OpinionCandidate> extract_opinion_candidates(const std::vector<NormalizedPost>& posts) {
  std::vector<OpinionCandidate> candidates;
  for (const NormalizedPost& post : posts) {
    for (std::string_view sentence : split_sentences(post.content)) {
      if (char_count(sentence) < kMinOpinionChars) continue;
      // Gives a sentence a single type, the first matching group: one with both "其实" and "所以"
      // becomes "判断词".
      const auto group = std::ranges::find_if(
          opinion_markers(), [&](const KeywordPattern& markers) { return contains_any(sentence, markers.keywords); });
      if (group == opinion_markers().end()) continue;
      candidates.push_back(OpinionCandidate{
          .sentence = truncate_chars(sentence, kOpinionSentenceChars),
          .source_post_id = post.id,
          .source_title = truncate_chars(post.title, kOpinionTitleChars),
          .source_likes = post.stats.likes,
          .match_type = std::string(group->name),
      });
      // Stops the whole scan, so posts further down the list add nothing once the limit is
      // reached.
      if (candidates.size() >= kMaxOpinions) return candidates;
    }
  }
  return candidates;
}

std::vector<PatternStat> extract_value_words(const std::vector<NormalizedPost>& posts) {
  if (posts.empty()) return {};
  std::unordered_map<std::string, std::uint64_t> counts;
  for (const NormalizedPost& post : posts) {
    std::string text = post.content;
    // Hashtag signs become spaces so that they separate words. The space added next keeps the last
    // word of the text from merging with the first of the title.
    std::ranges::replace(text, '#', ' ');
    text += ' ';
    text += post.title;
    std::size_t start = 0;
    auto take_segment = [&](std::size_t end) {
      const std::string_view segment = trim_text(std::string_view(text).substr(start, end - start));
      if (is_value_word(segment)) ++counts[std::string(segment)];
    };
    for (std::size_t at = 0; at < text.size();) {
      std::size_t length = 0;
      const char32_t c = decode_char(text, at, length);
      // An invalid byte never separates; it stays in its segment, which is_value_word then
      // rejects.
      if (length > 1 || c < 0x80) {
        if (is_value_word_separator(c)) {
          take_segment(at);
          start = at + length;
        }
      }
      at += length;
    }
    // The last segment has no separator behind it and would otherwise be lost.
    take_segment(text.size());
  }
  std::vector<PatternStat> result;
  result.reserve(counts.size());
  for (const auto& [word, count] : counts) {
    // The count is of occurrences, not posts, so the percentage can pass 100.
    result.push_back(PatternStat{.name = word, .count = count, .percent = pattern_percent(count, posts.size()), .examples = {}});
  }
  sort_patterns(result);
  if (result.size() > kMaxValueWords) result.resize(kMaxValueWords);
  return result;
}

}  // namespace vantor::profile_learning::deterministic
