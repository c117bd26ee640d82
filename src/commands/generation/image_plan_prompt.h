#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace vantor::commands::generation {

// One image of an approved multi-image plan, ready to be generated.
struct PlannedImageGenerationItem {
  std::string prompt;                // never empty
  std::optional<std::string> title;  // trimmed, never empty
};

// Compiles one element of "imagePlanItems" into the prompt the image model receives.
// A non-blank "compiledPrompt" is used as it is; otherwise the element needs a visual
// description ("prompt", "visual", "description", "picture"), and the prompt states the
// exact visible text ("copy", "visibleText", "visible_text", "text", "textContent",
// "onscreenText") or forbids any, and marks planning labels as metadata. Within each key
// group the first key present decides, whatever its value. The title comes from "title",
// "name" or "label". Nothing when the element has no usable visual description or is
// not an object.
std::optional<PlannedImageGenerationItem> compile_planned_image_item(const Json& element);

}  // namespace vantor::commands::generation
