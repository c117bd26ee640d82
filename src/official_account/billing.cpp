#include "official_account/billing.h"

#include <array>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "base/clock.h"
#include "base/payload.h"
#include "official_account/cached_data.h"
#include "official_account/orders.h"
#include "official_account/points.h"
#include "official_account/session_access.h"
#include "official_support/account_local.h"
#include "official_support/realm.h"
#include "official_support/requests.h"
#include "record_io/payload_request.h"
#include "persistence/store_access.h"

namespace vantor::official_account {

namespace {

// The amounts and counts are read as the service's tolerant readers read them: a number,
// or a text that reads as one; anything else is absent and takes the default.
struct OrderWire {
  std::optional<Json> amount;
  std::optional<std::string> subject;
  std::optional<std::string> product_id;
  std::optional<Json> points_to_deduct;
};

struct BillingOrderWire {
  std::optional<std::string> product_id;
  std::optional<Json> amount;
  std::optional<std::string> currency;
};

}  // namespace

}  // namespace vantor::official_account

namespace vantor {

VANTOR_RECORD(official_account::OrderWire, "OfficialOrderRequest",
    optional("amount", &R::amount), optional("subject", &R::subject), optional("productId", &R::product_id),
    optional("pointsToDeduct", &R::points_to_deduct));

VANTOR_RECORD(official_account::BillingOrderWire, "OfficialBillingOrderRequest",
    optional("productId", &R::product_id), optional("amount", &R::amount),
    optional("currency", &R::currency));

}  // namespace vantor

