#pragma once

// Checks of a normalised wander result for answers too weak to use: placeholder or
// missing titles and directions, incomplete direction frames and, in multi-choice mode,
// a wrong number of options. The checks never change the result.

#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::wander {

// {"code", "message", "path"}.
Json wander_validation_issue(std::string_view path, std::string_view code, std::string_view message);

// The issues of one option under the path prefix ("result" or "options[i]"): title,
// content direction, then the four frame members in their fixed order.
Json collect_wander_option_validation_issues(const Json& option, std::string_view prefix);

// Every issue of a normalised result; in multi-choice mode "invalid_option_count" comes
// first when "options" is not a list of exactly three.
Json collect_wander_validation_issues(const Json& result, bool multi_choice);

// One sentence for the user from the first three usable issue messages.
std::string summarize_wander_validation_issues(const Json& issues);

}  // namespace vantor::wander
