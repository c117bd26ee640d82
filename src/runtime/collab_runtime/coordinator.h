#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "runtime_records/collab.h"
#include "store/app_store_fwd.h"

// A team session's coordinator and the snapshot of one session. The caller holds the
// store lock; nothing here saves, locks, logs or emits.
namespace vantor::runtime::collab_runtime {

struct CollabCoordinatorResult {
  runtime_records::CollabSessionRecord session;  // as stored after the call
  runtime_records::CollabMemberRecord coordinator;
  bool created = false;  // true only when this call added the coordinator member
};

// Gives session `session_id` a coordinator and answers it: the named coordinator when it
// is a member of this session; else the first member of the session (store order) whose
// role, trimmed and ASCII-lowered, is "coordinator", "director" or "leader", made
// coordinator; else a new "总监" member of role "leader", made coordinator. Fails with
// "协作会话不存在" or the error of the member or coordinator step; when making the new
// member coordinator fails, the member stays in the store.
Result<CollabCoordinatorResult> ensure_collab_session_coordinator(store::AppStore& store, std::string_view session_id);

// The session with its members (oldest first), tasks (defaults filled in; highest
// priority first, then oldest), mailbox and reports (oldest first; with a limit of n
// above 0 only the newest n). Nothing when no session has the id.
std::optional<runtime_records::CollabSessionSnapshot> collab_session_snapshot(
    const store::AppStore& store, std::string_view session_id, std::optional<std::size_t> mailbox_limit = std::nullopt,
    std::optional<std::size_t> report_limit = std::nullopt);

}  // namespace vantor::runtime::collab_runtime
