#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::commands::mcp_tools {

// The requests of the "mcp:" and "tools:" channels, each read once from its payload at
// the top of its handler. A key the channel does not take, or a value of the wrong
// kind, is refused there with the field named. Texts that name things are trimmed and a
// blank one counts as missing, as the channels always read them. A server record a
// request carries ("server", "servers") is the user's own configuration and is read by
// the server record's reader, which passes over keys it does not know instead of refusing them.

// A request that takes no keys ("mcp:list", "mcp:sessions", ...).
struct McpNoKeysRequest {};

// A stored server named by "serverId", "id" or "name" (the first non-blank):
// "mcp:get", "mcp:remove", "mcp:delete", "mcp:enable", "mcp:disable".
struct McpTargetRequest {
  std::optional<std::string> server_id;
  std::optional<std::string> id;
  std::optional<std::string> name;
};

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

// "mcp:save": one server record to upsert, or the whole list to replace the stored one
// by. The records are the user's configuration, read when saved.
struct McpSaveRequest {
  std::optional<Json> server;             // an object
  std::optional<std::vector<Json>> servers;
};

// A server to connect: the record carried in "server" (stored or not), else the stored
// one "serverId" or "id" names. As a request: "mcp:test", "mcp:disconnect".
struct McpServerReference {
  std::optional<Json> server;  // an object
  std::optional<std::string> key;
};

// "mcp:list-tools", "mcp:list-resources", "mcp:list-resource-templates".
struct McpListRequest {
  McpServerReference server;
  std::optional<std::string> session_id;
};

// "mcp:call": the method and its params (an object, sent as it is) for the server.
struct McpCallRequest {
  McpServerReference server;
  std::string method;  // untrimmed; blank when not given
  Json params;         // an object, empty when not given
  std::optional<std::string> session_id;
};

// "mcp:oauth-status" and "mcp:sign-out": the saved server by "serverId".
struct McpServerIdRequest {
  std::optional<std::string> server_id;
};

// "mcp:sign-in": the saved server by "serverId", and the client the server's owner gave
// or an assertion.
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

// "mcp:roots": the stored server by "serverId" or "id".
struct McpRootsRequest {
  std::optional<std::string> server_id;
};

// "mcp:set-roots": the stored server by "serverId" or "id", and the folders chosen for it.
struct McpSetRootsRequest {
  std::optional<std::string> server_id;
  std::vector<std::string> folders;  // as given
};

// "tools:hooks:register".
struct ToolHookRegisterRequest {
  std::optional<std::string> event;
  std::optional<std::string> type;
  std::optional<std::string> matcher;
  std::optional<bool> enabled;
};

// "tools:hooks:remove": "hookId", else "id"; empty when neither is given.
struct ToolHookRemoveRequest {
  std::string hook_id;
};

// "tools:diagnostics:run-ai", "tools:diagnostics:run-direct": the tool to check, and the
// whole request, which a local check echoes back as it came; its other keys are the
// caller's own.
struct ToolDiagnosticsRunRequest {
  std::optional<std::string> tool_name;
  Json request;
};

// "mcp:elicitation-answer": the pending question, the user's action and the content of
// an accepted form (any value, checked against the form by the question's owner).
struct McpElicitationAnswerRequest {
  std::string id;
  std::string action;
  Json content;  // an empty object when not given
};

// The payload as the request R, one of the records above, or the refusal that names the
// first field it cannot take.
template <class R>
Result<R> read_mcp_request(const Json& payload);

}  // namespace vantor::commands::mcp_tools
