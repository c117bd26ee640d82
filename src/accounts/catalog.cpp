#include "accounts/catalog.h"

#include <fmt/format.h>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "accounts/strict_json.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/keyed_mutex.h"
#include "base/siphash.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/relative_paths.h"
#include "profile_learning/account_files.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::accounts {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCatalogFile = "catalog.json";

KeyedMutexes& accounts_root_locks() {
  static KeyedMutexes locks;
  return locks;
}

AccountCatalog default_catalog() { return AccountCatalog{.schema_version = 1, .accounts = {}}; }

Result<AccountSummary> parse_summary(const Json& value) {
  if (!value.is_object()) return fail("account entry must be an object");
  AccountSummary summary;
  Result<void> steps[] = {
      read_strict_text(value, "id", summary.id),
      read_strict_text(value, "platform", summary.platform),
      read_strict_optional_text(value, "platformUserId", summary.platform_user_id),
      read_strict_text(value, "username", summary.username),
      read_strict_optional_text(value, "homepageUrl", summary.homepage_url),
      read_strict_optional_text(value, "avatarUrl", summary.avatar_url),
      read_strict_optional_text(value, "boundSpaceId", summary.bound_space_id),
      read_strict_i64(value, "postCount", summary.post_count),
      read_strict_i64(value, "commentCount", summary.comment_count),
      read_strict_i64(value, "mediaCount", summary.media_count),
      read_strict_optional_text(value, "lastImportedAt", summary.last_imported_at),
      read_strict_optional_text(value, "lastLearnedAt", summary.last_learned_at),
      read_strict_text(value, "createdAt", summary.created_at),
      read_strict_text(value, "updatedAt", summary.updated_at),
  };
  for (auto& step : steps) {
    if (!step) return fail(step.error());
  }
  return summary;
}

template <class J>
J optional_json(const std::optional<std::string>& value) {
  return value ? J(*value) : J(nullptr);
}

template <class J>
J summary_as(const AccountSummary& s) {
  J out = J::object();
  out["id"] = s.id;
  out["platform"] = s.platform;
  out["platformUserId"] = optional_json<J>(s.platform_user_id);
  out["username"] = s.username;
  out["homepageUrl"] = optional_json<J>(s.homepage_url);
  out["avatarUrl"] = optional_json<J>(s.avatar_url);
  out["boundSpaceId"] = optional_json<J>(s.bound_space_id);
  out["postCount"] = s.post_count;
  out["commentCount"] = s.comment_count;
  out["mediaCount"] = s.media_count;
  out["lastImportedAt"] = optional_json<J>(s.last_imported_at);
  out["lastLearnedAt"] = optional_json<J>(s.last_learned_at);
  out["createdAt"] = s.created_at;
  out["updatedAt"] = s.updated_at;
  return out;
}

std::string first_trimmed_text(const Json& item, std::initializer_list<const char*> keys) {
  if (!item.is_object()) return {};
  for (const char* key : keys) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) continue;
    std::string_view trimmed = trim_text(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

}  // namespace

Result<fs::path> accounts_root(AppState& state) {
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  fs::path root = *workspace / "accounts";
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return fail(os_error(error));
  return root;
}

Result<fs::path> account_root(AppState& state, std::string_view platform, std::string_view account_id) {
  auto root = accounts_root(state);
  if (!root) return fail(root.error());
  return *root / fs::path(std::u8string(platform.begin(), platform.end())) /
         fs::path(std::u8string(account_id.begin(), account_id.end()));
}

std::unique_lock<std::mutex> lock_accounts_root(const fs::path& root) {
  return accounts_root_locks().lock(root.lexically_normal().string());
}

Result<AccountCatalog> parse_account_catalog(std::string_view text) {
  auto parsed = parse_strict_object(text);
  if (!parsed) return fail(parsed.error());
  AccountCatalog catalog;
  if (auto read = read_strict_i64(*parsed, "schemaVersion", catalog.schema_version); !read) return fail(read.error());
  if (auto it = parsed->find("accounts"); it != parsed->end()) {
    if (!it->is_array()) return fail("`accounts` must be a list");
    for (const Json& entry : *it) {
      auto summary = parse_summary(entry);
      if (!summary) return fail(summary.error());
      catalog.accounts.push_back(std::move(*summary));
    }
  }
  return catalog;
}

