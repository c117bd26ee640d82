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
#include "record_io/codec.h"
#include "official_account/session_access.h"
#include "official_support/account_local.h"

namespace vantor::official_account {

// The members of a points answer (or of a snapshot made from one) as they came, under
// each spelling the cloud service has used.
struct PointsPricingMembers {
  Json unit;
  Json rules = Json::object();
  Json text_chat_cost;
  Json voice_chat_cost;
  Json points_per_yuan;
  Json points_per_yuan_camel;
};
VANTOR_DECLARE_RECORD_IO(PointsPricingMembers);

struct PointsAnswerMembers {
  Json points;
  Json balance;
  Json points_balance;
  Json current_points;
  Json current_points_camel;
  Json available_points;
  Json available_points_camel;
  Json total_earned;
  Json total_earned_camel;
  Json total_spent;
  Json total_spent_camel;
  Json pricing;
  Json points_per_yuan;
  Json points_per_yuan_camel;
  Json refreshed_at_ms;
  Json refreshed_at;
  Json app_id;
  Json user_id;
  Json source_updated_at;
  Json updated_at;
  Json updated_at_camel;
};
VANTOR_DECLARE_RECORD_IO(PointsAnswerMembers);

}  // namespace vantor::official_account

namespace vantor {

VANTOR_RECORD(official_account::PointsPricingMembers, "PointsPricingMembers",
    defaulted("unit", &R::unit), defaulted("rules", &R::rules),
    defaulted("text_chat_cost", &R::text_chat_cost), defaulted("voice_chat_cost", &R::voice_chat_cost),
    defaulted("points_per_yuan", &R::points_per_yuan), defaulted("pointsPerYuan", &R::points_per_yuan_camel));

VANTOR_RECORD(official_account::PointsAnswerMembers, "PointsAnswerMembers",
    defaulted("points", &R::points), defaulted("balance", &R::balance),
    defaulted("pointsBalance", &R::points_balance), defaulted("current_points", &R::current_points),
    defaulted("currentPoints", &R::current_points_camel), defaulted("available_points", &R::available_points),
    defaulted("availablePoints", &R::available_points_camel), defaulted("total_earned", &R::total_earned),
    defaulted("totalEarned", &R::total_earned_camel), defaulted("total_spent", &R::total_spent),
    defaulted("totalSpent", &R::total_spent_camel), defaulted("pricing", &R::pricing),
    defaulted("points_per_yuan", &R::points_per_yuan), defaulted("pointsPerYuan", &R::points_per_yuan_camel),
    defaulted("refreshedAtMs", &R::refreshed_at_ms), defaulted("refreshedAt", &R::refreshed_at),
    defaulted("app_id", &R::app_id), defaulted("user_id", &R::user_id),
    defaulted("sourceUpdatedAt", &R::source_updated_at), defaulted("updated_at", &R::updated_at),
    defaulted("updatedAt", &R::updated_at_camel));

}  // namespace vantor

namespace vantor::official_account {

VANTOR_DEFINE_RECORD_IO(PointsPricingMembers)
VANTOR_DEFINE_RECORD_IO(PointsAnswerMembers)

namespace {

// The members of an object; all null for anything else.
template <class Members>
Members members_of(const Json& object) {
  if (!object.is_object()) return {};
  return record_io::from_value<Members>(object).value_or(Members{});
}

// A JSON number, or a text that reads whole as a decimal float (strtod's forms, "nan"
// and "inf" included); none for anything else.
std::optional<double> number_of(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string text(trim_text(value.get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  // strtod accepts the forms a decimal float can take, and also "nan" and "inf".
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return parsed;
}

std::optional<double> first_number(std::initializer_list<const Json*> values) {
  for (const Json* value : values) {
    if (auto number = number_of(*value)) return number;
  }
  return std::nullopt;
}

Json number_or_null(std::optional<double> number) {
  if (!number || !std::isfinite(*number)) return nullptr;
  return *number;
}

Json text_or_null(std::initializer_list<const Json*> values) {
  for (const Json* value : values) {
    if (auto text = payload_value_as_string(*value)) return *text;
  }
  return nullptr;
}

}  // namespace

std::optional<Json> normalize_official_points_payload(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  if (official_response_is_unauthorized(200, payload)) return std::nullopt;
  const auto answer = members_of<PointsAnswerMembers>(payload);
  auto balance = first_number({&answer.points, &answer.balance, &answer.points_balance, &answer.current_points,
                               &answer.current_points_camel, &answer.available_points, &answer.available_points_camel});
  auto earned = first_number({&answer.total_earned, &answer.total_earned_camel});
  auto spent = first_number({&answer.total_spent, &answer.total_spent_camel});
  if (!balance && !earned && !spent) return std::nullopt;

  // A pricing member that is no object carries nothing; its rules and costs then take
  // their defaults, as when there is none.
  const auto pricing_source = members_of<PointsPricingMembers>(answer.pricing);
  std::optional<double> per_yuan =
      first_number({&pricing_source.points_per_yuan, &pricing_source.points_per_yuan_camel});
  if (!per_yuan) per_yuan = first_number({&answer.points_per_yuan, &answer.points_per_yuan_camel});

  std::int64_t refreshed_ms = value_as_i64(answer.refreshed_at_ms).value_or(now_i64());
  Json refreshed_at = text_or_null({&answer.refreshed_at});
  if (refreshed_at.is_null()) refreshed_at = now_iso();

  Json unit = text_or_null({&pricing_source.unit});
  Json pricing = Json{{"unit", unit.is_null() ? Json("points") : unit},
                      {"rules", pricing_source.rules},
                      {"text_chat_cost", pricing_source.text_chat_cost},
                      {"voice_chat_cost", pricing_source.voice_chat_cost},
                      {"points_per_yuan", number_or_null(per_yuan.value_or(100.0))}};

  Json amount = number_or_null(balance.value_or(0.0));
  return Json{{"points", amount},
              {"balance", amount},
              {"pointsBalance", amount},
              {"currentPoints", amount},
              {"availablePoints", amount},
              {"totalEarned", number_or_null(earned)},
              {"totalSpent", number_or_null(spent)},
              {"appId", text_or_null({&answer.app_id})},
              {"userId", text_or_null({&answer.user_id})},
              {"sourceUpdatedAt",
               text_or_null({&answer.source_updated_at, &answer.updated_at, &answer.updated_at_camel})},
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
