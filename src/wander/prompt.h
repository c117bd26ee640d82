#pragma once

// The wander brainstorm request and the task prompt that the wander model receives.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::wander {

struct WanderBrainstormRequest {
  std::vector<Json> items;
  Json options = Json::object();  // the request id and the multi-choice flag live here
};

// The items and options of a payload: {"items": [...], "options": ...}, the positional
// [items, options] form or a bare item list. Never fails; an empty item list is the
// caller's concern.
WanderBrainstormRequest parse_wander_brainstorm_payload(const Json& payload);

// The 19-part task prompt around the items text, the material bundle and the materials
// guide, with the output contract and JSON template of the chosen mode.
std::string build_wander_task_prompt(std::string_view items_text, std::string_view material_bundle,
                                     std::string_view materials_guide, bool multi_choice);

}  // namespace vantor::wander
