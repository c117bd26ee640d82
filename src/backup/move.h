#pragma once

// The move to another computer in one file: "backup:export-all" writes the staged world
// into one .tar.zst (see move_archive.h); "backup:import" reads such a file into a fresh
// home, with the workspace mapped to the folder the user chose (or the default one
// here), that the next start switches to as it does after a whole restore. What is
// derived (the knowledge index, thumbnails) is not in the file and is rebuilt after
// that start.

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::backup {

// {path, includeSecrets?, passphrase?} → {path, bytes, format: "tar.zst"}.
Result<Json> export_world(AppState& state, const Json& payload);

// {path, passphrase?, workspaceFolder?} → {restartRequired: true, counts}.
Result<Json> import_world(AppState& state, const Json& payload);

}  // namespace vantor::backup
