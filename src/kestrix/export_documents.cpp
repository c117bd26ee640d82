#include "kestrix/export_documents.h"

#include <array>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "kestrix/project_outputs.h"

namespace vantor::kestrix {
namespace {

using runtime_records::KestrixProjectRecord;

Json project_facts(const KestrixProjectRecord& project) {
  return Json{{"id", project.id},
              {"goal", project.goal},
              {"platform", optional_text_value(project.platform)},
              {"contentFormat", optional_text_value(project.content_format)},
              {"runtimeTaskId", optional_text_value(project.runtime_task_id)}};
}

// The value of the first key the object has, whatever that value is; null when the
// value is not an object or has none of the keys.
const Json* first_present(const Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const Json* found = json_member(&value, key)) return found;
  }
  return nullptr;
}

Json present_or_null(const Json& value, std::string_view key) {
  const Json* found = json_member(&value, key);
  return found ? *found : Json(nullptr);
}

// Blocks joined by one blank line; the text ends with one line break.
std::string join_blocks(const std::vector<std::string>& blocks) {
  std::string text;
  for (const std::string& block : blocks) {
    std::string_view body = block;
    while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    if (!text.empty()) text += "\n\n";
    text += body;
  }
  return text + "\n";
}

std::string fenced_json(const Json& value) { return "```json\n" + markdown_json_block(value) + "\n```"; }

std::string project_id_of(const Json& document) {
  const Json* id = json_member(json_member(&document, "project"), "id");
  return id && id->is_string() ? id->get<std::string>() : "unknown";
}

bool holds_line_break(std::string_view path) { return path.find_first_of("\r\n") != std::string_view::npos; }

std::optional<double> number_of(const Json* value) {
  if (value && value->is_number()) return value->get<double>();
  return std::nullopt;
}

std::optional<double> item_duration(const Json& element) {
  for (std::string_view key : {"duration", "durationSeconds", "seconds"}) {
    if (auto seconds = number_of(json_member(&element, key))) return *seconds < 0 ? 0.0 : *seconds;
  }
  const Json* start = json_member(&element, "startAt");
  if (!start) start = json_member(&element, "start");
  const Json* end = json_member(&element, "endAt");
  if (!end) end = json_member(&element, "end");
  const auto from = number_of(start);
  const auto to = number_of(end);
  if (from && to && *to > *from) return *to - *from;
  return std::nullopt;
}

// The fixed word lists of the compliance scan, in scan order.
struct ComplianceList {
  std::vector<std::string_view> terms;
  bool blocking;
  std::string_view risk;  // blocking lists only
  std::string_view text;  // the "message" or the "suggestion"
};

const std::array<ComplianceList, 5>& compliance_lists() {
  static const std::array<ComplianceList, 5> lists = {
      ComplianceList{{"最强", "最佳", "最好", "最全", "最高", "第一", "顶级", "唯一", "永久", "100%", "百分百", "保证", "必看"},
                     false,
                     "",
                     "Replace absolute wording with evidence-backed, conditional wording."},
      ComplianceList{{"治愈", "根治", "疗效", "药到病除", "无副作用"},
                     true,
                     "medical_claim",
                     "Medical efficacy claims need evidence and careful wording before publishing."},
      ComplianceList{{"稳赚", "保本", "暴富", "翻倍收益", "稳赚不赔"},
                     true,
                     "financial_claim",
                     "Financial return guarantees are high-risk and should be rewritten."},
      ComplianceList{{"合法保证", "绝对合规", "零风险"},
                     true,
                     "legal_claim",
                     "Legal certainty claims are high-risk and should be rewritten."},
      ComplianceList{{"广告", "赞助", "合作", "佣金"},
                     false,
                     "",
                     "If this is commercial content, keep disclosure explicit and platform-compliant."},
  };
  return lists;
}

void collect_texts(const Json& source, std::string_view list_key, std::string_view list_label,
                   std::initializer_list<std::string_view> keys, std::string_view label_prefix,
                   std::vector<std::pair<std::string, std::string>>& texts) {
  for (std::string& item : value_text_items(json_member(&source, list_key))) {
    texts.emplace_back(std::string(list_label), std::move(item));
  }
  for (std::string_view key : keys) {
    const Json* value = json_member(&source, key);
    if (!value || !value->is_string()) continue;
    const std::string_view text = trim_text(value->get_ref<const std::string&>());
    if (!text.empty()) texts.emplace_back(std::string(label_prefix) + std::string(key), std::string(text));
  }
}

}  // namespace