OrderedJson account_catalog_json(const AccountCatalog& catalog) {
  OrderedJson out = OrderedJson::object();
  out["schemaVersion"] = catalog.schema_version;
  OrderedJson list = OrderedJson::array();
  for (const AccountSummary& summary : catalog.accounts) list.push_back(summary_as<OrderedJson>(summary));
  out["accounts"] = std::move(list);
  return out;
}

Json account_summary_json(const AccountSummary& summary) { return summary_as<Json>(summary); }

Result<void> set_aside_catalog(const fs::path& root) {
  const fs::path file = root / kCatalogFile;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) return {};
  const fs::path aside = root / fmt::format("{}.broken-{}", kCatalogFile, unique_ms());
  fs::rename(file, aside, error);
  if (error) return fail(os_error(error));
  return {};
}

Result<AccountCatalog> load_catalog_for_state(AppState& state) {
  auto root = accounts_root(state);
  if (!root) return fail(root.error());
  const fs::path file = *root / kCatalogFile;
  std::error_code error;
  (void)fs::status(file, error);
  if (error) return default_catalog();
  auto text = profile_learning::read_existing_text(file);
  if (!text) return fail(text.error());
  if (!*text) return default_catalog();
  if (!is_valid_utf8(**text)) return fail("catalog.json 不是有效的 UTF-8 文本");
  auto catalog = parse_account_catalog(**text);
  if (!catalog) {
    // A damaged catalog reads as empty; keep the file aside so the next save cannot
    // destroy the accounts it still lists.
    if (auto aside = set_aside_catalog(*root); !aside) return fail(aside.error());
    return default_catalog();
  }
  if (catalog->schema_version < 1) catalog->schema_version = 1;
  return std::move(*catalog);
}

Result<void> save_catalog_for_state(AppState& state, const AccountCatalog& catalog) {
  auto root = accounts_root(state);
  if (!root) return fail(root.error());
  return helpers::replace_text_file_whole(*root / kCatalogFile, dump_pretty(account_catalog_json(catalog)));
}

void upsert_catalog_account(AccountCatalog& catalog, AccountSummary summary) {
  if (catalog.schema_version <= 0) catalog.schema_version = 1;
  for (AccountSummary& entry : catalog.accounts) {
    if (entry.id != summary.id) continue;
    if (!entry.created_at.empty()) summary.created_at = entry.created_at;
    entry = std::move(summary);
    return;
  }
  catalog.accounts.push_back(std::move(summary));
}

Result<std::string> normalize_platform(std::string_view text) {
  std::string value = ascii_lower(trim_text(text));
  if (value.empty()) return fail(kInvalidPlatform);
  static const std::map<std::string, std::string, std::less<>> kAliases = {
      {"xiaohongshu", "xiaohongshu"}, {"xhs", "xiaohongshu"},   {"rednote", "xiaohongshu"},
      {"小红书", "xiaohongshu"},      {"douyin", "douyin"},     {"抖音", "douyin"},
      {"wechat", "wechat"},           {"weixin", "wechat"},     {"公众号", "wechat"},
      {"kuaishou", "kuaishou"},       {"快手", "kuaishou"},     {"bilibili", "bilibili"},
      {"b站", "bilibili"},            {"哔哩哔哩", "bilibili"}, {"x", "x"},
      {"twitter", "x"},               {"tiktok", "tiktok"},     {"instagram", "instagram"},
      {"youtube", "youtube"},
  };
  if (auto it = kAliases.find(value); it != kAliases.end()) value = it->second;
  for (char c : value) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return fail(kInvalidPlatform);
  }
  return value;
}

std::optional<std::string> normalized_string(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_text(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string short_hash(std::string_view text) {
  SipHasher hasher = SipHasher::sip13();
  hasher.write(text);
  hasher.write_byte(0xFF);
  return fmt::format("{:x}", hasher.finish());
}

std::string post_identifier(const Json& item) {
  return first_trimmed_text(item, {"platformPostId", "noteId", "id", "url"});
}

std::string media_identifier(const Json& item) {
  return first_trimmed_text(item, {"mediaId", "id", "url", "src", "localPath"});
}

std::string comment_identifier(const Json& item) {
  return first_trimmed_text(item, {"commentId", "platformCommentId", "id", "url"});
}

std::string item_file_stem(std::string_view identifier) {
  std::string stem = helpers::storage_safe_file_stem(identifier);
  if (stem != identifier) stem += "-" + short_hash(identifier);
  return stem;
}

std::vector<fs::path> json_files_in_dir(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return files;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    if (path.extension() == ".json") files.push_back(path);
  }
  return files;
}

}  // namespace vantor::accounts
