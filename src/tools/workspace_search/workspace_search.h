#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}

namespace vantor::tools::workspace_search {

// The error of every workspace text search until the search exists.
inline constexpr std::string_view kWorkspaceSearchNotAvailable = "workspace search is not available";

// Searches the text files under the session's workspace path for the call's query. It
// cannot run yet: every call fails with kWorkspaceSearchNotAvailable and reads nothing.
Result<Json> execute_search(AppState& state, std::optional<std::string_view> session_id, const Json& arguments);

}  // namespace vantor::tools::workspace_search
