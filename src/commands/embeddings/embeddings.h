#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The "embedding:", "similarity:" and "indexing:" channels: text embeddings with the
// configured model, the per-file embedding cache and the per-manuscript similarity
// cache in the store, the ranking of knowledge items against an embedding, and the
// idle answers of the indexing queue the front end still asks about.
namespace vantor::commands::embeddings {

// The counts of knowledge notes, authors, saved videos and document sources, joined by
// ":" ("12:3:5:2"). A cached similarity ranking is stale once this text changes.
std::string knowledge_version(const store::AppStore& store);

// The cosine of the two vectors over the first n components, n the shorter length;
// 0 when n is 0 or either part has no length.
double similarity_score(const std::vector<double>& left, const std::vector<double>& right);

// Serves the twelve channel names of the three prefixes; any other name, of these
// prefixes or not, is not this handler's. The embedding requests of a ranking and of
// "embedding:compute" run outside the store lock, so other channels go on meanwhile.
ChannelOutcome handle_embeddings_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::embeddings
