#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::tools::compat {

// A copy of the argument object plus every entry of its nested "payload" object whose
// key the top level lacks (one level; the "payload" key itself stays). A "payload"
// that is not an object adds nothing; arguments that are not an object come back as
// they are.
Json flatten_payload_fields(const Json& arguments);

// The text trimmed of Unicode white space; the hyphenated editor command tokens
// ("clip-add", "script-read", ...) become their underscore forms. Nothing else changes.
std::string normalize_action_token(std::string_view text);

}  // namespace vantor::tools::compat
