#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::library {

// "media:import-files": asks for files in the system's open dialog and imports them
// (import_media_files). A dialog that cannot be shown, or is closed, fails with the
// dialog's text.
Result<Json> media_import_files_value(const shell::AppHandle& app, AppState& state);

// Imports the chosen files, in order: a file whose content the library already holds
// answers that record; any other is copied into "imports" of the media folder as
// "<ms>-<name>" and recorded (source "imported", a still for videos). New records are
// appended only after every file went through, then the catalogue is rewritten.
// Answers {assets, imported, reused, success: true}; refusal "未选择文件" for no file.
// The first file that cannot be hashed or copied fails the whole call.
Result<Json> import_media_files(const shell::AppHandle& app, AppState& state, const std::vector<std::string>& paths);

// "media:bind": sets `boundManuscriptPath` of the record "assetId" to "manuscriptPath"
// (cleared without one) and rewrites the catalogue; for the role "cover" or "image" on
// a manuscript package it also adds or updates the asset's entry in the package's
// "bindings.json" and answers the package state beside the record. Refusal
// "媒体资产不存在"; a "bindings.json" that cannot be read or parsed is left as it is and
// refused with the read error.
Result<Json> media_bind_value(AppState& state, const Json& payload);

}  // namespace vantor::commands::library
