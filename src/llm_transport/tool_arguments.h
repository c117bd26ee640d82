// src/llm_transport/tool_arguments.h
//
// The arguments of a tool call the model sent as text. Text that is not JSON is not
// run as an empty call: it is kept, marked, so that the turn can tell the model its
// arguments could not be read instead of running the tool without them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::llm_transport {

// The arguments of `text`: its JSON value; {} for blank text (a call without
// arguments); for text that is not JSON, a marked value holding that text, which no
// JSON text can produce (unparsed_tool_arguments reads it back).
Json tool_arguments_from_text(std::string_view text);

// The text of arguments that were not JSON; nothing for any other value.
std::optional<std::string> unparsed_tool_arguments(const Json& arguments);

// What the model is told instead of a result: its arguments were not valid JSON, with
// the text it sent (cut to 400 characters), so that it sends the call again.
std::string invalid_tool_arguments_message(std::string_view text);

}  // namespace vantor::llm_transport
