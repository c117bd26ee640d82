/*
 * Decides at startup whether data of an older generation still has to be brought over, keeps the
 * status record of that work and turns loose Markdown drafts into manuscript packages. The probe
 * combines three sources, the legacy database, the receipt stored near the store file and the
 * drafts in the workspace, into one starting status. Later changes go through set_status, which
 * edits the shared record under its slot's lock and then emits a copy. The receipt carries the
 * outcome from one start to the next: its path and fingerprint tell the probe whether the database
 * it finds is the one already imported.
 */
#include "migration/startup_migration.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "manuscript_package/package.h"
#include "migration/legacy_import.h"
#include "migration/startup_migration_slot.h"
#include "platform/atomic_file.h"
#include "platform/dirs.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "workspace/workspace.h"

namespace vantor::migration {

namespace fs = std::filesystem;

namespace {

// An absent value becomes null rather than a missing member, so readers find the same set of keys
// in each status and receipt.
template <class J>
J optional_text(const std::optional<std::string>& value) {
  return value ? J(*value) : J(nullptr);
}

template <class J>
J optional_json(const std::optional<Json>& value) {
  if (!value) return J(nullptr);
  // With J equal to Json the value is copied as it is. For the ordered type it crosses over as
  // compact text that is parsed again, so nested members arrive in the order the dump wrote them.
  if constexpr (std::is_same_v<J, Json>) {
    return *value;
  } else {
    return J::parse(dump_compact(*value));
  }
}

// One template builds both JSON forms, so a member added here shows up in the emitted event and in
// the ordered output alike.
template <class J>
J status_json(const StartupMigrationStatus& s) {
  J out = J::object();
  out["status"] = s.status;
  out["needsDbImport"] = s.needs_db_import;
  out["needsProjectUpgrade"] = s.needs_project_upgrade;
  out["shouldShowModal"] = s.should_show_modal;
  out["legacyDbPath"] = optional_text<J>(s.legacy_db_path);
  out["legacyWorkspacePath"] = optional_text<J>(s.legacy_workspace_path);
  out["workspacePath"] = optional_text<J>(s.workspace_path);
  out["currentStep"] = optional_text<J>(s.current_step);
  out["message"] = optional_text<J>(s.message);
  out["error"] = optional_text<J>(s.error);
  out["progress"] = s.progress;
  // Null means that no count was set, which differs from 0, the value left after an upgrade has
  // run.
  out["legacyMarkdownCount"] =
      s.legacy_markdown_count ? J(*s.legacy_markdown_count) : J(nullptr);
  out["importedCounts"] = optional_json<J>(s.imported_counts);
  out["projectUpgradeCounts"] = optional_json<J>(s.project_upgrade_counts);
  return out;
}

// Touches the three progress fields only; status, error, flags and counts keep what earlier
// updates put there.
void set_step(StartupMigrationStatus& s, const char* step, const char* message, double progress) {
  s.current_step = step;
  s.message = message;
  s.progress = progress;
}

// Handed to std::visit, which picks the overload for the update's type; a new alternative in
// StatusUpdate does not compile until it is handled here. The applier holds a reference to the
// record, so it must not outlive the call. Progress values rise from 0.24 through 0.9 to 1.0 in
// the order the overloads stand.
struct UpdateApplier {
  StartupMigrationStatus& s;
  void operator()(const updates::WorkspaceCheck&) const {
    set_step(s, "检查当前工作区", "正在确认当前工作区与稿件目录。", 0.24);
  }
  void operator()(const updates::DatabaseRecords&) const {
    set_step(s, "导入数据库记录", "正在导入设置、空间、聊天记录和历史数据。", 0.28);
  }
  void operator()(const updates::SignInAndSpaceData&) const {
    set_step(s, "同步认证与空间数据", "正在整理新版运行所需的状态。", 0.58);
  }
  void operator()(const updates::ProjectFiles& u) const {
    // The step starts at 0.78 in a run that also imports the database and at 0.62 otherwise. Both
    // lie between the 0.58 of the step above and the 0.9 of saving, so the bar moves forward
    // either way.
    set_step(s, "升级工程文件", "正在把旧 `.md` 稿件升级成稿件文件夹。", u.with_db_import ? 0.78 : 0.62);
  }
  // Records the result without changing step or progress, so the text of the file upgrade stays up
  // until the next update.
  void operator()(const updates::UpgradeResult& u) const {
    s.legacy_markdown_count = 0;
    s.project_upgrade_counts = u.counts;
  }
  void operator()(const updates::Saving&) const {
    set_step(s, "保存新版数据", "正在写入迁移后的状态。", 0.9);
  }
  // Replaces both count members even when the update carries none, clears an earlier error and
  // leaves the modal open so that the closing message can be read.
  void operator()(const updates::Completion& u) const {
    s.status = "completed";
    s.needs_db_import = false;
    s.needs_project_upgrade = false;
    s.should_show_modal = true;
    s.current_step = "迁移完成";
    s.message = u.message;
    s.error.reset();
    s.progress = 1.0;
    s.legacy_markdown_count = 0;
    s.imported_counts = u.imported_counts;
    s.project_upgrade_counts = u.project_upgrade_counts;
  }
};

// A count member of the upgrade counts: a non-negative integer, else 0.
std::uint64_t count_member(const Json& counts, const char* key) {
  if (!counts.is_object()) return 0;
  auto it = counts.find(key);
  if (it == counts.end()) return 0;
  // The unsigned test comes first so that values above the signed 64-bit maximum are read without
  // a signed conversion. A stored 7 gives 7, while -3 fails the test below and ends as 0.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return 0;
}

// Reads an optional text member: absent or null is none, a string is taken, anything
// else makes the receipt unreadable.
bool read_optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  // The output is left untouched here, so a field of a fresh receipt stays empty.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Unlike the text reader this takes a value of whatever type and cannot fail the receipt;
// count_member checks the shape later, when the completion message is built.
void read_optional_json(const Json& object, const char* key, std::optional<Json>& out) {
  auto it = object.find(key);
  if (it != object.end() && !it->is_null()) out = *it;
}

}  // namespace

OrderedJson status_to_ordered_json(const StartupMigrationStatus& status) {
  return status_json<OrderedJson>(status);
}

Json status_to_json(const StartupMigrationStatus& status) { return status_json<Json>(status); }

void apply_status_update(StartupMigrationStatus& status, const StatusUpdate& update) {
  std::visit(UpdateApplier{status}, update);
}

// The callback returns a copy of the record, and the event is sent from that copy after the slot
// call has returned, so listeners are not served from inside the callback. If the slot cannot be
// entered, the error goes back and no event is sent.
Result<StartupMigrationStatus> set_status(const state::AppHandle& app, AppState& state,
                                          const StatusUpdate& update) {
  auto updated = migration::status_slot(state).with(
      [&](StartupMigrationStatus& current) {
        apply_status_update(current, update);
        return current;
      },
      kStatusLockPoisoned);
  if (!updated) return updated;
  emit_status(app, *updated);
  return updated;
}

// An exception from building or sending the event stops here, so a failed notification does not
// break off the migration that reported it.
void emit_status(const state::AppHandle& app, const StartupMigrationStatus& status) {
  try {
    app.emit(kStatusEvent, status_to_json(status));
  } catch (...) {
    // The record is already current; the next channel read shows it.
  }
}

// Counts whole lists as they stand in the store, not the rows an import added. With 5 memories
// from the workspace and 3 more added by the import, "memories" is 8.
Json counts_payload(const store::AppStore& store) {
  Json out = Json::object();
  out["chatSessions"] = store.chat_sessions.size();
  out["chatMessages"] = store.chat_messages.size();
  out["spaces"] = store.spaces.size();
  out["transcriptRecords"] = store.session_transcript_records.size();
  out["checkpoints"] = store.session_checkpoints.size();
  out["toolResults"] = store.session_tool_results.size();
  out["wanderHistory"] = store.wander_history.size();
  out["memories"] = store.memories.size();
  out["archiveProfiles"] = store.archive_profiles.size();
  out["archiveSamples"] = store.archive_samples.size();
  return out;
}

// Only the copy is made inside the slot's callback; the JSON is built from it afterwards.
Result<Json> startup_migration_status_value(const AppState& state) {
  auto copy = migration::status_slot(state).with([](const StartupMigrationStatus& current) { return current; },
                                                         kStatusLockPoisoned);
  if (!copy) return fail(copy.error());
  return status_to_json(*copy);
}

// Only whether the Markdown count is above zero matters here; the number itself is not shown. The
// last text covers a failure with neither kind of work left.
std::string startup_failed_message(bool needs_db_import, std::uint64_t legacy_markdown_count) {
  const bool has_markdown = legacy_markdown_count > 0;
  if (needs_db_import && has_markdown) {
    return "上次启动迁移没有完成，可以重新开始数据库导入和稿件工程升级。";
  }
  if (needs_db_import) return "上次数据库导入没有完成，可以重新开始。";
  if (has_markdown) return "上次稿件工程升级没有完成，可以重新开始。";
  return "上次启动迁移没有完成，可以重新开始。";
}

std::string startup_completed_message(const std::optional<Json>& imported_counts,
                                      const std::optional<Json>& project_upgrade_counts) {
  std::uint64_t upgraded = 0;
  std::uint64_t skipped = 0;
  if (project_upgrade_counts) {
    upgraded = count_member(*project_upgrade_counts, "upgraded");
    skipped = count_member(*project_upgrade_counts, "skipped");
  }
  // Skipped files alone are enough for the manuscript text: 0 upgraded and 2 skipped still reports
  // both numbers. With both at 0 the choice falls to the last return, which looks only at whether
  // import counts are present, not at what they hold.
  if (upgraded > 0 || skipped > 0) {
    if (imported_counts) {
      return fmt::format(
          "旧版数据库导入完成，旧稿件工程升级也已完成。已升级 {} 个 Markdown 稿件，跳过 {} "
          "个已有同名工程的文件。",
          upgraded, skipped);
    }
    return fmt::format("旧稿件工程升级完成。已升级 {} 个 Markdown 稿件，跳过 {} 个已有同名工程的文件。",
                       upgraded, skipped);
  }
  return imported_counts ? "旧版数据库已经导入完成。文件目录仍然保留在原来的位置。"
                         : "启动迁移已完成。";
}

// ---------------------------------------------------------------------------------
// Receipt

std::string receipt_file_text(const StartupMigrationReceipt& r) {
  // These member names must match the ones parse_receipt_text looks up, or the value is lost on
  // the next start. Empty optionals are written as null, which the reader turns back into none.
  OrderedJson out = OrderedJson::object();
  out["version"] = r.version;
  out["status"] = r.status;
  out["legacyDbPath"] = optional_text<OrderedJson>(r.legacy_db_path);
  out["sourceFingerprint"] = optional_text<OrderedJson>(r.source_fingerprint);
  out["startedAt"] = optional_text<OrderedJson>(r.started_at);
  out["completedAt"] = optional_text<OrderedJson>(r.completed_at);
  out["importedCounts"] = optional_json<OrderedJson>(r.imported_counts);
  out["projectUpgradeCounts"] = optional_json<OrderedJson>(r.project_upgrade_counts);
  out["lastError"] = optional_text<OrderedJson>(r.last_error);
  return dump_pretty(out);
}

// Returns none for text that is not a JSON object or has a member of the wrong type, and the probe
// then behaves as if there had been no run. A missing version or status is accepted and keeps the
// receipt's default.
std::optional<StartupMigrationReceipt> parse_receipt_text(std::string_view text) {
  JsonParseOptions options;
  // A receipt that names a member twice is ambiguous, so it is refused instead of letting one of
  // the two values win.
  options.reject_duplicate_keys = true;
  auto parsed = parse_json(text, options);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  StartupMigrationReceipt receipt;
  if (auto it = object.find("version"); it != object.end()) {
    if (it->is_number_integer()) {
      receipt.version = it->get<std::int64_t>();
    } else if (it->is_number_unsigned()) {
      return std::nullopt;  // beyond the signed 64-bit range
    } else {
      return std::nullopt;
    }
  }
  if (auto it = object.find("status"); it != object.end()) {
    if (!it->is_string()) return std::nullopt;
    receipt.status = it->get<std::string>();
  }
  if (!read_optional_text(object, "legacyDbPath", receipt.legacy_db_path) ||
      !read_optional_text(object, "sourceFingerprint", receipt.source_fingerprint) ||
      !read_optional_text(object, "startedAt", receipt.started_at) ||
      !read_optional_text(object, "completedAt", receipt.completed_at) ||
      !read_optional_text(object, "lastError", receipt.last_error)) {
    return std::nullopt;
  }
  read_optional_json(object, "importedCounts", receipt.imported_counts);
  read_optional_json(object, "projectUpgradeCounts", receipt.project_upgrade_counts);
  return receipt;
}

// The receipt lives beside the store: "/data/store.json" gives
// "/data/migrations/db-import-v1.json". A bare file name has an empty parent, which is replaced by
// the current folder.
fs::path startup_migration_receipt_path(const fs::path& store_path) {
  fs::path folder = store_path.parent_path();
  if (folder.empty()) folder = ".";
  return folder / "migrations" / "db-import-v1.json";
}

Result<void> save_startup_migration_receipt(const fs::path& store_path,
                                            const StartupMigrationReceipt& receipt) {
  const auto target = startup_migration_receipt_path(store_path);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // A folder that already exists sets no error, so repeated saves pass this point.
  if (ec) return fail(os_error(ec));
  // Replaced as a whole: a write cut short must not leave a half receipt, which would
  // read as none and offer an import that already ran.
  return platform::replace_file_atomically(target, receipt_file_text(receipt),
                                              platform::Durability::flushed);
}

// A missing, unreadable or malformed receipt all come back as none; callers cannot tell these
// cases apart.
std::optional<StartupMigrationReceipt> load_startup_migration_receipt(const fs::path& store_path) {
  std::ifstream in(startup_migration_receipt_path(store_path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return parse_receipt_text(text);
}

// Identifies a database by path, size and modification time without reading its content. A file
// "/a/old.db" of 4096 bytes changed 1500.7 ms after the epoch gives "/a/old.db:4096:1500". Once
// the file is moved or written to, the text differs and the probe offers the import again.
std::optional<std::string> legacy_db_fingerprint(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The file clock's own epoch differs between platforms; the conversion to system time makes the
  // number count from 1970. Earlier times give no fingerprint.
  const auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  // Whole milliseconds; the sub-millisecond part is dropped.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return fmt::format("{}:{}:{}", path.string(), size, millis);
}

// ---------------------------------------------------------------------------------
// Workspace setting and probe

Result<void> normalize_workspace_dir_setting(store::AppStore& store) {
  fs::path base = workspace::compatible_workspace_base_dir(store.settings);
  std::error_code ec;
  // An older base is kept only while its folder exists. The check also answers false when it
  // fails, so a base that cannot be looked up moves to the preferred folder as well.
  if (workspace::is_legacy_workspace_base(base) && !fs::exists(base, ec)) base = workspace::preferred_workspace_dir();
  if (!workspace::is_legacy_workspace_base(base)) {
    for (const auto& folder : {base.parent_path(), base}) {
      if (folder.empty()) continue;
      fs::create_directories(folder, ec);
      // Returning here leaves the setting unchanged, so it does not come to name a folder that
      // could not be made.
      if (ec) return fail(os_error(ec));
    }
  }
  // Assigning by key throws on an array or a plain value, so settings of another kind are replaced
  // by an empty object first.
  if (!store.settings.is_object()) store.settings = Json::object();
  store.settings["workspace_dir"] = base.string();
  return {};
}

namespace {

constexpr const char* kDbImportedMessage = "旧版数据库已经导入过，新版将直接使用当前数据。";

std::string markdown_only_message(std::uint64_t count) {
  return fmt::format("检测到 {} 个旧版 Markdown 稿件，需要自动升级成稿件文件夹。", count);
}

std::string database_message(std::uint64_t count) {
  if (count > 0) {
    return fmt::format(
        "检测到旧版数据库，同时发现 {} 个旧版 Markdown 稿件。需要把数据库导入到新版状态，并把这些 "
        "`.md` 自动升级成稿件文件夹。",
        count);
  }
  return "检测到旧版数据库，需要导入到新版数据格式。文件目录会继续直接使用旧版位置。";
}

struct MarkdownCount {
  std::optional<fs::path> workspace;
  std::uint64_t found = 0;
};

// Without a resolvable workspace the result is empty. When the workspace resolves but its listing
// fails, the workspace is still reported and the count is 0, so the probe itself does not fail.
MarkdownCount legacy_markdown_count(const store::AppStore& store) {
  auto workspace = workspace::workspace_root_from_snapshot(store.settings, store.active_space_id);
  if (!workspace) return {};
  auto found = list_legacy_markdown_manuscripts(*workspace / "manuscripts");
  return {*workspace, found ? found->size() : 0};
}

std::optional<std::string> legacy_workspace_path() {
  const auto home = platform::dirs::home_dir();
  if (home.empty()) return std::nullopt;
  const auto base = home / ".quellmarch";
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link at the default space counts as
  // present. The path returned is the base above it.
  if (!fs::exists(fs::symlink_status(base / "spaces" / "default", ec))) return std::nullopt;
  return base.string();
}

}  // namespace

StartupMigrationStatus probe_startup_migration(const store::AppStore& store, const fs::path& store_path) {
  const auto legacy_db = migration::detect_best_legacy_db();
  StartupMigrationStatus out;
  out.legacy_workspace_path = legacy_workspace_path();
  out.workspace_path = workspace::compatible_workspace_base_dir(store.settings).string();
  const auto receipt = load_startup_migration_receipt(store_path);
  // A failed receipt counts only with an error text; without one the probe goes on as for a run
  // that never finished.
  const bool receipt_failed = receipt && receipt->status == "failed" && receipt->last_error;
  const std::optional<std::string> fingerprint =
      legacy_db ? legacy_db_fingerprint(*legacy_db) : std::optional<std::string>();
  // The database must match the receipt in both path and fingerprint. Comparing optionals treats
  // two empty ones as equal, so a receipt without a fingerprint matches only a database whose
  // fingerprint cannot be read now either.
  const bool same_import = legacy_db && receipt && receipt->status == "completed" && receipt->version >= 1 &&
                           receipt->legacy_db_path == legacy_db->string() &&
                           receipt->source_fingerprint == fingerprint;
  // A plain Markdown file is also how this version keeps a manuscript (新建稿件 makes
  // one), so such files count as the older generation's only beside data that
  // generation left: its database while it is not imported yet, or its own workspace
  // folder until a run has gone through. Otherwise every start would offer to "upgrade"
  // the manuscripts just written.
  const bool older_data_left =
      legacy_db ? !same_import
                : workspace::is_legacy_workspace_base(workspace::compatible_workspace_base_dir(store.settings)) &&
                      !(receipt && receipt->status == "completed");
  // Counted either way: resolving the workspace also sets up its standard folders.
  const MarkdownCount counted = legacy_markdown_count(store);
  // With 3 Markdown files beside a database not yet imported the count is 3; after a completed run
  // on that same database it is 0, though the files may still be there.
  const std::uint64_t count = older_data_left ? counted.found : 0;

  out.legacy_markdown_count = count;
  out.counted_workspace = counted.workspace;
  if (!legacy_db) {
    // Without a database only drafts can be left to do. A failed receipt with a count of 0
    // therefore ends as "not-needed", and its old error is not shown.
    if (receipt_failed && count > 0) {
      out.status = "failed";
      out.needs_project_upgrade = true;
      out.should_show_modal = true;
      out.message = startup_failed_message(false, count);
      out.error = receipt->last_error;
    } else if (count > 0) {
      out.status = "pending";
      out.needs_project_upgrade = true;
      out.should_show_modal = true;
      out.message = markdown_only_message(count);
    } else {
      out.status = "not-needed";
    }
    return out;
  }

  out.legacy_db_path = legacy_db->string();
  // A failure offers the database import again whichever step had failed, since the receipt's
  // status does not tell the steps apart. This branch and the next exclude each other, as one
  // needs "failed" and the other "completed".
  if (receipt_failed) {
    out.status = "failed";
    out.needs_db_import = true;
    out.needs_project_upgrade = count > 0;
    out.should_show_modal = true;
    out.message = startup_failed_message(true, count);
    out.error = receipt->last_error;
  } else if (same_import) {
    // The count is already 0 here, because a matching import means no older data is left, so no
    // work flag is set.
    out.status = "completed";
    out.message = kDbImportedMessage;
    out.progress = 1.0;
    out.imported_counts = receipt->imported_counts;
  } else {
    out.status = "pending";
    out.needs_db_import = true;
    out.needs_project_upgrade = count > 0;
    out.should_show_modal = true;
    out.message = database_message(count);
  }
  return out;
}

// ---------------------------------------------------------------------------------
// Legacy Markdown manuscripts

Result<void> collect_legacy_markdown_manuscripts(const fs::path& root, const fs::path& dir,
                                                 std::vector<LegacyMarkdownManuscript>& out) {
  std::error_code ec;
  // A workspace without a manuscripts folder is normal and yields no entries instead of an error.
  if (!fs::exists(dir, ec)) return {};
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error(ec));
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // Directory order depends on the file system; sorting by the raw file name makes listing and
  // upgrade order repeatable. Uppercase ASCII sorts first, so "B.md" comes before "a.md".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& entry : entries) {
    // The status of the entry itself is read so that links can be left out. Following them could
    // lead the recursion in circles or bring in files from outside the root.
    const auto status = entry.symlink_status(ec);
    if (ec) return fail(os_error(ec));
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      std::error_code manifest_ec;
      // A folder with a manifest is already a package, and Markdown inside it belongs to that
      // package. The check has its own error code, so a failed lookup means "not a package" and
      // the walk goes on into the folder.
      if (fs::is_regular_file(entry.path() / "manifest.json", manifest_ec)) continue;
      if (auto walked = collect_legacy_markdown_manuscripts(root, entry.path(), out); !walked) {
        return walked;
      }
      continue;
    }
    // Copied, because the path returned by extension() is a temporary. The length test keeps the
    // two index reads below in range; ".MD" passes, ".markdown" does not, and a file named just
    // ".md" has no extension at all.
    const auto extension = entry.path().extension().native();  // ".md" or empty
    if (extension.size() != 3) continue;
    const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    if (lower(extension[1]) != 'm' || lower(extension[2]) != 'd') continue;
    out.push_back({entry.path(), helpers::normalize_relative_path(
                                     utf8_lossy(entry.path().lexically_relative(root).generic_string()))});
  }
  return {};
}

