#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// AI write proposals waiting for the user. Each channel reads its payload once into its
// request (a key it does not take, or a value of the wrong kind, is refused naming the
// field; null counts as absent); texts are trimmed and a blank one counts as none.
namespace vantor::manuscripts {

// "manuscripts:get-write-proposal" and "manuscripts:reject-write-proposal": the
// manuscript by "filePath", else "path".
struct WriteProposalRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> path;
};
// "manuscripts:accept-write-proposal": the manuscript as above, the text the user put in
// place of the proposed one, and the version the user reviewed the proposal against (the
// text it was made from when none is named).
struct WriteProposalAcceptRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> path;
  std::optional<std::string> proposed_content_override;
  std::optional<std::string> base_version;
};

Result<Json> get_write_proposal(AppState& state, std::string_view file_path);
Result<Json> accept_write_proposal(const state::AppHandle& app, AppState& state,
                                   const WriteProposalAcceptRequest& request);
Result<Json> reject_write_proposal(const state::AppHandle& app, AppState& state, std::string_view file_path);

// The channels, each reading its payload into its request.
Result<Json> get_write_proposal(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> accept_write_proposal(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> reject_write_proposal(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
