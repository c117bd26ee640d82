#include "commands/official/channel.h"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "base/payload.h"
#include "official_account/account_context.h"
#include "official_account/account_data.h"
#include "official_account/api_key_operations.h"
#include "official_account/billing.h"
#include "official_account/session_access.h"
#include "official_account/session_operations.h"
#include "official_account/sign_in.h"
#include "official_account/wechat_login.h"
#include "record_io/payload_request.h"

namespace vantor::commands::official {

namespace {

// The requests of the arms that read one: each a text or two, trimmed where used, a
// blank one counting as absent.
struct RealmRequest {
  std::optional<std::string> realm;
};
struct BootstrapRequest {
  std::optional<std::string> reason;
};
struct SmsCodeRequest {
  std::optional<std::string> phone;
};
struct SmsSignInRequest {
  std::optional<std::string> phone;
  std::optional<std::string> code;
  std::optional<std::string> invite_code;
};
struct WechatUrlRequest {
  std::optional<std::string> state;
};
using WechatStatusRequest = record_io::SessionIdRequest;
struct WechatCodeRequest {
  std::optional<std::string> code;
};
struct OrderStatusRequest {
  std::optional<std::string> out_trade_no;
};
struct PaymentFormRequest {
  std::optional<std::string> payment_form;
};
struct ApiKeyCreateRequest {
  std::optional<std::string> name;
};
struct ApiKeyCurrentRequest {
  std::optional<std::string> api_key;
};

}  // namespace
}  // namespace vantor::commands::official

namespace vantor {

VANTOR_RECORD(commands::official::RealmRequest, "RealmRequest", optional("realm", &R::realm));

VANTOR_RECORD(commands::official::BootstrapRequest, "BootstrapRequest", optional("reason", &R::reason));

VANTOR_RECORD(commands::official::SmsCodeRequest, "SmsCodeRequest", optional("phone", &R::phone));

VANTOR_RECORD(commands::official::WechatUrlRequest, "WechatUrlRequest", optional("state", &R::state));

VANTOR_RECORD(commands::official::WechatCodeRequest, "WechatCodeRequest", optional("code", &R::code));

VANTOR_RECORD(commands::official::OrderStatusRequest, "OrderStatusRequest",
    optional("outTradeNo", &R::out_trade_no));

VANTOR_RECORD(commands::official::PaymentFormRequest, "PaymentFormRequest",
    optional("paymentForm", &R::payment_form));

VANTOR_RECORD(commands::official::ApiKeyCreateRequest, "ApiKeyCreateRequest", optional("name", &R::name));

VANTOR_RECORD(commands::official::ApiKeyCurrentRequest, "ApiKeyCurrentRequest",
    optional("apiKey", &R::api_key));

VANTOR_RECORD(commands::official::SmsSignInRequest, "SmsSignInRequest",
    optional("phone", &R::phone), optional("code", &R::code), optional("inviteCode", &R::invite_code));

}  // namespace vantor

