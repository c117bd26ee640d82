#pragma once

// What the local knowledge API tells the browser plug-in and the front end about
// itself: readiness, limits, routes, accepted kinds, counts and bound platform accounts.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

// The health object; the two limits are only reported.
Result<Json> knowledge_http_health(AppState& state, std::uint64_t body_limit_bytes, std::uint64_t batch_limit_items);

// The account each platform has in the plug-in's own records: the newest archive
// profile, else the note author with most notes; unbound when neither exists.
Json plugin_platform_accounts_value(const store::AppStore& store);

// Per platform, the imported account when it is bound, else the plug-in's view.
Json merge_platform_accounts(Json imported, Json plugin);

// The record's platform text (trimmed, ASCII case ignored) is one of the aliases.
bool platform_matches(std::string_view platform, const std::vector<std::string_view>& aliases);

}  // namespace vantor::knowledge
