#pragma once

// The files and media a chat session has already seen (attachments, files named in
// message metadata, media that stored tool results name), derived on demand from the
// store: the resource list, its prompt section, and the resolution of the references a
// model passes to media inputs. Nothing here writes the store.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "persistence/store_access.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::session_runtime {

inline constexpr std::size_t kResourceWalkMaxDepth = 8;

// {"success": true, "sessionId", "total", "items"}: the session's resources (and its child
// sessions' when asked), de-duplicated by reference, newest first, filtered by kind
// (kind ignoring ASCII case, or MIME type prefix) and by a search text (ASCII case
// folded, over each item's compact JSON), then cut to a non-zero limit.
Json session_resources_value_for_session(const store::AppStore& store, std::string_view session_id,
                                         bool include_child_sessions, std::optional<std::size_t> limit,
                                         const std::optional<std::string>& kind_filter,
                                         const std::optional<std::string>& search_text);

// The lines that tell the model which exact references it may pass to tools; nothing
// when the session has no listable resource or the limit is zero.
std::optional<std::string> session_resources_prompt_for_session(const store::AppStore& store,
                                                                std::string_view session_id,
                                                                std::size_t limit);

// The same section, called under the store lock with that store's write mark: the
// records walked for the session at an earlier call are not walked again while every
// write since only added to the ends of its records' lists or left them alone.
std::optional<std::string> session_resources_prompt_for_session(const store::AppStore& store,
                                                                std::string_view session_id, std::size_t limit,
                                                                const persistence::StoreWriteMark& mark);

// Appends the resource items found in one stored value (walked down to depth 8).
void collect_session_resources_from_value(const Json& value, std::string_view source,
                                          std::string_view source_id, std::string_view created_at,
                                          std::vector<Json>& out, std::size_t depth = 0);

// The resource item an object describes, if it names a usable path of an accepted kind.
std::optional<Json> session_resource_from_object(const Json& object, std::string_view source,
                                                 std::string_view source_id, std::string_view created_at);

// The folders searched for references, in order: the workspace, its ".vantor/chat-attachments"
// and ".vantor/media", the store folder's "tmp/chat-inline-attachments" and "media". A
// root whose base folder cannot be determined is left out.
std::vector<std::filesystem::path> session_reference_search_roots(const AppState& state);

// One output per reference, in order: an existing path where the session's attachments,
// tool results or the search roots lead to one, else the reference trimmed. Fails only
// on a damaged store lock. The resolution only probes for existence: callers that read
// the resulting path decide whether they may.
Result<std::vector<std::string>> resolve_session_file_reference_inputs(const AppState& state,
                                                                       std::string_view session_id,
                                                                       const std::vector<std::string>& references);

std::string resolve_session_file_reference_input_from_store(const store::AppStore& store, std::string_view session_id,
                                                            std::string_view reference,
                                                            const std::vector<std::filesystem::path>& search_roots);

std::optional<std::string> resolve_reference_from_value_tree(const Json& value, std::string_view reference,
                                                             std::string_view reference_file_name,
                                                             const std::vector<std::filesystem::path>& search_roots,
                                                             std::size_t depth = 0);

std::optional<std::string> resolve_reference_from_dir(const std::filesystem::path& folder,
                                                      std::string_view reference);

}  // namespace vantor::session_runtime
