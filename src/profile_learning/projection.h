#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "knowledge/ingest_requests.h"
#include "profile_learning/posts.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::profile_learning {

// The knowledge entry of one post of an account on `platform` (the profile's trimmed
// "platform" text): kind and source domain by platform, de-duplicated by
// "platform:<platform>:<post id>".
knowledge::KnowledgeEntryIngestRequest post_knowledge_request(const NormalizedPost& post,
                                                              const std::string& platform);

// Ingests every post with an id that distillation/knowledge-projection.json does not list
// yet, in list order, and records the ids that were ingested there. A failed ingest is
// dropped and tried again next run; nothing is reported.
void project_posts_to_knowledge(AppState& state, const std::filesystem::path& account_dir, const Json& profile,
                                const std::vector<NormalizedPost>& posts);

}  // namespace vantor::profile_learning
