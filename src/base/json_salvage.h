#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"

namespace vantor {

// What can be read of a JSON text that is not whole (cut short, or damaged part way):
// the value as far as it goes. An object keeps its members that stand whole, an array
// its whole elements; the member or element where the text breaks is kept as far as it
// reads when it is itself an object or an array, and dropped otherwise. Nothing when
// the text does not even begin a value.
std::optional<Json> salvage_json_prefix(std::string_view text);

}  // namespace vantor
