#include "commands/mcp/mcp_oauth.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/mcp/mcp_hooks_diagnostics.h"
#include "commands/mcp/mcp_servers.h"
#include "commands/mcp/mcp_sessions.h"
#include "commands/user_only_calls.h"
#include "mcp/oauth.h"
#include "persistence/store_reads.h"
#include "state/app_state.h"

namespace vantor::commands::mcp_tools {

namespace {

// A server the user saved, named by "serverId" (a record carried in the payload is
// never signed in to).
Result<runtime::types::McpServerRecord> named_saved_server(const AppState& state, const Json& payload) {
  if (!payload_string(payload, "serverId")) return fail("name the MCP server by serverId");
  Json named = Json{{"serverId", *payload_string(payload, "serverId")}};
  return resolve_mcp_server_from_payload(state, named);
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
  const Json& payload = call.payload;
  if (channel == "mcp:oauth-status") {
    auto status = mcp_oauth_status_value(state, payload_string(payload, "serverId").value_or(""));
    if (!status) return ChannelOutcome::error(std::move(status.error()));
    if (auto record = named_saved_server(state, payload)) status->update(mcp::oauth::sign_in_status(*record));
    return ChannelOutcome::value(std::move(*status));
  }
  if (!acts_for_the_user(call.caller)) return ChannelOutcome::error(kNeedsTheUser);
  auto record = named_saved_server(state, payload);
  if (!record) return ChannelOutcome::error(std::move(record.error()));
  if (channel == "mcp:sign-out") {
    if (auto forgotten = mcp::oauth::sign_out(record->id); !forgotten) {
      return ChannelOutcome::value(sign_in_failed(forgotten.error()));
    }
    (void)mcp_disconnect_value(state, *record);
    return ChannelOutcome::value(Json{{"success", true}, {"signedIn", false}});
  }
  mcp::oauth::PreRegisteredClient client{payload_string(payload, "clientId").value_or(""),
                                         payload_string(payload, "clientSecret").value_or(""),
                                         payload_string(payload, "clientPrivateKey").value_or("")};
  mcp::oauth::GivenAssertion assertion{payload_string(payload, "workloadTokenFile").value_or(""),
                                       payload_string(payload, "identityAssertion").value_or(""),
                                       payload_string(payload, "identityProvider").value_or(""),
                                       payload_string(payload, "identityProviderClientId").value_or(""),
                                       payload_string(payload, "identityProviderClientSecret").value_or("")};
  auto signed_in = mcp::oauth::sign_in(*record, client, assertion, ui_language(state));
  if (!signed_in) return ChannelOutcome::value(sign_in_failed(std::move(signed_in.error())));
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
        (*removal)["signOutError"] = forgotten.error();
      }
    }
  }
  return removal;
}

}  // namespace vantor::commands::mcp_tools