Json build_kestrix_media_plan_export(const KestrixProjectRecord& project) {
  const std::vector<Json> outputs = project_orchestration_outputs(project);
  const auto script = output_for_role(outputs, "script_agent");
  const auto storyboard = output_for_role(outputs, "storyboard_agent");
  const auto media = output_for_role(outputs, "media_agent");
  const auto publish = output_for_role(outputs, "publish_agent");
  const Json plan = parsed_output_artifact(media);

  Json timeline = nullptr;
  if (const Json* found = json_member(&plan, "timelinePlan")) {
    timeline = *found;
  } else if (const Json* fallback = json_member(&plan, "timeline")) {
    timeline = *fallback;
  }
  Json facts = project_facts(project);
  facts["artifactPath"] = optional_text_value(project.artifact_path);
  return Json{{"schema", "kestrix.mediaPlan.v1"},
              {"project", std::move(facts)},
              {"generatedAt", now_iso()},
              {"mediaPlan", plan},
              {"timelinePlan", std::move(timeline)},
              {"matchedAssets", present_or_null(plan, "matchedAssets")},
              {"missingAssets", present_or_null(plan, "missingAssets")},
              {"productionRisks", present_or_null(plan, "productionRisks")},
              {"sections",
               {{"script", kestrix_output_summary(script)},
                {"storyboard", kestrix_output_summary(storyboard)},
                {"media", kestrix_output_summary(media)},
                {"publish", kestrix_output_summary(publish)}}}};
}

std::vector<ConcatItem> media_plan_concat_items(const Json& plan) {
  std::vector<ConcatItem> items;
  for (std::string_view list_key : {"timelinePlan", "matchedAssets"}) {
    const Json* list = json_member(&plan, list_key);
    if (!list || !list->is_array()) continue;
    for (const Json& element : *list) {
      auto path = first_string_field(
          element, {"path", "absolutePath", "absolute_path", "filePath", "file", "source", "src", "url"});
      if (!path || holds_line_break(*path)) continue;
      items.push_back(ConcatItem{std::move(*path), item_duration(element)});
    }
  }
  return items;
}

std::string build_ffconcat(const std::vector<ConcatItem>& items) {
  std::string text = "ffconcat version 1.0\n";
  for (const ConcatItem& item : items) {
    if (holds_line_break(item.path)) continue;
    std::string escaped;
    for (const char c : item.path) {
      if (c == '\\') {
        escaped += "\\\\";
      } else if (c == '\'') {
        escaped += "'\\''";
      } else {
        escaped.push_back(c);
      }
    }
    text += "file '" + escaped + "'\n";
    if (item.duration && *item.duration > 0) text += fmt::format("duration {:.3f}\n", *item.duration);
  }
  return text;
}

std::string build_media_plan_readme(std::string_view project_id, const std::vector<ConcatItem>& items) {
  std::string text = "# Kestrix Media Plan\n\nProject: `" + std::string(project_id) +
                     "`\n\n"
                     "- `media-plan.json`: structured Kestrix media plan export.\n"
                     "- `rough-cut.ffconcat`: ffmpeg concat input generated from matched timeline assets when "
                     "paths are available.\n\n";
  if (items.empty()) {
    return text +
           "No concrete media file paths were found in the current MediaPlan. Ask Media Agent to match local "
           "assets before rendering a rough cut.\n";
  }
  return text + "Preview command:\n\n```bash\n" + std::string(kRoughCutCommand) + "\n```\n";
}

Json publish_package_from_project(const KestrixProjectRecord& project) {
  const std::vector<Json> outputs = project_orchestration_outputs(project);
  const auto output = output_for_role(outputs, "publish_agent");
  const Json artifact = parsed_output_artifact(output);

  std::string body;
  if (auto field = first_string_field(artifact, {"body", "caption", "postBody", "正文", "copy"})) {
    body = std::move(*field);
  } else if (auto summary = first_string_field(output.value_or(Json()), {"summary"})) {
    body = std::move(*summary);
  } else if (const Json* raw = json_member(output ? &*output : nullptr, "artifact"); raw && raw->is_string()) {
    body = std::string(trim_text(raw->get_ref<const std::string&>()));
  }
  auto items_of = [&](std::initializer_list<std::string_view> keys) {
    return Json(value_text_items(first_present(artifact, keys)));
  };
  return Json{{"schema", "kestrix.publishPackage.v1"},
              {"project", project_facts(project)},
              {"generatedAt", now_iso()},
              {"titleOptions", items_of({"titleOptions", "titles", "title_options"})},
              {"coverOptions", items_of({"coverOptions", "coverCopy", "cover", "cover_options"})},
              {"body", std::move(body)},
              {"hashtags", items_of({"hashtags", "tags"})},
              {"checklist", items_of({"checklist"})},
              {"raw", artifact},
              {"source", kestrix_output_summary(output)}};
}

