#include "manuscripts/write_proposal_store.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/text_helpers.h"
#include "events/runtime_events.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "persistence/saved_store_change.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "workspace/physical_paths.h"

namespace vantor::manuscripts {

namespace {

// Removes every proposal of the normalised path; true when any was there.
bool remove_proposals_of(std::vector<store::ManuscriptWriteProposalRecord>& proposals, const std::string& normalized) {
  const auto removed = std::erase_if(proposals, [&](const store::ManuscriptWriteProposalRecord& proposal) {
    return helpers::normalize_relative_path(proposal.file_path) == normalized;
  });
  return removed > 0;
}

// The stored paths of the proposals of manuscripts at or below `folder`, each with what
// follows the folder in it. Paths are resolved outside the store lock, which resolving
// may need.
Result<std::map<std::string, std::filesystem::path>> proposals_below(AppState& state,
                                                                    const std::filesystem::path& folder) {
  auto paths = persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<std::string> all;
    all.reserve(store.manuscript_write_proposals.size());
    for (const store::ManuscriptWriteProposalRecord& proposal : store.manuscript_write_proposals) {
      all.push_back(proposal.file_path);
    }
    return all;
  });
  if (!paths) return fail(std::move(paths.error()));
  const std::filesystem::path root = folder.lexically_normal();
  std::map<std::string, std::filesystem::path> below;
  for (std::string& path : *paths) {
    auto resolved = helpers::resolve_manuscript_path(state, trim_text(path));
    if (!resolved) continue;
    const std::filesystem::path normal = resolved->lexically_normal();
    if (!workspace::path_is_within(normal, root)) continue;
    std::filesystem::path rest = normal.lexically_relative(root);
    if (rest == ".") rest.clear();
    below.emplace(std::move(path), std::move(rest));
  }
  return below;
}

}  // namespace

Result<store::ManuscriptWriteProposalRecord> upsert_manuscript_write_proposal(const state::AppHandle& app, AppState& state,
                                                                        store::ManuscriptWriteProposalRecord record) {
  const std::string normalized = helpers::normalize_relative_path(record.file_path);
  auto stored = persistence::with_store_mut(state, [&](store::AppStore& store) {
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
  // Saved before it is answered or announced: a proposal the user was told is gone must
  // not come back after a crash, and one whose removal the disk refused stays pending.
  auto removed = persistence::saved_store_mut<&store::AppStore::manuscript_write_proposals>(
      state, [&](store::AppStore& store) { return remove_proposals_of(store.manuscript_write_proposals, normalized); });
  if (!removed) return fail(std::move(removed.error()));
  if (*removed) events::emit_manuscript_write_proposal_changed(app, file_path, std::nullopt);
  return *removed;
}

Result<void> move_manuscript_write_proposals(const state::AppHandle& app, AppState& state,
                                             const std::filesystem::path& from, std::string_view to_relative) {
  auto below = proposals_below(state, from);
  if (!below) return fail(std::move(below.error()));
  if (below->empty()) return {};
  std::map<std::string, std::string> new_paths;
  for (const auto& [path, rest] : *below) {
    std::string moved(to_relative);
    if (!rest.empty()) moved = helpers::join_relative(moved, rest.generic_string());
    moved = helpers::normalize_relative_path(moved);
    if (moved != helpers::normalize_relative_path(path)) new_paths.emplace(path, std::move(moved));
  }
  if (new_paths.empty()) return {};
  auto moved = persistence::with_store_mut(state, [&](store::AppStore& store) {
    std::vector<std::string> targets;
    for (const auto& [path, moved_path] : new_paths) targets.push_back(moved_path);
    // What is stored at a new place already belongs to no manuscript there: the move
    // found the place free.
    std::erase_if(store.manuscript_write_proposals, [&](const store::ManuscriptWriteProposalRecord& proposal) {
      if (new_paths.contains(proposal.file_path)) return false;
      const std::string normal = helpers::normalize_relative_path(proposal.file_path);
      return std::find(targets.begin(), targets.end(), normal) != targets.end();
    });
    std::vector<std::pair<std::string, store::ManuscriptWriteProposalRecord>> changed;
    for (store::ManuscriptWriteProposalRecord& proposal : store.manuscript_write_proposals) {
      const auto found = new_paths.find(proposal.file_path);
      if (found == new_paths.end()) continue;
      changed.emplace_back(proposal.file_path, proposal);
      proposal.file_path = found->second;
      changed.back().second.file_path = found->second;
    }
    return changed;
  });
  if (!moved) return fail(std::move(moved.error()));
  for (const auto& [old_path, record] : *moved) {
    events::emit_manuscript_write_proposal_changed(app, old_path, std::nullopt);
    events::emit_manuscript_write_proposal_changed(app, record.file_path, write_record_value(record));
  }
  return {};
}

Result<void> forget_manuscript_write_proposals(const state::AppHandle& app, AppState& state,
                                               const std::filesystem::path& removed) {
  auto below = proposals_below(state, removed);
  if (!below) return fail(std::move(below.error()));
  if (below->empty()) return {};
  auto forgotten = persistence::with_store_mut(state, [&](store::AppStore& store) {
    std::vector<std::string> paths;
    std::erase_if(store.manuscript_write_proposals, [&](const store::ManuscriptWriteProposalRecord& proposal) {
      if (!below->contains(proposal.file_path)) return false;
      paths.push_back(proposal.file_path);
      return true;
    });
    return paths;
  });
  if (!forgotten) return fail(std::move(forgotten.error()));
  for (const std::string& path : *forgotten) events::emit_manuscript_write_proposal_changed(app, path, std::nullopt);
  return {};
}

std::optional<store::ManuscriptWriteProposalRecord> manuscript_write_proposal_by_file_path(const store::AppStore& store,
                                                                                    std::string_view file_path) {
  const std::string normalized = helpers::normalize_relative_path(file_path);
  for (const store::ManuscriptWriteProposalRecord& proposal : store.manuscript_write_proposals) {
    if (helpers::normalize_relative_path(proposal.file_path) == normalized) return proposal;
  }
  return std::nullopt;
}

}  // namespace vantor::manuscripts
