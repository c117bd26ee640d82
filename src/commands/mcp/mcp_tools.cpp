#include "commands/mcp/mcp_tools.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "commands/mcp/mcp_hooks_diagnostics.h"
#include "commands/mcp/mcp_oauth.h"
#include "commands/mcp/mcp_roots.h"
#include "commands/mcp/mcp_servers.h"
#include "commands/mcp/mcp_sessions.h"
#include "plugin/plugin_capabilities.h"
#include "state/app_state.h"

namespace vantor::commands::mcp_tools {

namespace {

// Only the user decides which local programs may start: the agent and the local
// listener use the servers the user saved, never one carried in their payload.
constexpr const char* kStoredServersOnly =
    "only MCP servers saved by the user can be used here; name one by serverId";

bool is_user_call(const ChannelCall& call) {
  return call.caller == ChannelCaller::front_end || call.caller == ChannelCaller::internal;
}

// Channels that change the stored list, and so which programs start at the next
// listing.
bool changes_servers(std::string_view channel) {
  return channel == "mcp:add" || channel == "mcp:save" || channel == "mcp:remove" || channel == "mcp:delete" ||
         channel == "mcp:enable" || channel == "mcp:disable" || channel == "mcp:import-local" ||
         channel == "mcp:set-roots";
}

// Environment values of server records often hold tokens, and so do the arguments and
// URLs other tools' configurations start their servers with. What the agent or the
// local listener is shown keeps the variable names, flags and addresses and hides the
// values.
constexpr const char* kHiddenEnvValue = "[hidden]";

// Names whose value is a credential: "--api-key", "GITHUB_TOKEN", "Authorization", ...
bool names_secret(std::string_view name) {
  const std::string lower = ascii_lower(name);
  std::string joined;
  std::string word;
  bool short_word_names_key = false;
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    const char c = i < lower.size() ? lower[i] : '-';
    if (c == '-' || c == '_' || c == '.') {
      short_word_names_key = short_word_names_key || word == "key" || word == "pat";
      word.clear();
    } else {
      word += c;
      joined += c;
    }
  }
  if (short_word_names_key) return true;
  for (std::string_view part : {"token", "secret", "password", "passwd", "apikey", "auth", "credential", "bearer",
                                "cookie", "privatekey", "accesskey"}) {
    if (joined.find(part) != std::string::npos) return true;
  }
  return false;
}

// Text that reads as a key on its own: a known key prefix, or a long run of letters and
// digits with no path or name punctuation.
bool looks_like_key(std::string_view text) {
  for (std::string_view prefix : {"sk-", "sk_", "pk_", "rk_", "ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_",
                                  "glpat-", "xoxb-", "xoxp-", "xoxa-", "hf_", "AKIA", "AIza", "ya29.", "eyJ"}) {
    if (text.starts_with(prefix) && text.size() >= prefix.size() + 8) return true;
  }
  if (text.size() < 24) return false;
  bool letter = false;
  bool digit = false;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      letter = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '-' && c != '_') {
      return false;
    }
  }
  return letter && digit;
}

// A URL with every query value (and a password in it) hidden; other text as it is.
std::string hide_url_secrets(const std::string& text) {
  const auto scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  std::string url = text;
  const std::size_t authority = scheme + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  if (const auto at = url.rfind('@', authority_end); at != std::string::npos && at >= authority) {
    if (const auto colon = url.find(':', authority); colon != std::string::npos && colon < at) {
      url.replace(colon + 1, at - colon - 1, kHiddenEnvValue);
    }
  }
  const auto query = url.find('?');
  if (query == std::string::npos) return url;
  const auto fragment = url.find('#', query);
  const std::string_view tail = fragment == std::string::npos ? std::string_view() : std::string_view(url).substr(fragment);
  std::string_view pairs = std::string_view(url).substr(query + 1, (fragment == std::string::npos ? url.size() : fragment) - query - 1);
  std::string hidden = url.substr(0, query + 1);
  bool first = true;
  while (true) {
    const auto amp = pairs.find('&');
    const std::string_view pair = pairs.substr(0, amp);
    if (!first) hidden += '&';
    first = false;
    const auto equals = pair.find('=');
    hidden += equals == std::string_view::npos ? pair : pair.substr(0, equals + 1);
    if (equals != std::string_view::npos) hidden += kHiddenEnvValue;
    if (amp == std::string_view::npos) break;
    pairs.remove_prefix(amp + 1);
  }
  return hidden + std::string(tail);
}

