#pragma once

// The subject library's files in the library folder: "categories.json" (a
// "categories" list) and "catalog.json" (a "subjects" list), read under camelCase or
// snake_case keys with the records' own readers; entries they refuse are skipped, file
// order is kept, nothing fails. The fuller loader also recomputes the subjects'
// derived fields from their folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/app_store.h"

namespace vantor {

class WorkspaceHost;

std::vector<SubjectCategory> load_subject_categories_from_fs(const std::filesystem::path& subjects_folder);
std::vector<SubjectRecord> load_subjects_from_fs(const std::filesystem::path& subjects_folder);

// The subject library folder: "assets" inside the current workspace, created when
// missing. A workspace that still keeps its library in the older "subjects" folder (a
// catalogue there, none in "assets") has it moved to "assets" first, an empty "assets"
// folder giving way. Fails with the workspace folder's error or the system's text.
Result<std::filesystem::path> subjects_root(const WorkspaceHost& host);

// A media path relative to a subject's folder, normalised: backslashes become "/",
// empty and "." segments are dropped. Nothing when the result is empty, holds a ".."
// segment, or a segment holds ":" or a backslash, so the path stays inside the folder.
std::optional<std::string> safe_subject_relative_path(std::string_view path);

}  // namespace vantor
