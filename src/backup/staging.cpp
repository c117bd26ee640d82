#include "backup/staging.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/version.h"
#include "memory/records.h"
#include "persistence/store_access.h"
#include "platform/atomic_file.h"
#include "state/app_state.h"
#include "workspace/loaders/media_catalogs.h"
#include "workspace/workspace.h"

namespace vantor::backup {

namespace fs = std::filesystem;

namespace {

// Files that hold keys and tokens, and the model configuration whose key fields are
// blanked when secrets stay out.
constexpr std::string_view kSecretFiles[] = {"credentials.json", "auth-state.json"};
constexpr std::string_view kModelConfigFile = "model-config.json";
constexpr std::string_view kSecretKeys[] = {"apiKey", "api_key", "accessToken", "access_token",
                                            "refreshToken", "refresh_token", "token", "secret", "password"};

// Folders rebuilt from the rest, left out wherever they lie.
constexpr std::string_view kDerivedFolders[] = {"thumbnails", "cache", ".cache"};
// The folder of the home where the program keeps its run receipt and diagnostic reports.
constexpr std::string_view kDiagnosticsFolder = "diagnostic-reports";
// Files rebuilt from the rest: the knowledge index catalog.
constexpr std::string_view kDerivedFiles[] = {"knowledge_catalog.sqlite"};

Error staging_error(const fs::path& path, std::string_view why) {
  return Error(fmt::format("无法准备备份内容（{}）：{}。请确认磁盘有空间后重试。", path.string(), why));
}

bool is_sqlite_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char header[16] = {};
  in.read(header, sizeof header);
  return in.gcount() == 16 && std::string_view(header, 16) == std::string_view("SQLite format 3\0", 16);
}

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return name.ends_with(s); });
}

// A database's side files (its write-ahead log, shared memory, rollback journal) and the
// temporary siblings writers are filling: the copy through the backup API holds what the
// former have, the latter are no version yet. The knowledge index's scratch databases,
// filled during a rebuild and removed when it ends, are both unfinished and derived.
bool is_transient_file(std::string_view name) {
  if (ends_with_any(name, {"-wal", "-shm", "-journal", ".scratch"})) return true;
  return name.find(".tmp.") != std::string_view::npos;
}

