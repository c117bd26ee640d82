#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::commands::mcp_tools {

// The requests of the "mcp:" and "tools:" channels, each read once from its payload at
// the top of its handler. A key the channel does not take, or a value of the wrong
// kind, is refused there with the field named. Texts that name things are trimmed and a
// blank one counts as missing, as the channels always read them. A server record a
// request carries ("server", "servers") is the user's own configuration and is read by
// the server record's reader, which keeps the keys it does not know.

// A request that takes no keys ("mcp:list", "mcp:sessions", ...).
Result<std::monostate> read_mcp_no_keys_request(const Json& payload);

// A stored server named by "serverId", "id" or "name" (the first non-blank):
// "mcp:get", "mcp:remove", "mcp:delete", "mcp:enable", "mcp:disable".
struct McpTargetRequest {
  std::optional<std::string> server_id;
  std::optional<std::string> id;
  std::optional<std::string> name;
};
Result<McpTargetRequest> read_mcp_target_request(const Json& payload);

// "mcp:add": the server's fields, and its settings at the top level, which go into the
// "vantor" object of its `oauth`.
struct McpAddRequest {
  std::optional<std::string> name;
  std::optional<std::string> server_id;
  std::optional<std::string> id;
  std::optional<std::string> url;
  std::optional<std::string> command;
  std::optional<std::string> transport;
  std::optional<std::string> cwd;
  std::optional<bool> enabled;
  std::optional<std::vector<std::string>> args;        // trimmed, blank ones dropped
  std::optional<std::map<std::string, std::string>> env;  // values trimmed, blank ones dropped
  std::optional<Json> oauth;                           // an object, stored as it is
  // The settings, each written into oauth.vantor as given.
  std::optional<std::string> bearer_token_env_var;
  std::optional<bool> required;
  std::optional<std::uint64_t> startup_timeout_ms;
  std::optional<std::uint64_t> tool_timeout_ms;
  std::optional<std::string> approval_mode;
  std::optional<std::string> default_tools_approval_mode;
  std::optional<bool> supports_parallel_tool_calls;
  std::optional<bool> elicitation_pauses_timeout;
  std::optional<std::vector<std::string>> enabled_tools;
  std::optional<std::vector<std::string>> disabled_tools;
};
Result<McpAddRequest> read_mcp_add_request(const Json& payload);

// "mcp:save": one server record to upsert, or the whole list to replace the stored one
// by. The records are the user's configuration, read when saved.
struct McpSaveRequest {
  std::optional<Json> server;             // an object
  std::optional<std::vector<Json>> servers;
};
Result<McpSaveRequest> read_mcp_save_request(const Json& payload);

// A server to connect: the record carried in "server" (stored or not), else the stored
// one "serverId" or "id" names.
struct McpServerReference {
  std::optional<Json> server;  // an object
  std::optional<std::string> key;
};

// "mcp:test", "mcp:disconnect".
Result<McpServerReference> read_mcp_server_request(const Json& payload);

// "mcp:list-tools", "mcp:list-resources", "mcp:list-resource-templates".
struct McpListRequest {
  McpServerReference server;
  std::optional<std::string> session_id;
};
Result<McpListRequest> read_mcp_list_request(const Json& payload);

// "mcp:call": the method and its params (an object, sent as it is) for the server.
struct McpCallRequest {
  McpServerReference server;
  std::string method;  // untrimmed; blank when not given
  Json params;         // an object, empty when not given
  std::optional<std::string> session_id;
};
Result<McpCallRequest> read_mcp_call_request(const Json& payload);

// "mcp:oauth-status", "mcp:sign-out" and "mcp:sign-in": the saved server by
// "serverId"; a sign-in may bring the client the server's owner gave, or an assertion.
struct McpSignInRequest {
  std::optional<std::string> server_id;
  std::string client_id;
  std::string client_secret;
  std::string client_private_key;
  std::string workload_token_file;
  std::string identity_assertion;
  std::string identity_provider;
  std::string identity_provider_client_id;
  std::string identity_provider_client_secret;
};
Result<McpSignInRequest> read_mcp_sign_in_request(const Json& payload);
Result<std::optional<std::string>> read_mcp_server_id_request(const Json& payload);

// "mcp:roots" (no folders) and "mcp:set-roots": the stored server by "serverId" or
// "id", and the folders chosen for it.
struct McpRootsRequest {
  std::optional<std::string> server_id;
  std::vector<std::string> folders;  // as given
};
Result<McpRootsRequest> read_mcp_roots_request(const Json& payload, bool takes_folders);

// "tools:hooks:register".
struct ToolHookRegisterRequest {
  std::optional<std::string> event;
  std::optional<std::string> type;
  std::optional<std::string> matcher;
  std::optional<bool> enabled;
};
Result<ToolHookRegisterRequest> read_tool_hook_register_request(const Json& payload);

// "tools:hooks:remove": "hookId", else "id"; empty when neither is given.
Result<std::string> read_tool_hook_remove_request(const Json& payload);

// "tools:diagnostics:run-ai", "tools:diagnostics:run-direct": the tool to check, and the
// whole request, which a local check echoes back as it came; its other keys are the
// caller's own.
struct ToolDiagnosticsRunRequest {
  std::optional<std::string> tool_name;
  Json request;
};
Result<ToolDiagnosticsRunRequest> read_tool_diagnostics_run_request(const Json& payload);

// "mcp:elicitation-answer": the pending question, the user's action and the content of
// an accepted form (any value, checked against the form by the question's owner).
struct McpElicitationAnswerRequest {
  std::string id;
  std::string action;
  Json content;  // an empty object when not given
};
Result<McpElicitationAnswerRequest> read_mcp_elicitation_answer_request(const Json& payload);

}  // namespace vantor::commands::mcp_tools
