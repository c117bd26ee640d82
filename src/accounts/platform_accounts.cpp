/*
 * Turns a catalogue that cannot be loaded into an empty account list, so the caller gets the
 * per-platform view without an error.
 */
#include "accounts/platform_accounts.h"

#include "accounts/catalog.h"
#include "accounts/learning.h"

namespace vantor::accounts {

Json platform_accounts_for_active_space(AppState& state) {
  auto catalog = load_catalog_for_state(state);
  return platform_accounts_from_catalog(catalog ? catalog->accounts : std::vector<AccountSummary>{});
}

}  // namespace vantor::accounts
