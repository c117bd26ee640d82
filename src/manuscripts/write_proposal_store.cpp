#include "manuscripts/write_proposal_store.h"

#include <algorithm>
#include <string>
#include <utility>

#include "events/runtime_events.h"
#include "helpers/relative_paths.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::manuscripts {

namespace {

// Removes every proposal of the normalised path; true when any was there.
bool remove_proposals_of(std::vector<ManuscriptWriteProposalRecord>& proposals, const std::string& normalized) {
  const auto removed = std::erase_if(proposals, [&](const ManuscriptWriteProposalRecord& proposal) {
    return helpers::normalize_relative_path(proposal.file_path) == normalized;
  });
  return removed > 0;
}

}  // namespace

Result<ManuscriptWriteProposalRecord> upsert_manuscript_write_proposal(const state::AppHandle& app, AppState& state,
                                                                        ManuscriptWriteProposalRecord record) {
  const std::string normalized = helpers::normalize_relative_path(record.file_path);
  auto stored = persistence::with_store_mut(state, [&](AppStore& store) {
    remove_proposals_of(store.manuscript_write_proposals, normalized);
    store.manuscript_write_proposals.push_back(record);
  });
  if (!stored) return fail(std::move(stored.error()));
  events::emit_manuscript_write_proposal_changed(app, record.file_path, write_record_value(record));
  return record;
}

Result<bool> reject_manuscript_write_proposal(const state::AppHandle& app, AppState& state,
                                              std::string_view file_path) {
  const std::string normalized = helpers::normalize_relative_path(file_path);
  auto removed = persistence::with_store_mut(
      state, [&](AppStore& store) { return remove_proposals_of(store.manuscript_write_proposals, normalized); });
  if (!removed) return fail(std::move(removed.error()));
  if (*removed) events::emit_manuscript_write_proposal_changed(app, file_path, std::nullopt);
  return *removed;
}

std::optional<ManuscriptWriteProposalRecord> manuscript_write_proposal_by_file_path(const AppStore& store,
                                                                                    std::string_view file_path) {
  const std::string normalized = helpers::normalize_relative_path(file_path);
  for (const ManuscriptWriteProposalRecord& proposal : store.manuscript_write_proposals) {
    if (helpers::normalize_relative_path(proposal.file_path) == normalized) return proposal;
  }
  return std::nullopt;
}

}  // namespace vantor::manuscripts
