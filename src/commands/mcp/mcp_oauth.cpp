#include "commands/mcp/mcp_oauth.h"

#include <nlohmann/json.hpp>

#include "commands/mcp/mcp_hooks_diagnostics.h"
#include "commands/mcp/mcp_servers.h"
#include "commands/mcp/mcp_sessions.h"
#include "commands/user_only_calls.h"
#include "mcp/oauth.h"
#include "persistence/store_reads.h"
#include "state/app_state.h"

namespace vantor::commands::mcp_tools {

namespace {

// A server the user saved, named by "serverId" (a record carried in a request is never
// signed in to).
Result<runtime_records::McpServerRecord> named_saved_server(const AppState& state,
                                                           const std::optional<std::string>& server_id) {
  if (!server_id) return fail("name the MCP server by serverId");
  return resolve_mcp_server(state, McpServerReference{.server = std::nullopt, .key = server_id});
}

// The language the user chose for the window ("ui_language" in the settings), which the
// browser's page after a sign-in speaks too; empty when never chosen.
std::string ui_language(const AppState& state) {
  auto settings = persistence::read_settings(state);
  if (!settings || !settings->is_object()) return {};
  const Json* chosen = json_member(&*settings, "ui_language");
  return chosen != nullptr && chosen->is_string() ? chosen->get<std::string>() : std::string();
}

Json sign_in_failed(std::string error) { return Json{{"success", false}, {"error", std::move(error)}}; }

}  // namespace

ChannelOutcome handle_mcp_oauth_channel(AppState& state, const ChannelCall& call) {
  const std::string& channel = call.channel;
  if (channel != "mcp:sign-in" && channel != "mcp:sign-out" && channel != "mcp:oauth-status") {
    return ChannelOutcome::not_mine();
  }
  if (channel == "mcp:oauth-status") {
    auto request = read_mcp_request<McpServerIdRequest>(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    auto status = mcp_oauth_status_value(state, request->server_id.value_or(""));
    if (!status) return ChannelOutcome::error(std::move(status.error()));
    if (auto record = named_saved_server(state, request->server_id)) status->update(mcp::oauth::sign_in_status(*record));
    return ChannelOutcome::value(std::move(*status));
  }
  if (!acts_for_the_user(call.caller)) return ChannelOutcome::error(kNeedsTheUser);
  if (channel == "mcp:sign-out") {
    auto request = read_mcp_request<McpServerIdRequest>(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    auto record = named_saved_server(state, request->server_id);
    if (!record) return ChannelOutcome::error(std::move(record.error()));
    if (auto forgotten = mcp::oauth::sign_out(record->id); !forgotten) {
      return ChannelOutcome::value(sign_in_failed(forgotten.error().message()));
    }
    (void)mcp_disconnect_value(state, *record);
    return ChannelOutcome::value(Json{{"success", true}, {"signedIn", false}});
  }
  auto request = read_mcp_request<McpSignInRequest>(call.payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  auto record = named_saved_server(state, request->server_id);
  if (!record) return ChannelOutcome::error(std::move(record.error()));
  mcp::oauth::PreRegisteredClient client{request->client_id, request->client_secret, request->client_private_key};
  mcp::oauth::GivenAssertion assertion{request->workload_token_file, request->identity_assertion,
                                       request->identity_provider, request->identity_provider_client_id,
                                       request->identity_provider_client_secret};
  auto signed_in = mcp::oauth::sign_in(*record, client, assertion, ui_language(state));
  if (!signed_in) return ChannelOutcome::value(sign_in_failed(signed_in.error().message()));
  // The session and the tool list made without the token are made again with it.
  (void)mcp_disconnect_value(state, *record);
  Json answer = std::move(*signed_in);
  answer["success"] = true;
  return ChannelOutcome::value(std::move(answer));
}

Result<Json> forgetting_sign_in(Result<Json> removal) {
  if (removal && removal->value("removed", false)) {
    if (const Json* server = json_member(&*removal, "server"); server != nullptr && server->is_object()) {
      if (auto forgotten = mcp::oauth::sign_out(server->value("id", "")); !forgotten) {
        (*removal)["signOutError"] = forgotten.error().message();
      }
    }
  }
  return removal;
}

}  // namespace vantor::commands::mcp_tools
