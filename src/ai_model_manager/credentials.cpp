#include "ai_model_manager/credentials.h"

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "http_utils/text.h"
#include "http_utils/web_url.h"

namespace vantor::ai_model_manager::credentials {

namespace text = http_utils::text;

namespace {

std::string snake_case_key(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<Json> parsed_session(const Json& settings) {
  auto raw = text::payload_string(settings, "vantor_auth_session_json");
  if (!raw) return std::nullopt;
  auto parsed = parse_json(*raw);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

bool same_origin(std::string_view first, std::string_view second) {
  using http_utils::parse_web_url;
  const auto a = parse_web_url(normalize_base_url(first));
  const auto b = parse_web_url(normalize_base_url(second));
  const auto web = [](const auto& parsed) {
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && parsed->host &&
           !parsed->host->empty();
  };
  if (web(a) && web(b)) {
    return a->scheme == b->scheme && *a->host == *b->host && a->port_or_default() == b->port_or_default();
  }
  if (web(a) || web(b)) return false;
  return text::ascii_lower(normalize_base_url(first)) == text::ascii_lower(normalize_base_url(second));
}

std::string trim_json_string(const Json& value, std::string_view key) {
  if (!value.is_object()) return "";
  auto it = value.find(key);
  if (it == value.end()) it = value.find(snake_case_key(key));
  if (it == value.end() || !it->is_string()) return "";
  return text::trim_copy(it->get_ref<const std::string&>());
}

bool is_local_base_url(std::string_view url) {
  std::string lowered = text::ascii_lower(text::trim(url));
  for (std::string_view marker : {"127.0.0.1", "localhost", "0.0.0.0", "[::1]", "::1"}) {
    if (text::contains(lowered, marker)) return true;
  }
  return false;
}

std::string normalize_base_url(std::string_view url) {
  return text::strip_trailing_slashes(text::trim(url));
}

bool source_is_official(const Json& source) {
  return text::iequals_ascii(trim_json_string(source, "id"), "vantor_official_auto") ||
         text::iequals_ascii(trim_json_string(source, "presetId"), "vantor-official");
}

bool official_logged_in(const Json& settings) {
  auto session = parsed_session(settings);
  if (!session || !session->is_object()) return false;
  for (std::string_view key : {"accessToken", "access_token", "refreshToken", "refresh_token"}) {
    if (text::payload_string(*session, key)) return true;
  }
  return false;
}

std::optional<std::string> official_plaintext_key(const Json& settings) {
  if (auto key = auth::official_ai_api_key_from_settings(settings)) return key;
  auto session = parsed_session(settings);
  if (!session) return std::nullopt;
  if (auto key = text::payload_string(*session, "apiKey")) return key;
  return text::payload_string(*session, "api_key");
}

Json source_without_secrets(const Json& source) {
  Json copy = source;
  if (!copy.is_object()) return copy;
  copy.erase("apiKey");
  copy.erase("api_key");
  copy.erase("key");
  auto id = copy.find("id");
  if (id != copy.end() && id->is_string() && !copy.contains("credentialRef")) {
    std::string trimmed = text::trim_copy(id->get_ref<const std::string&>());
    if (!trimmed.empty()) copy["credentialRef"] = "settings:" + trimmed;
  }
  return copy;
}

}  // namespace vantor::ai_model_manager::credentials
