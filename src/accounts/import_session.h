#pragma once

// The first call of an account import: the account folder, its profile and a fresh
// import state, the learning refresh and the catalog entry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

struct AccountImportSessionRequest {
  std::string platform;
  std::optional<std::string> homepage_url;
  std::optional<std::string> platform_user_id;
  std::optional<std::string> username;
  std::optional<std::string> avatar_url;
  std::optional<std::string> bio;
  Json profile;  // null when missing
  Json options;  // null when missing
};

struct AccountImportCompleteRequest {
  std::optional<std::string> status;
  std::optional<std::int64_t> imported_post_count;
  std::optional<std::int64_t> failed_post_count;
  std::optional<std::string> last_error;
};

// Bodies read strictly; the error is "account import session request 无法解析: " (or
// "account import complete request 无法解析: ") and the reader's message.
Result<AccountImportSessionRequest> parse_import_session_request(std::string_view body);
Result<AccountImportCompleteRequest> parse_import_complete_request(std::string_view body);

// Starts an import session: {success, workspace, account, session, syncedMemoryCount}.
// The session is appended to the account's import-state.json and becomes its active
// one; earlier sessions stay listed and can still be completed.
Result<Json> create_import_session(AppState& state, const AccountImportSessionRequest& request);

}  // namespace vantor::accounts
