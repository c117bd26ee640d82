/*
 * Parses the request bodies that open and close an import session, and carries out the opening.
 * Opening derives the account id, creates the account's folders, writes its profile, appends a
 * running session to the import state, refreshes the learning files and finally puts the account
 * in the catalog. Each shared file is changed under its own short lock, and none of these locks is
 * held during the learning refresh. The steps are not undone on failure: an error returned late
 * leaves the files written earlier in place. A new account's session can be closed only after the
 * catalog step, since closing finds accounts through the catalog.
 */
#include "accounts/import_session.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounts/batches.h"
#include "accounts/catalog.h"
#include "accounts/learning.h"
#include "accounts/strict_json.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "helpers/relative_paths.h"
#include "persistence/store_access.h"
#include "profile_learning/account_files.h"

namespace vantor::accounts {
namespace fs = std::filesystem;

namespace {

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A folder that already exists is no error, so a repeated import of the same account passes
// through here unharmed.
Result<void> make_folder(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(os_error(error));
  return {};
}

bool names_session(const Json& sessions, const std::string& id) {
  for (const Json& session : sessions) {
    // The object test comes first because value() throws on other JSON kinds. A missing id
    // compares as null and so never equals the text.
    if (session.is_object() && session.value("id", Json()) == id) return true;
  }
  return false;
}

// The id of a new session: a hash of the account and the time, and for a second session
// started in the same millisecond, of a counter as well.
std::string unused_session_id(const Json& sessions, const std::string& account_id, const std::string& now) {
  std::string id = "account-import-" + short_hash(account_id + ":" + now);
  // The hash has no random part, so the same account and time give the same id again; the hashed
  // text then gains ":1", ":2" and so on until the id is unused. Call this under the accounts
  // lock, with the list the new session will be appended to, or two imports could pick the same
  // id.
  for (int n = 1; names_session(sessions, id); ++n) {
    id = "account-import-" + short_hash(fmt::format("{}:{}:{}", account_id, now, n));
  }
  return id;
}

// The account's import state that a new session is added to: the stored document with
// all its sessions, or a fresh one when there is none. A file that cannot be read as an
// import state is renamed aside first, so the sessions it may still hold are not lost
// and the new session can still start. The caller holds the accounts lock.
Result<Json> load_import_state_for_new_session(const fs::path& account_dir) {
  const fs::path file = account_dir / "import-state.json";
  auto read = profile_learning::read_existing_json(file);
  if (read && *read) {
    Json document = std::move(**read);
    // A document without "sessions" is still usable and keeps its other keys, gaining an empty
    // list below. One such as {"sessions": {}} is not, and takes the path that sets the file
    // aside. The contains() test also keeps the lookup from adding a null entry.
    const bool usable = document.is_object() && (!document.contains("sessions") || document["sessions"].is_array());
    if (usable) {
      if (!document.contains("sessions")) document["sessions"] = Json::array();
      return document;
    }
  }
  std::error_code error;
  // The status is that of the name itself and not of a link's target, so a link that leads nowhere
  // is moved aside too. A missing file skips the rename and simply gets the fresh document.
  if (fs::exists(fs::symlink_status(file, error))) {
    const fs::path aside = account_dir / fmt::format("import-state.json.broken-{}", unique_ms());
    fs::rename(file, aside, error);
    if (error) return fail(os_error(error));
  }
  return Json{{"sessions", Json::array()}};
}

}  // namespace

Result<AccountImportSessionRequest> parse_import_session_request(std::string_view body) {
  const auto refuse = [](const std::string& reason) {
    return fail("account import session request 无法解析: " + reason);
  };
  auto parsed = parse_strict_object(body);
  if (!parsed) return refuse(parsed.error().message());
  AccountImportSessionRequest request;
  // The whole array is filled before the loop looks at it, so each field is read even after one
  // has failed. The error reported is the first in this order, and the partly filled request is
  // then dropped.
  Result<void> steps[] = {
      read_strict_text(*parsed, "platform", request.platform),
      read_strict_optional_text(*parsed, "homepageUrl", request.homepage_url),
      read_strict_optional_text(*parsed, "platformUserId", request.platform_user_id),
      read_strict_optional_text(*parsed, "username", request.username),
      read_strict_optional_text(*parsed, "avatarUrl", request.avatar_url),
      read_strict_optional_text(*parsed, "bio", request.bio),
  };
  for (auto& step : steps) {
    if (!step) return refuse(step.error().message());
  }
  // Both values are taken over as whatever JSON kind was sent; create_import_session tests for an
  // object before it looks inside them.
  if (auto it = parsed->find("profile"); it != parsed->end()) request.profile = *it;
  if (auto it = parsed->find("options"); it != parsed->end()) request.options = *it;
  return request;
}

// Works like the parser above. Fields left unset get their fallbacks in complete_import_session
// and not here, so that an absent count stays distinct from a count of 0.
Result<AccountImportCompleteRequest> parse_import_complete_request(std::string_view body) {
  const auto refuse = [](const std::string& reason) {
    return fail("account import complete request 无法解析: " + reason);
  };
  auto parsed = parse_strict_object(body);
  if (!parsed) return refuse(parsed.error().message());
  AccountImportCompleteRequest request;
  Result<void> steps[] = {
      read_strict_optional_text(*parsed, "status", request.status),
      read_strict_optional_i64(*parsed, "importedPostCount", request.imported_post_count),
      read_strict_optional_i64(*parsed, "failedPostCount", request.failed_post_count),
      read_strict_optional_text(*parsed, "lastError", request.last_error),
  };
  for (auto& step : steps) {
    if (!step) return refuse(step.error().message());
  }
  return request;
}

Result<Json> create_import_session(AppState& state, const AccountImportSessionRequest& request) {
  auto platform = normalize_platform(request.platform);
  if (!platform) return fail(platform.error());
  const auto user_id = normalized_string(request.platform_user_id);
  const auto homepage = normalized_string(request.homepage_url);
  const auto avatar = normalized_string(request.avatar_url);
  const auto bio = normalized_string(request.bio);

  // One time is used for the session, the profile and the catalog entry, so their stamps agree; it
  // also feeds the session id and, in the last case below, the account id.
  const std::string now = now_iso();
  std::string account_id = "account-";
  // The user id takes precedence, then the homepage. Either gives the same account id on every
  // import that sends the same value, so a repeated import reaches the same folder and catalog
  // entry. With neither, the id depends on the time, and a later import makes a new account.
  if (user_id) {
    account_id += helpers::storage_safe_file_stem(*user_id);
  } else if (homepage) {
    account_id += short_hash(*homepage);
  } else {
    account_id += short_hash(request.platform + ":" + now);
  }

  auto root = accounts_root(state);
  if (!root) return fail(root.error());
  auto dir = account_root(state, *platform, account_id);
  if (!dir) return fail(dir.error());
  // account_root only builds the path, so the account folder itself comes into being here as the
  // parent of these three. This must precede the writing of profile.json and import-state.json
  // into it.
  for (const char* sub : {"posts", "comments", "media"}) {
    if (auto made = make_folder(*dir / sub); !made) return fail(made.error());
  }
  const std::string username = normalized_string(request.username).value_or(kUnnamedAccount);

  Json stats = Json::object();
  // Without a profile object or a "stats" key in it, the empty object above stays. A "stats" value
  // that is present is copied whatever its kind.
  if (request.profile.is_object()) {
    if (auto it = request.profile.find("stats"); it != request.profile.end()) stats = *it;
  }
  // Built from the request and fixed defaults alone, without reading a profile stored by an
  // earlier import. The profile as received is kept in full under "raw".
  const Json profile = {
      {"schemaVersion", 1},
      {"id", account_id},
      {"platform", *platform},
      {"platformUserId", text_or_null(user_id)},
      {"username", username},
      {"displayName", username},
      {"homepageUrl", text_or_null(homepage)},
      {"avatarUrl", text_or_null(avatar)},
      {"bio", bio.value_or("")},
      {"stats", std::move(stats)},
      {"positioning", ""},
      {"audience", ""},
      {"contentPillars", Json::array()},
      {"toneTags", Json::array()},
      {"forbiddenTopics", Json::array()},
      {"learningSummaryPath", "learning-summary.md"},
      {"raw", request.profile},
      {"createdAt", now},
      {"updatedAt", now},
  };
  {
    // profile.json is shared with the learning run, which refreshes its summary keys.
    auto files = profile_learning::lock_account_files(*dir);
    if (auto written = profile_learning::write_json_replacing(*dir / "profile.json", profile); !written) {
      return fail(written.error());
    }
  }

  // The limit is only recorded in the session, as it was sent or as null; nothing in this function
  // applies it.
  Json requested_limit = nullptr;
  if (request.options.is_object()) {
    if (auto it = request.options.find("postLimit"); it != request.options.end()) requested_limit = *it;
  }
  std::string session_id;
  {
    // Loading, choosing the id, appending and writing form one unit under this lock. Released in
    // between, another import could add a session that this write would then drop.
    auto lock = lock_accounts_root(*root);
    auto import_state = load_import_state_for_new_session(*dir);
    if (!import_state) return fail(import_state.error());
    Json& sessions = (*import_state)["sessions"];
    session_id = unused_session_id(sessions, account_id, now);
    sessions.push_back(Json{{"id", session_id},
                            {"platform", *platform},
                            {"accountId", account_id},
                            {"status", "running"},
                            {"requestedPostLimit", std::move(requested_limit)},
                            {"importedPostCount", 0},
                            {"failedPostCount", 0},
                            {"cursors", Json::object()},
                            {"startedAt", now},
                            {"updatedAt", now},
                            {"completedAt", nullptr},
                            {"lastError", nullptr}});
    (*import_state)["activeSessionId"] = session_id;
    if (auto written = profile_learning::write_json_replacing(*dir / "import-state.json", *import_state); !written) {
      return fail(written.error());
    }
  }

  // The learning run and the memory sync take their own locks; no catalog lock is held.
  if (auto learned = refresh_account_learning_artifacts(*dir, state); !learned) return fail(learned.error());
  const std::int64_t synced = sync_account_memory_candidates(state, *dir).value_or(0);

  // The id is copied out, so nothing refers to the store after the callback. If the store can't be
  // read, the account is merely left without a bound space at this step.
  auto active_space = persistence::with_store(state, [](const store::AppStore& store) { return store.active_space_id; });
  // The post count comes from the folder, so posts stored by an earlier import of the same account
  // are included.
  AccountSummary summary{
      .id = account_id,
      .platform = *platform,
      .platform_user_id = user_id,
      .username = username,
      .homepage_url = homepage,
      .avatar_url = avatar,
      .bound_space_id = active_space ? std::optional<std::string>(*active_space) : std::nullopt,
      .post_count = existing_post_count(*dir),
      .comment_count = 0,
      .media_count = 0,
      .last_imported_at = now,
      .last_learned_at = std::nullopt,
      .created_at = now,
      .updated_at = now,
  };
  {
    // The catalog is loaded only now, after the learning refresh, so entries changed by other
    // imports in the meantime are kept when it is saved.
    auto lock = lock_accounts_root(*root);
    auto catalog = load_catalog_for_state(state);
    if (!catalog) {
      // The stored catalog cannot be read: keep it aside before a catalog built from
      // scratch is saved over it.
      if (auto aside = set_aside_catalog(*root); !aside) return fail(aside.error());
      catalog = AccountCatalog{};
    }
    upsert_catalog_account(*catalog, std::move(summary));
    if (auto saved = save_catalog_for_state(state, *catalog); !saved) return fail(saved.error());
  }

  auto workspace = persistence::with_store(state, [](const store::AppStore& store) {
    // The id stands in for the name when no space record matches: an active id "s1" without a
    // record is answered with the name "s1".
    std::string name = store.active_space_id;
    for (const store::SpaceRecord& space : store.spaces) {
      if (space.id == store.active_space_id) {
        name = space.name;
        break;
      }
    }
    return Json{{"id", store.active_space_id}, {"name", name}};
  });
  // Here a store that can't be read is returned as an error, because the reply needs the
  // workspace; the session and the catalog entry are already saved by then.
  if (!workspace) return fail(workspace.error());
  return Json{
      {"success", true},
      {"workspace", std::move(*workspace)},
      {"account", {{"id", account_id}, {"platform", *platform}, {"username", username}}},
      {"session", {{"id", session_id}, {"status", "running"}}},
      {"syncedMemoryCount", synced},
  };
}

}  // namespace vantor::accounts
