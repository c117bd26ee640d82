// src/official_account/orders.h
//
// Payment orders as the cloud service reports them, and the last known state of every
// order the user created or asked about, kept in the settings under
// `vantor_auth_orders_json` (newest first). An order's identity is its trade number:
// "out_trade_no", else "outTradeNo", trimmed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "official_account/account_context.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::official_account {

// The order's trade number; absent for a non-object or when both keys are blank.
std::optional<std::string> order_trade_number(const Json& order);

// Asks the service's status paths in turn for the order (the trade number
// percent-encoded, so it stays one path segment or query value); the first answer,
// unwrapped, or nothing when every path failed or the number is blank.
std::optional<Json> query_remote_order_status(const state::AppHandle& app, AppState& state, Json& settings,
                                              std::string_view trade_number,
                                              std::optional<std::uint64_t> expected_generation);

// Replaces the stored order with the same trade number in place, else puts the order
// first; an order without a trade number changes nothing.
void sync_remote_orders_into_settings(Json& settings, const Json& order);

// The first stored order whose trade number equals `trade_number` exactly.
std::optional<Json> find_stored_order(const std::vector<Json>& orders, std::string_view trade_number);

// How an order joins the stored list when an operation commits it.
enum class OrderPlacement {
  first,  // a new order: in front of all others
  sync,   // a queried order: replaces its earlier copy in place, else goes first
};

// Commits the working copy with `order` placed into the order list the store holds at
// commit time, not the one the copy was taken with: orders stored by calls that
// overlapped this one are kept. Commits of order changes run one at a time.
Result<void> commit_official_order_change(const OfficialAccountContext& context, Json& settings, const Json& order,
                                          OrderPlacement placement, std::string_view source);

}  // namespace vantor::official_account
