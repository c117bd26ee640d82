#include "backup/restore.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/operations.h"
#include "backup/restic.h"
#include "backup/restore_items.h"
#include "backup/restore_switch.h"
#include "backup/settings.h"
#include "backup/staging.h"
#include "base/io_error.h"
#include "logging/panic_hook.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "state/app_state.h"

namespace vantor::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestFile = "manifest.json";
constexpr std::string_view kVerifiedMark = ".verified";
// The files that hold this machine's keys, kept out of a backup unless the user asked.
constexpr std::string_view kKeyFiles[] = {"credentials.json", "auth-state.json"};

bool path_taken(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// A relative path from a manifest that stays inside the folder it is read against.
std::optional<fs::path> inside(const fs::path& root, std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  const fs::path path(std::string{relative});
  for (const auto& part : path) {
    if (part == ".." || part.empty()) return std::nullopt;
  }
  return root / path;
}

// Renames, or copies and removes when the two lie on different disks.
Result<void> move_folder(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (!error) return {};
  if (error != std::errc::cross_device_link) {
    return fail(fmt::format("无法把恢复的数据放到“{}”（{}）。请确认那里可以写入，然后重试。", to.string(), io_error_text(error)));
  }
  const fs::path copying = to.string() + ".copying";
  fs::remove_all(copying, error);
  fs::copy(from, copying, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (!error) fs::rename(copying, to, error);
  if (error) {
    std::error_code ignored;
    fs::remove_all(copying, ignored);
    return fail(fmt::format("无法把恢复的数据放到“{}”（{}）。请确认那里有足够的空间并且可以写入，然后重试。", to.string(),
                            io_error_text(error)));
  }
  fs::remove_all(from, error);
  return {};
}

void replace_prefix(nlohmann::ordered_json& value, const std::string& from, const std::string& to) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == from || (text.size() > from.size() && text.starts_with(from) && text[from.size()] == '/')) {
      value = to + text.substr(from.size());
    }
  } else if (value.is_structured()) {
    for (auto& item : value) replace_prefix(item, from, to);
  }
}

// The store keeps full paths (the workspace folder, files in it): the ones below the
// copy's old places are made to point at the places the world now has.
Result<void> rewrite_store_paths(const fs::path& store_file, const Json& places, const WorldDestination& destination) {
  if (!places.is_object()) return {};
  std::vector<std::pair<std::string, std::string>> moves;
  const auto add = [&](const char* key, const fs::path& now) {
    auto found = places.find(key);
    if (found != places.end() && found->is_string() && !found->get_ref<const std::string&>().empty() &&
        found->get_ref<const std::string&>() != now.string()) {
      moves.emplace_back(found->get<std::string>(), now.string());
    }
  };
  add("home", destination.home);
  add("workspace", destination.workspace);
  if (moves.empty()) return {};
  auto text = platform::read_regular_file(store_file);
  if (!text) return fail(text.error());
  nlohmann::ordered_json store = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (store.is_discarded()) return fail("恢复的数据里的设置文件无法读取，恢复没有进行。请换一个快照再试。");
  for (const auto& [from, to] : moves) replace_prefix(store, from, to);
  auto writer = platform::AtomicFileWriter::open(store_file);
  if (!writer) return fail(writer.error());
  if (auto written = writer->write(store.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)); !written) {
    return written;
  }
  return writer->commit();
}

std::string restored_on_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

Result<void> carry_over(const fs::path& from, const fs::path& to) {
  if (!path_taken(from) || path_taken(to)) return {};
  std::error_code error;
  fs::copy(from, to, fs::copy_options::recursive, error);
  if (error) return fail(io_error_text(error));
  return {};
}

