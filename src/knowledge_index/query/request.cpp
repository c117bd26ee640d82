/*
 * Maps a JSON payload onto KnowledgeSearchRequest through a table of key names, and yields a
 * default request when the payload cannot be decoded.
 */
#include "knowledge_index/query/request.h"

#include <nlohmann/json.hpp>

#include "record_io/codec.h"

namespace vantor {

// Ties each JSON key to its member. A new member needs an entry here too, or it stays discarded
// whatever the payload holds.
VANTOR_RECORD(knowledge_index::query::KnowledgeSearchRequest, "KnowledgeSearchRequest",
    defaulted("advisorId", &R::advisor_id), defaulted("memberId", &R::member_id),
    defaulted("collabMemberId", &R::collab_member_id), defaulted("sourceId", &R::source_id),
    defaulted("rootPath", &R::root_path), defaulted("path", &R::path), defaulted("pattern", &R::pattern),
    defaulted("query", &R::query), defaulted("anchorId", &R::anchor_id), defaulted("blockId", &R::block_id),
    defaulted("retrievalMode", &R::retrieval_mode), defaulted("limit", &R::limit),
    defaulted("snippetChars", &R::snippet_chars), defaulted("offset", &R::offset),
    defaulted("maxChars", &R::max_chars), defaulted("maxBytes", &R::max_bytes), defaulted("kinds", &R::kinds),
    defaulted("sourceIds", &R::source_ids));

}  // namespace vantor

namespace vantor::knowledge_index::query {

VANTOR_DEFINE_RECORD_IO(KnowledgeSearchRequest)

KnowledgeSearchRequest read_knowledge_search_request(const Json& payload) {
  if (!payload.is_object()) return {};
  // The payload is const, so a copy is decoded. A failed decode is not reported: the caller gets a
  // request with every member discarded, just as for a non-object.
  auto read = record_io::from_value<KnowledgeSearchRequest>(Json(payload));
  return read ? std::move(*read) : KnowledgeSearchRequest{};
}

}  // namespace vantor::knowledge_index::query
