/*
 * Builds the JSON entries of a glob's file list, one function for documents from the index and one
 * for files found by the walk. Both take their argument by value, so a caller that is done with it
 * can move it in.
 */
#include "knowledge_index/query/glob_entries.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "knowledge_index/query/scope.h"

namespace vantor::knowledge_index::query {

Json indexed_document_glob_entry(knowledge_index::document_blocks::IndexedKnowledgeDocument document) {
  return Json{{"extension", optional_text(document.file_extension)},
              {"language", optional_text(document.language)},
              {"name", std::move(document.name)},
              {"path", std::move(document.relative_path)},
              {"sizeBytes", document.size_bytes},
              {"title", optional_text(document.title)},
              {"updatedAt", std::move(document.updated_at)}};
}

// The name can be empty while the path is not: a file name that is not UTF-8 is left blank, but
// its path keeps the replaced characters.
Json matched_file_glob_entry(MatchedFile file) {
  return Json{{"extension", optional_text(file.extension)},
              {"name", std::move(file.name)},
              {"path", std::move(file.relative_path)},
              {"sizeBytes", file.size_bytes},
              {"updatedAt", file.updated_at_ms}};
}

}  // namespace vantor::knowledge_index::query