// The model sources a store's settings keep (a list written as JSON text).
OrderedJson* listed_sources(OrderedJson& store, OrderedJson& parsed) {
  if (!store.is_object() || !store["settings"].is_object()) return nullptr;
  auto listed = store["settings"].find("ai_sources_json");
  if (listed == store["settings"].end() || !listed->is_string()) return nullptr;
  parsed = OrderedJson::parse(listed->get<std::string>(), nullptr, false);
  return parsed.is_array() ? &*listed : nullptr;
}

// A backup without keys holds its model sources with their key fields blanked: the
// keys this machine has for the same sources are put back into those fields, so the
// restored world's models keep working. A source this machine does not know stays
// without a key, and no key is added where the backup had no key field.
Result<void> carry_model_keys(const fs::path& live_store, const fs::path& restored_store) {
  auto live_text = platform::read_regular_file(live_store);
  if (!live_text) return {};
  OrderedJson live = OrderedJson::parse(*live_text, nullptr, false);
  OrderedJson live_sources;
  if (!listed_sources(live, live_sources)) return {};
  std::map<std::string, const OrderedJson*> by_id;
  for (const auto& source : live_sources) {
    if (source.is_object() && source.contains("id") && source["id"].is_string()) by_id[source["id"]] = &source;
  }
  auto text = platform::read_regular_file(restored_store);
  if (!text) return fail(text.error());
  OrderedJson restored = OrderedJson::parse(*text, nullptr, false);
  OrderedJson sources;
  OrderedJson* listed = listed_sources(restored, sources);
  if (!listed) return {};
  bool changed = false;
  for (auto& source : sources) {
    if (!source.is_object() || !source.contains("id") || !source["id"].is_string()) continue;
    auto mine = by_id.find(source["id"].get<std::string>());
    if (mine == by_id.end()) continue;
    for (std::string_view field : kSourceKeyFields) {
      auto blank = source.find(field);
      auto key = mine->second->find(field);
      if (blank == source.end() || !blank->is_string() || !blank->get_ref<const std::string&>().empty()) continue;
      if (key == mine->second->end() || !key->is_string() || key->get_ref<const std::string&>().empty()) continue;
      *blank = *key;
      changed = true;
    }
  }
  if (!changed) return {};
  *listed = dump_compact(sources);
  auto writer = platform::AtomicFileWriter::open(restored_store);
  if (!writer) return fail(writer.error());
  if (auto written = writer->write(restored.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)); !written) {
    return written;
  }
  return writer->commit();
}

// A snapshot id as restic shows them: hexadecimal only, so it is never read as an option.
Result<std::string> checked_snapshot_id(const RestoreRequest& request) {
  const std::string& id = request.snapshot_id;
  if (id.empty()) return fail("请先选择要恢复的快照。");
  if (id.size() < 8 || id.size() > 64 || id.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return fail(fmt::format("“{}”不是一个快照编号。请从快照列表里选择。", id));
  }
  return id;
}

struct Scope {
  std::string kind;  // "all", or an item kind
  std::string id;
};

Result<Scope> checked_scope(const RestoreRequest& request) {
  if (!request.scope_kind) return fail("请说明要恢复的范围：全部，或者其中的一项。");
  const std::string& kind = *request.scope_kind;
  if (kind == "all") return Scope{"all", ""};
  if (!item_kind_known(kind)) {
    return fail(fmt::format("不认识的恢复范围“{}”。请选择全部、稿件、对话、笔记文件夹或 Kestrix 任务。", kind));
  }
  if (request.item_id.empty()) return fail("请先选择要恢复的那一项。");
  return Scope{kind, request.item_id};
}

fs::path scratch_for(const fs::path& home, const std::string& snapshot_id) {
  return home.parent_path() / fmt::format("{}.restoring-{}", home.filename().string(), snapshot_id);
}

struct Unpacked {
  bool damaged = false;
  std::optional<WorldCopy> copy;
};

