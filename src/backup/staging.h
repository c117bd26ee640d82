#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/async.h"
#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The consistent snapshot of a creator's world that a backup or an export is made from,
// taken while the program runs: SQLite databases through SQLite's online backup API,
// journals cut at their last whole line, every other file as it stands (every writer
// here replaces its files whole, by rename, so an opened file is one whole version).
// Derived data that is rebuilt after a restore stays out: the knowledge index, the
// memory search index, thumbnails, caches. Secrets (the credential file, the sign-in
// cache, keys in the model configuration) only when asked for.
//
// The staged folder holds
//   manifest.json   {format: 1, createdAt, appVersion, counts, items, includesSecrets,
//                    sizeBytes, places: {home, workspace}}
//   home/           the store folder: the app store, sessions, transcripts, memories'
//                   journals, skills, plugins' data, settings
//   workspace/      the workspace base folder: manuscripts, packages, media, notes,
//                   Kestrix outputs (absent when the workspace has no folder yet)
namespace vantor::backup {

struct WorldPlaces {
  std::filesystem::path home;  // the store folder
  std::optional<std::filesystem::path> workspace;
};

// Where the running program keeps the creator's world.
Result<WorldPlaces> world_places(const AppState& state);

// The folder below the store folder that backups keep their own files in (settings of
// the schedule's state, the staging folder); it is never staged itself.
std::filesystem::path backup_folder(const std::filesystem::path& home);

// The store file, and the fields of its model sources ("settings"/"ai_sources_json",
// a list kept as JSON text) that hold their keys: blanked in a backup without secrets.
inline constexpr std::string_view kStoreFile = "vantor-state.json";
inline constexpr std::string_view kSourceKeyFields[] = {"apiKey", "api_key", "key"};

struct StagingOptions {
  bool include_secrets = false;
  std::optional<base::StopFlag> stop;
};

struct StagedWorld {
  Json manifest;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Stages the world into `destination`, which is emptied first (its parent must exist).
// Nothing in the live folders is changed. A staged plain file may be a second name of
// the live one (same disk): read the staged folder, never write into its files; remove
// it as a whole. A stop request ends it with an error.
Result<StagedWorld> stage_world(const AppState& state, const std::filesystem::path& destination,
                                const StagingOptions& options);

// The same for given places and a manifest's counts and items already gathered; for
// callers without a running program (and the tests).
Result<StagedWorld> stage_places(const WorldPlaces& places, const Json& store_counts,
                                 const std::filesystem::path& destination, const StagingOptions& options);

}  // namespace vantor::backup
