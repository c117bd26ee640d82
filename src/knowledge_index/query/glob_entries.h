#pragma once

#include "base/json.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/query/file_walk.h"

// The entries of the knowledge glob's "files" list. The two shapes differ on purpose and
// reach the model and the front end as they are: only an indexed document has a title and
// a language, and its "updatedAt" is the stored text, where a walked file's is epoch
// milliseconds. Values are copied as they stand: no trimming, no path or time formatting.
namespace vantor::knowledge_index::query {

// "extension", "language", "name", "path", "sizeBytes", "title", "updatedAt"; an absent
// text is null.
Json indexed_document_glob_entry(knowledge_index::document_blocks::IndexedKnowledgeDocument document);

// "extension", "name", "path", "sizeBytes", "updatedAt"; an absent extension is null.
Json matched_file_glob_entry(MatchedFile file);

}  // namespace vantor::knowledge_index::query