// The snapshot brought back into its scratch folder, every file checked by restic as it
// is written; kept once whole, so a plan's check serves the restore that follows.
Result<Unpacked> unpack_snapshot(AppState& state, const std::string& snapshot_id) {
  const fs::path home = state.store_path.parent_path();
  const fs::path scratch = scratch_for(home, snapshot_id);
  // A checked copy an earlier restore left is used again; one that a restore killed
  // while it took its world out is not whole any more, and is brought back afresh.
  if (path_taken(scratch / kVerifiedMark)) {
    if (auto copy = find_world_copy(scratch)) return Unpacked{.copy = std::move(*copy)};
  }
  auto repository = load_saved_repository(home);
  if (!repository) return fail(repository.error());
  std::error_code error;
  fs::remove_all(scratch, error);
  fs::create_directory(scratch, error);
  if (error) return fail(fmt::format("无法在“{}”旁边准备恢复用的文件夹（{}）。", home.string(), io_error_text(error)));
  ::chmod(scratch.c_str(), 0700);
  // A stale exclusive lock (a check or a pruning killed midway) would keep the restore out.
  clear_stale_locks(repository->target, repository->secrets);
  ResticCall call{.arguments = {"restore", snapshot_id, "--target", scratch.string(), "--verify"}};
  auto run = run_restic(repository->target, repository->secrets, call);
  if (!run) return fail(run.error());
  if (!run->ok()) {
    fs::remove_all(scratch, error);
    switch (run->failure) {
      case ResticFailure::damaged:
        return Unpacked{.damaged = true};
      case ResticFailure::target_full:
        return fail("磁盘空间不足，恢复没有开始，当前的数据没有改动。请释放磁盘空间后重试。");
      default:
        return fail(failure_text(run->failure));
    }
  }
  auto copy = find_world_copy(scratch);
  if (!copy) {
    fs::remove_all(scratch, error);
    return fail(copy.error());
  }
  std::ofstream(scratch / kVerifiedMark) << snapshot_id << "\n";
  return Unpacked{.copy = std::move(*copy)};
}

Json manifest_counts(const WorldCopy& copy) { return copy.manifest.value("counts", Json::object()); }

std::string damaged_text(const std::string& snapshot_id) {
  return fmt::format("快照 {} 已损坏，恢复没有开始，当前的数据没有改动。请选择另一个快照，或在 备份 中运行检查。",
                     snapshot_id.substr(0, 8));
}

WorldDestination live_destination(const AppState& state, const WorldCopy& copy) {
  WorldDestination destination{state.store_path.parent_path(), {}};
  auto places = world_places(state);
  if (places && places->workspace) {
    destination.workspace = *places->workspace;
  } else {
    const Json saved = copy.manifest.value("places", Json::object());
    destination.workspace = saved.value("workspace", "");
  }
  return destination;
}

}  // namespace

Result<WorldCopy> find_world_copy(const fs::path& unpacked) {
  // restic puts the staged folder at its full path below the target: one folder in each
  // level down to it.
  fs::path at = unpacked;
  for (int depth = 0; depth < 32 && !path_taken(at / kManifestFile); ++depth) {
    std::optional<fs::path> only;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(at, error)) {
      if (entry.path().filename() == kVerifiedMark) continue;
      if (only || !entry.is_directory()) {
        only.reset();
        break;
      }
      only = entry.path();
    }
    if (!only) break;
    at = *only;
  }
  auto text = platform::read_regular_file(at / kManifestFile, std::uint64_t{64} << 20);
  if (!text) return fail("这份备份里没有清单，不是 Vantor 的备份。请选择另一个快照。");
  auto manifest = parse_json(*text);
  if (!manifest || !manifest->is_object() || manifest->value("format", 0) != 1) {
    return fail("这份备份的清单无法读取，可能来自更新版本的 Vantor。请先升级 Vantor 再恢复。");
  }
  if (!path_taken(at / "home" / "vantor-state.json")) {
    return fail("这份备份不完整：缺少设置文件，恢复没有进行。请选择另一个快照。");
  }
  // Held here: a range over the items of a temporary would read it after its end.
  const Json listed = manifest->value("items", Json::object());
  for (const auto& [kind, items] : listed.items()) {
    if (!items.is_array()) continue;
    for (const Json& item : items) {
      if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) continue;
      auto path = inside(at, item["path"].get_ref<const std::string&>());
      if (!path || !path_taken(*path)) {
        return fail(fmt::format("这份备份不完整：清单里的“{}”不在其中，恢复没有进行。请选择另一个快照。",
                                item.value("name", item["path"].get<std::string>())));
      }
    }
  }
  return WorldCopy{at, std::move(*manifest)};
}

