// src/official_support/account_local.h
//
// Local steps of the cloud account: the points balance and an account summary read
// from the stored session, the built-in product list, and the page of a local pending
// order. None sends a request.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::official_support {

// {"availablePoints","balance","currentPoints","points" (the stored user's balance as a
// float), "pointsPerYuan":100, "pricing":{"points_per_yuan":100}}.
Json official_points_snapshot(const Json& settings);

// The account as far as the stored session and settings tell; `models` only counts.
Json official_account_summary_local(const Json& settings, const std::vector<Json>& models);

// The three built-in products: topup-1000, topup-5000, pro-monthly.
std::vector<Json> official_fallback_products();

// A one-line HTML page showing the order number, the amount (two decimals) and the
// escaped subject.
std::string create_official_payment_form(std::string_view order_number, std::string_view subject, double amount);

// Opens a URL or a file with the user's default application.
using DefaultAppOpener = std::function<Result<void>(const std::string& target)>;

// An "http://" or "https://" text is opened as a URL ("external-url"); any other text
// is written to "vantor-payment-<ms>.html" in the temporary folder and that file is
// opened ("external-html"). "payment_form 不能为空" for a blank text.
Result<std::string> open_payment_form(std::string_view form, const DefaultAppOpener& opener);
Result<std::string> open_payment_form(std::string_view form);

}  // namespace vantor::official_support
