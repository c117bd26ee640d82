#pragma once

#include <string>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"
#include "knowledge_index/query/request.h"

namespace vantor {
class AppState;
}

namespace vantor::knowledge_index::query {

// One search over everything the creator collected, for a knowledge search that names no
// scope: the indexed blocks of every document source, and beside them the notes and web
// clips of the workspace's knowledge folder (body and transcript), saved videos'
// subtitles and media items' captions, all ranked in one order by the block search's
// ranking. Each hit says what it is under "kind" ("note", "clip", "file" for imported
// files, "document" for a tracked folder or vault, "media"), where it came from
// ("sourceId", "sourceName", "title") and its passage ("snippet"; a hit outside the block
// table also carries its whole "passage", since no citation of it can be read).
//
// Request: "query" (given), "limit" (20, at most 100), "snippetChars" (220, at most 800),
// "retrievalMode" as the source search reads it, and two filters: "kinds" (a kind or a
// list of them) and "sourceIds" (a source or item id, or a list of them); an empty or
// absent filter takes everything.
Result<JsonAnswer> execute_collected_search(AppState& state, const KnowledgeSearchRequest& request,
                                            const std::string& query);

}  // namespace vantor::knowledge_index::query
