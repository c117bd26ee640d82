#pragma once

// The files of imported content-platform accounts: the accounts folder of the workspace,
// one folder per account under a folder per platform, and "catalog.json" listing every
// account with its counts. Also the small naming rules used in that layout.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

// One catalog entry. Written in this member order.
struct AccountSummary {
  std::string id;
  std::string platform;
  std::optional<std::string> platform_user_id;
  std::string username;
  std::optional<std::string> homepage_url;
  std::optional<std::string> avatar_url;
  std::optional<std::string> bound_space_id;
  std::int64_t post_count = 0;
  std::int64_t comment_count = 0;
  std::int64_t media_count = 0;
  std::optional<std::string> last_imported_at;
  std::optional<std::string> last_learned_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const AccountSummary&) const = default;
};

struct AccountCatalog {
  std::int64_t schema_version = 0;
  std::vector<AccountSummary> accounts;
};

// The batch limit of posts, media and comments.
inline constexpr std::size_t kAccountBatchLimit = 64;
inline constexpr const char* kInvalidPlatform = "平台标识无效";
inline constexpr const char* kAccountNotFound = "账号档案不存在";

// workspace / "accounts", created with its parents.
Result<std::filesystem::path> accounts_root(AppState& state);
// accounts root / platform / account id; creates nothing below the accounts root.
Result<std::filesystem::path> account_root(AppState& state, std::string_view platform,
                                           std::string_view account_id);

// Every load, change and save of the catalog, of an account's comments files and of its
// import-state.json happens while this lock of the accounts root is held, so two
// imports running at once never write back a copy read before the other's change.
// Never held across a learning run.
std::unique_lock<std::mutex> lock_accounts_root(const std::filesystem::path& accounts_root);

// The catalog as stored. A missing file is the empty catalog (schemaVersion 1); a file
// that does not parse is moved aside as "catalog.json.broken-<ms>" (kept for the user)
// and reads as the empty catalog; a file that cannot be read is an error text.
Result<AccountCatalog> load_catalog_for_state(AppState& state);
// Writes the whole catalog through a temporary file and a rename.
Result<void> save_catalog_for_state(AppState& state, const AccountCatalog& catalog);
// Moves an existing "catalog.json" aside as "catalog.json.broken-<ms>" before a caller
// that could not read it saves a catalog built from scratch; nothing when it is missing.
Result<void> set_aside_catalog(const std::filesystem::path& accounts_root);

// The catalog text read strictly: duplicate keys, wrong types and trailing text fail.
Result<AccountCatalog> parse_account_catalog(std::string_view text);
OrderedJson account_catalog_json(const AccountCatalog& catalog);
// The entry as a generic JSON object (keys sorted, absent optionals as null).
Json account_summary_json(const AccountSummary& summary);

// Replaces the entry with the same id in place (keeping its non-empty createdAt) or
// appends it.
void upsert_catalog_account(AccountCatalog& catalog, AccountSummary summary);

Result<std::string> normalize_platform(std::string_view text);
std::optional<std::string> normalized_string(const std::optional<std::string>& text);
// SipHash-1-3 (zero keys) over the UTF-8 bytes and one 0xFF byte, lower-case hex
// without leading zeros.
std::string short_hash(std::string_view text);

std::string post_identifier(const Json& item);
std::string media_identifier(const Json& item);
std::string comment_identifier(const Json& item);

// The stem of a stored item's file name: the file-safe stem of the identifier, followed
// by "-" and its short hash whenever the stem is not the identifier itself, so two ids
// cut or folded to the same stem keep separate files.
std::string item_file_stem(std::string_view identifier);

// Entries of the folder whose extension is exactly "json", in listing order.
std::vector<std::filesystem::path> json_files_in_dir(const std::filesystem::path& dir);

}  // namespace vantor::accounts
