#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/workspace_host.h"

// The video workbench's projects: one `project.json` per project in
// "video-editor-v2/projects/<folder>" beside the store file, with its "assets" and
// "transcripts" folders. The application store is never touched.
namespace vantor::commands::video_editor_v2 {

// The project's folder name: the id as given (untrimmed) with every character other
// than an ASCII letter, digit, "-" or "_" replaced by one "_". Always ASCII, always a
// single plain folder name.
std::string project_folder_name(std::string_view project_id);

// The path of the project's `project.json`. Fails with "projectId is required" for an
// id that is blank after trimming, or with the error of finding the store root or of
// creating the projects folder (which it creates every time).
Result<std::filesystem::path> project_json_path(const WorkspaceHost& host, std::string_view project_id);

// The stored document (an empty object when the file does not parse). Fails with the
// path error, or "V2 剪辑项目不存在" when nothing is at the path.
Result<Json> read_project(const WorkspaceHost& host, std::string_view project_id);

// Stamps `updatedAt` (RFC 3339) on the caller's document and writes it whole, through a
// temporary file renamed over the old one. Fails with "project.id is missing" when the
// document's `id` is not text (nothing is written), or the path or write error.
Result<void> save_project(const WorkspaceHost& host, Json& project);

// The stored project, unchanged, when something is at its path; otherwise a new draft
// project (folders "assets" and "transcripts" made, `updatedAt` equal to `createdAt`,
// `sourceManuscriptPath` null without a manuscript) written and returned.
Result<Json> get_or_create_project(const WorkspaceHost& host, std::string_view project_id, std::string_view title,
                                   const std::optional<std::string>& manuscript_path);

// The holder's array under the key, made an empty array first when the key is missing
// or holds anything else (a null holder becomes an object). Fails with the key and
// " must be an array" when the holder is neither an object nor null.
Result<Json*> ensure_array_mut(Json& holder, std::string_view key);

// The document's `projectDir`; fails with "projectDir is missing" when it is not text.
Result<std::string> project_dir(const Json& project);

// Every request that changes a project reads, edits and writes the whole file. Two
// requests on one project would otherwise each write their own copy and one edit
// would be lost, so they take the project's lock first. Ids that share a folder share
// the lock. Fails as project_json_path does.
Result<std::unique_lock<std::mutex>> lock_project(const WorkspaceHost& host, std::string_view project_id);

// One edit cycle under the project's lock: read the project with the id (trimmed by the
// caller), apply `edit` to the document in memory, save it and answer the success
// answer. A read, edit or save error is the answer; the file then keeps its content.
Result<Json> edit_project(const WorkspaceHost& host, std::string_view project_id,
                          const std::function<Result<void>(Json& project)>& edit);

// Creates the folder with all missing parents; fails with the system's error text.
Result<void> create_folder_all(const std::filesystem::path& folder);

// The answers of the workbench channels.
Json success_answer(Json project);
Json canceled_answer(Json project);
Json refusal_answer(std::string error);

}  // namespace vantor::commands::video_editor_v2
