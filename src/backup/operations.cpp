/*
 * Answers the backup requests by combining the settings and secrets kept under the home folder
 * with runs of restic. The snapshot and check functions load the saved repository first, or when
 * the kept manifest is missing, while the target test builds its own from saved and requested
 * values. Two levels of failure run through the code: a failed Result from run_restic means restic
 * could not be prepared or started, and a ResticRun carrying a failure means it ran badly or was
 * not found. Listing snapshots goes through snapshot_manifest for the sizes and counts, so the
 * manifest files that function keeps also make later listings cheaper.
 */
#include "backup/operations.h"

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/restic.h"
#include "backup/service.h"
#include "backup/settings.h"
#include "backup/staging.h"
#include "base/payload.h"
#include "base/time_helpers.h"
#include "platform/atomic_file.h"
#include "state/app_state.h"

namespace vantor::backup {

namespace fs = std::filesystem;

namespace {


// The folder that holds the store file; backup settings, secrets and kept manifests are looked up
// from it.
fs::path home_of(const AppState& state) { return state.store_path.parent_path(); }

using Repository = SavedRepository;

// Loaded afresh for each request, so a change of target or password takes effect at the next one.
Result<Repository> saved_repository(const AppState& state) { return load_saved_repository(home_of(state)); }

// A restic run that must succeed: its failure in the user's words.
Result<ResticRun> run_checked(const Repository& repository, std::vector<std::string> arguments) {
  // Not for callers that must tell one failure from another: the category becomes a sentence here
  // and is lost. The target test and the check call run_restic directly for that reason.
  auto run = run_restic(repository.target, repository.secrets, restic_call(std::move(arguments)));
  if (!run) return fail(run.error());
  if (!run->ok()) return fail(Error(failure_text(run->failure), ErrorKind::outside_failure));
  return run;
}

// Gives the full 64-digit id right after the first occurrence of the marker, or an empty string.
// The whole run of hex digits is measured first, so a shortened id of 8 digits and a run of 65 are
// both turned down instead of being cut or padded into a wrong id.
std::string hex_after(std::string_view line, std::string_view marker) {
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return "";
  std::string_view rest = line.substr(at + marker.size());
  std::size_t length = 0;
  while (length < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[length]))) ++length;
  return length == 64 ? std::string(rest.substr(0, 64)) : "";
}

}  // namespace

// The view shown to the page. Whether a password or storage keys exist is told as flags, so the
// secrets are loaded here but their values are not copied into the answer.
Result<Json> get_backup_settings(AppState& state) {
  auto settings = load_backup_settings(home_of(state));
  if (!settings) return fail(settings.error());
  auto secrets = load_backup_secrets(home_of(state));
  if (!secrets) return fail(secrets.error());
  Json view = settings_to_json(*settings);
  view["hasPassword"] = !secrets->password.empty();
  view["hasStorageKeys"] = !secrets->storage_keys.empty();
  view["resticAvailable"] = restic_program().has_value();
  return view;
}

// The change is applied to the settings in memory first, so one that is refused stops the request
// before anything is stored. Secrets are written next and the settings last; a secret that cannot
// be stored therefore leaves the settings file as it was.
Result<Json> save_backup_settings_request(AppState& state, const SettingsChange& change) {
  const fs::path home = home_of(state);
  auto settings = load_backup_settings(home);
  if (!settings) return fail(settings.error());
  if (auto changed = apply_settings_change(*settings, change); !changed) return fail(changed.error());
  if (change.password) {
    if (auto saved = save_backup_password(home, *change.password); !saved) return fail(saved.error());
  }
  if (change.storage_keys) {
    if (auto saved = save_backup_storage_keys(home, *change.storage_keys); !saved) return fail(saved.error());
  }
  if (auto saved = save_backup_settings(home, *settings); !saved) {
    return fail(fmt::format("无法保存备份设置：{}。请确认磁盘有空间后重试。", saved.error()));
  }
  // Told only after the settings are written, so that the service does not act on a change that
  // failed to save. The answer is then read back from storage instead of being built from the
  // request.
  backup_service(state).start(state);
  backup_service(state).settings_changed();
  return get_backup_settings(state);
}

