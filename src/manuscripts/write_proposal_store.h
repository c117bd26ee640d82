#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "state/app_handle.h"
#include "store/app_store_fwd.h"
#include "store/manuscript_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The pending AI write proposals of manuscripts, kept in the app store: at most one per
// manuscript, manuscripts matched by their normalised relative path. Every change is
// announced with "manuscripts:write-proposal" once the store lock is released.
namespace vantor::manuscripts {

// Replaces every proposal of the record's manuscript with the record, placed last, and
// announces it under its stored "filePath". Fails only with the store lock's text
// (nothing changes and nothing is announced then).
Result<store::ManuscriptWriteProposalRecord> upsert_manuscript_write_proposal(const state::AppHandle& app, AppState& state,
                                                                        store::ManuscriptWriteProposalRecord record);

// Removes every proposal of the manuscript and answers whether there was any; a removal
// is announced with the caller's path text and a null proposal.
Result<bool> reject_manuscript_write_proposal(const state::AppHandle& app, AppState& state,
                                              std::string_view file_path);

// Carries the proposals of every manuscript at or below `from` (a path as
// `helpers::resolve_manuscript_path` gives it) over to the same place below
// `to_relative`, whatever path text named them, replacing any proposal already stored
// there: the assistant's text follows its manuscript through a move or rename, and
// nothing is left behind for a manuscript later created at the old place. Each one
// moved is announced as removed under its old path and as present under its new one.
Result<void> move_manuscript_write_proposals(const state::AppHandle& app, AppState& state,
                                             const std::filesystem::path& from, std::string_view to_relative);

// Drops the proposals of every manuscript at or below `removed` (resolved as above),
// each announced as removed, so a manuscript later created there starts without them.
Result<void> forget_manuscript_write_proposals(const state::AppHandle& app, AppState& state,
                                               const std::filesystem::path& removed);

// A copy of the first proposal of the manuscript, in store order. Called inside a store
// read.
std::optional<store::ManuscriptWriteProposalRecord> manuscript_write_proposal_by_file_path(const store::AppStore& store,
                                                                                    std::string_view file_path);

}  // namespace vantor::manuscripts
