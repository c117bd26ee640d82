#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "state/app_handle.h"
#include "store/manuscript_records.h"

namespace vantor {
class AppState;
struct AppStore;
}  // namespace vantor

// The pending AI write proposals of manuscripts, kept in the app store: at most one per
// manuscript, manuscripts matched by their normalised relative path. Every change is
// announced with "manuscripts:write-proposal" once the store lock is released.
namespace vantor::manuscripts {

// Replaces every proposal of the record's manuscript with the record, placed last, and
// announces it under its stored "filePath". Fails only with the store lock's text
// (nothing changes and nothing is announced then).
Result<ManuscriptWriteProposalRecord> upsert_manuscript_write_proposal(const state::AppHandle& app, AppState& state,
                                                                        ManuscriptWriteProposalRecord record);

// Removes every proposal of the manuscript and answers whether there was any; a removal
// is announced with the caller's path text and a null proposal.
Result<bool> reject_manuscript_write_proposal(const state::AppHandle& app, AppState& state,
                                              std::string_view file_path);

// A copy of the first proposal of the manuscript, in store order. Called inside a store
// read.
std::optional<ManuscriptWriteProposalRecord> manuscript_write_proposal_by_file_path(const AppStore& store,
                                                                                    std::string_view file_path);

}  // namespace vantor::manuscripts
