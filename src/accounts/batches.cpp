#include "accounts/batches.h"

#include <fmt/format.h>
#include <map>

#include <nlohmann/json.hpp>

#include "accounts/catalog.h"
#include "accounts/learning.h"
#include "accounts/strict_json.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "workspace/json_util.h"

namespace vantor::accounts {
namespace fs = std::filesystem;

namespace {

// Reads a batch body: an object whose known members have the right types.
struct BatchBodyReader {
  Json body;

  static Result<BatchBodyReader> parse(std::string_view text) {
    auto parsed = parse_strict_object(text);
    if (!parsed) return fail(parsed.error());
    return BatchBodyReader{std::move(*parsed)};
  }

  Result<std::optional<std::string>> optional_text(const char* key) const {
    std::optional<std::string> value;
    if (auto read = read_strict_optional_text(body, key, value); !read) return fail(read.error());
    return value;
  }

  Result<std::vector<Json>> list(const char* key) const {
    auto it = body.find(key);
    if (it == body.end()) return std::vector<Json>();
    if (!it->is_array()) return fail(fmt::format("`{}` must be a list", key));
    return it->get<std::vector<Json>>();
  }
};

template <class T>
Result<T> refuse(const char* kind, const std::string& reason) {
  return fail(fmt::format("account {} batch request 无法解析: {}", kind, reason));
}

std::int64_t count_json_files(const fs::path& dir) {
  return static_cast<std::int64_t>(json_files_in_dir(dir).size());
}

Result<void> create_folder(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(os_error(error));
  return {};
}

bool file_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Checks shared by the three batches before anything is read.
Result<void> check_batch_shape(std::string_view account_id, std::size_t items, const char* kind) {
  if (is_blank(account_id)) return fail("accountId 不能为空");
  if (items == 0) return fail(fmt::format("{} 不能为空", kind));
  if (items > kAccountBatchLimit) return fail(fmt::format("单次 {} batch 最多支持 {} 条", kind, kAccountBatchLimit));
  return {};
}

AccountSummary* find_entry(AccountCatalog& catalog, std::string_view account_id) {
  for (AccountSummary& entry : catalog.accounts) {
    if (entry.id == account_id) return &entry;
  }
  return nullptr;
}

void stamp_item(Json& item, std::string_view account_id, const std::string& platform) {
  item["schemaVersion"] = 1;
  item["accountId"] = std::string(account_id);
  item["platform"] = platform;
}

void stamp_times(Json& item, const std::string& time) {
  if (!item.contains("capturedAt")) item["capturedAt"] = time;
  item["updatedAt"] = time;
}

std::string lower_trimmed_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return ascii_lower(trim_text(it->get_ref<const std::string&>()));
}

// What a posts or media batch did with its items.
struct ItemWrites {
  std::int64_t inserted = 0;
  std::int64_t updated = 0;
  Json failed = Json::array();
};

// Writes each item under "<prefix><stem>.json" of the folder.
template <class Prepare>
ItemWrites write_items(const std::vector<Json>& items, const fs::path& folder, const char* prefix,
                       const char* id_key, const char* missing, std::string (*identify)(const Json&),
                       Prepare&& prepare) {
  ItemWrites writes;
  for (const Json& received : items) {
    const std::string id = identify(received);
    if (id.empty()) {
      writes.failed.push_back(Json{{"error", missing}});
      continue;
    }
    const fs::path path = folder / (prefix + item_file_stem(id) + ".json");
    const bool existed = file_exists(path);
    Json item = received;
    prepare(item);
    if (auto written = helpers::write_json_value(path, item); !written) {
      writes.failed.push_back(Json{{id_key, id}, {"error", written.error().message()}});
      continue;
    }
    ++(existed ? writes.updated : writes.inserted);
  }
  return writes;
}

}  // namespace

