#include "knowledge/account_access.h"

#include <memory>
#include <mutex>

namespace vantor::knowledge {

namespace {

constexpr const char* kAccountsUnavailable = "imported accounts are not available";

struct AccountAccessSlot {
  std::mutex guard;
  std::shared_ptr<const AccountAccess> access;
};

AccountAccessSlot& account_access_slot() {
  static AccountAccessSlot slot;
  return slot;
}

// The installed access, held past a concurrent re-install; null before start-up.
std::shared_ptr<const AccountAccess> installed_account_access() {
  AccountAccessSlot& slot = account_access_slot();
  std::lock_guard hold(slot.guard);
  return slot.access;
}

}  // namespace

void set_account_access(AccountAccess access) {
  AccountAccessSlot& slot = account_access_slot();
  std::lock_guard hold(slot.guard);
  slot.access = std::make_shared<const AccountAccess>(std::move(access));
}

Result<Json> imported_platform_accounts(AppState& state) {
  const auto access = installed_account_access();
  if (!access || !access->platform_accounts_for_active_space) return fail(kAccountsUnavailable);
  return access->platform_accounts_for_active_space(state);
}

Result<Json> sync_transcription_to_accounts(AppState& state, std::string_view note_id, const Json& meta,
                                            const std::optional<std::string>& transcript,
                                            const std::optional<std::string>& error) {
  const auto access = installed_account_access();
  if (!access || !access->sync_knowledge_transcription_to_accounts) return fail(kAccountsUnavailable);
  return access->sync_knowledge_transcription_to_accounts(state, note_id, meta, transcript, error);
}

}  // namespace vantor::knowledge
