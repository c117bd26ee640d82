#include "commands/manuscripts/write_proposals.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> get_write_proposal(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:get-write-proposal");
}

Result<Json> accept_write_proposal(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:accept-write-proposal");
}

Result<Json> reject_write_proposal(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:reject-write-proposal");
}

}  // namespace vantor::commands::manuscripts
