#include "official_support/account_local.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "official_support/default_app_opener.h"
#include "official_support/realm.h"
#include "platform/atomic_file.h"
#include "platform/dirs.h"
#include "workspace/markdown.h"

namespace vantor::official_support {

namespace {

constexpr std::int64_t kPointsPerYuan = 100;

// The stored session's "user" when it is an object; an empty object otherwise.
Json stored_user(const Json& settings) {
  auto session = auth::official_settings_session(settings);
  if (!session) return Json::object();
  auto user = session->find("user");
  if (user == session->end()) return Json::object();
  return *user;
}

const Json* user_member(const Json& user, std::string_view key) {
  if (!user.is_object()) return nullptr;
  auto it = user.find(key);
  return it == user.end() ? nullptr : &*it;
}

}  // namespace

Json official_points_snapshot(const Json& settings) {
  Json user = stored_user(settings);
  double balance = 0.0;
  for (std::string_view key : {"pointsBalance", "points", "balance", "currentPoints", "current_points"}) {
    const Json* value = user_member(user, key);
    if (value && value->is_number()) {
      balance = value->get<double>();
      break;
    }
  }
  return Json{{"points", balance},
              {"balance", balance},
              {"currentPoints", balance},
              {"availablePoints", balance},
              {"pointsPerYuan", kPointsPerYuan},
              {"pricing", Json{{"points_per_yuan", kPointsPerYuan}}}};
}

Json official_account_summary_local(const Json& settings, const std::vector<Json>& models) {
  Json user = stored_user(settings);
  auto taken = [&](std::string_view key) -> std::optional<Json> {
    if (const Json* value = user_member(user, key)) return *value;
    return std::nullopt;
  };
  Json display_name = taken("displayName").value_or(taken("name").value_or(Json(nullptr)));
  return Json{{"loggedIn", auth::official_access_token_from_settings(settings).has_value()},
              {"displayName", std::move(display_name)},
              {"email", taken("email").value_or(Json(nullptr))},
              {"apiKeyPresent", auth::official_ai_api_key_from_settings(settings).has_value()},
              {"planName", taken("planName").value_or(Json("Vantor Official"))},
              {"pointsBalance", taken("pointsBalance").value_or(Json(0))},
              {"officialBaseUrl", official_base_url_from_settings(settings)},
              {"modelCount", models.size()},
              {"user", user}};
}

std::vector<Json> official_fallback_products() {
  return {Json{{"id", "topup-1000"}, {"name", "1000 积分"}, {"amount", 9.9}, {"points_topup", 1000}},
          Json{{"id", "topup-5000"}, {"name", "5000 积分"}, {"amount", 39.9}, {"points_topup", 5000}},
          Json{{"id", "pro-monthly"}, {"name", "Pro Monthly"}, {"amount", 99.0}, {"points_topup", 20000}}};
}

std::string create_official_payment_form(std::string_view order_number, std::string_view subject, double amount) {
  return fmt::format(
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\" /><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\" /><title>Vantor 支付</title></head><body><div "
      "style=\"font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;padding:24px;\"><h3>Vantor "
      "充值订单</h3><p>订单号：{}</p><p>金额：¥{:.2f}</p><p>{}</p><button style=\"padding:10px 16px;border-radius:10px;"
      "border:1px solid #ddd;background:#111;color:#fff;\">请在正式环境接入支付网关</button></div></body></html>",
      order_number, amount, workspace::escape_html(subject));
}

Result<std::string> open_payment_form(std::string_view form, const DefaultAppOpener& opener) {
  std::string trimmed(trim_text(form));
  if (trimmed.empty()) return fail("payment_form 不能为空");
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    if (auto opened = opener(trimmed); !opened) return fail(opened.error());
    return std::string("external-url");
  }
  std::filesystem::path page = platform::dirs::temp_dir() / fmt::format("vantor-payment-{}.html", unique_ms());
  if (auto written = platform::replace_file_atomically(page, trimmed, platform::Durability::flushed); !written) return fail(written.error());
  if (auto opened = opener(page.string()); !opened) return fail(opened.error());
  return std::string("external-html");
}

Result<std::string> open_payment_form(std::string_view form) {
  return open_payment_form(form, open_with_default_application);
}

}  // namespace vantor::official_support
