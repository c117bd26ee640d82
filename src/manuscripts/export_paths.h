#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vantor::manuscripts {

// Where an export may land. The user's own calls (the page) reach the
// download folder, the package exports and the folders picked in this run; a caller held
// to the workspace (the agent, programs on this machine) reaches only the "exports"
// folder of a package in the manuscripts folder, or a picked folder, and is refused
// elsewhere with "Export path is not allowed: <path>".
enum class ExportWriteReach { user, package_exports };

// The export file path with the wanted extension (leading dots of `extension` dropped):
// unchanged when its extension already matches ignoring ASCII case or its file name
// holds a dot; a name without a dot gets "." and the extension; a path without a usable
// (UTF-8) file name, or ending in "..", gets the file name "export.<extension>".
std::filesystem::path ensure_export_extension(const std::filesystem::path& path, std::string_view extension);

// Remembers a path the user chose in a save dialog of this run: exports and renders may
// then write it, or other files in its folder.
void remember_picked_export_path(const std::filesystem::path& path);

// The checked target of an export or render write. Channels reachable from the command
// line and the local listener take "outputPath" from their payload, so a write is
// allowed only into the folder of a path picked in this run's save dialog, or anywhere
// below the package's "exports" folder (none when `package_folder` is empty) or the
// user's download folder, where missing folders may still be created by the caller. A
// relative path, a ".." segment or a final symbolic link is refused with
// "Export path is not allowed: <path>". The answer is the target inside its resolved
// folder.
Result<std::filesystem::path> checked_export_output_path(const std::filesystem::path& package_folder,
                                                         std::string_view output_path);

// The same check for a caller held to the workspace (the agent, programs on this
// machine), which did not pick the file: only below the package's "exports" folder (none
// when `package_folder` is empty, or when that folder leads out of the package) or into
// the folder of a path picked in this run. The user's download folder is not open to it,
// so such a caller cannot replace the user's files there.
Result<std::filesystem::path> checked_package_export_output_path(const std::filesystem::path& package_folder,
                                                                 std::string_view output_path);

}  // namespace vantor::manuscripts
