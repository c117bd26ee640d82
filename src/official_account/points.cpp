#include "official_account/points.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "official_account/session_access.h"
#include "official_support/account_local.h"

namespace vantor::official_account {

namespace {

std::optional<double> number_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number()) return found->get<double>();
  if (!found->is_string()) return std::nullopt;
  std::string text(trim_text(found->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  // strtod accepts the forms a decimal float can take, and also "nan" and "inf".
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return parsed;
}

std::optional<double> first_number(const Json& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto number = number_at(object, key)) return number;
  }
  return std::nullopt;
}

Json number_or_null(std::optional<double> number) {
  if (!number || !std::isfinite(*number)) return nullptr;
  return *number;
}

Json text_or_null(const Json& payload, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto text = payload_string(payload, key)) return *text;
  }
  return nullptr;
}

Json copy_or(const Json& source, std::string_view key, Json otherwise) {
  if (source.is_object()) {
    auto found = source.find(key);
    if (found != source.end()) return *found;
  }
  return otherwise;
}

}  // namespace

std::optional<Json> normalize_official_points_payload(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  if (official_response_is_unauthorized(200, payload)) return std::nullopt;
  auto balance = first_number(payload, {"points", "balance", "pointsBalance", "current_points", "currentPoints",
                                        "available_points", "availablePoints"});
  auto earned = first_number(payload, {"total_earned", "totalEarned"});
  auto spent = first_number(payload, {"total_spent", "totalSpent"});
  if (!balance && !earned && !spent) return std::nullopt;

  Json pricing_source = payload.contains("pricing") ? payload["pricing"] : Json();
  bool has_pricing = payload.contains("pricing");
  std::optional<double> per_yuan;
  if (pricing_source.is_object()) per_yuan = first_number(pricing_source, {"points_per_yuan", "pointsPerYuan"});
  if (!per_yuan) per_yuan = first_number(payload, {"points_per_yuan", "pointsPerYuan"});

  std::int64_t refreshed_ms = now_i64();
  if (auto stored = payload.find("refreshedAtMs"); stored != payload.end()) {
    if (auto millis = value_as_i64(*stored)) refreshed_ms = *millis;
  }
  Json refreshed_at = text_or_null(payload, {"refreshedAt"});
  if (refreshed_at.is_null()) refreshed_at = now_iso();

  Json unit = has_pricing ? text_or_null(pricing_source, {"unit"}) : Json();
  Json pricing = Json{{"unit", unit.is_null() ? Json("points") : unit},
                      {"rules", copy_or(pricing_source, "rules", Json::object())},
                      {"text_chat_cost", copy_or(pricing_source, "text_chat_cost", nullptr)},
                      {"voice_chat_cost", copy_or(pricing_source, "voice_chat_cost", nullptr)},
                      {"points_per_yuan", number_or_null(per_yuan.value_or(100.0))}};

  Json amount = number_or_null(balance.value_or(0.0));
  return Json{{"points", amount},
              {"balance", amount},
              {"pointsBalance", amount},
              {"currentPoints", amount},
              {"availablePoints", amount},
              {"totalEarned", number_or_null(earned)},
              {"totalSpent", number_or_null(spent)},
              {"appId", text_or_null(payload, {"app_id"})},
              {"userId", text_or_null(payload, {"user_id"})},
              {"sourceUpdatedAt", text_or_null(payload, {"sourceUpdatedAt", "updated_at", "updatedAt"})},
              {"refreshedAt", refreshed_at},
              {"refreshedAtMs", refreshed_ms},
              {"pricing", pricing}};
}

Json cached_official_points(const Json& settings) {
  if (auto cached = auth::official_settings_points(settings)) {
    if (auto snapshot = normalize_official_points_payload(*cached)) return *snapshot;
  }
  Json raw = official_support::official_points_snapshot(settings);
  if (auto snapshot = normalize_official_points_payload(raw)) return *snapshot;
  return raw;
}

}  // namespace vantor::official_account
