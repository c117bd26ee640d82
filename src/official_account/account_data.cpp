#include "official_account/account_data.h"

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "official_account/cached_data.h"
#include "official_account/call_records.h"
#include "official_support/account_local.h"
#include "official_support/requests.h"
#include "official_support/source_sync.h"

namespace vantor::official_account {

Result<Json> official_models_list(const OfficialAccountContext& context) {
  return with_committed_official_copy(context, "official-models-list", [&](Json& settings) {
    auto models = auth::official_settings_models(settings);
    if (models.empty()) {
      models = fetch_official_models_with_recovery(context.app, context.state, settings, context.generation);
    }
    auth::write_settings_json_array(settings, "vantor_official_models_json", models);
    if (!models.empty()) official_support::official_sync_source_into_settings(settings, models, false);
    return Json{{"models", models}, {"success", true}};
  });
}

Result<Json> official_account_summary(const OfficialAccountContext& context) {
  return with_committed_official_copy(context, "official-account-summary", [&](Json& settings) {
    const auto models = auth::official_settings_models(settings);
    auto remote = first_official_answer(context, settings, "GET", {"/account", "/me"});
    Json summary = remote ? std::move(*remote) : official_support::official_account_summary_local(settings, models);
    return Json{{"success", true}, {"summary", summary}};
  });
}

Result<Json> official_call_records(const OfficialAccountContext& context) {
  return with_committed_official_copy(context, "official-call-records", [&](Json& settings) {
    const auto cached = normalize_official_call_record_items(
        auth::official_settings_json_array(settings, "vantor_auth_call_records_json"));
    auto fetched = fetch_remote_official_call_records(context.app, context.state, settings, context.generation);
    if (!fetched) return Json{{"error", fetched.error().message()}, {"records", cached}, {"success", !cached.empty()}};
    auth::write_settings_json_array(settings, "vantor_auth_call_records_json", *fetched);
    return Json{{"records", *fetched}, {"success", true}};
  });
}

Result<Json> official_billing_list_calls(const OfficialAccountContext& context) {
  return with_committed_official_copy(context, "official-billing-list-calls", [&](Json& settings) {
    auto fetched = fetch_remote_official_call_records(context.app, context.state, settings, context.generation);
    if (!fetched) return Json{{"error", fetched.error().message()}, {"records", Json::array()}, {"success", false}};
    return Json{{"records", *fetched}, {"success", true}};
  });
}

Result<Json> official_billing_list_orders(const OfficialAccountContext& context) {
  return with_committed_official_copy(context, "official-billing-list-orders", [&](Json& settings) {
    std::vector<Json> orders;
    if (auto reply = first_official_answer(context, settings, "GET", {"/billing/orders", "/orders"})) {
      orders = official_support::response_items::collect_items(*reply).value_or(std::vector<Json>{});
    }
    return Json{{"orders", orders}, {"success", true}};
  });
}

}  // namespace vantor::official_account
