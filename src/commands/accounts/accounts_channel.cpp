#include "commands/accounts/accounts_channel.h"

#include "accounts/catalog.h"
#include "accounts/views.h"
#include "state/app_state.h"

namespace vantor::commands::accounts_channel {

namespace {

Result<Json> list_accounts(AppState& state) {
  auto catalog = vantor::accounts::load_catalog_for_state(state);
  if (!catalog) return fail(catalog.error());
  Json accounts = Json::array();
  for (const vantor::accounts::AccountSummary& entry : catalog->accounts) {
    accounts.push_back(vantor::accounts::account_summary_json(entry));
  }
  return Json{{"accounts", std::move(accounts)}, {"success", true}};
}

}  // namespace

ChannelOutcome handle_accounts_channel(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  if (call.channel == "accounts:list") return ChannelOutcome::from(list_accounts(state));
  if (call.channel == "accounts:get") return ChannelOutcome::from(vantor::accounts::account_detail(state, call.payload));
  if (call.channel == "accounts:health") return ChannelOutcome::from(vantor::accounts::accounts_health(state));
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::accounts_channel