namespace vantor::official_account {

Result<OfficialOrderRequest> read_official_order_request(const Json& payload) {
  auto wire = record_io::read_payload_request<OrderWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  OfficialOrderRequest request;
  if (wire->amount) request.amount = value_as_f64(*wire->amount);
  request.subject = normalize_optional_string(std::move(wire->subject));
  request.product_id = normalize_optional_string(std::move(wire->product_id));
  if (wire->points_to_deduct) request.points_to_deduct = value_as_i64(*wire->points_to_deduct);
  return request;
}

Result<OfficialBillingOrderRequest> read_official_billing_order_request(const Json& payload) {
  auto wire = record_io::read_payload_request<BillingOrderWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  OfficialBillingOrderRequest request;
  request.product_id = normalize_optional_string(std::move(wire->product_id));
  if (wire->amount) request.amount = value_as_f64(*wire->amount);
  request.currency = normalize_optional_string(std::move(wire->currency));
  return request;
}

namespace {

constexpr double kDefaultOrderAmount = 9.9;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string default_order_subject(double amount) { return fmt::format("积分充值 ¥{:.2f}", amount); }

// What every order made here without the service holds: "PENDING" in both status keys.
Json local_pending_order(const std::string& number, double amount) {
  return Json{{"amount", amount},      {"created_at", now_iso()}, {"id", number},
              {"status", "PENDING"}, {"trade_status", "PENDING"}};
}

Json order_answer(const Json& order) { return Json{{"order", order}, {"success", true}}; }

// Amount, subject and product id of the two "vantor-auth:" order routes, the defaults
// filled in.
struct OrderRequest {
  double amount;
  std::string subject;
  std::optional<std::string> product_id;
};

OrderRequest complete_order_request(const OfficialOrderRequest& asked) {
  const double amount = asked.amount.value_or(kDefaultOrderAmount);
  return OrderRequest{amount, asked.subject.value_or(default_order_subject(amount)), asked.product_id};
}

// Commits a newly created order in front of the stored ones and answers it.
Result<Json> store_new_order(const OfficialAccountContext& context, Json& settings, const Json& order,
                             std::string_view source) {
  auto committed = commit_official_order_change(context, settings, order, OrderPlacement::first, source);
  if (!committed) return fail(committed.error());
  return order_answer(order);
}

}  // namespace

Result<Json> official_points(const OfficialAccountContext& context) {
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  Json points = cached_official_points(settings);
  const bool stale = official_points_need_silent_refresh(settings);
  Json error = nullptr;
  if (auto fetched = fetch_remote_official_points(context.app, context.state, settings, context.generation)) {
    auth::write_settings_json_value(settings, "vantor_auth_points_json", *fetched);
    points = std::move(*fetched);
  } else {
    error = fetched.error().message();
  }
  auto committed = commit_official_working_settings(context, settings, "official-points-query");
  if (!committed) return fail(committed.error());
  const bool success = error.is_null() || points.is_object();
  return Json{{"error", error}, {"points", points}, {"stale", stale}, {"success", success}};
}

Result<Json> official_pricing(const OfficialAccountContext& context) {
  return persistence::with_store(context.state, [](const store::AppStore& store) {
    auto pricing = auth::official_settings_pricing(store.settings);
    return Json{{"pricing", pricing ? *pricing : Json(nullptr)}, {"stale", true}, {"success", pricing.has_value()}};
  });
}

Result<Json> official_pricing_refresh(const OfficialAccountContext& context) {
  auto pricing = refresh_official_pricing_cache(context.app, context.state);
  if (!pricing) return fail(pricing.error());
  return Json{{"pricing", *pricing}, {"stale", false}, {"success", true}};
}

Result<Json> official_products(const OfficialAccountContext& context, OfficialProductList list) {
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  const bool billing = list == OfficialProductList::billing;
  auto reply = billing ? first_official_answer(context, settings, "GET", {"/billing/products", "/products"})
                       : first_official_answer(context, settings, "GET",
                                               {"/payments/products", "/billing/products", "/products"});
  std::vector<Json> products;
  if (reply) products = official_support::response_items::collect_items(*reply).value_or(std::vector<Json>{});
  if (products.empty()) products = official_support::official_fallback_products();
  auto committed =
      commit_official_working_settings(context, settings, billing ? "official-billing-products" : "official-products");
  if (!committed) return fail(committed.error());
  return Json{{"products", products}, {"success", true}};
}

Result<Json> official_create_page_pay_order(const OfficialAccountContext& context,
                                            const OfficialOrderRequest& asked) {
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  const OrderRequest request = complete_order_request(asked);
  const std::int64_t points_to_deduct = asked.points_to_deduct.value_or(0);
  const Json body{{"amount", request.amount},          {"amount_yuan", request.amount},
                  {"pointsToDeduct", points_to_deduct}, {"points_to_deduct", points_to_deduct},
                  {"productId", optional_text(request.product_id)}, {"product_id", optional_text(request.product_id)},
                  {"subject", request.subject},         {"title", request.subject}};
  // The order is created with whatever session is stored: a refresh first would make
  // the user wait on the payment button.
  auto reply = first_official_answer(context, settings, "POST", {"/payments/orders/page-pay"}, body, false);
  Json order;
  if (reply) {
    order = official_support::official_unwrap_response_payload(*reply);
  } else {
    const std::string number = make_id("order");
    order = local_pending_order(number, request.amount);
    order["outTradeNo"] = number;
    order["out_trade_no"] = number;
    order["payment_form"] = official_support::create_official_payment_form(number, request.subject, request.amount);
    order["subject"] = request.subject;
  }
  return store_new_order(context, settings, order, "official-order-create");
}

Result<Json> official_create_wechat_native_order(const OfficialAccountContext& context,
                                                 const OfficialOrderRequest& asked) {
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  const OrderRequest request = complete_order_request(asked);
  const std::string number = make_id("wxpay");
  const Json body{{"amount", request.amount},
                  {"amount_yuan", request.amount},
                  {"productId", optional_text(request.product_id)},
                  {"product_id", optional_text(request.product_id)},
                  {"subject", request.subject}};
  auto reply = first_official_answer(context, settings, "POST", {"/payments/orders/wechat-native"}, body);
  if (!reply) {
    reply = first_official_answer(context, settings, "POST", {"/wechat/pay/native"},
                         Json{{"amount", request.amount}, {"out_trade_no", number}});
  }
  Json order;
  if (reply) {
    order = official_support::official_unwrap_response_payload(*reply);
  } else {
    order = local_pending_order(number, request.amount);
    order["code_url"] = "weixin://wxpay/bizpayurl?pr=" + number;
    order["outTradeNo"] = number;
    order["out_trade_no"] = number;
  }
  return store_new_order(context, settings, order, "official-wechat-order-create");
}

Result<Json> official_billing_create_order(const OfficialAccountContext& context,
                                           const OfficialBillingOrderRequest& request) {
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  const auto& product_id = request.product_id;
  const auto& amount = request.amount;
  const Json body{{"amount", amount ? Json(*amount) : Json(nullptr)},
                  {"currency", request.currency.value_or("CNY")},
                  {"productId", optional_text(product_id)},
                  {"product_id", product_id.value_or("")}};
  auto reply = first_official_answer(context, settings, "POST", {"/billing/orders", "/orders"}, body);
  Json order;
  if (reply) {
    order = std::move(*reply);
  } else {
    const std::string number = make_id("official-order");
    order = local_pending_order(number, amount.value_or(0.0));
    order["payment_url"] = official_support::official_base_url_from_settings(settings);
    order["product_id"] = product_id.value_or("");
  }
  auto committed = commit_official_working_settings(context, settings, "official-billing-create-order");
  if (!committed) return fail(committed.error());
  return order_answer(order);
}

Result<Json> official_order_status(const OfficialAccountContext& context,
                                   const std::optional<std::string>& trade_number) {
  const std::string number = trade_number.value_or("");
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  auto order = query_remote_order_status(context.app, context.state, settings, number, context.generation);
  if (!order) {
    order = find_stored_order(auth::official_settings_json_array(settings, "vantor_auth_orders_json"),
                              number);
  }
  if (!order) {
    order = Json{{"outTradeNo", number}, {"out_trade_no", number}, {"status", "PENDING"}, {"trade_status", "PENDING"}};
  }
  auto committed =
      commit_official_order_change(context, settings, *order, OrderPlacement::sync, "official-order-status");
  if (!committed) return fail(committed.error());
  return order_answer(*order);
}

Result<Json> official_open_payment_form(const std::optional<std::string>& form) {
  auto opened = official_support::open_payment_form(form.value_or(""));
  if (!opened) return official_failure_answer(opened.error().message());
  return Json{{"opened", *opened}, {"success", true}};
}

}  // namespace vantor::official_account
