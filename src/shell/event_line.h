#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::shell {

// Appends `value` as compact JSON text, byte for byte what `dump_compact` writes (sorted
// keys, UTF-8 kept as it is, malformed UTF-8 replaced), without building the text in a
// string of its own first. Strings are escaped a run of plain bytes at a time: an event
// may carry a whole long answer, and a streamed answer sends tens of thousands of them.
void append_compact_json(std::string& out, const Json& value);

// Appends `text` as a JSON string, quotes included, as `append_compact_json` writes it.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vantor::shell
