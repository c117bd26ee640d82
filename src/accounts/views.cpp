/*
 * Builds the JSON answers about imported accounts from the catalogue and the files in an account's
 * folder. The detail view finds the account in the catalogue first, since its platform and id
 * locate the folder, then shapes the stored posts, media and comments into items with fixed keys
 * and sorts them. Content files are read leniently: one that gives no value is skipped or replaced
 * by a default, while a missing id, an unknown account or an unresolved folder fails the call. The
 * memory lookup searches the store instead of the folder.
 */
#include "accounts/views.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "accounts/catalog.h"
#include "accounts/learning.h"
#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "persistence/store_save.h"
#include "profile_learning/account_files.h"
#include "workspace/json_util.h"

namespace vantor::accounts {
namespace fs = std::filesystem;

namespace {

// Null both for a missing key and for a value that is no object, so the helpers built on this
// accept whatever JSON a file holds. The pointer refers into the value passed in and must not
// outlive it.
const Json* view_member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A member that is missing, blank or not a string gives the fallback: a title of two spaces, or
// the number 5, becomes the default title.
std::string view_trimmed(const Json& value, const char* key, std::string_view fallback = {}) {
  const Json* member = view_member(value, key);
  if (member && member->is_string()) {
    std::string_view trimmed = trim_text(member->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(fallback);
}

// Copies the member with whatever type it was stored in. The fallback is for a missing key only,
// so a stored null stays null.
Json view_stored(const Json& value, const char* key, Json fallback) {
  const Json* member = view_member(value, key);
  return member ? *member : std::move(fallback);
}

std::string file_stem_text(const fs::path& file) {
  const std::string stem = file.stem().string();
  // A file name need not be UTF-8, and serialising a JSON string that is not would throw; such a
  // name gives an empty id instead.
  return is_valid_utf8(stem) ? stem : std::string();
}

Json post_item(const Json& post, const fs::path& file) {
  std::string id = post_identifier(post);
  if (id.empty()) id = file_stem_text(file);
  // Unlike stats and tags, which pass through in their stored type, media is an array in the
  // answer whatever the file holds.
  const Json* media = view_member(post, "media");
  return Json{
      {"id", id},
      {"title", view_trimmed(post, "title", "未命名内容")},
      {"content", view_trimmed(post, "content")},
      {"url", view_trimmed(post, "url")},
      {"publishedAt", view_trimmed(post, "publishedAt")},
      {"capturedAt", view_trimmed(post, "capturedAt")},
      {"updatedAt", view_trimmed(post, "updatedAt")},
      {"platform", view_trimmed(post, "platform")},
      {"kind", view_trimmed(post, "kind")},
      {"stats", view_stored(post, "stats", Json::object())},
      {"tags", view_stored(post, "tags", Json::array())},
      {"media", media && media->is_array() ? *media : Json::array()},
  };
}

Json media_item(const Json& media, const fs::path& file) {
  std::string id = media_identifier(media);
  if (id.empty()) id = file_stem_text(file);
  std::string url = view_trimmed(media, "url");
  // The src member stands in when url is missing or blank.
  if (url.empty()) url = view_trimmed(media, "src");
  return Json{
      {"id", id},
      {"postId", view_trimmed(media, "postId")},
      {"platform", view_trimmed(media, "platform")},
      {"kind", view_trimmed(media, "kind", "media")},
      {"url", url},
      {"localPath", view_trimmed(media, "localPath")},
      {"index", view_stored(media, "index", 0)},
      {"capturedAt", view_trimmed(media, "capturedAt")},
      {"updatedAt", view_trimmed(media, "updatedAt")},
  };
}

Json comment_item(const Json& comment, const std::string& file_post_id, const std::string& file_platform) {
  std::string id = comment_identifier(comment);
  // One file holds many comments, so its name could not tell them apart as it does for posts and
  // media. The hash covers the comment's whole content: two identical comments without an
  // identifier share an id.
  if (id.empty()) id = short_hash(dump_compact(comment));
  return Json{
      {"id", id},
      {"postId", view_trimmed(comment, "postId", file_post_id)},
      {"platform", view_trimmed(comment, "platform", file_platform)},
      {"author", view_trimmed(comment, "author")},
      {"text", view_trimmed(comment, "text")},
      {"likes", view_stored(comment, "likes", 0)},
      {"replies", view_stored(comment, "replies", 0)},
      {"createdAt", view_trimmed(comment, "createdAt")},
      {"capturedAt", view_trimmed(comment, "capturedAt")},
      {"updatedAt", view_trimmed(comment, "updatedAt")},
  };
}

// Sorts the finished items rather than the stored documents, so sort_time sees only the fields the
// views keep. Items with equal times stay in the order they were read, or go by descending id when
// by_id_too is set. Ids compare as text, which puts "9" before "10".
void sort_newest_first(std::vector<Json>& items, bool by_id_too) {
  std::ranges::stable_sort(items, [by_id_too](const Json& a, const Json& b) {
    const std::string ta = sort_time(a);
    const std::string tb = sort_time(b);
    if (ta != tb) return ta > tb;
    if (!by_id_too) return false;
    return view_trimmed(a, "id") > view_trimmed(b, "id");
  });
}

Json json_or(const fs::path& file, Json fallback) {
  auto value = workspace::read_json_value(file);
  return value ? std::move(*value) : std::move(fallback);
}

}  // namespace

std::string read_text_if_exists(const fs::path& path) {
  auto text = profile_learning::read_existing_text(path);
  // The first test catches a failed read, the second a read that found no text. Text that is not
  // valid UTF-8 is dropped whole, as the results go into JSON answers and prompts.
  if (!text || !*text || !is_valid_utf8(**text)) return {};
  return std::move(**text);
}

std::string truncate_for_prompt(std::string_view text, std::size_t max_chars) {
  // Counts characters, not bytes, so Chinese text gets the same allowance as ASCII. The mark comes
  // on top of the limit: "abcdef" with a limit of 4 gives "abcd" and then the mark.
  if (char_count(text) <= max_chars) return std::string(text);
  return std::string(take_chars(text, max_chars)) + "\n...[truncated]";
}

Result<std::optional<std::string>> find_active_memory_by_candidate_hash(AppState& state, std::string_view hash) {
  // The memories read at start-up are all there before they are looked through.
  persistence::await_memory_lists(state.store_path);
  return persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<std::string> {
    for (const store::UserMemoryRecord& memory : store.memories) {
      // A memory without a status counts as active.
      if (memory.status && *memory.status != "active") continue;
      if (!memory.source) continue;
      const Json* stored = view_member(*memory.source, "candidateHash");
      if (stored && stored->is_string() && stored->get_ref<const std::string&>() == hash) return memory.id;
    }
    // No match is a success holding nullopt, which callers must tell apart from a failed store
    // access.
    return std::nullopt;
  });
}

Result<Json> account_detail(AppState& state, const Json& payload) {
  const Json* chosen = view_member(payload, "accountId");
  // The id member is consulted only when accountId is absent: an accountId that is blank or null
  // fails below even if id is usable.
  if (!chosen) chosen = view_member(payload, "id");
  if (!chosen || !chosen->is_string() || is_blank(chosen->get_ref<const std::string&>())) {
    return fail("accountId 不能为空");
  }
  // Trimmed because the catalogue match below is exact: " a1 " finds the account "a1".
  const std::string account_id(trim_text(chosen->get_ref<const std::string&>()));

  auto catalog = load_catalog_for_state(state);
  // Also stays empty when the catalogue cannot be loaded, so that case is answered as account not
  // found, not with the load error.
  std::optional<AccountSummary> summary;
  if (catalog) {
    for (const AccountSummary& entry : catalog->accounts) {
      if (entry.id == account_id) {
        summary = entry;
        break;
      }
    }
  }
  if (!summary) return fail(kAccountNotFound);
  auto dir = account_root(state, summary->platform, summary->id);
  if (!dir) return fail(dir.error());

  // The default keeps the candidates array, so a reader of the answer finds the same shape before
  // any candidates are stored.
  const Json memory_candidates = json_or(*dir / "memory-candidates.json", Json{{"candidates", Json::array()}});

  std::vector<Json> posts;
  for (const fs::path& file : json_files_in_dir(*dir / "posts")) {
    // A post that cannot be read is left out and the others are still shown; media and comment
    // files are treated likewise.
    if (auto post = workspace::read_json_value(file)) posts.push_back(post_item(*post, file));
  }
  sort_newest_first(posts, true);

  std::vector<Json> media;
  for (const fs::path& file : json_files_in_dir(*dir / "media")) {
    if (auto item = workspace::read_json_value(file)) media.push_back(media_item(*item, file));
  }
  sort_newest_first(media, false);

  std::vector<Json> comments;
  for (const fs::path& file : json_files_in_dir(*dir / "comments")) {
    auto document = workspace::read_json_value(file);
    if (!document) continue;
    const Json* list = view_member(*document, "comments");
    if (!list || !list->is_array() || list->empty()) continue;
    // Given once per file and used for those of its comments that carry no postId or platform of
    // their own.
    const std::string post_id = view_trimmed(*document, "postId");
    const std::string platform = view_trimmed(*document, "platform");
    for (const Json& element : *list) comments.push_back(comment_item(element, post_id, platform));
  }
  sort_newest_first(comments, false);

  // A path may hold bytes that are not UTF-8, which would make serialising the answer throw; the
  // lossy text avoids that but may then differ from the real path.
  const auto path_text = [](const fs::path& path) { return utf8_lossy(path.string()); };
  // The artifact paths are joined from fixed names without looking at the disk, so a path listed
  // here does not mean that the file exists.
  return Json{
      {"success", true},
      {"account", account_summary_json(*summary)},
      {"profile", json_or(*dir / "profile.json", Json::object())},
      {"posts", std::move(posts)},
      {"media", std::move(media)},
      {"comments", std::move(comments)},
      {"learningState", json_or(*dir / "learning-state.json", Json::object())},
      {"creatorProfile", read_text_if_exists(*dir / "CreatorProfile.md")},
      {"writingStyleSkill", read_text_if_exists(*dir / "writing-style-skill" / "SKILL.md")},
      {"learningSummary", read_text_if_exists(*dir / "learning-summary.md")},
      {"memoryCandidates", memory_candidates},
      {"artifactPaths",
       {{"root", path_text(*dir)},
        {"profile", path_text(*dir / "profile.json")},
        {"creatorProfile", path_text(*dir / "CreatorProfile.md")},
        {"writingStyleSkill", path_text(*dir / "writing-style-skill" / "SKILL.md")},
        {"learningSummary", path_text(*dir / "learning-summary.md")},
        {"memoryCandidates", path_text(*dir / "memory-candidates.json")}}},
  };
}

Result<Json> accounts_health(AppState& state) {
  auto catalog = load_catalog_for_state(state);
  // Passes the catalogue's own error on, where the detail view reports an account not found.
  if (!catalog) return fail(catalog.error());
  return Json{
      {"success", true},
      {"batchLimit", kAccountBatchLimit},
      {"accountCount", catalog->accounts.size()},
      {"platformAccounts", platform_accounts_from_catalog(catalog->accounts)},
      {"routes",
       {{"importSessions", "/api/accounts/import-sessions"},
        {"postsBatch", "/api/accounts/{accountId}/posts/batch"},
        {"mediaBatch", "/api/accounts/{accountId}/media/batch"},
        {"commentsBatch", "/api/accounts/{accountId}/comments/batch"},
        {"completeImportSession", "/api/accounts/import-sessions/{sessionId}/complete"}}},
  };
}

}  // namespace vantor::accounts
