#include "official_support/realm.h"

#include <array>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "http_utils/curl_requests.h"
#include "http_utils/text.h"

// Without deployment values the build points at names under the reserved ".invalid"
// top-level domain, which never resolve: a build made without a cloud service sends
// nothing to hosts nobody here controls, and the calls fail as an unreachable service.
// The global default keeps a service domain of its own ("vantor-global.invalid") that
// the mainland host does not contain, so realm inference still tells the two apart.
#ifndef VANTOR_OFFICIAL_CN_HOST_URL
#define VANTOR_OFFICIAL_CN_HOST_URL "https://api.vantor.invalid"
#endif
#ifndef VANTOR_OFFICIAL_GLOBAL_HOST_URL
#define VANTOR_OFFICIAL_GLOBAL_HOST_URL "https://api.vantor-global.invalid"
#endif

namespace vantor::official_support {

namespace text = http_utils::text;

namespace {

// The product segment and the API version every base URL ends in.
constexpr std::string_view kProductRoute = "/vantor";
constexpr std::string_view kProductPath = "/vantor/v1";
static_assert(kProductPath.starts_with(kProductRoute));

// Path endings a stored base URL may carry; the first that matches is cut before the
// product path is added again.
constexpr std::array<std::string_view, 6> kGatewayRouteSuffixes{kProductPath, kProductRoute, "/orvelt/v1",
                                                                 "/orvelt",    "/api/v1",     "/v1"};

std::string with_product_path(std::string_view root) { return std::string(root) + std::string(kProductPath); }

bool is_special_scheme(std::string_view scheme) {
  for (std::string_view special : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (scheme == special) return true;
  }
  return false;
}

std::string_view default_port_of(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

// The root of a parsed override: path without gateway suffix, no query or fragment,
// serialised the way a browser would (scheme and host lower-cased, default port gone).
std::optional<std::string> root_of_absolute_url(const std::string& candidate) {
  auto parsed = boost::urls::parse_uri(candidate);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  std::string scheme = text::ascii_lower(parsed->scheme());
  const bool special = is_special_scheme(scheme);

  std::string root = scheme + "://";
  if (parsed->has_userinfo()) root += std::string(parsed->encoded_userinfo()) + "@";
  std::string host = parsed->encoded_host_and_port().empty() ? std::string() : std::string(parsed->encoded_host());
  root += special ? text::ascii_lower(host) : host;
  if (parsed->has_port()) {
    std::string port = parsed->port();
    if (!(special && (port.empty() || port == default_port_of(scheme)))) root += ":" + port;
  }

  std::string path = text::strip_trailing_slashes(std::string(parsed->encoded_path()));
  std::string lowered = text::ascii_lower(path);
  for (std::string_view suffix : kGatewayRouteSuffixes) {
    if (text::iequals_ascii(path, suffix)) {
      path.clear();
      break;
    }
    if (lowered.ends_with(suffix)) {
      path = text::strip_trailing_slashes(std::string_view(path).substr(0, path.size() - suffix.size()));
      break;
    }
  }
  // The path ("/" when empty) without query or fragment, then trailing slashes trimmed.
  return http_utils::normalize_base_url(root + (path.empty() ? "/" : path));
}

std::string root_of_plain_text(const std::string& candidate) {
  std::string lowered = text::ascii_lower(candidate);
  for (std::string_view suffix : kGatewayRouteSuffixes) {
    if (lowered.ends_with(suffix)) {
      return http_utils::normalize_base_url(std::string_view(candidate).substr(0, candidate.size() - suffix.size()));
    }
  }
  return candidate;
}

}  // namespace

std::string_view official_cn_host_url() { return VANTOR_OFFICIAL_CN_HOST_URL; }
std::string_view official_global_host_url() { return VANTOR_OFFICIAL_GLOBAL_HOST_URL; }

std::string official_global_service_domain() {
  std::string_view host = official_global_host_url();
  if (auto scheme_end = host.find("://"); scheme_end != std::string_view::npos) host.remove_prefix(scheme_end + 3);
  if (auto end = host.find_first_of("/:"); end != std::string_view::npos) host = host.substr(0, end);
  if (auto dot = host.find('.'); dot != std::string_view::npos) host.remove_prefix(dot + 1);
  return text::ascii_lower(host);
}

std::string normalize_official_realm(std::string_view realm) {
  std::string lowered = text::unicode_lower(text::trim(realm));
  for (std::string_view cn : {"cn", "china", "zh-cn", "mainland", "大陆", "中国大陆"}) {
    if (lowered == cn) return "cn";
  }
  for (std::string_view global : {"global", "intl", "international", "overseas", "non-cn", "海外", "国际"}) {
    if (lowered == global) return "global";
  }
  return "";
}

std::string official_realm_label(std::string_view realm) {
  return normalize_official_realm(realm) == "global" ? "海外账号" : "中国大陆账号";
}

std::string official_base_url_for_realm(std::string_view realm) {
  std::string_view host = normalize_official_realm(realm) == "global" ? official_global_host_url()
                                                                      : official_cn_host_url();
  return with_product_path(http_utils::normalize_base_url(host));
}

std::string official_realm_from_settings(const Json& settings) {
  if (auto stored = payload_string(settings, "vantor_official_realm")) {
    std::string realm = normalize_official_realm(*stored);
    if (!realm.empty()) return realm;
  }
  if (auto base_url = payload_string(settings, "vantor_official_base_url")) {
    std::string domain = official_global_service_domain();
    if (!domain.empty() && text::contains(text::unicode_lower(*base_url), domain)) return "global";
  }
  return "cn";
}

std::string official_base_url_from_settings(const Json& settings) {
  std::string candidate = payload_string(settings, "vantor_official_base_url")
                              .value_or(official_base_url_for_realm(official_realm_from_settings(settings)));
  std::string normalized = http_utils::normalize_base_url(candidate);
  if (normalized.empty()) return with_product_path(http_utils::normalize_base_url(official_cn_host_url()));
  if (auto root = root_of_absolute_url(normalized)) return with_product_path(*root);
  return with_product_path(root_of_plain_text(normalized));
}

Json official_realms_payload(std::string_view current_realm) {
  const bool global_active = normalize_official_realm(current_realm) == "global";
  Json realms = Json::array();
  for (std::string_view id : {"cn", "global"}) {
    realms.push_back(Json{{"id", id},
                          {"label", official_realm_label(id)},
                          {"baseUrl", official_base_url_for_realm(id)},
                          {"active", (id == "global") == global_active}});
  }
  return realms;
}

}  // namespace vantor::official_support
