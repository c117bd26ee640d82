#include "tools/app_cli/authoring_target.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "persistence/store_access.h"

namespace vantor::tools::app_cli {

Result<std::optional<Json>> chat_session_metadata(const AppState& state, std::string_view session_id) {
  return persistence::with_store(state, [&](const AppStore& store) -> std::optional<Json> {
    for (const ChatSessionRecord& session : store.chat_sessions) {
      if (session.id == session_id) return session.metadata;
    }
    return std::nullopt;
  });
}

Result<std::optional<AuthoringTarget>> current_authoring_target(const AppState& state, std::string_view session_id) {
  auto metadata = chat_session_metadata(state, session_id);
  if (!metadata) return fail(std::move(metadata.error()));
  if (!*metadata) return std::optional<AuthoringTarget>();
  auto project = payload_string(**metadata, "currentAuthoringProjectPath");
  if (!project || !payload_string(**metadata, "currentAuthoringContentPath")) return std::optional<AuthoringTarget>();
  return std::optional<AuthoringTarget>(AuthoringTarget{*project, payload_string(**metadata, "currentAuthoringProjectKind")});
}

}  // namespace vantor::tools::app_cli
