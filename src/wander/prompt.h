#pragma once

// The wander brainstorm request and the task prompt that the wander model receives.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::wander {

struct WanderBrainstormOptions {
  std::optional<std::string> request_id;  // trimmed, never blank
  bool multi_choice = false;
};

// "wander:brainstorm": the material items and the options of the run.
struct WanderBrainstormRequest {
  std::vector<Json> items;
  WanderBrainstormOptions options;
};

// The request of a payload: {"items": [...], "options": {"requestId", "multiChoice"}}
// (null counts as absent; the options count only beside an item list), the positional
// [items, options] form or a bare item list; a null payload asks with nothing. A key the
// request does not know, a value of the wrong kind, or a payload that is neither an
// object nor a list is refused naming the field. An empty item list is the caller's
// concern.
Result<WanderBrainstormRequest> read_wander_brainstorm_request(const Json& payload);

// The 19-part task prompt around the items text, the material bundle and the materials
// guide, with the output contract and JSON template of the chosen mode.
std::string build_wander_task_prompt(std::string_view items_text, std::string_view material_bundle,
                                     std::string_view materials_guide, bool multi_choice);

}  // namespace vantor::wander
