#include "commands/generation/image_plan_prompt.h"

#include <array>
#include <span>
#include <string_view>

#include "base/payload.h"

namespace vantor::commands::generation {

namespace {

constexpr std::array<std::string_view, 4> kVisualKeys = {"prompt", "visual", "description", "picture"};
constexpr std::array<std::string_view, 6> kVisibleTextKeys = {"copy",     "visibleText", "visible_text",
                                                              "text",     "textContent", "onscreenText"};
constexpr std::array<std::string_view, 3> kTitleKeys = {"title", "name", "label"};

constexpr std::string_view kNoTextLine =
    "Do not render planning labels, page numbers, card numbers, storyboard labels, table headers, "
    "framework names, or internal reasoning text as visible image text.";
constexpr std::string_view kMetadataLine =
    "Treat imagePlanItems.title/name/label, sequenceGoal, page order, and planning table labels as "
    "internal metadata only. Do not place them in the image. Do not render words like 第1页, 第2页, "
    "卡片1, 冲突页, 反转页, 方法页, 行动页, thinking_process, direction_frame, framework, storyboard, "
    "prompt, or layout unless they are explicitly included in the visible text above.";

// The trimmed text of the first key of the group that the element has, when that value
// is a non-blank string. A later key never stands in for an unusable earlier one.
std::optional<std::string> first_present_text(const Json& element, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const Json* value = json_member(&element, key)) return payload_value_as_string(*value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<PlannedImageGenerationItem> compile_planned_image_item(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  std::optional<std::string> title = first_present_text(element, kTitleKeys);
  if (auto ready = first_present_text(element, std::array<std::string_view, 1>{"compiledPrompt"})) {
    return PlannedImageGenerationItem{std::move(*ready), std::move(title)};
  }
  std::optional<std::string> visual = first_present_text(element, kVisualKeys);
  if (!visual) return std::nullopt;
  std::string prompt;
  if (auto visible = first_present_text(element, kVisibleTextKeys)) {
    prompt = "Visible text to render exactly, and no other planning labels: " + *visible;
  } else {
    prompt = kNoTextLine;
  }
  prompt += "\nVisual brief: " + *visual + "\n";
  prompt += kMetadataLine;
  return PlannedImageGenerationItem{std::move(prompt), std::move(title)};
}

}  // namespace vantor::commands::generation
