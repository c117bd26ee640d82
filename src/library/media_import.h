#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::library {

// "media:import-files": asks for files in the system's open dialog and imports them
// (import_media_files). A dialog that cannot be shown, or is closed, fails with the
// dialog's text.
Result<Json> media_import_files_value(const state::AppHandle& app, AppState& state);

// Imports the chosen files, in order: a file whose content the library already holds
// answers that record; any other is copied into "imports" of the media folder as
// "<ms>-<name>" and recorded (source "imported", a still for videos). New records are
// appended only after every file went through, then the catalogue is rewritten.
// Answers {assets, imported, reused, success: true}; refusal "未选择文件" for no file.
// The first file that cannot be hashed or copied fails the whole call.
Result<Json> import_media_files(const state::AppHandle& app, AppState& state, const std::vector<std::string>& paths);

// The package side of "media:bind", once the record's change is saved: for the role
// "cover" or "image" (lower case) on a manuscript package, adds the asset to the "media"
// list of the package's "bindings.json" or updates its role there, and answers the
// package state beside the record's "asset" of `answer`; `answer` as it is for any other
// role or path. A "bindings.json" that cannot be read or parsed is left as it is and
// refused with the read error.
Result<Json> bind_media_into_package(AppState& state, Json answer, const std::string& asset_id, const std::string& role,
                                     const std::string& manuscript_path);

}  // namespace vantor::library
