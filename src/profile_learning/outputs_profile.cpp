/*
 * Renders the data draft and the creator profile as Markdown, and holds the section renderers that
 * the skill document also uses. A section is collected as a vector of lines and mostly passed
 * through `lines_or` with the text to show when nothing was collected. The draft takes its
 * analysis from the model alone; the profile picks, section by section, a renderer for the
 * distillation result or its counterpart for the model. The profile writer finishes the automatic
 * block first, then takes the account-file lock, reads the user's section from the old file and
 * writes both together.
 */
#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text_helpers.h"
#include "profile_learning/account_files.h"
#include "profile_learning/deterministic.h"
#include "profile_learning/outputs.h"
#include "profile_learning/outputs_text.h"

namespace vantor::profile_learning::outputs {

namespace profile_document {

using namespace text;

// Used both to find the user's section and to start a fresh one. With a changed text, the section
// in existing documents would no longer be found and a fresh heading would take its place.
constexpr std::string_view kManualHeading = "## 人工修订";
// The writer emits this constant and `manual_search_start` looks for it, so both sides must keep
// the same text. Documents holding a different marker are searched from their beginning.
constexpr std::string_view kAutoEndMarker = "<!-- vantor:auto:end account-profile -->";
constexpr std::size_t kProfileOpinions = 5;
constexpr std::size_t kProfileValueWords = 8;
constexpr std::size_t kDraftTopPosts = 10;
constexpr std::size_t kProfileTopPosts = 8;

// Appends "<prefix><element>" for every text element of the array at `key`.
void append_text_elements(std::vector<std::string>& lines, const Json* array, std::string_view prefix) {
  // Callers pass the result of `member` straight in, so a missing key or a value of another type
  // simply adds no lines.
  if (array == nullptr || !array->is_array()) return;
  for (const Json& element : *array) {
    // Elements that are not text are skipped: `["a", 3]` with prefix "- " gives just "- a". An
    // empty string still gives a line holding the bare prefix.
    if (element.is_string()) lines.push_back(fmt::format("{}{}", prefix, element.get_ref<const std::string&>()));
  }
}

bool non_empty_array(const Json* value) { return value != nullptr && value->is_array() && !value->empty(); }

// With examples A and B the line ends in "；示例：A / B"; without examples, as for value words, it
// stops after the percent sign.
std::string pattern_line(const PatternStat& pattern) {
  std::string line = fmt::format("- {}：{} 次，占比 {}%", pattern.name, pattern.count,
                                 deterministic::plain_number(pattern.percent));
  if (!pattern.examples.empty()) line += fmt::format("；示例：{}", fmt::join(pattern.examples, " / "));
  return line;
}

// The stored number is shown without scaling, so 0.25 is not turned into 25. A missing value gives
// "0", and so does a text such as "30%".
std::string usage_rate(const Json* value) {
  if (value == nullptr || !value->is_number()) return "0";
  return deterministic::plain_number(value->get<double>());
}

std::string positioning_section(const Json& profile) {
  std::vector<std::string> lines;
  if (const std::string bio = profile_text(profile, "bio"); !bio.empty()) lines.push_back("- 账号简介：" + bio);
  if (const std::string positioning = profile_text(profile, "positioning"); !positioning.empty()) {
    lines.push_back("- 定位：" + positioning);
  }
  // Either line can stand alone; the fallback appears only when both texts are empty.
  return lines_or(lines, "- 暂未形成稳定定位，建议导入更多历史内容后再次学习。");
}

std::string ai_content_pillars(const Json& distillation) {
  // The calls are nested without a check between them, which relies on `member` accepting a null
  // parent when `strategyLayer` is missing.
  const Json* pillars = member(member(&distillation, "strategyLayer"), "contentPillars");
  if (!non_empty_array(pillars)) return "- 暂未识别稳定内容支柱。";
  std::vector<std::string> lines;
  append_text_elements(lines, pillars, "- ");
  return lines_or(lines, "");
}

// Falls back to the "none" line when the content layer is missing or null, and also when neither
// of its two keys holds an array. Formulas carry their usage rate in brackets; openings are listed
// without one.
std::string ai_formulas(const Json& distillation) {
  constexpr std::string_view kNone = "- 暂无 AI 提炼的标题与开头公式。";
  const Json* content = member(&distillation, "contentLayer");
  if (content == nullptr || content->is_null()) return std::string(kNone);
  std::vector<std::string> lines;
  if (const Json* formulas = member(content, "titleFormulas"); formulas != nullptr && formulas->is_array()) {
    lines.emplace_back("标题公式：");
    for (const Json& formula : *formulas) {
      lines.push_back(fmt::format("{}（使用率 {}）", named_template_line(formula), usage_rate(member(&formula, "usageRate"))));
    }
  }
  if (const Json* openings = member(content, "openingTemplates"); openings != nullptr && openings->is_array()) {
    lines.emplace_back("开头模板：");
    for (const Json& opening : *openings) lines.push_back(named_template_line(opening));
  }
  return lines_or(lines, kNone);
}

std::string deterministic_formulas(const DistillationModel& model) {
  std::vector<std::string> lines;
  if (!model.title_patterns.empty()) {
    lines.emplace_back("标题模式：");
    // The empty fallback is never used, as the list was just found non-empty. The rendered list
    // enters as one element that may span several lines, and so stays directly below its label.
    lines.push_back(render_pattern_list(model.title_patterns, ""));
  }
  if (!model.opening_patterns.empty()) {
    lines.emplace_back("开头模式：");
    lines.push_back(render_pattern_list(model.opening_patterns, ""));
  }
  return lines_or(lines, "- 历史标题和正文不足，暂未形成稳定公式。");
}

std::string ai_body_and_tone(const Json& distillation) {
  const Json* content = member(&distillation, "contentLayer");
  std::vector<std::string> lines;
  append_non_blank(lines, member(content, "bodyStructure"), "- 正文骨架：");
  append_non_blank(lines, member(content, "ctaStyle"), "- CTA 风格：");
  append_non_blank(lines, member(content, "tagStrategy"), "- 标签策略：");
  return lines_or(lines, "- 暂无 AI 提炼的正文骨架。");
}

std::string ai_limitations(const Json& distillation) {
  const Json* limitations = member(&distillation, "limitations");
  if (!non_empty_array(limitations)) return "- 暂无 AI 提炼的局限性分析。";
  std::vector<std::string> lines;
  append_text_elements(lines, limitations, "- ");
  return lines_or(lines, "");
}

// `first` is taken by value, so the model's own list stays unchanged while the copy is extended
// and returned.
std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Where the user's section of an old document may start: after the last end marker
// line of the automatic block, or anywhere when the document has none. The block quotes
// post titles and model answers, so a heading found inside it would make machine text
// "manual" and carry it, with every older block, into each later document.
std::size_t manual_search_start(std::string_view text) {
  std::size_t start = 0;
  // All matches are visited and the last valid one wins: with marker lines at offsets 40 and 900,
  // the search starts right after the one at 900. Stepping by one from each match guarantees
  // progress.
  for (std::size_t at = text.find(kAutoEndMarker); at != std::string_view::npos;
       at = text.find(kAutoEndMarker, at + 1)) {
    const bool line_start = at == 0 || text[at - 1] == '\n';
    const std::size_t end = at + kAutoEndMarker.size();
    // A marker counts only when it fills its line, so one quoted in the middle of a post title
    // leaves `start` as it was. Accepting `\r` keeps documents with CRLF line ends recognised.
    const bool line_end = end == text.size() || text[end] == '\n' || text[end] == '\r';
    if (line_start && line_end) start = end;
  }
  return start;
}

// The first line from `from` on that begins with the heading, or npos.
std::size_t find_heading_line(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find(kManualHeading, from); at != std::string_view::npos;
       at = text.find(kManualHeading, at + 1)) {
    // Needed because "### 人工修订" contains the heading at offset 1: the character before it is `#`,
    // not a line break, so that match is passed over. Only the beginning is compared, so a heading
    // with more words after it matches too.
    if (at == 0 || text[at - 1] == '\n') return at;
  }
  return std::string_view::npos;
}

// The user's section of the old document, from the first line beginning "## 人工修订"
// outside the automatic block to the end with trailing white space cut to one line
// break; the bare heading when there is none. An old document that exists but cannot
// be read is an error: writing over it would lose the user's notes.
Result<std::string> manual_section(const std::filesystem::path& file) {
  const std::string fresh = std::string(kManualHeading) + "\n\n";
  auto existing = read_existing_text(file);
  // The value has two layers: the outer one carries a read error, which stops the write, and the
  // inner one is empty when there is no old file, which is normal on a first run.
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) return fresh;
  const std::string& old_text = **existing;
  // Tested before the search, because in a document saved in, say, UTF-16 the heading would not be
  // found and the user's notes would be replaced by the fresh section.
  if (!is_valid_utf8(old_text)) {
    return fail(file.filename().string() + " 无法读取，未覆盖: stream did not contain valid UTF-8");
  }
  const std::size_t heading = find_heading_line(old_text, manual_search_start(old_text));
  if (heading == std::string::npos) return fresh;
  // The slice begins with `#`, so trimming only affects its end. Running again over the result
  // gives the same text, so the section does not grow or shrink from run to run.
  return std::string(trim_text(std::string_view(old_text).substr(heading))) + "\n";
}

}  // namespace profile_document

