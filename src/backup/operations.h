#pragma once

#include <map>
#include <optional>
#include <string>

#include "backup/settings.h"
#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The backup operations the channels serve, each callable without the dispatcher.
// Every answer leaves the password and storage keys out; errors are the user's
// sentences, each saying what to do.
namespace vantor::backup {

// {target, schedule, retention, include, hasPassword, hasStorageKeys, resticAvailable}.
Result<Json> get_backup_settings(AppState& state);
// Applies {target?, schedule?, retention?, include?, password?, storageKeys?} and
// answers the settings view. The secrets go to the credential store.
Result<Json> save_backup_settings_request(AppState& state, const SettingsChange& change);

// "backup:test-target" {target?, password?, storageKeys?}: each absent one is the saved one.
struct TargetTestRequest {
  std::optional<Json> target;
  std::optional<std::string> password;
  std::optional<std::map<std::string, std::string>> storage_keys;
};
// {ok, initialized, error?}: reaches the target, creates a repository where there is
// none, and checks the password.
Result<Json> test_backup_target(AppState& state, const TargetTestRequest& request);
// {snapshots: [{id, shortId, time, sizeBytes, appVersion, counts}]}, newest first, the
// counts from each snapshot's manifest.
Result<Json> list_backup_snapshots(AppState& state);
// {ok, damaged: [snapshot ids], error?}: restic's check, reading the data of the
// snapshot's packs or of the whole repository.
Result<Json> check_backup(AppState& state, const std::optional<std::string>& snapshot_id);

// A snapshot's manifest (read once from the repository, then kept beside the backup
// state, since a snapshot never changes).
Result<Json> snapshot_manifest(AppState& state, const std::string& snapshot_id);

}  // namespace vantor::backup
