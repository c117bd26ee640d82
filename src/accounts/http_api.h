#pragma once

// The account import API of the local listener: every request whose path is
// "/api/accounts" or begins with "/api/accounts/" is answered here. The router reads the
// method, the path (query string allowed, and ignored) and the body bytes, and runs on
// the listener's thread; it opens no socket and starts nothing in the background.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/import_session.h"
#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

// What the listener hands over of one request.
struct AccountsHttpRequest {
  std::string_view method;  // compared case-sensitively: "GET", "POST", "OPTIONS"
  std::string_view path;    // as received, with any query string
  std::string_view body;    // raw bytes; read only by the POST routes
};

// One answer, written by the listener as it is.
struct AccountsHttpAnswer {
  std::uint16_t status = 200;
  std::string reason;  // "OK", "No Content", "Not Found"
  Json body;
};

// The answer of one request, or an error text. The listener answers an error text with
// 400 "Bad Request" and {"success": false, "error": <text>} (see `error_answer`).
Result<AccountsHttpAnswer> handle_accounts_http_request(AppState& state, const AccountsHttpRequest& request);

// The listener's form of an error text: 400 "Bad Request", {"error", "success": false}.
AccountsHttpAnswer error_answer(std::string_view error);

// True when the listener hands this path (query string allowed) to the router.
bool is_accounts_api_path(std::string_view path);

// Closes the session whose id equals a "sessions[].id" of an account's
// import-state.json, then refreshes the account's learning.
Result<Json> complete_import_session(AppState& state, std::string_view session_id,
                                     const AccountImportCompleteRequest& request);

}  // namespace vantor::accounts
