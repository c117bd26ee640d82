#include "official_account/orders.h"

#include <array>
#include <mutex>

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "base/payload.h"
#include "official_account/requests.h"
#include "http_utils/url_encoding.h"
#include "official_support/requests.h"
#include "persistence/store_access.h"

namespace vantor::official_account {

namespace {

constexpr std::string_view kOrdersKey = "vantor_auth_orders_json";

// Serialises the re-read of the stored order list with the commit that writes it back.
std::mutex order_commit_mutex;

void place_order(std::vector<Json>& orders, const Json& order, OrderPlacement placement) {
  if (placement == OrderPlacement::sync) {
    auto number = order_trade_number(order);
    if (!number) return;
    for (Json& stored : orders) {
      if (order_trade_number(stored) == number) {
        stored = order;
        return;
      }
    }
  }
  orders.insert(orders.begin(), order);
}

}  // namespace

std::optional<std::string> order_trade_number(const Json& order) {
  if (auto number = payload_string(order, "out_trade_no")) return number;
  return payload_string(order, "outTradeNo");
}

std::optional<Json> query_remote_order_status(const state::AppHandle& app, AppState& state, Json& settings,
                                              std::string_view trade_number,
                                              std::optional<std::uint64_t> expected_generation) {
  auto trimmed = normalize_optional_string(std::string(trade_number));
  if (!trimmed) return std::nullopt;
  // Encoded, a number such as "a/../x?y" cannot reach another cloud path with the
  // user's bearer token.
  const std::string encoded = http_utils::percent_encode_url_component(*trimmed);
  const std::array<std::string, 5> paths = {
      "/payments/orders/status?out_trade_no=" + encoded, "/payments/orders/" + encoded,
      "/billing/orders/status?out_trade_no=" + encoded,  "/billing/orders/" + encoded,
      "/orders/" + encoded,
  };
  for (const std::string& path : paths) {
    auto reply = run_authenticated_official_request_inner(app, state, settings, "GET", path, std::nullopt, true,
                                                          expected_generation);
    if (reply) return official_support::official_unwrap_response_payload(*reply);
  }
  return std::nullopt;
}

void sync_remote_orders_into_settings(Json& settings, const Json& order) {
  if (!order_trade_number(order)) return;
  auto orders = auth::official_settings_json_array(settings, kOrdersKey);
  place_order(orders, order, OrderPlacement::sync);
  auth::write_settings_json_array(settings, kOrdersKey, orders);
}

std::optional<Json> find_stored_order(const std::vector<Json>& orders, std::string_view trade_number) {
  for (const Json& order : orders) {
    if (order_trade_number(order) == trade_number) return order;
  }
  return std::nullopt;
}

Result<void> commit_official_order_change(const OfficialAccountContext& context, Json& settings, const Json& order,
                                          OrderPlacement placement, std::string_view source) {
  std::lock_guard lock(order_commit_mutex);
  auto latest = persistence::with_store(context.state, [](const store::AppStore& store) {
    return auth::official_settings_json_array(store.settings, kOrdersKey);
  });
  if (!latest) return fail(latest.error());
  // A queried order without a trade number is not stored; the list goes back as is.
  place_order(*latest, order, placement);
  auth::write_settings_json_array(settings, kOrdersKey, *latest);
  return commit_official_working_settings(context, settings, source);
}

}  // namespace vantor::official_account
