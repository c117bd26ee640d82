#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "tools/app_cli/cli_args.h"

// Shapers of the "settings", "memory" and "mcp" namespaces of the workflow tool.
namespace vantor::tools::app_cli {

// What "settings get" shows in place of a stored credential; "settings set" leaves a
// member holding exactly this text out, so settings read and written back keep their
// credentials.
inline constexpr std::string_view kSettingsMaskText = "********";

// Keys whose non-empty text values "settings get" withholds: "*_key", "vantor_auth_*",
// "ai_sources_json", "*_token", "*_secret", "*password*", "*cookie*".
bool is_withheld_settings_key(std::string_view key);
// Keys "settings set" refuses: the withheld ones and the addresses credentials are sent
// to ("*_endpoint", "*_base_url", "ai_sources_json", "mcp_servers_json").
bool is_refused_settings_write_key(std::string_view key);
// The settings object with withheld values masked and the env values of the server
// records inside "mcp_servers_json" masked; anything else as it is.
Json settings_with_credentials_withheld(Json settings);

// The payload object with "query" set from --query/--q, payload "query" or the
// positional words, then every option laid over it; a payload the memory search does
// not take is refused naming the field.
Result<Json> memory_query_payload(const CliArgs& args, const Json& payload);

}  // namespace vantor::tools::app_cli