Result<void> copy_sqlite(const fs::path& source, const fs::path& target) {
  sqlite3* from = nullptr;
  sqlite3* to = nullptr;
  auto close_both = [&] {
    if (from) sqlite3_close_v2(from);
    if (to) sqlite3_close_v2(to);
  };
  if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_open_v2(target.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string why = from ? sqlite3_errmsg(from) : "cannot open";
    close_both();
    // Removed by its writer since the walk found it, like any other file: nothing to keep.
    std::error_code error;
    if (!fs::exists(source, error) && !error) {
      fs::remove(target, error);
      return {};
    }
    return fail(staging_error(source, why));
  }
  sqlite3_busy_timeout(from, 5000);
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (!backup) {
    std::string why = sqlite3_errmsg(to);
    close_both();
    return fail(staging_error(source, why));
  }
  int rc;
  // All pages in one step: one read transaction sees one committed state, while the
  // writers go on beside it in the write-ahead log.
  do {
    rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(backup);
  std::string why = rc == SQLITE_DONE ? "" : sqlite3_errstr(rc);
  close_both();
  if (rc != SQLITE_DONE) return fail(staging_error(source, why));
  return {};
}

// A journal's lines up to its last whole one: a line being appended is not yet a record.
Result<void> copy_journal(const fs::path& source, const fs::path& target) {
  std::ifstream in(source, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return fail(staging_error(source, "read failed"));
  if (const auto last = text.rfind('\n'); last != std::string::npos) {
    text.resize(last + 1);
  } else {
    text.clear();
  }
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return fail(staging_error(target, "write failed"));
  return {};
}

void blank_secret_keys(Json& value) {
  if (value.is_object()) {
    for (auto& [key, item] : value.items()) {
      if (std::find(std::begin(kSecretKeys), std::end(kSecretKeys), key) != std::end(kSecretKeys) && item.is_string()) {
        item = "";
      } else {
        blank_secret_keys(item);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) blank_secret_keys(item);
  }
}

Result<void> copy_without_keys(const fs::path& source, const fs::path& target) {
  std::ifstream in(source, std::ios::binary);
  Json value = Json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return {};  // an unreadable configuration holds nothing to restore
  blank_secret_keys(value);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << value.dump(2, ' ', false, Json::error_handler_t::replace);
  out.close();
  if (!out) return fail(staging_error(target, "write failed"));
  return {};
}

// A plain file: a second name for it where the folders share a disk (every writer
// replaces files whole, so the staged name keeps the version it was given), else a copy.
Result<void> copy_plain(const fs::path& source, const fs::path& target) {
  if (::link(source.c_str(), target.c_str()) == 0) return {};
  std::error_code error;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  if (error && error != std::errc::no_such_file_or_directory) return fail(staging_error(source, error.message()));
  return {};
}

// The store without its model sources' keys. The staged name may be a second name of
// the live file, so the copy is written as a new file, never into it.
Result<void> copy_store_without_keys(const fs::path& source, const fs::path& target) {
  std::ifstream in(source, std::ios::binary);
  OrderedJson store = OrderedJson::parse(in, nullptr, /*allow_exceptions=*/false);
  in.close();
  if (store.is_discarded() || !store.is_object()) return copy_plain(source, target);
  auto settings = store.find("settings");
  if (settings != store.end() && settings->is_object()) {
    auto listed = settings->find("ai_sources_json");
    if (listed != settings->end() && listed->is_string()) {
      OrderedJson sources = OrderedJson::parse(listed->get<std::string>(), nullptr, false);
      if (sources.is_array()) {
        for (auto& source_entry : sources) {
          if (!source_entry.is_object()) continue;
          for (std::string_view field : kSourceKeyFields) {
            auto key = source_entry.find(field);
            if (key != source_entry.end() && key->is_string()) *key = "";
          }
        }
        *listed = dump_compact(sources);
      }
    }
  }
  std::error_code ignored;
  fs::remove(target, ignored);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << store.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  out.close();
  if (!out) return fail(staging_error(target, "write failed"));
  return {};
}

struct Walk {
  const StagingOptions& options;
  std::set<fs::path> skipped;  // folders never staged (the backups' own, a nested workspace)
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

Result<void> stage_tree(Walk& walk, const fs::path& root, const fs::path& destination, bool is_home) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return fail(staging_error(destination, error.message()));
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  if (error) return error == std::errc::no_such_file_or_directory ? Result<void>{} : fail(staging_error(root, error.message()));
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return fail(staging_error(root, error.message()));
    if (walk.options.stop && walk.options.stop->stop_requested()) return fail(Error("备份已中止。", ErrorKind::cancelled));
    const fs::path& source = it->path();
    const std::string name = source.filename().string();
    const fs::path relative = source.lexically_relative(root);
    const fs::path target = destination / relative;
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) continue;  // gone since it was listed
    if (S_ISDIR(info.st_mode)) {
      const bool derived = std::find(std::begin(kDerivedFolders), std::end(kDerivedFolders), name) != std::end(kDerivedFolders);
      if (derived || walk.skipped.contains(source)) {
        it.disable_recursion_pending();
        continue;
      }
      fs::create_directories(target, error);
      if (error) return fail(staging_error(target, error.message()));
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      // A link is kept as a link; what it points at is staged only where it lies inside.
      fs::path pointed = fs::read_symlink(source, error);
      if (!error) fs::create_symlink(pointed, target, error);
      error.clear();
      continue;
    }
    if (!S_ISREG(info.st_mode) || is_transient_file(name)) continue;
    if (std::find(std::begin(kDerivedFiles), std::end(kDerivedFiles), name) != std::end(kDerivedFiles)) continue;
    // The memory search index is built from the memories.
    if (name == "index.sqlite" && source.parent_path().filename() == "memory") continue;
    const bool top = relative.parent_path().empty();
    if (is_home && top && !walk.options.include_secrets &&
        std::find(std::begin(kSecretFiles), std::end(kSecretFiles), name) != std::end(kSecretFiles)) {
      continue;
    }
    Result<void> copied;
    if (is_home && top && !walk.options.include_secrets && name == kModelConfigFile) {
      copied = copy_without_keys(source, target);
    } else if (is_home && top && !walk.options.include_secrets && name == kStoreFile) {
      copied = copy_store_without_keys(source, target);
    } else if (name.ends_with(".jsonl")) {
      copied = copy_journal(source, target);
    } else if (is_sqlite_file(source)) {
      copied = copy_sqlite(source, target);
    } else {
      copied = copy_plain(source, target);
    }
    if (!copied) return copied;
    ++walk.files;
    walk.bytes += static_cast<std::uint64_t>(info.st_size);
  }
  return {};
}

bool is_manuscript_package(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / "manifest.json", error);
}

