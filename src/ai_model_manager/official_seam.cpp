#include "ai_model_manager/official_seam.h"

#include <array>

#include <nlohmann/json.hpp>

#include "http_utils/text.h"

namespace vantor::official_support {

namespace text = http_utils::text;

namespace {
// Built-in host of the cloud service; the cloud client owns the real per-realm value.
constexpr std::string_view kBuiltInHost = "https://api.vantor.ai";
constexpr std::string_view kProductPath = "/vantor/v1";
}  // namespace

std::optional<Json> official_settings_session(const Json& settings) {
  auto raw = text::payload_string(settings, "vantor_auth_session_json");
  if (!raw) return std::nullopt;
  auto parsed = parse_json(*raw);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> official_ai_api_key_from_settings(const Json& settings) {
  auto session = official_settings_session(settings);
  if (!session) return std::nullopt;
  return text::payload_string(*session, "apiKey");
}

std::optional<std::string> official_access_token_from_settings(const Json& settings) {
  auto session = official_settings_session(settings);
  if (!session) return std::nullopt;
  return text::payload_string(*session, "accessToken");
}

std::string official_base_url_from_settings(const Json& settings) {
  auto override_url = text::payload_string(settings, "vantor_official_base_url");
  if (!override_url) return std::string(kBuiltInHost) + std::string(kProductPath);
  std::string root = text::strip_trailing_slashes(*override_url);
  if (root.empty()) return std::string(kBuiltInHost) + std::string(kProductPath);
  static constexpr std::array<std::string_view, 6> suffixes{
      "/vantor/v1", "/vantor", "/orvelt/v1", "/orvelt", "/api/v1", "/v1"};
  std::string lowered = text::ascii_lower(root);
  for (std::string_view suffix : suffixes) {
    if (lowered.ends_with(suffix)) {
      root = text::strip_trailing_slashes(std::string_view(root).substr(0, root.size() - suffix.size()));
      break;
    }
  }
  return root + std::string(kProductPath);
}

}  // namespace vantor::official_support
