#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"
#include "knowledge_index/query/request.h"

namespace vantor {
class AppState;
}

namespace vantor::knowledge_index::query {

// The knowledge operations over a request's knowledge scope (an advisor's or member's
// knowledge, a document source, or the workspace's knowledge folder; see scope.h), run
// alike for the knowledge channels and the agent's file tool. Each answers one JSON object
// or an error text.

// Reads an anchor, block or file of the scope.
Result<Json> execute_read(AppState& state, std::optional<std::string_view> session_id,
                          const KnowledgeSearchRequest& request);
// Lists the scope's documents and files that match a pattern.
Result<Json> execute_glob(AppState& state, std::optional<std::string_view> session_id,
                          const KnowledgeSearchRequest& request);
// Searches the scope for a query.
Result<Json> execute_grep(AppState& state, std::optional<std::string_view> session_id,
                          const KnowledgeSearchRequest& request);
// The same as an answer to send: a search of indexed blocks keeps its hits and evidence
// pack as the text they were written as.
Result<JsonAnswer> execute_grep_answer(AppState& state, std::optional<std::string_view> session_id,
                                       const KnowledgeSearchRequest& request);
// Checks a media file of the scope and hands it to the model as direct input.
Result<Json> execute_attach(AppState& state, std::optional<std::string_view> session_id,
                            const KnowledgeSearchRequest& request);

}  // namespace vantor::knowledge_index::query
