#pragma once

// The memory channels' requests, each read once from its channel payload at the top of
// its handler, and the match rule of a memory search. A key the channel does not take,
// or a value of the wrong kind, is refused with the field named; null counts as absent
// and a null payload as an empty one. Texts are trimmed; a blank text counts as none.
// Lists of texts come as a JSON list or as one text split at ASCII commas, blank pieces
// left out. Pure functions: no store, no file, no lock.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/payload.h"
#include "base/result.h"
#include "memory/mutations.h"
#include "memory/types.h"

namespace vantor::memory {

// "memory:list" and "memory:archived": {limit, cursor}. A request naming neither is
// absent (the whole list); else the page, as `payload_list_page` reads it (a limit that
// is negative takes the fallback; a cursor is the decimal text of an offset, or the
// offset itself).
Result<std::optional<ListPageRequest>> read_memory_list_request(const Json& payload, std::size_t fallback,
                                                                std::size_t maximum);

// "memory:add": content, type (else memoryType; "general"), tags, entities, scope (else
// category; "user"), source (any value), spaceId, projectId, sessionId and confidence
// (a number, or a text that reads whole as one).
Result<MemoryAddRequest> read_memory_add_request(const Json& payload);

// "memory:update": the id (the first of id, memoryId, targetMemoryId), the reason and
// the fields of a patch, under the names "memory:add" takes them (type and memoryType,
// but scope alone). Tags, entities, spaceId, projectId, sessionId and source change
// whenever given (null clears them).
Result<MemoryUpdateRequest> read_memory_update_request(const Json& payload);

// "memory:archive": the id (id, else memoryId; empty when none) and the reason
// ("manual-archive" when none).
struct MemoryArchiveRequest {
  std::string id;
  std::string reason;
};
Result<MemoryArchiveRequest> read_memory_archive_request(const Json& payload);

// "memory:delete": the id, given as the payload's own text or as {id}; empty when none.
Result<std::string> read_memory_delete_request(const Json& payload);

// "memory:search" (default limit 50) and "memory:recall" (default limit 8): query (q is
// taken too, as the workflow tool repeats it), limit kept within 1..200,
// includeArchived, scopes (else scope), memoryTypes (else types, else type), projectId
// and sessionId.
Result<index::MemorySearchOptions> read_memory_search_request(const Json& payload, std::size_t default_limit);

// The number under `key` of a stored object: a JSON number, or a string that parses
// whole (untrimmed) as a decimal floating-point number; absent for anything else.
std::optional<double> payload_f64(const Json& object, std::string_view key);

// True when the memory, in its JSON form, passes the status, scope, type, project and
// session tests of the options (exact byte comparisons; the query plays no part).
bool memory_value_matches_options(const Json& memory, const index::MemorySearchOptions& options);

}  // namespace vantor::memory
