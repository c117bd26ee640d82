#include "official_account/account_context.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "official_account/cached_data.h"
#include "official_account/requests.h"
#include "official_account/settings_update.h"
#include "persistence/store_access.h"

namespace vantor::official_account {

Result<Json> official_working_settings(AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
}

Result<void> commit_official_working_settings(const OfficialAccountContext& context, const Json& settings,
                                              std::string_view source, const std::optional<Json>& data) {
  return apply_official_settings_update(context.app, context.state, settings, source, data,
                                        context.generation.has_value(), context.generation.value_or(0));
}

bool start_official_cached_data_refresh(const state::AppHandle& app, AppState& state) {
  auto owned = state::shared_app_handle(app);
  if (!owned) return false;
  return trigger_official_cached_data_refresh(std::move(owned), state);
}

std::optional<Json> first_official_answer(const OfficialAccountContext& context, Json& settings,
                                          std::string_view method, std::initializer_list<std::string_view> paths,
                                          const std::optional<Json>& body, bool allow_preflight_refresh) {
  for (std::string_view path : paths) {
    auto reply = run_authenticated_official_request_inner(context.app, context.state, settings, method, path, body,
                                                          allow_preflight_refresh, context.generation);
    if (reply) return std::move(*reply);
  }
  return std::nullopt;
}

Json official_failure_answer(std::string_view error) {
  return Json{{"error", std::string(error)}, {"success", false}};
}

}  // namespace vantor::official_account