namespace vantor::commands::official {

namespace {

struct OfficialChannelContext {
  std::string_view channel;  // after the legacy renaming
  const Json& payload;
  official_account::OfficialAccountContext account;
};

using Arm = Result<Json> (*)(const OfficialChannelContext&);

// An operation that reads nothing from the payload: whatever the page sends with it (it
// sends nothing) is ignored, as it always was.
template <Result<Json> (*Operation)(const official_account::OfficialAccountContext&)>
Result<Json> account_arm(const OfficialChannelContext& call) {
  return Operation(call.account);
}

// The arm's request read from the payload as the payload accessors read it (a text of
// another kind is absent), then the arm.
template <class Request, Result<Json> (*Arm)(const OfficialChannelContext&, const Request&)>
Result<Json> request_arm(const OfficialChannelContext& call) {
  auto request = record_io::read_payload_request<Request>(call.payload);
  if (!request) return fail(std::move(request.error()));
  return Arm(call, *request);
}

std::optional<std::string> given(const std::optional<std::string>& text) { return normalize_optional_string(text); }

Result<Json> bootstrap_arm(const OfficialChannelContext& call, const BootstrapRequest& request) {
  return official_account::official_bootstrap(call.account, given(request.reason));
}

Result<Json> set_realm_arm(const OfficialChannelContext& call, const RealmRequest& request) {
  return official_account::official_set_realm(call.account, given(request.realm));
}

// The session itself, or the payload's "session" when it wraps one. The session is the
// account service's own document, stored as given: its keys are not this request's to
// judge, so the payload is read as it is rather than as a record.
Result<Json> set_session_arm(const OfficialChannelContext& call) {
  const bool wrapped = call.payload.is_object() && call.payload.contains("session");
  return official_account::official_set_session(call.account, wrapped ? call.payload.at("session") : call.payload);
}

Result<Json> send_sms_code_arm(const OfficialChannelContext& call, const SmsCodeRequest& request) {
  auto phone = given(request.phone);
  if (!phone) return official_account::official_failure_answer("请输入手机号");
  return official_account::official_send_sms_code(call.account, *phone);
}

// "vantor-auth:login-sms" and "vantor-auth:register-sms".
Result<Json> sms_sign_in_arm(const OfficialChannelContext& call, const SmsSignInRequest& request) {
  auto phone = given(request.phone);
  auto code = given(request.code);
  if (!phone || !code) return official_account::official_failure_answer("请输入手机号和验证码");
  return official_account::official_sms_sign_in(
      call.account, official_account::OfficialSmsSignIn{call.channel != "vantor-auth:login-sms", *phone, *code,
                                                        given(request.invite_code)});
}

Result<Json> wechat_url_arm(const OfficialChannelContext& call, const WechatUrlRequest& request) {
  return official_account::official_wechat_url(call.account, given(request.state));
}

Result<Json> wechat_status_arm(const OfficialChannelContext& call, const WechatStatusRequest& request) {
  return official_account::official_wechat_status(call.account, given(request.session_id));
}

Result<Json> login_wechat_code_arm(const OfficialChannelContext& call, const WechatCodeRequest& request) {
  auto code = given(request.code);
  if (!code) return official_account::official_failure_answer("缺少微信授权 code");
  return official_account::official_login_wechat_code(call.account, *code);
}

Result<Json> products_arm(const OfficialChannelContext& call) {
  const bool billing = call.channel == "official:billing:products";
  return official_account::official_products(call.account, billing ? official_account::OfficialProductList::billing
                                                                   : official_account::OfficialProductList::account);
}

Result<Json> create_page_pay_order_arm(const OfficialChannelContext& call) {
  auto request = official_account::read_official_order_request(call.payload);
  if (!request) return fail(std::move(request.error()));
  return official_account::official_create_page_pay_order(call.account, *request);
}

Result<Json> create_wechat_native_order_arm(const OfficialChannelContext& call) {
  auto request = official_account::read_official_order_request(call.payload);
  if (!request) return fail(std::move(request.error()));
  return official_account::official_create_wechat_native_order(call.account, *request);
}

Result<Json> billing_create_order_arm(const OfficialChannelContext& call) {
  auto request = official_account::read_official_billing_order_request(call.payload);
  if (!request) return fail(std::move(request.error()));
  return official_account::official_billing_create_order(call.account, *request);
}

Result<Json> order_status_arm(const OfficialChannelContext& call, const OrderStatusRequest& request) {
  return official_account::official_order_status(call.account, given(request.out_trade_no));
}

Result<Json> open_payment_form_arm(const OfficialChannelContext&, const PaymentFormRequest& request) {
  return official_account::official_open_payment_form(given(request.payment_form));
}

Result<Json> api_keys_create_arm(const OfficialChannelContext& call, const ApiKeyCreateRequest& request) {
  return official_account::official_api_keys_create(call.account, given(request.name));
}

Result<Json> api_keys_set_current_arm(const OfficialChannelContext& call, const ApiKeyCurrentRequest& request) {
  auto key = given(request.api_key);
  if (!key) return Json{{"error", "缺少 API Key"}, {"success", false}};
  return official_account::official_api_keys_set_current(call.account, *key);
}

struct OfficialArm {
  std::string_view channel;
  Arm run;
};

constexpr std::array kOfficialArms = {
    OfficialArm{"vantor-auth:me", &account_arm<&official_account::official_me>},
    OfficialArm{"vantor-auth:get-session", &account_arm<&official_account::official_get_session>},
    OfficialArm{"vantor-auth:get-session-cached", &account_arm<&official_account::official_get_session_cached>},
    OfficialArm{"vantor-auth:get-config", &account_arm<&official_account::official_get_config>},
    OfficialArm{"vantor-auth:set-realm", &request_arm<RealmRequest, &set_realm_arm>},
    OfficialArm{"vantor-auth:bootstrap", &request_arm<BootstrapRequest, &bootstrap_arm>},
    OfficialArm{"vantor-auth:refresh", &account_arm<&official_account::official_refresh>},
    OfficialArm{"vantor-auth:logout", &account_arm<&official_account::official_logout>},
    OfficialArm{"official:auth:get-session", &account_arm<&official_account::official_get_session_cached>},
    OfficialArm{"official:auth:set-session", &set_session_arm},
    OfficialArm{"official:auth:clear-session", &account_arm<&official_account::official_clear_session>},
    OfficialArm{"vantor-auth:send-sms-code", &request_arm<SmsCodeRequest, &send_sms_code_arm>},
    OfficialArm{"vantor-auth:login-sms", &request_arm<SmsSignInRequest, &sms_sign_in_arm>},
    OfficialArm{"vantor-auth:register-sms", &request_arm<SmsSignInRequest, &sms_sign_in_arm>},
    OfficialArm{"vantor-auth:wechat-url", &request_arm<WechatUrlRequest, &wechat_url_arm>},
    OfficialArm{"vantor-auth:wechat-status", &request_arm<WechatStatusRequest, &wechat_status_arm>},
    OfficialArm{"vantor-auth:login-wechat-code", &request_arm<WechatCodeRequest, &login_wechat_code_arm>},
    OfficialArm{"vantor-auth:points", &account_arm<&official_account::official_points>},
    OfficialArm{"vantor-auth:pricing", &account_arm<&official_account::official_pricing>},
    OfficialArm{"vantor-auth:pricing-refresh", &account_arm<&official_account::official_pricing_refresh>},
    OfficialArm{"vantor-auth:products", &products_arm},
    OfficialArm{"official:billing:products", &products_arm},
    OfficialArm{"vantor-auth:create-page-pay-order", &create_page_pay_order_arm},
    OfficialArm{"vantor-auth:create-wechat-native-order", &create_wechat_native_order_arm},
    OfficialArm{"official:billing:create-order", &billing_create_order_arm},
    OfficialArm{"vantor-auth:order-status", &request_arm<OrderStatusRequest, &order_status_arm>},
    OfficialArm{"vantor-auth:open-payment-form", &request_arm<PaymentFormRequest, &open_payment_form_arm>},
    OfficialArm{"official:models:list", &account_arm<&official_account::official_models_list>},
    OfficialArm{"official:account:summary", &account_arm<&official_account::official_account_summary>},
    OfficialArm{"vantor-auth:call-records", &account_arm<&official_account::official_call_records>},
    OfficialArm{"official:billing:list-calls", &account_arm<&official_account::official_billing_list_calls>},
    OfficialArm{"official:billing:list-orders", &account_arm<&official_account::official_billing_list_orders>},
    OfficialArm{"vantor-auth:api-keys:list", &account_arm<&official_account::official_api_keys_list>},
    OfficialArm{"vantor-auth:api-keys:create", &request_arm<ApiKeyCreateRequest, &api_keys_create_arm>},
    OfficialArm{"vantor-auth:api-keys:set-current", &request_arm<ApiKeyCurrentRequest, &api_keys_set_current_arm>},
};

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLegacyNames = {{
    {"auth:logout", "vantor-auth:logout"},
    {"auth:login-sms", "vantor-auth:login-sms"},
    {"auth:refresh-now", "vantor-auth:refresh"},
    {"auth:login-wechat-poll", "vantor-auth:wechat-status"},
    {"auth:login-wechat-start", "vantor-auth:wechat-url"},
}};

const OfficialArm* find_arm(std::string_view channel) {
  auto found = std::ranges::find(kOfficialArms, channel, &OfficialArm::channel);
  return found == kOfficialArms.end() ? nullptr : &*found;
}

ChannelOutcome auth_state_answer(AppState& state) {
  auto snapshot = auth::auth_state_snapshot(state);
  // An unreadable runtime answers the empty snapshot rather than an error: the front
  // end then simply shows a signed-out user.
  const auth::AuthStateSnapshot shown = snapshot ? std::move(*snapshot) : auth::AuthStateSnapshot{};
  try {
    return ChannelOutcome::value(shown.to_json());
  } catch (const std::exception& error) {
    return ChannelOutcome::error(error.what());
  }
}

}  // namespace

std::string_view current_official_channel_name(std::string_view channel) {
  for (const auto& [legacy, current] : kLegacyNames) {
    if (channel == legacy) return current;
  }
  return channel;
}

bool is_official_channel(std::string_view channel) { return find_arm(channel) != nullptr; }

ChannelOutcome handle_official_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  const std::string_view channel = current_official_channel_name(call.channel);
  if (channel == "auth:get-state") return auth_state_answer(state);
  const OfficialArm* arm = find_arm(channel);
  if (!arm) return ChannelOutcome::not_mine();
  std::optional<std::uint64_t> generation;
  if (auto read = auth::auth_generation(state)) generation = *read;
  const OfficialChannelContext context{channel, call.payload,
                                       official_account::OfficialAccountContext{app, state, generation}};
  return ChannelOutcome::from(arm->run(context));
}

}  // namespace vantor::commands::official
