#pragma once

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The manuscripts folder as a file tree: listing, reading, saving, moving, deleting,
// renaming and creating manuscripts, folders and packages. Paths in payloads and answers
// are relative to the manuscripts folder and "/"-separated.
namespace vantor::manuscripts {

// "manuscripts:list": the tree of file nodes of the whole folder.
Result<Json> list_manuscripts(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:read" for the user: a Markdown manuscript, or a package's entry document,
// with its metadata; a missing or unreadable file reads as empty. An absolute path
// outside the manuscripts folder is read only when it names an existing .md, .markdown
// or .txt file.
Result<Json> read_manuscript(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:read" for the agent and other programs: only inside the manuscripts
// folder, links followed ("Path is outside manuscripts root" otherwise).
Result<Json> read_manuscript_in_folder(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:save": the answer of save_manuscript_content with the source "user".
Result<Json> save_manuscript(const state::AppHandle& app, AppState& state, const Json& payload);
// The same, answered for writing out (see save_manuscript_content_answer).
Result<JsonAnswer> save_manuscript_answer(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:move": {"sourcePath", "targetDir"}.
Result<Json> move_manuscript(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:delete": the payload string is the path; the manuscripts folder itself is
// never deleted.
Result<Json> delete_manuscript(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:rename": {"oldPath", "newName"}; a package keeps its folder and is retitled.
Result<Json> rename_manuscript(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:create-file": a Markdown file, or a package when "kind" names one.
Result<Json> create_manuscript_file(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:create-folder": {"parentPath", "name"}; an existing folder is no error.
Result<Json> create_manuscript_folder(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
