#pragma once

// Restores from a backup: the whole world into a fresh home that the next start switches
// to (the current one kept aside), or one thing (a manuscript, a chat, a folder of notes,
// a Kestrix task) beside the current world under a new name, never over anything. Every
// restore first brings the snapshot back into a scratch folder beside the home with
// restic's own check of every restored file, so a damaged snapshot is refused before
// anything changes.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::backup {

// A staged world as staging lays it out (manifest.json, home/, workspace/), wherever
// it was unpacked.
struct WorldCopy {
  std::filesystem::path root;
  Json manifest;
};

// The world inside a folder a snapshot or an archive was unpacked into: the folder that
// holds "manifest.json" (restic puts the staged folder at its full path below its
// target). Checked against its manifest: the home with its store file, and every item
// the manifest lists.
Result<WorldCopy> find_world_copy(const std::filesystem::path& unpacked);

// Where a whole restore puts the world: the live home (the store folder) and the live
// workspace base folder.
struct WorldDestination {
  std::filesystem::path home;
  std::filesystem::path workspace;
};

// Moves the world copy's home and workspace beside the destination's folders and writes
// the switch the next start carries out. Paths the store keeps below the copy's old
// places are rewritten to the destination's; what the copy lacks that only this machine
// has (its keys when the copy holds none, this backup's own state) is carried over from
// the live home.
Result<void> prepare_world_switch(const WorldCopy& copy, const WorldDestination& destination);

// Removes what an earlier restore or import left half done beside `live` (scratch
// folders other than `keep`, restored copies no pending switch names).
void remove_unfinished_restores(const std::filesystem::path& live, const std::optional<std::filesystem::path>& keep);

// Held by whatever brings a world copy back beside the home or removes such copies (a
// plan, a restore, an import), so none removes a copy another is using.
std::mutex& scratch_mutex();

// A restore request as its channel reads it: {snapshotId, scope: {kind, id?}, confirmed}
// (and the list's {snapshotId, kind}). Texts trimmed; absent or blank ones empty.
struct RestoreRequest {
  std::string snapshot_id;
  std::optional<std::string> scope_kind;  // absent when no scope object was given
  std::string item_id;
  std::string kind;
  bool confirmed = false;  // only a boolean true
};

// The channels: "backup:list-items", "backup:plan-restore", "backup:restore".
Result<Json> list_restore_items(AppState& state, const RestoreRequest& request);
Result<Json> plan_restore(AppState& state, const RestoreRequest& request);
Result<Json> restore_from_backup(AppState& state, const RestoreRequest& request);

}  // namespace vantor::backup