Result<AccountPostBatchRequest> parse_post_batch_request(std::string_view body) {
  auto reader = BatchBodyReader::parse(body);
  if (!reader) return refuse<AccountPostBatchRequest>("posts", reader.error().message());
  auto session = reader->optional_text("sessionId");
  auto platform = reader->optional_text("platform");
  auto posts = reader->list("posts");
  for (const Error* error : {session ? nullptr : &session.error(), platform ? nullptr : &platform.error(),
                                   posts ? nullptr : &posts.error()}) {
    if (error) return refuse<AccountPostBatchRequest>("posts", error->message());
  }
  return AccountPostBatchRequest{std::move(*session), std::move(*platform), std::move(*posts)};
}

Result<AccountMediaBatchRequest> parse_media_batch_request(std::string_view body) {
  auto reader = BatchBodyReader::parse(body);
  if (!reader) return refuse<AccountMediaBatchRequest>("media", reader.error().message());
  auto session = reader->optional_text("sessionId");
  auto platform = reader->optional_text("platform");
  auto media = reader->list("media");
  for (const Error* error : {session ? nullptr : &session.error(), platform ? nullptr : &platform.error(),
                                   media ? nullptr : &media.error()}) {
    if (error) return refuse<AccountMediaBatchRequest>("media", error->message());
  }
  return AccountMediaBatchRequest{std::move(*session), std::move(*platform), std::move(*media)};
}

Result<AccountCommentBatchRequest> parse_comment_batch_request(std::string_view body) {
  auto reader = BatchBodyReader::parse(body);
  if (!reader) return refuse<AccountCommentBatchRequest>("comments", reader.error().message());
  auto session = reader->optional_text("sessionId");
  auto platform = reader->optional_text("platform");
  auto post_id = reader->optional_text("postId");
  auto comments = reader->list("comments");
  for (const Error* error :
       {session ? nullptr : &session.error(), platform ? nullptr : &platform.error(),
        post_id ? nullptr : &post_id.error(), comments ? nullptr : &comments.error()}) {
    if (error) return refuse<AccountCommentBatchRequest>("comments", error->message());
  }
  return AccountCommentBatchRequest{std::move(*session), std::move(*platform), std::move(*post_id),
                                    std::move(*comments)};
}

std::int64_t existing_post_count(const fs::path& account_dir) { return count_json_files(account_dir / "posts"); }

std::int64_t existing_media_count(const fs::path& account_dir) { return count_json_files(account_dir / "media"); }

std::int64_t existing_comment_count(const fs::path& account_dir) {
  std::int64_t total = 0;
  for (const fs::path& file : json_files_in_dir(account_dir / "comments")) {
    auto document = workspace::read_json_value(file);
    if (!document || !document->is_object()) continue;
    auto list = document->find("comments");
    if (list != document->end() && list->is_array()) total += static_cast<std::int64_t>(list->size());
  }
  return total;
}

bool post_has_transcript(const Json& post) {
  if (!post.is_object()) return false;
  for (const char* key : {"transcript", "transcriptText", "subtitle"}) {
    auto it = post.find(key);
    if (it != post.end() && it->is_string() && !is_blank(it->get_ref<const std::string&>())) return true;
  }
  return false;
}

bool post_has_video_media(const Json& post) {
  if (!post.is_object()) return false;
  if (auto it = post.find("videoUrl"); it != post.end() && it->is_string() && !is_blank(it->get_ref<const std::string&>())) {
    return true;
  }
  auto media = post.find("media");
  if (media == post.end() || !media->is_array()) return false;
  for (const Json& element : *media) {
    if (!element.is_object()) continue;
    const std::string kind = lower_trimmed_text(element, "kind");
    std::string url = lower_trimmed_text(element, "url");
    if (url.empty()) url = lower_trimmed_text(element, "src");
    if (kind.contains("video") || url.contains(".mp4") || url.contains(".m3u8") || url.contains("video")) return true;
  }
  return false;
}

