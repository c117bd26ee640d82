// src/official_account/billing.h
//
// Buying points: the balance, the price list, the products on sale, payment orders by
// three routes, an order's status and the payment page. They degrade rather than fail:
// the product lists are never empty, the order operations always answer an order (a
// local "PENDING" one when every service path failed), the status always an order
// object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "official_account/account_context.h"

namespace vantor::official_account {

// Which of the two product lists is asked for: the account's ("vantor-auth:products")
// or the billing one ("official:billing:products"); each has its own service paths.
enum class OfficialProductList { account, billing };

// What the front end asks of a page-pay or WeChat native-payment order; a missing
// amount is 9.9, a missing subject names the amount.
struct OfficialOrderRequest {
  std::optional<double> amount;
  std::optional<std::string> subject;
  std::optional<std::string> product_id;
  std::optional<std::int64_t> points_to_deduct;  // page-pay orders only
};

// What the front end asks of a billing order.
struct OfficialBillingOrderRequest {
  std::optional<std::string> product_id;
  std::optional<double> amount;
  std::optional<std::string> currency;  // "CNY" when missing
};

// The requests of the order channels, read once from their payloads: "amount" (a
// number, or its decimal text), "subject", "productId" (texts, trimmed; blank counts
// as none) and, for the account orders, "pointsToDeduct" (a whole number or its decimal
// text); the billing order takes "productId", "amount" and "currency". Null, or a value
// of another kind, counts as absent; other keys are passed over.
Result<OfficialOrderRequest> read_official_order_request(const Json& payload);
Result<OfficialBillingOrderRequest> read_official_billing_order_request(const Json& payload);

// {"error", "points", "stale", "success"}: the fetched points, else the cached ones
// with the fetch's error; "stale" says whether the cache was due before the call.
Result<Json> official_points(const OfficialAccountContext& context);
// {"pricing": stored price list or null, "stale": true, "success": whether one is stored}.
Result<Json> official_pricing(const OfficialAccountContext& context);
// Fetches and stores the price list; {"pricing", "stale": false, "success": true}.
Result<Json> official_pricing_refresh(const OfficialAccountContext& context);
// The service's products of the list, else the built-in three.
Result<Json> official_products(const OfficialAccountContext& context, OfficialProductList list);
// A page-pay order ("order-<ms>" locally), stored first in the order list.
Result<Json> official_create_page_pay_order(const OfficialAccountContext& context,
                                            const OfficialOrderRequest& request);
// A WeChat native-payment order ("wxpay-<ms>"), stored first in the order list.
Result<Json> official_create_wechat_native_order(const OfficialAccountContext& context,
                                                 const OfficialOrderRequest& request);
// A billing order ("official-order-<ms>" locally); answered as the service sent it and
// not stored.
Result<Json> official_billing_create_order(const OfficialAccountContext& context,
                                           const OfficialBillingOrderRequest& request);
// The service's view of the order with the trade number (blank when missing), else the
// stored copy, else a "PENDING" placeholder; merged into the stored list.
Result<Json> official_order_status(const OfficialAccountContext& context,
                                   const std::optional<std::string>& trade_number);
// Opens the payment form (a URL or an HTML page; blank when missing); failure is
// reported inside the answer, never as an error text.
Result<Json> official_open_payment_form(const std::optional<std::string>& form);

}  // namespace vantor::official_account