// Root and starting folder are the same here, so paths come out relative to the manuscripts
// folder, such as "a/b.md". If the walk fails, the entries found so far are dropped.
Result<std::vector<LegacyMarkdownManuscript>> list_legacy_markdown_manuscripts(
    const fs::path& manuscripts_dir) {
  std::vector<LegacyMarkdownManuscript> out;
  if (auto walked = collect_legacy_markdown_manuscripts(manuscripts_dir, manuscripts_dir, out);
      !walked) {
    return fail(walked.error());
  }
  return out;
}

namespace {

// The whole file as UTF-8 text. A draft saved in another encoding (GBK is common for
// older Chinese drafts) stops the upgrade, so the text names the file and what to do.
Result<std::string> read_utf8_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(last_os_error());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(last_os_error());
  if (!is_valid_utf8(text)) {
    return fail(fmt::format("稿件不是 UTF-8 文本：{}，请另存为 UTF-8 后重试", utf8_lossy(path.string())));
  }
  return text;
}

}  // namespace

// Works through a list taken beforehand, so packages made on the way are not walked. The first
// failure ends the run without counts, but drafts already upgraded stay upgraded, and a rerun
// finds only the files that remain.
Result<Json> migrate_legacy_markdown_manuscripts(const fs::path& workspace) {
  const fs::path root = workspace / "manuscripts";
  auto found = list_legacy_markdown_manuscripts(root);
  if (!found) return fail(found.error());
  std::uint64_t upgraded = 0;
  std::uint64_t skipped = 0;
  for (const auto& manuscript : *found) {
    const std::string& relative = manuscript.relative_path;
    // For "a/b.md" the parent is "a", the name "b.md" and the stem "b", which gives the package
    // path "a/b". A draft directly in the root has an empty parent.
    const std::size_t slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string stem = fs::path(name).stem().string();
    if (name.empty() || stem.empty() || !is_valid_utf8(name)) return fail("Invalid manuscript source");
    const std::string package_relative =
        helpers::normalize_relative_path(helpers::join_relative(parent, stem));
    const fs::path package_folder = root / package_relative;
    std::error_code ec;
    // An entry of that name, even a dangling link, keeps its place and the draft stays where it
    // is. Of "b.MD" and "b.md" in one folder the first in order becomes the package and the second
    // is skipped.
    if (fs::exists(fs::symlink_status(package_folder, ec))) {
      ++skipped;
      continue;
    }
    auto text = read_utf8_file(manuscript.path);
    if (!text) return fail(text.error());
    // The package is created before the draft is removed, so a failure in between leaves the text
    // in its old file. If only the removal fails, both exist and the next run counts the draft as
    // skipped.
    if (auto created = manuscript_package::create_manuscript_package(package_folder, *text, "post", stem);
        !created) {
      return fail(created.error());
    }
    // remove() resets the error code, so a "not found" left by the check above does not count. It
    // returns false without an error when the file is already gone, and that case is given an
    // error of its own.
    if (!fs::remove(manuscript.path, ec) || ec) {
      return fail(os_error(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    ++upgraded;
  }
  // On success found equals upgraded plus skipped, for example 5 = 4 + 1.
  // startup_completed_message reads the last two by these names.
  return Json{{"found", found->size()}, {"upgraded", upgraded}, {"skipped", skipped}};
}

}  // namespace vantor::migration
