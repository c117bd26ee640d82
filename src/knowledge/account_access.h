#pragma once

// What the knowledge area needs of the imported platform accounts, which live in the
// accounts area above this one: the account bound on each platform, and carrying a
// note's transcript into the account posts that show the same content. The accounts
// area installs both at start-up.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

struct AccountAccess {
  std::function<Json(AppState&)> platform_accounts_for_active_space;
  std::function<Result<Json>(AppState&, std::string_view note_id, const Json& meta,
                             const std::optional<std::string>& transcript, const std::optional<std::string>& error)>
      sync_knowledge_transcription_to_accounts;
};
void set_account_access(AccountAccess access);

// The installed operations; each fails with "imported accounts are not available"
// before start-up installed them. The first takes the store lock: never call it with
// that lock held.
Result<Json> imported_platform_accounts(AppState& state);
Result<Json> sync_transcription_to_accounts(AppState& state, std::string_view note_id, const Json& meta,
                                            const std::optional<std::string>& transcript,
                                            const std::optional<std::string>& error);

}  // namespace vantor::knowledge
