#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor {

// Appends `value` as JSON text, byte for byte what the library's dump writes with
// malformed UTF-8 replaced (compact for `indent` -1, else indented by that many spaces
// with ": " separators), without building the text in a string of its own first.
// Strings are escaped a run of plain bytes at a time: a value may carry a whole long
// answer, and a streamed answer sends tens of thousands of small ones. Indented, a
// value that stands `depth` containers deep in a larger text has its later lines
// indented as the library's serializer indents them from that depth on.
void append_json_text(std::string& out, const Json& value, int indent = -1, int depth = 0);
void append_json_text(std::string& out, const OrderedJson& value, int indent = -1, int depth = 0);

// Appends `number` as `append_json_text` writes a JSON float of that value ("null" when it
// is not finite), without making a value or a string for it: a search writes hundreds of
// scores per answer.
void append_json_number(std::string& out, double number);

// Appends `text` as a JSON string, quotes included, as `append_json_text` writes it.
void append_json_string(std::string& out, std::string_view text);

// Appends `texts` as a JSON array of strings.
void append_json_strings(std::string& out, const std::vector<std::string>& texts);

// The same for well-formed UTF-8 only, checked as it is escaped: false, with `out` as it
// was, for any other text (whose written form is not what reading it back gives).
bool append_json_string_if_valid(std::string& out, std::string_view text);

}  // namespace vantor
