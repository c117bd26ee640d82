#include "commands/mcp/mcp_requests.h"

#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "record_io/codec.h"
#include "record_io/record_io.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"

namespace vantor::commands::mcp_tools {
namespace {

using record_io::JsonObject;

// The wire forms, key for key.
struct TargetWire {
  std::optional<std::string> server_id;
  std::optional<std::string> id;
  std::optional<std::string> name;
};

struct AddWire {
  std::optional<std::string> name;
  std::optional<std::string> server_id;
  std::optional<std::string> id;
  std::optional<std::string> url;
  std::optional<std::string> command;
  std::optional<std::string> transport;
  std::optional<std::string> cwd;
  std::optional<bool> enabled;
  std::optional<std::vector<std::string>> args;
  std::optional<JsonObject> env;
  std::optional<JsonObject> oauth;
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

struct SaveWire {
  std::optional<JsonObject> server;
  std::optional<std::vector<Json>> servers;
};

struct ServerWire {
  std::optional<JsonObject> server;
  std::optional<std::string> server_id;
  std::optional<std::string> id;
};

struct ListWire {
  std::optional<JsonObject> server;
  std::optional<std::string> server_id;
  std::optional<std::string> id;
  std::optional<std::string> session_id;
};

struct CallWire {
  std::optional<JsonObject> server;
  std::optional<std::string> server_id;
  std::optional<std::string> id;
  std::optional<std::string> method;
  std::optional<JsonObject> params;
  std::optional<std::string> session_id;
};

struct ServerIdWire {
  std::optional<std::string> server_id;
};

struct SignInWire {
  std::optional<std::string> server_id;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> client_private_key;
  std::optional<std::string> workload_token_file;
  std::optional<std::string> identity_assertion;
  std::optional<std::string> identity_provider;
  std::optional<std::string> identity_provider_client_id;
  std::optional<std::string> identity_provider_client_secret;
};

struct RootsWire {
  std::optional<std::string> server_id;
  std::optional<std::string> id;
};

struct SetRootsWire {
  std::optional<std::string> server_id;
  std::optional<std::string> id;
  std::vector<std::string> folders;
};

struct HookRegisterWire {
  std::optional<std::string> event;
  std::optional<std::string> type;
  std::optional<std::string> matcher;
  std::optional<bool> enabled;
};

struct HookRemoveWire {
  std::optional<std::string> hook_id;
  std::optional<std::string> id;
};

struct ElicitationAnswerWire {
  std::optional<std::string> id;
  std::optional<std::string> action;
  std::optional<Json> content;
};

}  // namespace
}  // namespace vantor::commands::mcp_tools

namespace vantor {

namespace mcp_wire = commands::mcp_tools;

VANTOR_RECORD(mcp_wire::TargetWire, "McpTargetRequest",
    optional("serverId", &R::server_id), optional("id", &R::id), optional("name", &R::name));

VANTOR_RECORD(mcp_wire::AddWire, "McpAddRequest",
    optional("name", &R::name), optional("serverId", &R::server_id), optional("id", &R::id),
    optional("url", &R::url), optional("command", &R::command), optional("transport", &R::transport),
    optional("cwd", &R::cwd), optional("enabled", &R::enabled), optional("args", &R::args),
    optional("env", &R::env), optional("oauth", &R::oauth),
    optional("bearerTokenEnvVar", &R::bearer_token_env_var), optional("required", &R::required),
    optional("startupTimeoutMs", &R::startup_timeout_ms), optional("toolTimeoutMs", &R::tool_timeout_ms),
    optional("approvalMode", &R::approval_mode),
    optional("defaultToolsApprovalMode", &R::default_tools_approval_mode),
    optional("supportsParallelToolCalls", &R::supports_parallel_tool_calls),
    optional("elicitationPausesTimeout", &R::elicitation_pauses_timeout),
    optional("enabledTools", &R::enabled_tools), optional("disabledTools", &R::disabled_tools));

VANTOR_RECORD(mcp_wire::SaveWire, "McpSaveRequest",
    optional("server", &R::server), optional("servers", &R::servers));

VANTOR_RECORD(mcp_wire::ServerWire, "McpServerRequest",
    optional("server", &R::server), optional("serverId", &R::server_id), optional("id", &R::id));

VANTOR_RECORD(mcp_wire::ListWire, "McpListRequest",
    optional("server", &R::server), optional("serverId", &R::server_id), optional("id", &R::id),
    optional("sessionId", &R::session_id));

VANTOR_RECORD(mcp_wire::CallWire, "McpCallRequest",
    optional("server", &R::server), optional("serverId", &R::server_id), optional("id", &R::id),
    optional("method", &R::method), optional("params", &R::params), optional("sessionId", &R::session_id));

VANTOR_RECORD(mcp_wire::ServerIdWire, "McpServerIdRequest", optional("serverId", &R::server_id));

VANTOR_RECORD(mcp_wire::SignInWire, "McpSignInRequest",
    optional("serverId", &R::server_id), optional("clientId", &R::client_id),
    optional("clientSecret", &R::client_secret), optional("clientPrivateKey", &R::client_private_key),
    optional("workloadTokenFile", &R::workload_token_file),
    optional("identityAssertion", &R::identity_assertion),
    optional("identityProvider", &R::identity_provider),
    optional("identityProviderClientId", &R::identity_provider_client_id),
    optional("identityProviderClientSecret", &R::identity_provider_client_secret));

VANTOR_RECORD(mcp_wire::RootsWire, "McpRootsRequest",
    optional("serverId", &R::server_id), optional("id", &R::id));

VANTOR_RECORD(mcp_wire::SetRootsWire, "McpSetRootsRequest",
    optional("serverId", &R::server_id), optional("id", &R::id), defaulted("folders", &R::folders));

VANTOR_RECORD(mcp_wire::HookRegisterWire, "ToolHookRegisterRequest",
    optional("event", &R::event), optional("type", &R::type), optional("matcher", &R::matcher),
    optional("enabled", &R::enabled));

VANTOR_RECORD(mcp_wire::HookRemoveWire, "ToolHookRemoveRequest",
    optional("hookId", &R::hook_id), optional("id", &R::id));

VANTOR_RECORD(mcp_wire::ElicitationAnswerWire, "McpElicitationAnswerRequest",
    optional("id", &R::id), optional("action", &R::action), optional("content", &R::content));

}  // namespace vantor

namespace vantor::commands::mcp_tools {
namespace {

// The first of the texts, in order, that is not blank, trimmed.
std::optional<std::string> first_given(std::initializer_list<std::optional<std::string>*> texts) {
  for (std::optional<std::string>* text : texts) {
    if (auto given = normalize_optional_string(std::move(*text))) return given;
  }
  return std::nullopt;
}

std::string given_or_empty(std::optional<std::string> text) {
  return normalize_optional_string(std::move(text)).value_or("");
}

std::optional<Json> object_of(std::optional<JsonObject> object) {
  if (!object) return std::nullopt;
  return std::move(object->value);
}

// The trimmed texts that are not blank, in order.
std::vector<std::string> given_texts(std::vector<std::string> texts) {
  std::vector<std::string> kept;
  for (std::string& text : texts) {
    if (auto given = normalize_optional_string(std::move(text))) kept.push_back(std::move(*given));
  }
  return kept;
}


// These channels take no keys: whatever the payload holds is passed over.
Result<McpNoKeysRequest> read_mcp_no_keys_request(const Json&) { return McpNoKeysRequest{}; }

Result<McpTargetRequest> read_mcp_target_request(const Json& payload) {
  auto wire = record_io::read_request<TargetWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return McpTargetRequest{.server_id = normalize_optional_string(std::move(wire->server_id)),
                          .id = normalize_optional_string(std::move(wire->id)),
                          .name = normalize_optional_string(std::move(wire->name))};
}

Result<McpAddRequest> read_mcp_add_request(const Json& payload) {
  auto wire = record_io::read_request<AddWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  McpAddRequest request;
  request.name = normalize_optional_string(std::move(wire->name));
  request.server_id = normalize_optional_string(std::move(wire->server_id));
  request.id = normalize_optional_string(std::move(wire->id));
  request.url = normalize_optional_string(std::move(wire->url));
  request.command = normalize_optional_string(std::move(wire->command));
  request.transport = normalize_optional_string(std::move(wire->transport));
  request.cwd = normalize_optional_string(std::move(wire->cwd));
  request.enabled = wire->enabled;
  if (wire->args) request.args = given_texts(std::move(*wire->args));
  if (wire->env) {
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : wire->env->value.items()) {
      if (!value.is_string()) return fail(record_io::request_wrong_type("env." + name, "文本"));
      if (auto text = normalize_optional_string(value.get<std::string>())) env[name] = std::move(*text);
    }
    request.env = std::move(env);
  }
  request.oauth = object_of(std::move(wire->oauth));
  request.bearer_token_env_var = std::move(wire->bearer_token_env_var);
  request.required = wire->required;
  request.startup_timeout_ms = wire->startup_timeout_ms;
  request.tool_timeout_ms = wire->tool_timeout_ms;
  request.approval_mode = std::move(wire->approval_mode);
  request.default_tools_approval_mode = std::move(wire->default_tools_approval_mode);
  request.supports_parallel_tool_calls = wire->supports_parallel_tool_calls;
  request.elicitation_pauses_timeout = wire->elicitation_pauses_timeout;
  request.enabled_tools = std::move(wire->enabled_tools);
  request.disabled_tools = std::move(wire->disabled_tools);
  return request;
}

Result<McpSaveRequest> read_mcp_save_request(const Json& payload) {
  auto wire = record_io::read_request<SaveWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return McpSaveRequest{.server = object_of(std::move(wire->server)), .servers = std::move(wire->servers)};
}

Result<McpServerReference> read_mcp_server_request(const Json& payload) {
  auto wire = record_io::read_request<ServerWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return McpServerReference{.server = object_of(std::move(wire->server)),
                            .key = first_given({&wire->server_id, &wire->id})};
}

Result<McpListRequest> read_mcp_list_request(const Json& payload) {
  auto wire = record_io::read_request<ListWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return McpListRequest{
      .server = {.server = object_of(std::move(wire->server)), .key = first_given({&wire->server_id, &wire->id})},
      .session_id = normalize_optional_string(std::move(wire->session_id))};
}

Result<McpCallRequest> read_mcp_call_request(const Json& payload) {
  auto wire = record_io::read_request<CallWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return McpCallRequest{
      .server = {.server = object_of(std::move(wire->server)), .key = first_given({&wire->server_id, &wire->id})},
      .method = given_or_empty(std::move(wire->method)),
      .params = object_of(std::move(wire->params)).value_or(Json::object()),
      .session_id = normalize_optional_string(std::move(wire->session_id))};
}

Result<McpSignInRequest> read_mcp_sign_in_request(const Json& payload) {
  auto wire = record_io::read_request<SignInWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return McpSignInRequest{
      .server_id = normalize_optional_string(std::move(wire->server_id)),
      .client_id = given_or_empty(std::move(wire->client_id)),
      .client_secret = given_or_empty(std::move(wire->client_secret)),
      .client_private_key = given_or_empty(std::move(wire->client_private_key)),
      .workload_token_file = given_or_empty(std::move(wire->workload_token_file)),
      .identity_assertion = given_or_empty(std::move(wire->identity_assertion)),
      .identity_provider = given_or_empty(std::move(wire->identity_provider)),
      .identity_provider_client_id = given_or_empty(std::move(wire->identity_provider_client_id)),
      .identity_provider_client_secret = given_or_empty(std::move(wire->identity_provider_client_secret))};
}

// A server id of another kind names no server, as a missing one does.
Result<McpServerIdRequest> read_mcp_server_id_request(const Json& payload) {
  auto wire = record_io::read_payload_request<ServerIdWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return McpServerIdRequest{.server_id = normalize_optional_string(std::move(wire->server_id))};
}

Result<McpRootsRequest> read_mcp_roots_request(const Json& payload) {
  auto wire = record_io::read_request<RootsWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return McpRootsRequest{.server_id = first_given({&wire->server_id, &wire->id})};
}

Result<McpSetRootsRequest> read_mcp_set_roots_request(const Json& payload) {
  auto wire = record_io::read_request<SetRootsWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return McpSetRootsRequest{.server_id = first_given({&wire->server_id, &wire->id}),
                            .folders = std::move(wire->folders)};
}

Result<ToolHookRegisterRequest> read_tool_hook_register_request(const Json& payload) {
  auto wire = record_io::read_request<HookRegisterWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return ToolHookRegisterRequest{.event = normalize_optional_string(std::move(wire->event)),
                                 .type = normalize_optional_string(std::move(wire->type)),
                                 .matcher = normalize_optional_string(std::move(wire->matcher)),
                                 .enabled = wire->enabled};
}

Result<ToolHookRemoveRequest> read_tool_hook_remove_request(const Json& payload) {
  auto wire = record_io::read_request<HookRemoveWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return ToolHookRemoveRequest{.hook_id = first_given({&wire->hook_id, &wire->id}).value_or("")};
}

Result<ToolDiagnosticsRunRequest> read_tool_diagnostics_run_request(const Json& payload) {
  // The rest of the request is echoed, not decided on: only the tool's name is checked.
  if (!payload.is_null() && !payload.is_object()) return fail(record_io::request_not_an_object());
  ToolDiagnosticsRunRequest request{.tool_name = std::nullopt, .request = payload};
  if (const Json* name = json_member(&payload, "toolName"); name != nullptr && !name->is_null()) {
    if (!name->is_string()) return fail(record_io::request_wrong_type("toolName", "文本"));
    request.tool_name = normalize_optional_string(name->get<std::string>());
  }
  return request;
}

Result<McpElicitationAnswerRequest> read_mcp_elicitation_answer_request(const Json& payload) {
  auto wire = record_io::read_request<ElicitationAnswerWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return McpElicitationAnswerRequest{.id = given_or_empty(std::move(wire->id)),
                                     .action = given_or_empty(std::move(wire->action)),
                                     .content = wire->content.value_or(Json::object())};
}


}  // namespace

template <class R>
Result<R> read_mcp_request(const Json& payload) {
  if constexpr (std::is_same_v<R, McpNoKeysRequest>) return read_mcp_no_keys_request(payload);
  if constexpr (std::is_same_v<R, McpTargetRequest>) return read_mcp_target_request(payload);
  if constexpr (std::is_same_v<R, McpAddRequest>) return read_mcp_add_request(payload);
  if constexpr (std::is_same_v<R, McpSaveRequest>) return read_mcp_save_request(payload);
  if constexpr (std::is_same_v<R, McpServerReference>) return read_mcp_server_request(payload);
  if constexpr (std::is_same_v<R, McpListRequest>) return read_mcp_list_request(payload);
  if constexpr (std::is_same_v<R, McpCallRequest>) return read_mcp_call_request(payload);
  if constexpr (std::is_same_v<R, McpServerIdRequest>) return read_mcp_server_id_request(payload);
  if constexpr (std::is_same_v<R, McpSignInRequest>) return read_mcp_sign_in_request(payload);
  if constexpr (std::is_same_v<R, McpRootsRequest>) return read_mcp_roots_request(payload);
  if constexpr (std::is_same_v<R, McpSetRootsRequest>) return read_mcp_set_roots_request(payload);
  if constexpr (std::is_same_v<R, ToolHookRegisterRequest>) return read_tool_hook_register_request(payload);
  if constexpr (std::is_same_v<R, ToolHookRemoveRequest>) return read_tool_hook_remove_request(payload);
  if constexpr (std::is_same_v<R, ToolDiagnosticsRunRequest>) return read_tool_diagnostics_run_request(payload);
  if constexpr (std::is_same_v<R, McpElicitationAnswerRequest>) return read_mcp_elicitation_answer_request(payload);
}

template Result<McpNoKeysRequest> read_mcp_request<McpNoKeysRequest>(const Json&);
template Result<McpTargetRequest> read_mcp_request<McpTargetRequest>(const Json&);
template Result<McpAddRequest> read_mcp_request<McpAddRequest>(const Json&);
template Result<McpSaveRequest> read_mcp_request<McpSaveRequest>(const Json&);
template Result<McpServerReference> read_mcp_request<McpServerReference>(const Json&);
template Result<McpListRequest> read_mcp_request<McpListRequest>(const Json&);
template Result<McpCallRequest> read_mcp_request<McpCallRequest>(const Json&);
template Result<McpServerIdRequest> read_mcp_request<McpServerIdRequest>(const Json&);
template Result<McpSignInRequest> read_mcp_request<McpSignInRequest>(const Json&);
template Result<McpRootsRequest> read_mcp_request<McpRootsRequest>(const Json&);
template Result<McpSetRootsRequest> read_mcp_request<McpSetRootsRequest>(const Json&);
template Result<ToolHookRegisterRequest> read_mcp_request<ToolHookRegisterRequest>(const Json&);
template Result<ToolHookRemoveRequest> read_mcp_request<ToolHookRemoveRequest>(const Json&);
template Result<ToolDiagnosticsRunRequest> read_mcp_request<ToolDiagnosticsRunRequest>(const Json&);
template Result<McpElicitationAnswerRequest> read_mcp_request<McpElicitationAnswerRequest>(const Json&);

}  // namespace vantor::commands::mcp_tools