using namespace profile_document;

// Adds the "- " to the fallback itself, so callers pass plain words here. The fallbacks given to
// `lines_or` carry their own bullet.
std::string render_pattern_list(const std::vector<PatternStat>& patterns, std::string_view fallback) {
  if (patterns.empty()) return fmt::format("- {}", fallback);
  std::vector<std::string> lines;
  lines.reserve(patterns.size());
  for (const PatternStat& pattern : patterns) lines.push_back(pattern_line(pattern));
  return lines_or(lines, "");
}

std::string render_cognitive_layer(const DistillationModel& model) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < model.opinion_candidates.size() && i < kProfileOpinions; ++i) {
    const OpinionCandidate& candidate = model.opinion_candidates[i];
    lines.push_back(fmt::format("- 观点候选：{}（来源：《{}》，{}赞）", candidate.sentence, candidate.source_title,
                                candidate.source_likes));
  }
  // Placed before the value words, so a model with value words but no opinions shows both this
  // notice and the word line. Moved below, the notice would vanish whenever there are value words.
  if (lines.empty()) lines.emplace_back("- 暂未提取到足够观点句；先把认知层标记为低置信度。");
  if (!model.value_words.empty()) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < model.value_words.size() && i < kProfileValueWords; ++i) {
      // Two words A and B counted 5 and 3 become "A(5) / B(3)". Words are taken from the front of
      // the list, in the order the model holds them.
      items.push_back(fmt::format("{}({})", model.value_words[i].name, model.value_words[i].count));
    }
    lines.push_back(fmt::format("- 高频价值词候选：{}", fmt::join(items, " / ")));
  }
  return lines_or(lines, "");
}