// Tries values the user may not have saved yet, and saves none of them. Apart from a failure to
// load the saved settings or secrets, a problem comes back as an answer with ok false and a
// sentence, not as a failed Result.
Result<Json> test_backup_target(AppState& state, const TargetTestRequest& request) {
  const fs::path home = home_of(state);
  auto settings = load_backup_settings(home);
  if (!settings) return fail(settings.error());
  auto secrets = load_backup_secrets(home);
  if (!secrets) return fail(secrets.error());
  // Starts from the saved values, and the request then replaces them one by one. With no saved
  // target the kind stays empty, which is the sign tested below for having no target at all.
  Repository repository{*settings, settings->target.value_or(BackupTarget{}), *secrets};
  if (request.target) {
    auto read = read_target(*request.target);
    if (!read) return Json{{"ok", false}, {"initialized", false}, {"error", read.error().message()}};
    repository.target = std::move(*read);
  }
  if (request.password) repository.secrets.password = *request.password;
  if (request.storage_keys) repository.secrets.storage_keys = *request.storage_keys;
  if (repository.target.kind.empty()) return Json{{"ok", false}, {"initialized", false}, {"error", kNoTargetText}};
  if (repository.secrets.password.empty()) return Json{{"ok", false}, {"initialized", false}, {"error", kNoPasswordText}};
  // Reading the repository's config needs both a reachable location and the right password, so
  // this one harmless command tests the two together.
  auto opened = run_restic(repository.target, repository.secrets, restic_call({"cat", "config"}));
  if (!opened) return Json{{"ok", false}, {"initialized", false}, {"error", opened.error().message()}};
  if (opened->ok()) return Json{{"ok", true}, {"initialized", false}};
  // Only a clear sign that no repository exists leads on to init. A wrong password or an
  // unreachable server must end here, since creating a repository would be the wrong answer to
  // either.
  if (opened->failure != ResticFailure::no_repository) {
    return Json{{"ok", false}, {"initialized", false}, {"error", failure_text(opened->failure)}};
  }
  auto made = run_restic(repository.target, repository.secrets, restic_call({"init"}));
  if (!made) return Json{{"ok", false}, {"initialized", false}, {"error", made.error().message()}};
  if (!made->ok()) {
    // A location restic cannot even create a repository in is one it cannot reach.
    ResticRun shown = *made;
    // The usual sentence for no_repository tells the user to run this very test, which would send
    // them in a circle.
    if (shown.failure == ResticFailure::no_repository || shown.failure == ResticFailure::other) {
      shown.failure = ResticFailure::unreachable;
    }
    return Json{{"ok", false}, {"initialized", false}, {"error", failure_text(shown.failure)}};
  }
  return Json{{"ok", true}, {"initialized", true}};
}

Result<Json> snapshot_manifest(AppState& state, const std::string& snapshot_id) {
  // The id becomes both a file name and a restic argument, so nothing but 1 to 64 hex digits
  // passes: no slash, no dot, no leading dash.
  const bool plain_id = !snapshot_id.empty() && snapshot_id.size() <= 64 &&
                        std::all_of(snapshot_id.begin(), snapshot_id.end(), [](unsigned char c) { return std::isxdigit(c); });
  if (!plain_id) return fail(Error("快照编号无效：请从快照列表中选择一个快照。", ErrorKind::not_found));
  // Kept under the id as it was given, so a short id and the full id of one snapshot have separate
  // files.
  const fs::path kept = backup_folder(home_of(state)) / "manifests" / (snapshot_id + ".json");
  // Looked up before the repository is loaded, so a kept manifest is answered without a password
  // or a connection. A file that does not parse to an object is passed over, and the manifest is
  // fetched again and rewritten.
  if (std::ifstream in(kept, std::ios::binary); in) {
    Json value = Json::parse(in, nullptr, false);
    if (value.is_object()) return value;
  }
  auto repository = saved_repository(state);
  if (!repository) return fail(repository.error());
  auto listed = run_checked(*repository, {"snapshots", "--json", snapshot_id});
  if (!listed) return fail(listed.error());
  Json snapshots = Json::parse(listed->stdout_text, nullptr, false);
  if (!snapshots.is_array() || snapshots.empty() || !snapshots[0].is_object() || !snapshots[0].contains("paths")) {
    return fail(Error("找不到这个快照：请刷新快照列表后重试。", ErrorKind::not_found));
  }
  // The first backed-up path is the folder the manifest lies in. With the path /a/b the dump asks
  // for /a/b/manifest.json, and /a/b is added to the manifest as snapshotRoot.
  const Json& paths = snapshots[0]["paths"];
  const std::string root = paths.is_array() && !paths.empty() && paths[0].is_string() ? paths[0].get<std::string>() : "";
  auto dumped = run_checked(*repository, {"dump", snapshot_id, root + "/manifest.json"});
  if (!dumped) return fail(dumped.error());
  Json manifest = Json::parse(dumped->stdout_text, nullptr, false);
  if (!manifest.is_object()) return fail("这个快照没有可读的清单：它可能不是 Vantor 的备份。");
  manifest["snapshotRoot"] = root;
  // Keeping the copy is a convenience: if the folder or the file cannot be written, the manifest
  // is still returned and the next call fetches it again.
  std::error_code error;
  fs::create_directories(kept.parent_path(), error);
  (void)platform::replace_file_atomically(kept, manifest.dump(), platform::Durability::flushed);
  return manifest;
}