Result<Json> upsert_posts_batch(AppState& state, std::string_view account_id, const AccountPostBatchRequest& request) {
  if (auto shape = check_batch_shape(account_id, request.posts.size(), "posts"); !shape) return fail(shape.error());
  auto root = accounts_root(state);
  if (!root) return fail(root.error());

  fs::path account_dir;
  ItemWrites writes;
  std::int64_t count = 0;
  std::string time;
  std::vector<AccountSummary> entries;
  {
    auto lock = lock_accounts_root(*root);
    auto catalog = load_catalog_for_state(state);
    AccountSummary* entry = catalog ? find_entry(*catalog, account_id) : nullptr;
    if (!entry) return fail(kAccountNotFound);
    auto dir = account_root(state, entry->platform, entry->id);
    if (!dir) return fail(dir.error());
    account_dir = *dir;
    if (auto made = create_folder(account_dir / "posts"); !made) return fail(made.error());
    time = now_iso();
    const std::string platform = entry->platform;
    writes = write_items(request.posts, account_dir / "posts", "note-", "postId", "missing post id", post_identifier,
                         [&](Json& post) {
                           stamp_item(post, account_id, platform);
                           if (post_has_video_media(post)) {
                             post["requiresTranscript"] = true;
                             if (!post_has_transcript(post) && !post.contains("transcriptionStatus")) {
                               post["transcriptionStatus"] = "waiting";
                             }
                           }
                           stamp_times(post, time);
                         });
    count = existing_post_count(account_dir);
    entry->post_count = count;
    entry->last_imported_at = time;
    entry->updated_at = time;
    if (auto saved = save_catalog_for_state(state, *catalog); !saved) return fail(saved.error());
    if (auto counted = update_import_state_counts(account_dir, request.session_id, count, time); !counted) {
      return fail(counted.error());
    }
    entries = {*entry};
  }

  // The learning run can take minutes (a model call); the catalog lock is not held over
  // it, and its stamps are put on the entry as stored when it ends.
  auto refresh = refresh_account_learning_if_ready(state, account_dir, entries, account_id, time);
  if (!refresh) return fail(refresh.error());
  if (auto saved = save_learning_stamps(state, entries); !saved) return fail(saved.error());
  return Json{
      {"success", true},
      {"inserted", writes.inserted},
      {"updated", writes.updated},
      {"skipped", 0},
      {"failed", std::move(writes.failed)},
      {"postCount", count},
      {"syncedMemoryCount", refresh->synced_memory_count},
      {"learningStatus", refresh->status},
      {"pendingVideoTranscriptions", refresh->pending_video_transcriptions},
      {"failedVideoTranscriptions", refresh->failed_video_transcriptions},
  };
}

Result<Json> upsert_media_batch(AppState& state, std::string_view account_id, const AccountMediaBatchRequest& request) {
  if (auto shape = check_batch_shape(account_id, request.media.size(), "media"); !shape) return fail(shape.error());
  auto root = accounts_root(state);
  if (!root) return fail(root.error());
  auto lock = lock_accounts_root(*root);
  auto catalog = load_catalog_for_state(state);
  AccountSummary* entry = catalog ? find_entry(*catalog, account_id) : nullptr;
  if (!entry) return fail(kAccountNotFound);
  if (auto checked = validate_request_platform(request.platform, entry->platform); !checked) {
    return fail(checked.error());
  }
  auto dir = account_root(state, entry->platform, entry->id);
  if (!dir) return fail(dir.error());
  if (auto made = create_folder(*dir / "media"); !made) return fail(made.error());
  const std::string time = now_iso();
  const std::string platform = entry->platform;
  ItemWrites writes = write_items(request.media, *dir / "media", "media-", "mediaId", "missing media id",
                                  media_identifier, [&](Json& item) {
                                    stamp_item(item, account_id, platform);
                                    stamp_times(item, time);
                                  });
  const std::int64_t count = existing_media_count(*dir);
  entry->media_count = count;
  entry->last_imported_at = time;
  entry->updated_at = time;
  if (auto saved = save_catalog_for_state(state, *catalog); !saved) return fail(saved.error());
  return Json{
      {"success", true},
      {"sessionId", request.session_id ? Json(*request.session_id) : Json(nullptr)},
      {"inserted", writes.inserted},
      {"updated", writes.updated},
      {"skipped", 0},
      {"failed", std::move(writes.failed)},
      {"mediaCount", count},
  };
}

}  // namespace vantor::accounts
