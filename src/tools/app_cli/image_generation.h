#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

// What image generation works out without the application: plan items, the working
// count, the automatic-agent test and the per-image prompt.
namespace vantor::tools::app_cli {

// The most images one call generates.
inline constexpr std::size_t kMaxImagesPerCall = 6;
// The most reference images one call sends.
inline constexpr std::size_t kMaxImageReferences = 4;

// One planned image of a set, its fields trimmed.
struct ImageGenerationPlanItem {
  std::string title;
  std::string prompt;
  std::string copy;

  bool operator==(const ImageGenerationPlanItem&) const = default;
};

// The plan entries of an "imagePlanItems" array; elements that are not objects are
// skipped. Each field comes from the first of its keys present in the element (a value
// there that is not a non-blank text gives ""): title from "title", "name", "label";
// prompt from "prompt", "visual", "description", "picture", "goal"; copy from "copy",
// "caption", "overlayText", "textDetail".
std::vector<ImageGenerationPlanItem> read_image_plan_items(const Json& value);

// The number of images asked for, 1 to 6: the plan's size when there is a plan, else
// the request's integer "count" clamped to that range, else 1.
std::size_t image_working_count(std::size_t plan_items, const Json& request);

// True when the session metadata has contextType "generation-agent" and executionMode
// "auto" (both trimmed, case kept) and does not say requiresHumanApproval: true.
bool generation_agent_auto_execution_metadata(const Json& metadata);

// The prompt of one image of a planned set: the whole set's task, the image's position,
// title, goal and copy, the shared style anchor and the consistency requirement, one
// line each, joined by line feeds. `index` counts from 0.
std::string compile_image_batch_prompt(std::string_view base_prompt, std::optional<std::string_view> shared_style_guide,
                                       const ImageGenerationPlanItem& item, std::size_t index, std::size_t total);

// Whether a media asset is of the kind: for "image", a text mimeType that begins with
// "image/" in any ASCII case. An asset without a text mimeType matches nothing.
bool media_matches_kind(const Json& asset, std::string_view kind);

}  // namespace vantor::tools::app_cli
