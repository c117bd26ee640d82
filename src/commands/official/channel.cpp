#include "commands/official/channel.h"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "commands/official/account_data.h"
#include "commands/official/api_key_channels.h"
#include "commands/official/billing.h"
#include "commands/official/channel_context.h"
#include "commands/official/session_channels.h"
#include "commands/official/sign_in.h"
#include "commands/official/wechat_login.h"

namespace vantor::commands::official {

namespace {

using Arm = Result<Json> (*)(const OfficialChannelContext&);

struct OfficialArm {
  std::string_view channel;
  Arm run;
};

constexpr std::array kOfficialArms = {
    OfficialArm{"vantor-auth:me", &official_me},
    OfficialArm{"vantor-auth:get-session", &official_get_session},
    OfficialArm{"vantor-auth:get-session-cached", &official_get_session_cached},
    OfficialArm{"vantor-auth:get-config", &official_get_config},
    OfficialArm{"vantor-auth:set-realm", &official_set_realm},
    OfficialArm{"vantor-auth:bootstrap", &official_bootstrap},
    OfficialArm{"vantor-auth:refresh", &official_refresh},
    OfficialArm{"vantor-auth:logout", &official_logout},
    OfficialArm{"official:auth:get-session", &official_get_session_cached},
    OfficialArm{"official:auth:set-session", &official_set_session},
    OfficialArm{"official:auth:clear-session", &official_clear_session},
    OfficialArm{"vantor-auth:send-sms-code", &official_send_sms_code},
    OfficialArm{"vantor-auth:login-sms", &official_sms_sign_in},
    OfficialArm{"vantor-auth:register-sms", &official_sms_sign_in},
    OfficialArm{"vantor-auth:wechat-url", &official_wechat_url},
    OfficialArm{"vantor-auth:wechat-status", &official_wechat_status},
    OfficialArm{"vantor-auth:login-wechat-code", &official_login_wechat_code},
    OfficialArm{"vantor-auth:points", &official_points},
    OfficialArm{"vantor-auth:pricing", &official_pricing},
    OfficialArm{"vantor-auth:pricing-refresh", &official_pricing_refresh},
    OfficialArm{"vantor-auth:products", &official_products},
    OfficialArm{"official:billing:products", &official_products},
    OfficialArm{"vantor-auth:create-page-pay-order", &official_create_page_pay_order},
    OfficialArm{"vantor-auth:create-wechat-native-order", &official_create_wechat_native_order},
    OfficialArm{"official:billing:create-order", &official_billing_create_order},
    OfficialArm{"vantor-auth:order-status", &official_order_status},
    OfficialArm{"vantor-auth:open-payment-form", &official_open_payment_form},
    OfficialArm{"official:models:list", &official_models_list},
    OfficialArm{"official:account:summary", &official_account_summary},
    OfficialArm{"vantor-auth:call-records", &official_call_records},
    OfficialArm{"official:billing:list-calls", &official_billing_list_calls},
    OfficialArm{"official:billing:list-orders", &official_billing_list_orders},
    OfficialArm{"vantor-auth:api-keys:list", &official_api_keys_list},
    OfficialArm{"vantor-auth:api-keys:create", &official_api_keys_create},
    OfficialArm{"vantor-auth:api-keys:set-current", &official_api_keys_set_current},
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

ChannelOutcome handle_official_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call) {
  const std::string_view channel = current_official_channel_name(call.channel);
  if (channel == "auth:get-state") return auth_state_answer(state);
  const OfficialArm* arm = find_arm(channel);
  if (!arm) return ChannelOutcome::not_mine();
  std::optional<std::uint64_t> generation;
  if (auto read = auth::auth_generation(state)) generation = *read;
  const OfficialChannelContext context{channel, app, state, call.payload, generation};
  return ChannelOutcome::from(arm->run(context));
}

}  // namespace vantor::commands::official
