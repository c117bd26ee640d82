#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}

namespace vantor::tools::app_cli {

// The manuscript a chat session is writing, from its metadata.
struct AuthoringTarget {
  std::string project_path;
  std::optional<std::string> project_kind;
};

// A copy of the metadata of the chat session whose id is exactly `session_id`; nothing
// when there is no such session or it has no metadata. Fails only on a damaged store lock.
Result<std::optional<Json>> chat_session_metadata(const AppState& state, std::string_view session_id);

// The session's current authoring target: both "currentAuthoringProjectPath" and
// "currentAuthoringContentPath" are non-blank texts of its metadata.
Result<std::optional<AuthoringTarget>> current_authoring_target(const AppState& state, std::string_view session_id);

}  // namespace vantor::tools::app_cli