Result<void> prepare_world_switch(const WorldCopy& copy, const WorldDestination& destination) {
  const std::string stamp = switch_stamp();
  std::vector<FolderSwitch> switches;
  const FolderSwitch home = folder_switch_for(destination.home, stamp);
  if (auto moved = move_folder(copy.root / "home", home.fresh); !moved) return moved;
  switches.push_back(home);
  if (path_taken(copy.root / "workspace") && !destination.workspace.empty()) {
    const FolderSwitch workspace = folder_switch_for(destination.workspace, stamp);
    std::error_code error;
    fs::create_directories(workspace.fresh.parent_path(), error);
    if (auto moved = move_folder(copy.root / "workspace", workspace.fresh); !moved) return moved;
    switches.push_back(workspace);
  }
  if (auto rewritten = rewrite_store_paths(home.fresh / "vantor-state.json", copy.manifest.value("places", Json::object()),
                                           destination);
      !rewritten) {
    return rewritten;
  }
  // A backup without keys would leave the restored world signed out of everything and
  // without the way to its own backups: this machine's keys and backup state stay.
  if (!copy.manifest.value("includesSecrets", false)) {
    for (std::string_view name : kKeyFiles) {
      if (auto kept = carry_over(destination.home / name, home.fresh / name); !kept) return kept;
    }
    if (auto kept = carry_model_keys(destination.home / kStoreFile, home.fresh / kStoreFile); !kept) return kept;
  }
  if (auto kept = carry_over(backup_folder(destination.home), backup_folder(home.fresh)); !kept) return kept;
  // The copy's run receipt tells how the program that made it was running (it was, so
  // "not ended"): the restored world's first start would take that for a crash.
  std::error_code ignored;
  fs::remove(logging::panic_hook::runtime_state_path(home.fresh), ignored);
  if (auto scheduled = schedule_home_switch(switches); !scheduled) return scheduled;
  for (const FolderSwitch& step : switches) remove_unfinished_restores(step.live, std::nullopt);
  return {};
}

std::mutex& scratch_mutex() {
  static std::mutex mutex;
  return mutex;
}