// Every manuscript below the staged "manuscripts" folder: a package folder is one, a
// plain file is one, other folders are looked into. Ids are paths below the folder.
void gather_manuscripts(const fs::path& root, const fs::path& folder, Json& items) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(folder, error)) entries.push_back(entry);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) continue;
    const std::string id = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory(error) && !entry.is_symlink(error)) {
      if (is_manuscript_package(entry.path())) {
        items.push_back({{"id", id}, {"name", name}, {"path", "workspace/manuscripts/" + id}});
      } else {
        gather_manuscripts(root, entry.path(), items);
      }
    } else if (entry.is_regular_file(error)) {
      items.push_back({{"id", id}, {"name", entry.path().stem().string()}, {"path", "workspace/manuscripts/" + id}});
    }
  }
}

std::uint64_t count_files(const fs::path& folder) {
  std::error_code error;
  std::uint64_t count = 0;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && !it->path().filename().string().starts_with(".")) ++count;
  }
  return count;
}

// The media items as the library lists them: the records of the folder's catalogue (which
// is no item itself, nor is its journal); a folder without a catalogue counts its files.
std::uint64_t count_media(const fs::path& folder) {
  std::error_code error;
  if (fs::exists(folder / "catalog.json", error)) return workspace::loaders::load_media_assets_from_fs(folder).size();
  return count_files(folder);
}

// The workspace folders of the spaces: the base itself and each one under "spaces".
std::vector<fs::path> space_folders(const fs::path& workspace) {
  std::vector<fs::path> folders = {workspace};
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(workspace / "spaces", error)) {
    if (entry.is_directory(error)) folders.push_back(entry.path());
  }
  return folders;
}

void add_workspace_items(const fs::path& staged_workspace, Json& manifest) {
  Json& items = manifest["items"];
  Json& counts = manifest["counts"];
  std::uint64_t media = 0;
  for (const fs::path& space : space_folders(staged_workspace)) {
    const std::string prefix = space.lexically_relative(staged_workspace).generic_string();
    Json manuscripts = Json::array();
    gather_manuscripts(space / "manuscripts", space / "manuscripts", manuscripts);
    for (auto& item : manuscripts) {
      if (prefix != ".") {
        item["id"] = prefix + "/" + item["id"].get<std::string>();
        item["path"] = "workspace/" + prefix + "/manuscripts/" + item["id"].get<std::string>().substr(prefix.size() + 1);
      }
      items["manuscripts"].push_back(std::move(item));
    }
    media += count_media(space / "media");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(space / "knowledge", error)) {
      if (!entry.is_directory(error) || entry.path().filename().string().starts_with(".")) continue;
      const std::string id = (prefix == "." ? "" : prefix + "/") + entry.path().filename().string();
      items["notesFolders"].push_back({{"id", id},
                                        {"name", entry.path().filename().string()},
                                        {"path", "workspace/" + (prefix == "." ? "" : prefix + "/") + "knowledge/" +
                                                     entry.path().filename().string()}});
    }
  }
  counts["manuscripts"] = items["manuscripts"].size();
  counts["mediaItems"] = media;
}

}  // namespace

fs::path backup_folder(const fs::path& home) { return home / "backup"; }