std::string build_publish_package_markdown(const Json& package) {
  std::string body;
  if (const Json* value = json_member(&package, "body"); value && value->is_string()) {
    body = std::string(trim_text(value->get_ref<const std::string&>()));
  }
  return join_blocks({
      "# Kestrix Publish Package",
      "Project: `" + project_id_of(package) + "`",
      "## Titles\n\n" + markdown_list(value_text_items(json_member(&package, "titleOptions")),
                                      "No title options generated."),
      "## Cover Copy\n\n" + markdown_list(value_text_items(json_member(&package, "coverOptions")),
                                          "No cover copy generated."),
      "## Body\n\n" + (body.empty() ? std::string("No body generated.") : body),
      "## Hashtags\n\n" + markdown_list(value_text_items(json_member(&package, "hashtags")), "No hashtags generated."),
      "## Checklist\n\n" +
          markdown_list(value_text_items(json_member(&package, "checklist")), "No checklist generated."),
  });
}

std::string build_cover_brief_markdown(const Json& package) {
  const Json* platform = json_member(json_member(&package, "project"), "platform");
  return join_blocks({
      "# Kestrix Cover Brief",
      "Platform: " + (platform && platform->is_string() ? platform->get<std::string>() : std::string("auto")),
      "## Primary Title Candidates\n\n" + markdown_list(value_text_items(json_member(&package, "titleOptions")),
                                                        "No title options generated."),
      "## Cover Text Candidates\n\n" + markdown_list(value_text_items(json_member(&package, "coverOptions")),
                                                     "No cover copy generated."),
      "## Visual Direction\n\nUse the creator profile, platform fit, and selected title to generate a clean cover "
      "image. Keep text legible on mobile.",
  });
}

Json review_report_from_project(const KestrixProjectRecord& project) {
  const std::vector<Json> outputs = project_orchestration_outputs(project);
  const auto editor = output_for_role(outputs, "editor_agent");
  const auto review = output_for_role(outputs, "review_agent");
  const Json parsed = parsed_output_artifact(review);
  const Json* own = review ? &*review : nullptr;

  const Json* score = first_present(parsed, {"qualityScore", "score"});
  const Json* issues = first_present(parsed, {"blockingIssues", "issues"});
  if (!issues) issues = json_member(own, "issues");
  const Json* patches = first_present(parsed, {"suggestedPatches", "patches"});
  const Json* candidates = json_member(own, "learningCandidates");
  if (!candidates) candidates = json_member(&parsed, "learningCandidates");

  std::string summary;
  if (auto field = first_string_field(parsed, {"summary", "conclusion", "overall", "reviewSummary"})) {
    summary = std::move(*field);
  } else if (const Json* own_summary = json_member(own, "summary"); own_summary && own_summary->is_string()) {
    summary = std::string(trim_text(own_summary->get_ref<const std::string&>()));
  }
  return Json{{"schema", "kestrix.reviewReport.v1"},
              {"project", project_facts(project)},
              {"generatedAt", now_iso()},
              {"summary", std::move(summary)},
              {"qualityScore", score ? *score : Json(nullptr)},
              {"blockingIssues", value_text_items(issues)},
              {"suggestedPatches", patches ? *patches : Json::array()},
              {"learningCandidates", candidates ? *candidates : Json::array()},
              {"sources", {{"editor", kestrix_output_summary(editor)}, {"review", kestrix_output_summary(review)}}},
              {"raw", parsed}};
}

std::string build_review_report_markdown(const Json& report) {
  std::string summary;
  if (const Json* value = json_member(&report, "summary"); value && value->is_string()) {
    summary = std::string(trim_text(value->get_ref<const std::string&>()));
  }
  if (summary.empty()) summary = "No review summary generated.";
  auto value_or = [&](std::string_view key, Json absent) {
    const Json* value = json_member(&report, key);
    return value ? *value : absent;
  };
  return join_blocks({
      "# Kestrix Review Report",
      "Project: `" + project_id_of(report) + "`",
      "## Summary\n\n" + summary,
      "## Quality Score\n\n" + fenced_json(value_or("qualityScore", nullptr)),
      "## Blocking Issues\n\n" +
          markdown_list(value_text_items(json_member(&report, "blockingIssues")), "No blocking issues generated."),
      "## Suggested Patches\n\n" + fenced_json(value_or("suggestedPatches", Json::array())),
      "## Learning Candidates\n\n" + fenced_json(value_or("learningCandidates", Json::array())),
  });
}