// One argument with its secret part hidden: "--token=x", "API_KEY=x", "Authorization:
// Bearer x", a URL's query values, a bare key.
std::string hide_arg_secrets(const std::string& arg) {
  if (arg.find("://") != std::string::npos) return hide_url_secrets(arg);
  if (const auto equals = arg.find('='); equals != std::string::npos && names_secret(arg.substr(0, equals))) {
    return arg.substr(0, equals + 1) + kHiddenEnvValue;
  }
  if (const auto colon = arg.find(':'); colon != std::string::npos && names_secret(arg.substr(0, colon))) {
    return arg.substr(0, colon + 1) + " " + kHiddenEnvValue;
  }
  if (looks_like_key(arg)) return kHiddenEnvValue;
  return arg;
}

void hide_env_values(Json& server) {
  if (!server.is_object()) return;
  if (auto env = server.find("env"); env != server.end() && env->is_object()) {
    for (auto& entry : env->items()) entry.value() = kHiddenEnvValue;
  }
  if (auto args = server.find("args"); args != server.end() && args->is_array()) {
    bool value_of_secret_flag = false;
    for (Json& arg : *args) {
      if (!arg.is_string()) continue;
      const std::string text = arg.get<std::string>();
      const auto name_start = text.find_first_not_of('-');
      const bool is_flag =
          text.starts_with("-") && name_start != std::string::npos && text.find_first_of("=:") == std::string::npos;
      if (value_of_secret_flag && !text.starts_with("--")) {
        arg = kHiddenEnvValue;
      } else {
        arg = hide_arg_secrets(text);
      }
      // "--token x": the argument after a flag that names a credential is its value.
      value_of_secret_flag = is_flag && names_secret(std::string_view(text).substr(name_start));
    }
  }
  if (auto url = server.find("url"); url != server.end() && url->is_string()) {
    *url = hide_url_secrets(url->get<std::string>());
  }
}

void hide_env_values_of_list(Json& servers) {
  if (!servers.is_array()) return;
  for (Json& server : servers) hide_env_values(server);
}

// The records an answer carries: "server", "servers", the items' "server" or "servers"
// and a diagnostics run's "request"."server".
ChannelOutcome with_env_hidden(ChannelOutcome outcome) {
  if (!outcome.is_value() || !outcome.json().is_object()) return outcome;
  Json answer = outcome.json();
  if (auto server = answer.find("server"); server != answer.end()) hide_env_values(*server);
  if (auto servers = answer.find("servers"); servers != answer.end()) hide_env_values_of_list(*servers);
  if (auto items = answer.find("items"); items != answer.end() && items->is_array()) {
    for (Json& item : *items) {
      if (!item.is_object()) continue;
      if (auto server = item.find("server"); server != item.end()) hide_env_values(*server);
      if (auto servers = item.find("servers"); servers != item.end()) hide_env_values_of_list(*servers);
    }
  }
  if (auto request = answer.find("request"); request != answer.end() && request->is_object()) {
    if (auto server = request->find("server"); server != request->end()) hide_env_values(*server);
  }
  return ChannelOutcome::value(std::move(answer));
}

// The answer of an operation on a request read from the payload: the read's refusal,
// else what the operation answers.
template <class Request, class Operation>
ChannelOutcome serve(const Result<Request>& request, Operation&& operation) {
  if (!request) return ChannelOutcome::error(request.error());
  return ChannelOutcome::from(operation(*request));
}

