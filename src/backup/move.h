#pragma once

// The move to another computer in one file: "backup:export-all" writes the staged world
// into one .tar.zst (see move_archive.h); "backup:import" reads such a file into a fresh
// home, with the workspace mapped to the folder the user chose (or the default one
// here), that the next start switches to as it does after a whole restore. What is
// derived (the knowledge index, thumbnails) is not in the file and is rebuilt after
// that start.

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::backup {

// {path, includeSecrets?, passphrase?} as its channel reads it: texts trimmed and blank
// ones absent, the passphrase as typed; the keys only with a boolean true.
struct ExportRequest {
  std::optional<std::string> path;
  bool include_secrets = false;
  std::optional<std::string> passphrase;
};

// {path, passphrase?, workspaceFolder?}, read the same way.
struct ImportRequest {
  std::optional<std::string> path;
  std::optional<std::string> passphrase;
  std::optional<std::string> workspace_folder;
};

// → {path, bytes, format: "tar.zst"}.
Result<Json> export_world(AppState& state, const ExportRequest& request);

// → {restartRequired: true, counts}.
Result<Json> import_world(AppState& state, const ImportRequest& request);

}  // namespace vantor::backup