Json xhs_package_from_project(const KestrixProjectRecord& project) {
  const std::vector<Json> outputs = project_orchestration_outputs(project);
  auto artifact_of = [&](std::string_view role) { return parsed_output_artifact(output_for_role(outputs, role)); };
  auto source_of = [&](std::string_view role) { return kestrix_output_summary(output_for_role(outputs, role)); };
  Json package = {
      {"schema", "kestrix.xhsPackage.v1"},
      {"project", project_facts(project)},
      {"generatedAt", now_iso()},
      {"topic", artifact_of("topic_agent")},
      {"noteArchitecture", artifact_of("note_architect_agent")},
      {"copyPackage", artifact_of("copy_agent")},
      {"visualBrief", artifact_of("visual_director_agent")},
      {"imageAssets", artifact_of("image_agent")},
      {"carouselLayout", artifact_of("layout_agent")},
      {"publishPackage", publish_package_from_project(project)},
      {"complianceReport", artifact_of("compliance_agent")},
      {"reviewReport", review_report_from_project(project)},
      {"sources",
       {{"topic", source_of("topic_agent")},
        {"noteArchitecture", source_of("note_architect_agent")},
        {"copy", source_of("copy_agent")},
        {"visual", source_of("visual_director_agent")},
        {"image", source_of("image_agent")},
        {"layout", source_of("layout_agent")},
        {"compliance", source_of("compliance_agent")}}},
  };
  package["deterministicCompliance"] = deterministic_xhs_compliance(package);
  return package;
}

Json deterministic_xhs_compliance(const Json& package) {
  std::vector<std::pair<std::string, std::string>> texts;
  if (const Json* copy = json_member(&package, "copyPackage")) {
    collect_texts(*copy, "titles", "title", {"coverTitle", "openingHook", "body", "cta", "commentPrompt"}, "", texts);
  }
  if (const Json* publish = json_member(&package, "publishPackage")) {
    collect_texts(*publish, "titleOptions", "publishTitle", {"body", "caption", "postBody"}, "publish.", texts);
  }
  Json blocking = Json::array();
  Json sensitive = Json::array();
  Json rewrites = Json::array();
  for (const auto& [field, text] : texts) {
    std::vector<std::string_view> matched;
    for (const ComplianceList& list : compliance_lists()) {
      for (std::string_view term : list.terms) {
        if (text.find(term) == std::string::npos) continue;
        matched.push_back(term);
        if (list.blocking) {
          blocking.push_back({{"field", field}, {"term", term}, {"risk", list.risk}, {"message", list.text}});
        } else {
          rewrites.push_back({{"field", field}, {"term", term}, {"suggestion", list.text}});
        }
      }
    }
    for (std::string_view term : matched) sensitive.push_back({{"field", field}, {"term", term}});
  }
  const char* risk = !blocking.empty() ? "high" : !sensitive.empty() ? "medium" : "low";
  const bool approved = blocking.empty();
  return Json{{"schema", "kestrix.xhsDeterministicCompliance.v1"},
              {"approved", approved},
              {"riskLevel", risk},
              {"blockingIssues", std::move(blocking)},
              {"sensitiveTerms", std::move(sensitive)},
              {"suggestedRewrites", std::move(rewrites)}};
}

std::string build_xhs_package_markdown(const Json& package) {
  const Json* copy_found = json_member(&package, "copyPackage");
  const Json copy = copy_found ? *copy_found : Json::object();
  const Json* publish = json_member(&package, "publishPackage");
  const std::vector<std::string> titles = json_member(&copy, "titles")
                                              ? value_text_items(json_member(&copy, "titles"))
                                              : value_text_items(json_member(publish, "titleOptions"));
  const std::vector<std::string> hashtags = json_member(&copy, "hashtags")
                                                ? value_text_items(json_member(&copy, "hashtags"))
                                                : value_text_items(json_member(publish, "hashtags"));
  auto block_of = [&](std::string_view key) {
    const Json* value = json_member(&package, key);
    return fenced_json(value ? *value : Json::object());
  };
  return join_blocks({
      "# Kestrix XHS Package",
      "Project: `" + project_id_of(package) + "`",
      "## Titles\n\n" + markdown_list(titles, "No title options generated."),
      "## Cover Title\n\n" + first_string_field(copy, {"coverTitle", "cover_title"}).value_or("No cover title generated."),
      "## Body\n\n" + first_string_field(copy, {"body", "正文"}).value_or("No body generated."),
      "## Hashtags\n\n" + markdown_list(hashtags, "No hashtags generated."),
      "## Carousel Layout\n\n" + block_of("carouselLayout"),
      "## Image Assets\n\n" + block_of("imageAssets"),
      "## Compliance\n\n" + block_of("complianceReport"),
      "## Deterministic Compliance\n\n" + block_of("deterministicCompliance"),
  });
}

}  // namespace vantor::kestrix