ChannelOutcome handle_mcp_channel(AppState& state, const ChannelCall& call) {
  const std::string& channel = call.channel;
  const Json& payload = call.payload;
  if (!is_user_call(call) && changes_servers(channel)) return ChannelOutcome::error(kNeedsTheUser);

  if (auto signing = handle_mcp_oauth_channel(state, call); !signing.is_not_mine()) return signing;
  if (auto roots = handle_mcp_roots_channel(state, call); !roots.is_not_mine()) return roots;
  const auto no_keys = [&](auto&& operation) {
    return serve(read_mcp_request<McpNoKeysRequest>(payload), [&](const McpNoKeysRequest&) { return operation(); });
  };
  if (channel == "mcp:list") {
    // The enabled plugins' servers are read again first, so a plugin's changed server file
    // shows here as it does in the skills listing.
    return no_keys([&] {
      (void)plugin::sync_enabled_orvelt_plugin_capabilities(state);
      return mcp_list_value(state);
    });
  }
  if (channel == "mcp:get") {
    return serve(read_mcp_request<McpTargetRequest>(payload), [&](const McpTargetRequest& r) { return mcp_get_value(state, r); });
  }
  if (channel == "mcp:add") {
    return serve(read_mcp_request<McpAddRequest>(payload), [&](const McpAddRequest& r) { return mcp_add_value(state, r); });
  }
  if (channel == "mcp:save") {
    return serve(read_mcp_request<McpSaveRequest>(payload), [&](const McpSaveRequest& r) { return mcp_save_value(state, r); });
  }
  if (channel == "mcp:remove" || channel == "mcp:delete") {
    return serve(read_mcp_request<McpTargetRequest>(payload),
                 [&](const McpTargetRequest& r) { return forgetting_sign_in(mcp_remove_value(state, r)); });
  }
  if (channel == "mcp:enable" || channel == "mcp:disable") {
    return serve(read_mcp_request<McpTargetRequest>(payload), [&](const McpTargetRequest& r) {
      return mcp_set_enabled_value(state, r, channel == "mcp:enable");
    });
  }
  if (channel == "mcp:import-local") return no_keys([&] { return mcp_import_local_value(state); });
  if (channel == "mcp:discover-local") return no_keys([&]() -> Result<Json> { return mcp_discover_local_value(); });
  if (channel == "mcp:sessions") return no_keys([&] { return mcp_sessions_value(state); });
  if (channel == "mcp:disconnect-all") return no_keys([&] { return mcp_disconnect_all_value(state); });
  if (channel == "mcp:list-tools" || channel == "mcp:list-resources" || channel == "mcp:list-resource-templates") {
    auto request = read_mcp_request<McpListRequest>(payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    if (!is_user_call(call) && request->server.server) return ChannelOutcome::error(kStoredServersOnly);
    const McpListKind kind = channel == "mcp:list-tools"       ? McpListKind::tools
                             : channel == "mcp:list-resources" ? McpListKind::resources
                                                               : McpListKind::resource_templates;
    return ChannelOutcome::from(mcp_typed_list_value(state, *request, kind));
  }

  if (channel == "mcp:test" || channel == "mcp:disconnect") {
    auto request = read_mcp_request<McpServerReference>(payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    if (!is_user_call(call) && channel == "mcp:test" && request->server) {
      return ChannelOutcome::error(kStoredServersOnly);
    }
    auto record = resolve_mcp_server(state, *request);
    if (!record) return ChannelOutcome::error(std::move(record.error()));
    if (channel == "mcp:test") return ChannelOutcome::value(mcp_probe_value(state, *record));
    return ChannelOutcome::from(mcp_disconnect_value(state, *record));
  }
  if (channel == "mcp:call") {
    auto request = read_mcp_request<McpCallRequest>(payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    if (!is_user_call(call) && request->server.server) return ChannelOutcome::error(kStoredServersOnly);
    auto record = resolve_mcp_server(state, request->server);
    if (!record) return ChannelOutcome::error(std::move(record.error()));
    if (!is_user_call(call)) {
      return ChannelOutcome::answer(mcp_agent_call_value(state, *record, request->method, std::move(request->params),
                                                         request->session_id));
    }
    return ChannelOutcome::answer(
        mcp_call_value(state, *record, request->method, std::move(request->params), request->session_id));
  }
  return ChannelOutcome::not_mine();
}

ChannelOutcome handle_tools_channel(AppState& state, const ChannelCall& call) {
  const std::string& channel = call.channel;
  const Json& payload = call.payload;
  if (channel == "tools:hooks:list") {
    return serve(read_mcp_request<McpNoKeysRequest>(payload), [&](const McpNoKeysRequest&) { return tool_hooks_list_value(state); });
  }
  if (channel == "tools:hooks:register") {
    return serve(read_mcp_request<ToolHookRegisterRequest>(payload),
                 [&](const ToolHookRegisterRequest& r) { return tool_hooks_register_value(state, r); });
  }
  if (channel == "tools:hooks:remove") {
    return serve(read_mcp_request<ToolHookRemoveRequest>(payload),
                 [&](const ToolHookRemoveRequest& r) { return tool_hooks_remove_value(state, r.hook_id); });
  }
  if (channel == "tools:diagnostics:list") {
    return serve(read_mcp_request<McpNoKeysRequest>(payload), [&](const McpNoKeysRequest&) { return tool_diagnostics_list_value(state); });
  }
  if (channel == "tools:diagnostics:run-ai" || channel == "tools:diagnostics:run-direct") {
    return serve(read_mcp_request<ToolDiagnosticsRunRequest>(payload), [&](const ToolDiagnosticsRunRequest& r) {
      return tool_diagnostics_run_value(state, r, channel == "tools:diagnostics:run-ai" ? "ai" : "direct");
    });
  }
  return ChannelOutcome::not_mine();
}

}  // namespace

ChannelOutcome handle_mcp_tools_channel(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  // Names are compared whole and case-sensitively; the prefix test only spares other
  // areas' names the comparisons.
  ChannelOutcome outcome = ChannelOutcome::not_mine();
  if (call.channel.starts_with("mcp:")) {
    outcome = handle_mcp_channel(state, call);
  } else if (call.channel.starts_with("tools:")) {
    outcome = handle_tools_channel(state, call);
  }
  return is_user_call(call) ? std::move(outcome) : with_env_hidden(std::move(outcome));
}

}  // namespace vantor::commands::mcp_tools
