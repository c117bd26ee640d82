#include "ai_model_manager/connection_checks.h"

#include <algorithm>

#include "ai_model_manager/credentials.h"
#include "base/fnv1a.h"
#include "base/text_helpers.h"

namespace vantor::ai_model_manager::connection_checks {

std::uint64_t endpoint_hash(std::string_view protocol, std::string_view base_url,
                            const std::optional<std::string>& api_key) {
  // A separator no address or key holds keeps ("ab","c") apart from ("a","bc").
  std::uint64_t hash = fnv1a_64(ascii_lower(trim_text(protocol)));
  hash = fnv1a_64(std::string_view("\n", 1), hash);
  hash = fnv1a_64(credentials::normalize_base_url(base_url), hash);
  hash = fnv1a_64(std::string_view("\n", 1), hash);
  return fnv1a_64(api_key ? trim_text(*api_key) : std::string_view(), hash);
}

void record_passed(ConnectionChecks& checks, std::string_view protocol, std::string_view base_url,
                   const std::optional<std::string>& api_key, std::vector<std::string> models) {
  checks.passed[endpoint_hash(protocol, base_url, api_key)] = std::move(models);
}

bool route_checked(const ConnectionChecks& checks, const AiResolvedRoute& route) {
  auto found = checks.passed.find(endpoint_hash(route.protocol, route.base_url, route.api_key));
  if (found == checks.passed.end()) return false;
  const std::vector<std::string>& models = found->second;
  return models.empty() || std::find(models.begin(), models.end(), trim_text(route.model)) != models.end();
}

}  // namespace vantor::ai_model_manager::connection_checks
