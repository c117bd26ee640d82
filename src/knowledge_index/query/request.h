#pragma once

#include "base/json.h"

namespace vantor::knowledge_index::query {

// What a knowledge read, list, search or attachment asks for, decoded once where the
// request comes in: by the knowledge channels from their payload and by the agent's file
// tool from its call's arguments, so both run the same query on the same members. A
// member the request lacks stays discarded; the members keep their JSON values, as a count
// may come as a number or as decimal text. The request's other members (what routed a
// tool call, a file tool's own) are not the query's and are left alone.
struct KnowledgeSearchRequest {
  // The scope: an advisor, a team member, a document source (by id or root folder).
  Json advisor_id = Json(Json::value_t::discarded);
  Json member_id = Json(Json::value_t::discarded);
  Json collab_member_id = Json(Json::value_t::discarded);
  Json source_id = Json(Json::value_t::discarded);
  Json root_path = Json(Json::value_t::discarded);
  // What is read, listed or searched for, and how much of it.
  Json path = Json(Json::value_t::discarded);
  Json pattern = Json(Json::value_t::discarded);
  Json query = Json(Json::value_t::discarded);
  Json anchor_id = Json(Json::value_t::discarded);
  Json block_id = Json(Json::value_t::discarded);
  Json retrieval_mode = Json(Json::value_t::discarded);
  Json limit = Json(Json::value_t::discarded);
  Json snippet_chars = Json(Json::value_t::discarded);
  Json offset = Json(Json::value_t::discarded);
  Json max_chars = Json(Json::value_t::discarded);
  Json max_bytes = Json(Json::value_t::discarded);
  // The search over everything collected: the kinds and the sources it keeps to.
  Json kinds = Json(Json::value_t::discarded);
  Json source_ids = Json(Json::value_t::discarded);
};

// The request a payload or a tool call's arguments make; all discarded for anything but
// an object.
KnowledgeSearchRequest read_knowledge_search_request(const Json& payload);

}  // namespace vantor::knowledge_index::query