Result<WorldPlaces> world_places(const AppState& state) {
  WorldPlaces places;
  places.home = state.store_path.parent_path();
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  const fs::path base = workspace::compatible_workspace_base_dir(*settings);
  std::error_code error;
  if (fs::is_directory(base, error)) places.workspace = base;
  return places;
}

Result<StagedWorld> stage_places(const WorldPlaces& places, const Json& store_counts, const fs::path& destination,
                                 const StagingOptions& options) {
  std::error_code error;
  fs::remove_all(destination, error);
  if (error) return fail(staging_error(destination, error.message()));
  fs::create_directories(destination, error);
  if (error) return fail(staging_error(destination, error.message()));
  ::chmod(destination.c_str(), 0700);

  Walk walk{options, {}};
  walk.skipped.insert(backup_folder(places.home));
  // This install's own diagnostics: the receipt of the run that is taking the copy (which
  // says it is still running, so a start on the restored copy would take it for a crash)
  // and the reports about this computer's runs.
  walk.skipped.insert(places.home / kDiagnosticsFolder);
  if (places.workspace) walk.skipped.insert(*places.workspace);
  walk.skipped.insert(destination);
  if (auto staged = stage_tree(walk, places.home, destination / "home", true); !staged) return fail(staged.error());
  walk.skipped.erase(places.workspace.value_or(fs::path()));
  walk.skipped.insert(places.home);
  if (places.workspace) {
    if (auto staged = stage_tree(walk, *places.workspace, destination / "workspace", false); !staged) {
      return fail(staged.error());
    }
  }

  Json manifest = {{"format", 1},
                   {"createdAt", now_ms()},
                   {"appVersion", kAppVersion},
                   {"includesSecrets", options.include_secrets},
                   {"sizeBytes", walk.bytes},
                   {"places", {{"home", places.home.string()},
                               {"workspace", places.workspace ? Json(places.workspace->string()) : Json(nullptr)}}},
                   {"counts", {{"chats", 0}, {"memories", 0}, {"manuscripts", 0}, {"mediaItems", 0},
                               {"kestrixTasks", 0}, {"notes", 0}}},
                   {"items", {{"manuscripts", Json::array()}, {"chats", Json::array()},
                              {"notesFolders", Json::array()}, {"kestrixTasks", Json::array()}}}};
  if (store_counts.is_object()) {
    const Json counts = store_counts.value("counts", Json::object());
    const Json items = store_counts.value("items", Json::object());
    for (const auto& [key, value] : counts.items()) manifest["counts"][key] = value;
    for (const auto& [key, value] : items.items()) manifest["items"][key] = value;
  }
  if (places.workspace) add_workspace_items(destination / "workspace", manifest);
  auto written = platform::replace_file_atomically(destination / "manifest.json", manifest.dump(2), platform::Durability::flushed);
  if (!written) return fail(written.error());
  return StagedWorld{std::move(manifest), walk.files, walk.bytes};
}

Result<StagedWorld> stage_world(const AppState& state, const fs::path& destination, const StagingOptions& options) {
  auto places = world_places(state);
  if (!places) return fail(places.error());
  auto store_counts = persistence::with_store(state, [](const store::AppStore& store) {
    Json chats = Json::array();
    for (const auto& session : store.chat_sessions) {
      chats.push_back({{"id", session.id}, {"name", session.title}, {"updatedAt", session.updated_at}});
    }
    Json tasks = Json::array();
    for (const auto& task : store.kestrix_state.scheduled_tasks) {
      tasks.push_back({{"id", task.id}, {"name", task.name}, {"updatedAt", task.updated_at}});
    }
    return Json{{"counts", {{"chats", chats.size()},
                            {"memories", memory::store::list_active_memories(store).size()},
                            {"kestrixTasks", tasks.size()},
                            {"notes", store.knowledge_notes.size()}}},
                {"items", {{"chats", std::move(chats)}, {"kestrixTasks", std::move(tasks)}}}};
  });
  if (!store_counts) return fail(store_counts.error());
  return stage_places(*places, *store_counts, destination, options);
}

}  // namespace vantor::backup
