#include "runtime/orchestration_runtime.h"

#include <vector>

#include "base/json.h"
#include "base/payload.h"
#include "base/text_helpers.h"

namespace vantor::runtime::orchestration_runtime {

namespace {

enum class ArtifactLayout { document, visual, creative_run, generic };

ArtifactLayout artifact_layout_for(std::string_view intent) {
  if (intent == "discussion" || intent == "direct_answer" || intent == "advisor_persona" ||
      intent == "manuscript_creation") {
    return ArtifactLayout::document;
  }
  if (intent == "image_creation" || intent == "cover_generation") return ArtifactLayout::visual;
  if (intent == "kestrix_orchestration") return ArtifactLayout::creative_run;
  return ArtifactLayout::generic;
}

const Json* orchestration_outputs(const std::optional<Json>& orchestration) {
  if (!orchestration || !orchestration->is_object()) return nullptr;
  auto outputs = orchestration->find("outputs");
  if (outputs == orchestration->end() || !outputs->is_array()) return nullptr;
  return &*outputs;
}

std::optional<std::string> output_role_id(const Json& output) {
  if (!output.is_object()) return std::nullopt;
  auto role = output.find("roleId");
  if (role == output.end() || !role->is_string()) return std::nullopt;
  return role->get<std::string>();
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "\n";
    text += line;
  }
  return text;
}

}  // namespace

bool reviewer_rejected(const std::optional<Json>& orchestration) {
  const Json* outputs = orchestration_outputs(orchestration);
  if (!outputs || outputs->empty()) return false;
  for (const Json& output : *outputs) {
    auto role = output_role_id(output);
    if (!role || (*role != "reviewer" && *role != "review_agent")) continue;
    auto approved = output.find("approved");
    if (approved != output.end() && approved->is_boolean() && !approved->get<bool>()) return true;
    auto issues = output.find("issues");
    return issues != output.end() && issues->is_array() && !issues->empty();
  }
  return false;
}

Result<std::string> build_runtime_task_artifact_content(std::string_view task_id, const Json& route,
                                                        std::string_view goal,
                                                        const std::optional<Json>& orchestration) {
  const std::string intent = payload_string(route, "intent").value_or("direct_answer");
  const ArtifactLayout layout = artifact_layout_for(intent);

  std::vector<std::string> summary_lines;
  std::vector<std::pair<std::string, std::string>> sections;
  if (const Json* outputs = orchestration_outputs(orchestration)) {
    for (const Json& output : *outputs) {
      auto role = output_role_id(output);
      if (!role) continue;
      std::string summary = payload_string(output, "summary").value_or("");
      summary_lines.push_back("- " + *role + ": " + summary);
      sections.emplace_back(*role, payload_string(output, "artifact").value_or(summary));
    }
  }

  std::string text;
  const std::string task(task_id);
  const std::string goal_text(goal);
  auto add_summary = [&](std::string_view heading) {
    if (summary_lines.empty()) return;
    text += std::string(heading) + "\n\n" + joined_lines(summary_lines) + "\n\n";
  };
  bool with_sections = false;
  switch (layout) {
    case ArtifactLayout::document:
      text += "# " + std::string(trim_text(goal)) + "\n\n";
      add_summary("## Execution Summary");
      with_sections = true;
      break;
    case ArtifactLayout::visual:
      text += "# Visual Task " + task + "\n\nGoal: " + goal_text + "\n\n## Visual Plan\n\n";
      text += summary_lines.empty() ? std::string("- No visual plan generated.\n") : joined_lines(summary_lines) + "\n";
      break;
    case ArtifactLayout::creative_run:
      text += "# Creative Run " + task + "\n\nGoal: " + goal_text + "\n\n";
      add_summary("## Team Summary");
      with_sections = true;
      break;
    case ArtifactLayout::generic:
      text += "# Runtime Task " + task + "\n\nIntent: " + intent + "\n\nGoal: " + goal_text + "\n\n";
      add_summary("## Summary");
      break;
  }
  if (with_sections) {
    for (const auto& [role, body] : sections) text += "## " + role + "\n\n" + body + "\n\n";
  }
  if (orchestration) {
    text += "## Orchestration JSON\n\n```json\n" + dump_pretty(*orchestration) + "\n```\n";
  }
  return text;
}

}  // namespace vantor::runtime::orchestration_runtime
