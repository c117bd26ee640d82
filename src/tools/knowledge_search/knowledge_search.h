#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}

namespace vantor::tools::knowledge_search {

// The error of every knowledge tool operation until the knowledge scope of a session can
// be read and searched.
inline constexpr std::string_view kKnowledgeSearchNotAvailable = "knowledge search is not available";

// The knowledge operations of the agent's file tool over the session's knowledge scope
// (an advisor's or member's knowledge, shared knowledge, or a document source). None
// can run yet: each fails with kKnowledgeSearchNotAvailable and reads nothing.

// Reads an anchor, block or file of the scope.
Result<Json> execute_read(AppState& state, std::optional<std::string_view> session_id, const Json& arguments);
// Lists the scope's documents and files that match a pattern.
Result<Json> execute_glob(AppState& state, std::optional<std::string_view> session_id, const Json& arguments);
// Searches the scope for a query.
Result<Json> execute_grep(AppState& state, std::optional<std::string_view> session_id, const Json& arguments);
// Reads a knowledge file as an attachment for the model.
Result<Json> execute_attach(AppState& state, std::optional<std::string_view> session_id, const Json& arguments);

}  // namespace vantor::tools::knowledge_search
