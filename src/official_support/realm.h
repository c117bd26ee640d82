// src/official_support/realm.h
//
// The two account realms of the cloud service and the base URL every cloud request
// starts from. Pure functions of the texts and settings handed in.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::official_support {

// Built-in host URLs (scheme and host only). Deployment values: a build may set
// VANTOR_OFFICIAL_CN_HOST_URL / VANTOR_OFFICIAL_GLOBAL_HOST_URL; the user overrides
// them at run time with the setting `vantor_official_base_url`.
std::string_view official_cn_host_url();
std::string_view official_global_host_url();
// The global host name without its first label; a base URL holding it is global.
std::string official_global_service_domain();

// "cn", "global", or "" when the text names neither realm.
std::string normalize_official_realm(std::string_view realm);
// "海外账号" for the global realm, "中国大陆账号" for everything else.
std::string official_realm_label(std::string_view realm);
// The realm's built-in host followed by "/vantor/v1" (unknown realms count as cn).
std::string official_base_url_for_realm(std::string_view realm);

// `vantor_official_realm` when it names a realm; else "global" when the base URL
// override lies under the global service domain; else "cn".
std::string official_realm_from_settings(const Json& settings);
// The override of `vantor_official_base_url` re-pointed at the product path (gateway
// suffixes cut, host normalised), else the realm's built-in base URL. Never empty.
std::string official_base_url_from_settings(const Json& settings);

// [{"active","baseUrl","id":"cn","label"}, {... "global" ...}], exactly one active.
Json official_realms_payload(std::string_view current_realm);

}  // namespace vantor::official_support
