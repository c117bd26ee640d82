/*
 * Answers account API requests by choosing an operation from the method and the cleaned path, and
 * also carries out the closing of an import session. POST bodies go through a parser and then a
 * handler, and an error text from either is returned to the caller, which can shape it with
 * error_answer. Closing a session searches the import states of the catalogued accounts under the
 * accounts lock, records the result, and lets the lock go before the learning run. The learning
 * stamps are saved in a last step of their own.
 */
#include "accounts/http_api.h"

#include <nlohmann/json.hpp>

#include "accounts/batches.h"
#include "accounts/catalog.h"
#include "accounts/learning.h"
#include "accounts/views.h"
#include "base/clock.h"
#include "profile_learning/account_files.h"

namespace vantor::accounts {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kApiPrefix = "/api/accounts";
constexpr const char* kSessionNotFound = "导入会话不存在";

// Without a '?' find returns npos, and substr then yields the whole path. The result is a view
// into the caller's text, as are those of the trimming helpers below.
std::string_view without_query(std::string_view path) { return path.substr(0, path.find('?')); }

std::string_view trim_slashes(std::string_view text, bool leading, bool trailing) {
  while (leading && text.starts_with('/')) text.remove_prefix(1);
  while (trailing && text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// The account id of "<id>/posts/batch" and its kin, when the rest ends with the suffix.
std::optional<std::string_view> batch_account_id(std::string_view rest, std::string_view suffix) {
  // The suffix includes its leading slash, so "a1/posts/batch" gives the account "a1", while
  // "posts/batch" does not match and ends as a 404.
  if (rest.size() < suffix.size() || !rest.ends_with(suffix)) return std::nullopt;
  rest.remove_suffix(suffix.size());
  return trim_slashes(rest, true, true);
}

// The prefix is removed before the suffix: "import-sessions/s1/complete" becomes "s1/complete" and
// then "s1". From "import-sessions//complete" nothing is left, and complete_import_session refuses
// that empty id.
std::string_view completion_session_id(std::string_view rest) {
  while (rest.starts_with("import-sessions/")) rest.remove_prefix(std::string_view("import-sessions/").size());
  while (rest.ends_with("/complete")) rest.remove_suffix(std::string_view("/complete").size());
  return trim_slashes(rest, true, true);
}

AccountsHttpAnswer ok(Json body) { return AccountsHttpAnswer{200, "OK", std::move(body)}; }

AccountsHttpAnswer not_found(std::string_view cleaned_path) {
  return AccountsHttpAnswer{
      404, "Not Found",
      Json{{"error", "Accounts API route not found"}, {"path", std::string(cleaned_path)}, {"success", false}}};
}

// The handler runs only on a body that parsed, so a malformed request changes no stored data. It
// is called before this function returns, which lets the routes pass lambdas that capture their
// locals by reference.
template <class Parse, class Handle>
Result<AccountsHttpAnswer> run_route(std::string_view body, Parse&& parse, Handle&& handle) {
  auto request = parse(body);
  if (!request) return fail(request.error());
  auto answer = handle(*request);
  if (!answer) return fail(answer.error());
  return ok(std::move(*answer));
}

// True when `id` is the id of one of the document's sessions. A text search of the file
// would also find ids inside other values, and the empty id inside every file.
bool import_state_names_session(const Json& document, std::string_view id) {
  if (!document.is_object()) return false;
  auto sessions = document.find("sessions");
  if (sessions == document.end() || !sessions->is_array()) return false;
  for (const Json& session : *sessions) {
    // Entries that are not objects, or whose id is not a string, are skipped, so one odd entry
    // does not hide the sessions after it.
    if (!session.is_object()) continue;
    auto stored = session.find("id");
    if (stored != session.end() && stored->is_string() && stored->get_ref<const std::string&>() == id) return true;
  }
  return false;
}

}  // namespace

bool is_accounts_api_path(std::string_view path) {
  path = without_query(path);
  // The slash test after the prefix accepts "/api/accounts/health" but refuses "/api/accountsx",
  // which merely begins with the same letters.
  return path == kApiPrefix || (path.starts_with(kApiPrefix) && path.substr(kApiPrefix.size()).starts_with('/'));
}

AccountsHttpAnswer error_answer(std::string_view error) {
  return AccountsHttpAnswer{400, "Bad Request", Json{{"error", std::string(error)}, {"success", false}}};
}

Result<AccountsHttpAnswer> handle_accounts_http_request(AppState& state, const AccountsHttpRequest& request) {
  // Leading slashes stay because the prefix itself begins with one. For
  // "/api/accounts/a1/posts/batch/?x=1" the cleaned path is "/api/accounts/a1/posts/batch" and the
  // rest becomes "a1/posts/batch".
  const std::string_view cleaned = trim_slashes(without_query(request.path), false, true);
  std::string_view rest;
  if (cleaned.size() > kApiPrefix.size() && cleaned.starts_with(kApiPrefix)) rest = cleaned.substr(kApiPrefix.size());
  rest = trim_slashes(rest, true, false);

  if (request.method == "GET") {
    // An empty rest is the bare "/api/accounts", which gets the same health answer as
    // "/api/accounts/health".
    if (!rest.empty() && rest != "health") return not_found(cleaned);
    auto health = accounts_health(state);
    if (!health) return fail(health.error());
    return ok(std::move(*health));
  }
  // Answered before the routes are looked at, so the path plays no part in this reply.
  if (request.method == "OPTIONS") return AccountsHttpAnswer{204, "No Content", Json::object()};
  if (request.method != "POST") return not_found(cleaned);

  if (rest == "import-sessions") {
    return run_route(request.body, parse_import_session_request,
                     [&](const AccountImportSessionRequest& body) { return create_import_session(state, body); });
  }
  if (auto account = batch_account_id(rest, "/posts/batch")) {
    return run_route(request.body, parse_post_batch_request,
                     [&](const AccountPostBatchRequest& body) { return upsert_posts_batch(state, *account, body); });
  }
  if (auto account = batch_account_id(rest, "/comments/batch")) {
    return run_route(request.body, parse_comment_batch_request, [&](const AccountCommentBatchRequest& body) {
      return upsert_comments_batch(state, *account, body);
    });
  }
  if (auto account = batch_account_id(rest, "/media/batch")) {
    return run_route(request.body, parse_media_batch_request,
                     [&](const AccountMediaBatchRequest& body) { return upsert_media_batch(state, *account, body); });
  }
  if (rest.size() >= 16 && rest.starts_with("import-sessions/") && rest.ends_with("/complete")) {
    const std::string_view session_id = completion_session_id(rest);
    return run_route(request.body, parse_import_complete_request, [&](const AccountImportCompleteRequest& body) {
      return complete_import_session(state, session_id, body);
    });
  }
  return not_found(cleaned);
}

Result<Json> complete_import_session(AppState& state, std::string_view session_id,
                                     const AccountImportCompleteRequest& request) {
  // Refused before the lock is taken or a file is read.
  if (session_id.empty()) return fail(kSessionNotFound);
  auto root = accounts_root(state);
  if (!root) return fail(root.error());

  fs::path account_dir;
  std::string time;
  std::string status;
  {
    auto lock = lock_accounts_root(*root);
    auto catalog = load_catalog_for_state(state);
    bool found = false;
    // The conditional makes a copy of the entries that lives until the loop ends. A catalog that
    // could not be loaded gives an empty list here, so the answer is then that the session was not
    // found.
    for (const AccountSummary& entry : catalog ? catalog->accounts : std::vector<AccountSummary>{}) {
      auto dir = account_root(state, entry.platform, entry.id);
      if (!dir) return fail(dir.error());
      auto document = profile_learning::read_existing_json(*dir / "import-state.json");
      // An account whose import state is missing or can't be read is passed over, so it does not
      // stop the search in the other accounts.
      if (!document || !*document || !import_state_names_session(**document, session_id)) continue;
      account_dir = std::move(*dir);
      found = true;
      break;
    }
    if (!found) return fail(kSessionNotFound);

    time = now_iso();
    status = request.status.value_or("completed");
    // A count sent as 0 is kept as 0; only an absent one is replaced by the number of posts stored
    // for the account.
    const std::int64_t imported = request.imported_post_count.value_or(existing_post_count(account_dir));
    const Json closing = {
        {"status", status},
        {"failedPostCount", request.failed_post_count.value_or(0)},
        {"lastError", request.last_error ? Json(*request.last_error) : Json(nullptr)},
        {"completedAt", time},
    };
    if (auto counted = update_import_state_counts(account_dir, std::string(session_id), imported, time, closing);
        !counted) {
      return fail(counted.error());
    }
  }

  // The learning run may wait for a model, so the accounts lock is let go first; its
  // stamps are put on the entries as stored when it ends.
  std::vector<AccountSummary> entries;
  {
    auto lock = lock_accounts_root(*root);
    auto catalog = load_catalog_for_state(state);
    // Unlike in the search above, a catalog that can't be read is returned as an error here,
    // because the learning run needs its entries.
    if (!catalog) return fail(catalog.error());
    entries = catalog->accounts;
  }
  auto refresh = refresh_account_learning_if_ready(state, account_dir, entries, "", time);
  // The session's closing state has already been written at this point, so an error from the
  // learning run or from saving the stamps does not reopen it.
  if (!refresh) return fail(refresh.error());
  if (auto saved = save_learning_stamps(state, entries); !saved) return fail(saved.error());

  return Json{
      {"failedVideoTranscriptions", refresh->failed_video_transcriptions},
      {"learningStatus", refresh->status},
      {"pendingVideoTranscriptions", refresh->pending_video_transcriptions},
      {"sessionId", std::string(session_id)},
      {"status", status},
      {"success", true},
      {"syncedMemoryCount", refresh->synced_memory_count},
  };
}

}  // namespace vantor::accounts