std::string render_ai_cognitive_layer(const Json& distillation) {
  const Json* layer = member(&distillation, "cognitiveLayer");
  // Returns no text at all here, where the other renderers give a "none" line, so the section in
  // the calling document has a heading with nothing below it.
  if (layer == nullptr || layer->is_null()) return {};
  static constexpr std::pair<std::string_view, std::string_view> kLabelledKeys[] = {
      {"coreBeliefs", "核心信念"},
      {"opinionTensions", "观点张力"},
      {"valuePositions", "价值立场"},
      {"thinkingPatterns", "思维模式"},
  };
  std::vector<std::string> lines;
  for (const auto& [key, label] : kLabelledKeys) {
    // The label is repeated on each element: two `coreBeliefs` give two lines beginning "- 核心信念：".
    // The order of the lines follows the table above, not the order of keys in the result.
    append_text_elements(lines, member(layer, key), fmt::format("- {}：", label));
  }
  return lines_or(lines, "");
}

std::string render_ai_guardrails(const Json& distillation) {
  const Json* guardrails = member(&distillation, "guardrails");
  if (!non_empty_array(guardrails)) return "- 暂无 AI 提炼的创作禁区。";
  std::vector<std::string> lines;
  for (const Json& guardrail : *guardrails) {
    const std::string rule = text_or(member(&guardrail, "rule"), "");
    const std::string evidence = text_or(member(&guardrail, "evidence"), "");
    // Rule R with evidence E gives "- R（证据：E）"; with no evidence text the brackets are dropped and
    // "- R" remains.
    lines.push_back(evidence.empty() ? fmt::format("- {}", rule) : fmt::format("- {}（证据：{}）", rule, evidence));
  }
  return lines_or(lines, "");
}

// The first two keys are read as arrays with one line per text, the rhythm as a single text. The
// "none" line appears only if all three add nothing.
std::string render_ai_opportunities(const Json& distillation) {
  const Json* strategy = member(&distillation, "strategyLayer");
  std::vector<std::string> lines;
  append_text_elements(lines, member(strategy, "seriesOpportunities"), "- 系列机会：");
  append_text_elements(lines, member(strategy, "ifThenRules"), "- If-Then 准则：");
  append_non_blank(lines, member(strategy, "postingRhythm"), "- 发布节奏：");
  return lines_or(lines, "- 暂无 AI 提炼的内容机会。");
}

