// src/official_account/account_data.h
//
// The signed-in user's cloud data as the account screens show it: the model list, an
// account summary, the call records and the orders. A failed request never fails these
// operations; each answers what it has instead.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "official_account/account_context.h"

namespace vantor::official_account {

// The cached model list, fetched only when none is cached; {"models", "success"}.
Result<Json> official_models_list(const OfficialAccountContext& context);
// The body of "/account" (else "/me"), else the local summary; {"success", "summary"}.
Result<Json> official_account_summary(const OfficialAccountContext& context);
// Fetched records (and cached), else the cached ones with the fetch's "error".
Result<Json> official_call_records(const OfficialAccountContext& context);
// Fetched records only; an empty list with "error" when the fetch fails.
Result<Json> official_billing_list_calls(const OfficialAccountContext& context);
// The items of "/billing/orders" (else "/orders"); empty when neither answers.
Result<Json> official_billing_list_orders(const OfficialAccountContext& context);

}  // namespace vantor::official_account
