// src/commands/official/billing.h
//
// Arms of the cloud-account handler for buying points: the balance, the price list,
// the products on sale, payment orders by three routes, an order's status and the
// payment page. They degrade rather than fail: the product channels always deliver a
// list, the order channels always an order (a local "PENDING" one when every service
// path failed), the status channel always an order object.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "commands/official/channel_context.h"

namespace vantor::commands::official {

// {"error", "points", "stale", "success"}: the fetched points, else the cached ones
// with the fetch's error; "stale" says whether the cache was due before the call.
Result<Json> official_points(const OfficialChannelContext& context);
// {"pricing": stored price list or null, "stale": true, "success": whether one is stored}.
Result<Json> official_pricing(const OfficialChannelContext& context);
// Fetches and stores the price list; {"pricing", "stale": false, "success": true}.
Result<Json> official_pricing_refresh(const OfficialChannelContext& context);
// "vantor-auth:products" and "official:billing:products": the service's products, else
// the built-in three.
Result<Json> official_products(const OfficialChannelContext& context);
// A page-pay order ("order-<ms>" locally), stored first in the order list.
Result<Json> official_create_page_pay_order(const OfficialChannelContext& context);
// A WeChat native-payment order ("wxpay-<ms>"), stored first in the order list.
Result<Json> official_create_wechat_native_order(const OfficialChannelContext& context);
// A billing order ("official-order-<ms>" locally); answered as the service sent it and
// not stored.
Result<Json> official_billing_create_order(const OfficialChannelContext& context);
// The service's view of the payload's "outTradeNo", else the stored copy, else a
// "PENDING" placeholder; merged into the stored list.
Result<Json> official_order_status(const OfficialChannelContext& context);
// Opens the payload's "paymentForm" (a URL or an HTML page); failure is reported
// inside the answer, never as an error text.
Result<Json> official_open_payment_form(const OfficialChannelContext& context);

}  // namespace vantor::commands::official