Result<void> write_data_draft(const std::filesystem::path& distillation_dir, const Json& profile,
                              const DistillationModel& model, std::string_view generated_at) {
  std::vector<std::string> opinion_lines;
  // Lists every candidate together with its match type; the profile document stops after
  // `kProfileOpinions`.
  for (const OpinionCandidate& candidate : model.opinion_candidates) {
    opinion_lines.push_back(fmt::format("- [{}] {} — 《{}》({}赞)", candidate.match_type, candidate.sentence,
                                        candidate.source_title, candidate.source_likes));
  }
  std::vector<std::string> lines = {
      fmt::format("# @{} 数据底稿", account_name(profile)),
      "",
      fmt::format("生成时间：{}", generated_at),
      "来源类型：用户自己的运营账号",
      "",
      "## 基础统计",
      fmt::format("- 已导入内容：{} 条", model.post_count),
      fmt::format("- 正文完整内容：{} 条", model.content_complete_count),
      "",
      "## 内容支柱",
      render_pattern_list(model.topic_tags, "暂无稳定内容支柱。"),
      "",
      "## 标题模式",
      render_pattern_list(model.title_patterns, "暂无稳定标题模式。"),
      "",
      "## 开头模式",
      render_pattern_list(model.opening_patterns, "暂无稳定开头模式。"),
      "",
      "## CTA 模式",
      render_pattern_list(model.cta_patterns, "较少使用显式 CTA。"),
      "",
      "## 观点句候选",
      lines_or(opinion_lines, "- 暂无。"),
      "",
      "## TOP 内容",
  };
  // The temporary list lives until the loop ends, so its strings can be moved out. With no top
  // posts, the draft ends at the heading.
  for (std::string& line : best_post_lines(model.top_posts, kDraftTopPosts)) lines.push_back(std::move(line));
  return write_file_replacing(distillation_dir / "data-draft.md", fmt::format("{}", fmt::join(lines, "\n")));
}

Result<void> write_creator_profile_md(const std::filesystem::path& account_dir, const Json& profile,
                                      const DistillationModel& model, std::string_view generated_at,
                                      const std::optional<Json>& distillation) {
  const std::string name = account_name(profile);
  // Chosen once for the whole document. When a result is present but lacks a section, that section
  // is not filled from the model's rules. Positioning, top posts and media rules come from the
  // profile and the model in both cases.
  const Json* result = distillation ? &*distillation : nullptr;
  const std::string cognitive = result ? render_ai_cognitive_layer(*result) : render_cognitive_layer(model);
  const std::string pillars =
      result ? ai_content_pillars(*result) : render_pattern_list(model.topic_tags, "暂未识别稳定内容支柱。");
  const std::string formulas = result ? ai_formulas(*result) : deterministic_formulas(model);
  const std::string body = result ? ai_body_and_tone(*result)
                                  : lines_or(concat(model.structure_rules, model.style_rules),
                                             "- 历史内容不足，暂未形成稳定正文结构。");
  const std::string guardrails =
      result ? render_ai_guardrails(*result) : lines_or(model.guardrails, "- 暂无自动识别的禁区，建议人工补充。");
  const std::string opportunities =
      result ? render_ai_opportunities(*result) : lines_or(model.opportunities, "- 继续导入更多历史内容后生成。");
  const std::string limitations =
      result ? ai_limitations(*result) : lines_or(model.quality_warnings, "- 样本质量足够支撑当前初步创作档案。");

  // Built before the lock is taken, so the lock covers just the read and the write. The end marker
  // has to be the last element, since what follows it is treated as the user's.
  const std::string block = document({
      "<!-- vantor:auto:start account-profile -->",
      fmt::format("更新时间：{}", generated_at),
      "",
      "## 基础信息",
      "- 平台：" + profile_text(profile, "platform"),
      "- 账号：" + name,
      "- 账号 ID：" + profile_text(profile, "platformUserId"),
      "- 主页：" + profile_text(profile, "homepageUrl"),
      fmt::format("- 已导入历史内容：{} 条", model.post_count),
      "- 证据包：distillation/evidence-pack.json",
      "- 质量报告：distillation/quality-report.json",
      "",
      "## 账号定位",
      positioning_section(profile),
      "",
      "## 认知层",
      cognitive,
      "",
      "## 内容支柱",
      pillars,
      "",
      "## 历史高表现内容",
      lines_or(best_post_lines(model.top_posts, kProfileTopPosts), "- 暂无可排序的高表现内容。"),
      "",
      "## 标题与开头公式",
      formulas,
      "",
      "## 正文结构与语气",
      body,
      "",
      "## 视觉/视频风格",
      lines_or(model.media_rules, "- 素材信息不足，暂未形成稳定视觉偏好。"),
      "",
      "## 创作禁区",
      guardrails,
      "",
      "## 下一步内容机会",
      opportunities,
      "",
      "## 局限性",
      limitations,
      std::string(kAutoEndMarker),
  });

  // The user's section is read and the new document written under the account-file
  // lock, so an import writing the same file in between is not overwritten by a copy
  // read before its change.
  const std::filesystem::path file = account_dir / "CreatorProfile.md";
  // The guard needs a name: a temporary would release the lock at the end of this statement,
  // before the old file is read.
  const auto guard = lock_account_files(account_dir);
  auto manual = manual_section(file);
  if (!manual) return std::unexpected(manual.error());
  // The line break after the block leaves the end marker alone on its line and puts the user's
  // heading at a line start. The next run needs both to find the section again.
  const std::string text = fmt::format("# 创作档案：@{}\n\n{}\n{}", name, block, *manual);
  return write_file_replacing(file, text);
}

}  // namespace vantor::profile_learning::outputs
