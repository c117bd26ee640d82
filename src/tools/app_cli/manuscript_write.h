#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "state/app_handle.h"
#include "store/manuscript_records.h"

namespace vantor {
class AppState;
}

// Write proposals of the workflow tool: a write aimed at the manuscript the editor bound to
// the session is queued for the user's review instead of being saved.
namespace vantor::tools::app_cli {

// Stores a proposal (one pending per manuscript), saves the store and announces it with
// "manuscripts:write-proposal"; answers the stored record or the store's error text. The
// proposal store lives with the manuscripts channels, above this layer, so the application
// installs it at start-up.
using ManuscriptWriteProposalStore = std::function<Result<ManuscriptWriteProposalRecord>(
    const state::AppHandle& app, AppState& state, ManuscriptWriteProposalRecord record)>;

// Installs the store (a later call replaces it, an empty function removes it). Until then a
// write that would become a proposal fails with kWriteProposalsNotAvailable and saves nothing.
void set_manuscript_write_proposal_store(ManuscriptWriteProposalStore store);

inline constexpr std::string_view kWriteProposalsNotAvailable = "manuscript write proposals are not available";

// The refusal of a current-manuscript write without content: the workflow error envelope as
// compact JSON text.
std::string empty_manuscript_content_refusal();

}  // namespace vantor::tools::app_cli