void remove_unfinished_restores(const fs::path& live, const std::optional<fs::path>& keep) {
  std::vector<fs::path> named;
  if (keep) named.push_back(*keep);
  if (auto text = platform::read_regular_file(home_switch_marker_path(), 1 << 20)) {
    if (auto marker = parse_json(*text); marker && marker->is_object()) {
      for (const Json& step : marker->value("folders", Json::array())) {
        if (step.is_object()) named.emplace_back(step.value("fresh", ""));
      }
    }
  }
  const std::string name = live.filename().string();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(live.parent_path(), error)) {
    const std::string other = entry.path().filename().string();
    const bool ours = other.starts_with(name + ".restored-") || other.starts_with(name + ".restoring-") ||
                      other.starts_with(name + ".importing-");
    if (!ours || std::find(named.begin(), named.end(), entry.path()) != named.end()) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

Result<Json> list_restore_items(AppState& state, const RestoreRequest& request) {
  auto snapshot_id = checked_snapshot_id(request);
  if (!snapshot_id) return fail(snapshot_id.error());
  const std::string& kind = request.kind;
  if (!item_kind_known(kind)) {
    return fail(fmt::format("不认识的种类“{}”。请选择稿件、对话、笔记文件夹或 Kestrix 任务。", kind));
  }
  auto manifest = snapshot_manifest(state, *snapshot_id);
  if (!manifest) return fail(manifest.error());
  Json items = Json::array();
  for (const Json& item : manifest_items(*manifest, kind)) {
    Json listed{{"id", item.value("id", "")}, {"name", item.value("name", "")}};
    if (item.contains("updatedAt") && !item["updatedAt"].is_null()) listed["updatedAt"] = item["updatedAt"];
    items.push_back(std::move(listed));
  }
  return Json{{"items", std::move(items)}};
}

Result<Json> plan_restore(AppState& state, const RestoreRequest& request) {
  auto snapshot_id = checked_snapshot_id(request);
  if (!snapshot_id) return fail(snapshot_id.error());
  auto scope = checked_scope(request);
  if (!scope) return fail(scope.error());
  const std::lock_guard lock(scratch_mutex());
  remove_unfinished_restores(state.store_path.parent_path(), scratch_for(state.store_path.parent_path(), *snapshot_id));
  auto unpacked = unpack_snapshot(state, *snapshot_id);
  if (!unpacked) return fail(unpacked.error());
  if (unpacked->damaged) {
    return Json{{"checked", true}, {"damaged", true}, {"changes", Json::array()}, {"counts", Json::object()},
                {"error", damaged_text(*snapshot_id)}};
  }
  const WorldCopy& copy = *unpacked->copy;
  Json changes = Json::array();
  if (scope->kind == "all") {
    const WorldDestination destination = live_destination(state, copy);
    changes.push_back({{"action", "replace-home"}, {"kind", "home"}, {"name", "全部数据（当前的数据会保留在旁边）"},
                       {"path", destination.home.string()}});
    if (path_taken(copy.root / "workspace") && !destination.workspace.empty()) {
      changes.push_back({{"action", "replace-home"}, {"kind", "workspace"}, {"name", "工作区"},
                         {"path", destination.workspace.string()}});
    }
  } else {
    auto planned = plan_item_restore(state, copy, scope->kind, scope->id, restored_on_today());
    if (!planned) return fail(planned.error());
    changes.push_back(std::move(*planned));
  }
  return Json{{"checked", true}, {"damaged", false}, {"changes", std::move(changes)}, {"counts", manifest_counts(copy)}};
}

Result<Json> restore_from_backup(AppState& state, const RestoreRequest& request) {
  auto snapshot_id = checked_snapshot_id(request);
  if (!snapshot_id) return fail(snapshot_id.error());
  auto scope = checked_scope(request);
  if (!scope) return fail(scope.error());
  if (!request.confirmed) {
    return fail("恢复会改动你的数据，需要先确认。请在确认框里确认后再恢复。");
  }
  const std::lock_guard lock(scratch_mutex());
  const fs::path home = state.store_path.parent_path();
  remove_unfinished_restores(home, scratch_for(home, *snapshot_id));
  // The copy of the whole world this restore brought back (or its plan left) goes once
  // the restore is done or refused.
  struct RemovedAfter {
    fs::path folder;
    ~RemovedAfter() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } scratch{scratch_for(home, *snapshot_id)};
  auto unpacked = unpack_snapshot(state, *snapshot_id);
  if (!unpacked) return fail(unpacked.error());
  if (unpacked->damaged) return fail(damaged_text(*snapshot_id));
  const WorldCopy& copy = *unpacked->copy;
  if (scope->kind == "all") {
    auto prepared = prepare_world_switch(copy, live_destination(state, copy));
    if (!prepared) return fail(prepared.error());
    return Json{{"restartRequired", true}};
  }
  auto restored = restore_item(state, copy, scope->kind, scope->id, restored_on_today());
  if (!restored) return fail(restored.error());
  return Json{{"restored", std::move(*restored)}};
}

}  // namespace vantor::backup
