/*
 * Merges one batch of received comments into an account's comment files, one file per post, and
 * then updates the account's catalog entry. The request, the account and its platform are checked
 * first; the comments are then grouped by post, and each group is merged into its stored document
 * by comment identifier and written back. The comment total is taken from the account folder after
 * those writes and saved with the catalog. One hold of the accounts lock spans everything from the
 * catalog load to the catalog save.
 */
#include <fmt/format.h>
#include <map>

#include <nlohmann/json.hpp>

#include "accounts/batches.h"
#include "accounts/catalog.h"
#include "accounts/learning.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "workspace/json_util.h"

namespace vantor::accounts {
namespace fs = std::filesystem;

namespace {

// The first of the three keys with a non-blank string wins, trimmed: {"postId": " ", "noteId": "
// n7 "} gives "n7". A value that is not a string, such as a number, is passed over like a missing
// key, and a comment that is not an object takes the default.
std::string comment_post_key(const Json& comment, const std::string& default_key) {
  if (!comment.is_object()) return default_key;
  for (const char* key : {"postId", "platformPostId", "noteId"}) {
    auto it = comment.find(key);
    if (it == comment.end() || !it->is_string()) continue;
    std::string_view trimmed = trim_text(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return default_key;
}

}  // namespace

Result<Json> upsert_comments_batch(AppState& state, std::string_view account_id,
                                   const AccountCommentBatchRequest& request) {
  if (is_blank(account_id)) return fail("accountId 不能为空");
  if (request.comments.empty()) return fail("comments 不能为空");
  if (request.comments.size() > kAccountBatchLimit) {
    return fail(fmt::format("单次 comments batch 最多支持 {} 条", kAccountBatchLimit));
  }
  auto root = accounts_root(state);
  if (!root) return fail(root.error());
  auto lock = lock_accounts_root(*root);
  auto catalog = load_catalog_for_state(state);
  // Points into the loaded catalog's vector, so that vector must not grow or be replaced before
  // the save below; the new count and times are written through this pointer.
  AccountSummary* entry = nullptr;
  if (catalog) {
    for (AccountSummary& candidate : catalog->accounts) {
      if (candidate.id == account_id) {
        entry = &candidate;
        break;
      }
    }
  }
  if (!entry) return fail(kAccountNotFound);
  if (auto checked = validate_request_platform(request.platform, entry->platform); !checked) {
    return fail(checked.error());
  }
  auto dir = account_root(state, entry->platform, entry->id);
  if (!dir) return fail(dir.error());
  const fs::path folder = *dir / "comments";
  {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(os_error(error));
  }

  std::string default_key = "unknown";
  if (auto trimmed = normalized_string(request.post_id)) default_key = *trimmed;
  // Holds pointers into request.comments, which stays unchanged during the call. Posts are handled
  // in key order, while comments of one post keep their order of arrival.
  std::map<std::string, std::vector<const Json*>> by_post;
  for (const Json& comment : request.comments) by_post[comment_post_key(comment, default_key)].push_back(&comment);

  const std::string time = now_iso();
  const std::string platform = entry->platform;
  std::int64_t inserted = 0;
  std::int64_t updated = 0;
  Json failed = Json::array();
  for (const auto& [post_key, comments] : by_post) {
    const fs::path path = folder / ("note-" + item_file_stem(post_key) + ".comments.json");
    std::optional<Json> document = workspace::read_json_value(path);
    // No document can mean a missing file or one that did not parse; only a file that is really
    // there is moved aside.
    if (!document && fs::exists(path)) {
      // A damaged comments file is kept aside rather than overwritten by the new one.
      std::error_code error;
      fs::rename(path, fs::path(path.string() + fmt::format(".broken-{}", unique_ms())), error);
      if (error) return fail(os_error(error));
    }
    if (!document) {
      document = Json{{"schemaVersion", 1},          {"accountId", std::string(account_id)},
                      {"platform", platform},        {"postId", post_key},
                      {"comments", Json::array()},   {"createdAt", time},
                      {"updatedAt", time}};
    }
    // The object test must come first, because a string key on a JSON array throws. On an object
    // without "comments" the lookup adds a null, which then fails the array test.
    if (!document->is_object() || !(*document)["comments"].is_array()) {
      return fail("comments 文件结构无效: " + path.string());
    }
    Json& stored = (*document)["comments"];
    for (const Json* received : comments) {
      Json comment = *received;
      const std::string id = comment_identifier(comment);
      if (comment.is_object()) {
        comment["schemaVersion"] = 1;
        comment["accountId"] = std::string(account_id);
        comment["platform"] = platform;
        comment["postId"] = post_key;
        if (!comment.contains("capturedAt")) comment["capturedAt"] = time;
        comment["updatedAt"] = time;
      }
      bool replaced = false;
      // A comment without an identifier can't be matched, so it is appended each time it is
      // received. One pushed earlier in this loop is already in the stored list, so a later
      // comment matching its identifier replaces it: inserted 1, updated 1.
      if (!id.empty()) {
        for (Json& existing : stored) {
          if (comment_identifier(existing) != id) continue;
          // The replacement is whole: fields of the stored comment that the received one lacks are
          // not carried over.
          existing = comment;
          replaced = true;
          break;
        }
      }
      if (replaced) {
        ++updated;
      } else {
        stored.push_back(std::move(comment));
        ++inserted;
      }
    }
    (*document)["schemaVersion"] = 1;
    (*document)["accountId"] = std::string(account_id);
    (*document)["platform"] = platform;
    (*document)["postId"] = post_key;
    (*document)["updatedAt"] = time;
    // A failed write is reported under its post in "failed", and the remaining posts are still
    // processed.
    if (auto written = helpers::write_json_value(path, *document); !written) {
      failed.push_back(Json{{"postId", post_key}, {"error", written.error().message()}});
    }
  }

  // Must follow the writes above, since the total comes from the account folder and not from
  // adding the inserted comments to the old count.
  const std::int64_t count = existing_comment_count(*dir);
  entry->comment_count = count;
  entry->last_imported_at = time;
  entry->updated_at = time;
  if (auto saved = save_catalog_for_state(state, *catalog); !saved) return fail(saved.error());
  return Json{
      {"success", true},
      {"sessionId", request.session_id ? Json(*request.session_id) : Json(nullptr)},
      {"inserted", inserted},
      {"updated", updated},
      {"skipped", 0},
      {"failed", std::move(failed)},
      {"commentCount", count},
  };
}

}  // namespace vantor::accounts
