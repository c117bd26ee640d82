/*
 * Builds the writing-style skill, the learning summary and the distillation task as Markdown, each
 * handed whole to `write_file_replacing`. The skill combines the section renderers shared with the
 * profile document and local ones for the content layer and the contrast example. If there is a
 * distillation result, its cognitive, strategy, content, guardrail and contrast sections come from
 * it, otherwise from the model. The other two documents take no such result and use the profile's
 * account name and the model. Only the skill writer creates a folder before writing.
 */
#include <system_error>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "profile_learning/account_files.h"
#include "profile_learning/outputs.h"
#include "profile_learning/outputs_text.h"
#include "profile_learning/quality.h"

namespace vantor::profile_learning::outputs {

namespace skill_document {

using namespace text;

constexpr std::string_view kNoContrast = "- 暂无 AI 提炼的对比示例。";
constexpr std::string_view kContrastKey = "关键区别：普通版只有主题，本账号风格版需要沿用历史内容支柱、标题模式和证据表达。";

// Takes pointers because an initializer list of vectors would copy each one. They must not be
// null, and the rules come out in the order the lists are named.
std::vector<std::string> concat_rules(std::initializer_list<const std::vector<std::string>*> lists) {
  std::vector<std::string> lines;
  for (const auto* list : lists) lines.insert(lines.end(), list->begin(), list->end());
  return lines;
}

// "- name：template" for every element of a non-empty array, under its label line.
void append_named_templates(std::vector<std::string>& lines, const Json* array, std::string_view label) {
  // Leaves before the label is added, so a label never stands without at least one line below it.
  if (array == nullptr || !array->is_array() || array->empty()) return;
  lines.emplace_back(label);
  for (const Json& element : *array) lines.push_back(named_template_line(element));
}

// Formulas appear here without the usage rate that the profile document shows. The three single
// texts follow their labels on the same line, and the "none" line appears only when no key adds
// anything.
std::string ai_content_layer(const Json& distillation) {
  const Json* content = member(&distillation, "contentLayer");
  std::vector<std::string> lines;
  append_named_templates(lines, member(content, "titleFormulas"), "标题公式：");
  append_named_templates(lines, member(content, "openingTemplates"), "开头模板：");
  append_non_blank(lines, member(content, "bodyStructure"), "正文骨架：");
  append_non_blank(lines, member(content, "ctaStyle"), "CTA 风格：");
  append_non_blank(lines, member(content, "tagStrategy"), "标签策略：");
  return lines_or(lines, "- 暂无 AI 提炼的内容层规范。");
}

// Blank text counts as missing, which lets the contrast example tell "not provided" from real text
// by testing the optional alone.
std::optional<std::string> trimmed_text(const Json* value) {
  if (auto stored = non_blank_text(value)) return std::string(trim_text(*stored));
  return std::nullopt;
}

std::string ai_contrast_example(const Json& distillation) {
  const Json* examples = member(&distillation, "contrastExamples");
  if (examples == nullptr) return std::string(kNoContrast);
  const auto generic_title = trimmed_text(member(examples, "genericTitle"));
  const auto account_title = trimmed_text(member(examples, "accountStyleTitle"));
  const auto generic_opening = trimmed_text(member(examples, "genericOpening"));
  const auto account_opening = trimmed_text(member(examples, "accountStyleOpening"));
  // A contrast needs something from the account's side, so generic texts alone give the "none"
  // line. With just an account title, the example is shown and the other three places read
  // "（未提供）".
  if (!account_title && !account_opening) return std::string(kNoContrast);
  auto shown = [](const std::optional<std::string>& value) { return value.value_or("（未提供）"); };
  // Arguments fill the places by position: both generic texts first, then both account texts,
  // which is not the order they were read in above.
  return fmt::format("普通版：\n标题：{}\n开头：{}\n\n本账号风格版：\n标题：{}\n开头：{}\n\n{}", shown(generic_title),
                     shown(generic_opening), shown(account_title), shown(account_opening), kContrastKey);
}

// Uses the first tag and the first title pattern, or general words for an empty list. Tag T and
// pattern P give the titles "关于T的一些想法" and "用「P」重新包装 T 的具体问题".
std::string deterministic_contrast_example(const DistillationModel& model) {
  const std::string topic = model.topic_tags.empty() ? "一个历史高频主题" : model.topic_tags.front().name;
  const std::string pattern = model.title_patterns.empty() ? "清晰具体" : model.title_patterns.front().name;
  return fmt::format(
      "普通版：\n标题：关于{}的一些想法\n开头：今天聊聊这个话题，希望对你有帮助。\n\n本账号风格版：\n"
      "标题：用「{}」重新包装 {} 的具体问题\n开头：先给出一个明确判断或真实场景，再展开原因和步骤。\n\n{}",
      topic, pattern, topic, kContrastKey);
}

}  // namespace skill_document

using namespace skill_document;

Result<void> write_writing_style_skill(const std::filesystem::path& account_dir, const Json& profile,
                                       const DistillationModel& model, std::string_view generated_at,
                                       const std::optional<Json>& distillation) {
  const std::filesystem::path skill_dir = account_dir / "writing-style-skill";
  std::error_code error;
  // This overload reports failure through `error` and does not throw. A folder left by an earlier
  // run is not an error, so repeated runs pass through here.
  std::filesystem::create_directories(skill_dir, error);
  if (error) return fail(os_error(error));

  const std::string name = account_name(profile);
  const Json* result = distillation ? &*distillation : nullptr;
  const std::string cognitive = result ? render_ai_cognitive_layer(*result) : render_cognitive_layer(model);
  const std::string strategy =
      result ? render_ai_opportunities(*result) : lines_or(model.opportunities, "- 继续导入更多历史内容后生成策略层。");
  const std::string content =
      result ? ai_content_layer(*result)
             : lines_or(concat_rules({&model.style_rules, &model.structure_rules, &model.media_rules}),
                        "- 暂未形成稳定内容层。");
  const std::string guardrails = result ? render_ai_guardrails(*result)
                                        : lines_or(model.guardrails, "- 不编造账号历史，不夸大未经证实的数据表现。");
  const std::string contrast = result ? ai_contrast_example(*result) : deterministic_contrast_example(model);

  // The opening lines are YAML front matter, so the first `---` must stay at the very top. After
  // `description: >` the text has to remain indented, or it would no longer belong to that key.
  const std::string text = document({
      "---",
      fmt::format("name: {}-账号写作风格", name),
      "description: >",
      fmt::format("  基于 @{} 的历史内容提炼而成。当前空间绑定该账号时，用于选题、标题、正文、脚本、改稿和 Kestrix 运营。",
                  name),
      "---",
      "",
      fmt::format("# 账号写作风格技能：@{}", name),
      "",
      fmt::format("更新时间：{}", generated_at),
      "",
      "## 使用说明",
      "",
      "当用户要求为当前空间创作内容时：",
      "1. 先查认知层：这个话题是否符合账号长期立场和价值词。",
      "2. 再查策略层：匹配内容支柱、系列机会和可复用选题方向。",
      "3. 最后查内容层：选择标题模式、开头模板、正文结构和视觉表达。",
      "4. 输出前检查创作禁区，不要编造账号没有表达过的经历或数据。",
      "",
      "## 适用范围",
      "- 平台：" + profile_text(profile, "platform"),
      "- 这是用户自己的账号风格，不是外部对标博主风格。",
      "- 当用户明确要求临时模仿外部风格时，需要说明会偏离当前账号档案。",
      "",
      "## 认知层",
      cognitive,
      "",
      "## 策略层",
      strategy,
      "",
      "## 内容层",
      content,
      "",
      "## 创作禁区",
      guardrails,
      "",
      "## 对比示例",
      contrast,
      "",
      "## 自检清单",
      "- 是否引用了当前账号的内容支柱？",
      "- 标题是否符合历史标题模式，而不是泛泛标题？",
      "- 正文是否遵守历史长度、结构和语气？",
      "- 是否避免了创作禁区？",
      "- 如果样本没有覆盖该方向，是否标注了不确定性？",
  });
  return write_file_replacing(skill_dir / "SKILL.md", text);
}

Result<void> write_learning_summary_md(const std::filesystem::path& account_dir, const Json& profile,
                                       const DistillationModel& model, std::string_view generated_at) {
  // The conclusions are the model's style rules. The paths are relative to the account folder and
  // repeat names chosen by other writers, so a renamed output has to be changed here too.
  const std::string text = document({
      "# 账号学习摘要",
      "",
      fmt::format("账号：@{}", account_name(profile)),
      fmt::format("更新时间：{}", generated_at),
      fmt::format("已导入历史内容：{} 条", model.post_count),
      "",
      "## 当前结论",
      lines_or(model.style_rules, "- 历史内容不足，暂未形成稳定结论。"),
      "",
      "## 证据与质量",
      "- 数据底稿：`distillation/data-draft.md`",
      "- 证据包：`distillation/evidence-pack.json`",
      "- 质量报告：`distillation/quality-report.json`",
      "",
      "## 记忆同步",
      "见 `memory-candidates.json`。系统会把稳定、可复用、跨任务有价值的信息同步到长期记忆，并保留候选来源便于复查。",
  });
  return write_file_replacing(account_dir / "learning-summary.md", text);
}

Result<void> write_ai_distillation_task(const std::filesystem::path& distillation_dir, const Json& profile,
                                        const DistillationModel& model, std::string_view generated_at) {
  // The instructions refer to three files in the same folder, so those must be written before the
  // task can be followed. The readiness line calls the same function as the quality report, so
  // both agree for the same model.
  const std::string text = document({
      fmt::format("# AI 蒸馏任务：@{}", account_name(profile)),
      "",
      fmt::format("生成时间：{}", generated_at),
      "模式：B — 用户自己的账号提炼",
      "",
      "## 任务",
      "",
      "请基于 `evidence-pack.json`、`stats.json` 和 `data-draft.md`，提炼这个账号的长期创作资产。不要编造没有证据的经历、观点或数据。",
      "",
      "## 必须输出的判断",
      "",
      "1. 认知层：核心信念、观点张力、价值立场、与读者的关系。",
      "2. 策略层：内容支柱、系列化机会、发布/互动习惯、运营 If-Then 准则。",
      "3. 内容层：标题公式、开头模板、正文骨架、CTA、标签、视觉/视频偏好。",
      "4. 创作禁区：至少 3 条，每条必须说明证据或缺失证据。",
      "5. 对比示例：普通版 vs 本账号风格版，说明关键区别。",
      "6. 记忆候选：只保留稳定、跨任务有价值的信息。",
      "",
      "## 当前自动分析摘要",
      "",
      fmt::format("- 样本数：{} 条", model.post_count),
      fmt::format("- 正文完整：{} 条", model.content_complete_count),
      fmt::format("- Runtime 可用：{}", quality::ready_for_runtime(model) ? "true" : "false"),
      "",
      "## 自检标准",
      "",
      "- 所有结论都应能追溯到证据内容。",
      "- 标题公式必须有历史标题作为示例。",
      "- 禁区不能写成通用建议。",
      "- 超出样本范围的方向必须标注不确定。",
  });
  return write_file_replacing(distillation_dir / "ai-distillation-task.md", text);
}

}  // namespace vantor::profile_learning::outputs
