#include "ai_model_manager/connection_checks.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/credentials.h"
#include "base/clock.h"
#include "base/fnv1a.h"
#include "base/text_helpers.h"

namespace vantor::ai_model_manager::connection_checks {

namespace {

Json stored_checks(const Json& settings) {
  if (!settings.is_object()) return Json::object();
  auto text = settings.find(std::string(kConnectionChecksKey));
  if (text == settings.end() || !text->is_string()) return Json::object();
  auto parsed = parse_json(text->get_ref<const std::string&>());
  return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

std::int64_t checked_at(const Json& entry) {
  auto at = entry.find("checkedAt");
  return at != entry.end() && at->is_number_integer() ? at->get<std::int64_t>() : 0;
}

}  // namespace

std::string endpoint_hash(std::string_view protocol, std::string_view base_url,
                          const std::optional<std::string>& api_key) {
  // A separator no address or key holds keeps ("ab","c") apart from ("a","bc").
  std::uint64_t hash = fnv1a_64(ascii_lower(trim_text(protocol)));
  hash = fnv1a_64("\n", hash);
  hash = fnv1a_64(credentials::normalize_base_url(base_url), hash);
  hash = fnv1a_64("\n", hash);
  hash = fnv1a_64(api_key ? trim_text(*api_key) : std::string_view(), hash);
  return fmt::format("{:016x}", hash);
}

void record_passed(Json& settings, std::string_view protocol, std::string_view base_url,
                   const std::optional<std::string>& api_key, const std::vector<std::string>& models) {
  if (!settings.is_object()) return;
  Json checks = stored_checks(settings);
  checks[endpoint_hash(protocol, base_url, api_key)] = Json{{"checkedAt", now_ms()}, {"models", models}};
  while (checks.size() > kMaxRememberedChecks) {
    auto oldest = std::min_element(checks.begin(), checks.end(),
                                   [](const Json& a, const Json& b) { return checked_at(a) < checked_at(b); });
    checks.erase(oldest);
  }
  settings[std::string(kConnectionChecksKey)] = checks.dump();
}

void forget(Json& settings, std::string_view protocol, std::string_view base_url,
            const std::optional<std::string>& api_key) {
  if (!settings.is_object()) return;
  Json checks = stored_checks(settings);
  if (checks.erase(endpoint_hash(protocol, base_url, api_key)) == 0) return;
  settings[std::string(kConnectionChecksKey)] = checks.dump();
}

std::vector<std::string> listed_models(const Json& settings, std::string_view protocol, std::string_view base_url,
                                       const std::optional<std::string>& api_key) {
  std::vector<std::string> listed;
  const Json checks = stored_checks(settings);
  auto entry = checks.find(endpoint_hash(protocol, base_url, api_key));
  if (entry == checks.end() || !entry->is_object()) return listed;
  auto models = entry->find("models");
  if (models == entry->end() || !models->is_array()) return listed;
  for (const Json& id : *models) {
    if (id.is_string() && !trim_text(id.get_ref<const std::string&>()).empty()) listed.push_back(id.get<std::string>());
  }
  return listed;
}

bool route_checked(const Json& settings, const AiResolvedRoute& route) {
  const Json checks = stored_checks(settings);
  auto entry = checks.find(endpoint_hash(route.protocol, route.base_url, route.api_key));
  if (entry == checks.end() || !entry->is_object()) return false;
  auto models = entry->find("models");
  if (models == entry->end() || !models->is_array() || models->empty()) return true;
  const std::string model(trim_text(route.model));
  return std::any_of(models->begin(), models->end(),
                     [&](const Json& id) { return id.is_string() && id.get_ref<const std::string&>() == model; });
}

}  // namespace vantor::ai_model_manager::connection_checks