Result<Json> list_backup_snapshots(AppState& state) {
  auto repository = saved_repository(state);
  if (!repository) return fail(repository.error());
  // The tag leaves out snapshots that other uses of the same repository have made.
  auto listed = run_checked(*repository, {"snapshots", "--json", "--tag", std::string(kSnapshotTag)});
  if (!listed) return fail(listed.error());
  Json snapshots = Json::parse(listed->stdout_text, nullptr, false);
  if (!snapshots.is_array()) snapshots = Json::array();
  Json answer = Json::array();
  for (const Json& snapshot : snapshots) {
    if (!snapshot.is_object()) continue;
    const std::string id = snapshot.value("id", "");
    Json entry = {{"id", id}, {"shortId", snapshot.value("short_id", id.substr(0, 8))},
                  {"time", parse_timestamp_ms(snapshot.value("time", "")).value_or(0)}};
    // A manifest not yet kept costs two more restic runs for its snapshot. One that cannot be read
    // does not drop the snapshot from the list: it appears with size 0, an empty version and empty
    // counts.
    auto manifest = snapshot_manifest(state, id);
    const Json read = manifest ? *manifest : Json::object();
    entry["sizeBytes"] = read.value("sizeBytes", std::uint64_t{0});
    entry["appVersion"] = read.value("appVersion", "");
    entry["counts"] = read.value("counts", Json::object());
    answer.push_back(std::move(entry));
  }
  // Times are milliseconds, so larger is newer; a time that could not be parsed counts as 0 and
  // sorts to the end.
  std::sort(answer.begin(), answer.end(), [](const Json& a, const Json& b) { return a["time"] > b["time"]; });
  return Json{{"snapshots", std::move(answer)}};
}

Result<Json> check_backup(AppState& state, const std::optional<std::string>& asked) {
  auto repository = saved_repository(state);
  if (!repository) return fail(repository.error());
  // restic reads every pack here: it cannot yet read only one snapshot's. The damaged
  // packs and trees it names are traced back to the snapshots that use them. The check
  // needs the repository alone.
  clear_stale_locks(repository->target, repository->secrets);
  // A run that ends badly is a finding here, not an error, so its output is kept and searched for
  // the damaged ids.
  auto checked = run_restic(repository->target, repository->secrets,
                            restic_call({"check", "--read-data"}));
  if (!checked) return fail(checked.error());
  const std::string report = checked->stdout_text + checked->stderr_text;
  const bool has_errors = report.find("repository contains errors") != std::string::npos || checked->exit_code != 0;
  if (!has_errors) return Json{{"ok", true}, {"damaged", Json::array()}};
  // These failures, such as a wrong password or a lock, say nothing about the state of the data,
  // so no snapshot is named as damaged.
  if (checked->failure != ResticFailure::damaged && checked->failure != ResticFailure::other) {
    return Json{{"ok", false}, {"damaged", Json::array()}, {"error", failure_text(checked->failure)}};
  }
  // A set, because the same pack can be named on several lines and each entry costs a restic run
  // below.
  std::set<std::pair<std::string, std::string>> objects;  // {"--pack" or "--tree", id}
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string_view line(report.data() + start, end - start);
    for (const auto& [marker, kind] : {std::pair{"want ", "--pack"}, std::pair{"pack ", "--pack"},
                                       std::pair{"Pack ", "--pack"}, std::pair{"tree ", "--tree"}}) {
      if (auto id = hex_after(line, marker); !id.empty()) objects.emplace(kind, id);
    }
    start = end + 1;
  }
  std::set<std::string> damaged;
  for (const auto& [kind, id] : objects) {
    // Asks restic which snapshots use the object. An object that yields no readable answer is
    // skipped so that the others are still traced.
    auto found = run_restic(repository->target, repository->secrets,
                            restic_call({"find", "--json", kind, id}));
    if (!found) continue;
    Json matches = Json::parse(found->stdout_text, nullptr, false);
    if (!matches.is_array()) continue;
    for (const Json& match : matches) {
      if (match.is_object() && match.contains("snapshot") && match["snapshot"].is_string()) {
        damaged.insert(match["snapshot"].get<std::string>());
      }
    }
  }
  Json answer = {{"damaged", Json(std::vector<std::string>(damaged.begin(), damaged.end()))}};
  // Either id may be the shorter one: asked a1b2c3d4 matches a damaged id that begins with it, and
  // a full asked id matches a shortened damaged one.
  const bool asked_damaged = asked && std::any_of(damaged.begin(), damaged.end(), [&](const std::string& id) {
    return id.starts_with(*asked) || asked->starts_with(id);
  });
  // Damage exists by now, so the whole repository is never ok. A single asked snapshot is ok only
  // if damage was traced to others and not to it; when nothing could be traced, it cannot be
  // cleared. Damage traced to snapshot A while B is asked gives ok true, with A still listed.
  answer["ok"] = asked ? !asked_damaged && !damaged.empty() : false;
  if (answer["ok"].get<bool>()) return answer;
  answer["error"] = damaged.empty() ? "备份库已损坏，但找不到受损的快照：请运行 restic check 查看详情，或换一个备份位置重新备份。"
                                    : fmt::format("备份库中有 {} 个快照已损坏：请不要用它们恢复，并尽快重新备份。", damaged.size());
  return answer;
}

}  // namespace vantor::backup
