/*
 * Answers the listener's requests for accounts: it checks the secret where one is required, hands
 * method, path and body to the accounts API and writes the outcome back as an HTTP response.
 * Exactly one branch writes, and its result ends up in `written`.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accounts/http_api.h"
#include "assistant_core/state_value.h"
#include "commands/assistant_daemon/routes.h"

namespace vantor::commands::assistant_daemon {

void handle_accounts_route(listener::ListenerConnection& connection, const std::shared_ptr<const state::AppHandle>& app,
                           AppState& state, const listener::ListenerRequest& request) {
  Result<void> written;
  // The secret is asked of POST requests alone, and before the API is called, so a refused one
  // changes nothing.
  if (request.method == "POST" && !presents_the_secret(state, request)) {
    written = listener::http_json_response(connection, 403, "Forbidden",
                                           Json{{"error", kListenerApiNeedsSecret}, {"success", false}});
  } else if (auto answer = accounts::handle_accounts_http_request(
                 state, accounts::AccountsHttpRequest{request.method, request.path_token, request.body});
             !answer) {
    written = listener::http_json_response(connection, 400, "Bad Request",
                                           Json{{"error", answer.error().message()}, {"success", false}});
  } else if (answer->status == 204) {
    // A 204 response carries no body, so `answer->body` is left out.
    written = listener::http_empty_response(connection, answer->reason);
  } else {
    written = listener::http_json_response(connection, answer->status, answer->reason, std::move(answer->body));
  }
  // The response cannot be repaired at this point, so a failed write is just logged, and not even
  // that without an app handle.
  if (!written && app)
    assistant_core::emit_assistant_log(*app,
                                       fmt::format("assistant daemon accounts response failed: {}", written.error()));
}

}  // namespace vantor::commands::assistant_daemon
