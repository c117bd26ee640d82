#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"
#include "manuscripts/request_fields.h"
#include "record_io/record_io.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The manuscripts folder as a file tree: listing, reading, saving, moving, deleting,
// renaming and creating manuscripts, folders and packages. Paths in requests and answers
// are relative to the manuscripts folder and "/"-separated.
//
// Each channel reads its payload once into its request, as the payload accessors read
// keys: a key the channel does not take is passed over, a value of a kind its key does
// not take counts as missing (but a value that replaces what is stored, see `Sent`, is
// refused naming it), and null counts as absent. Texts are trimmed and a blank one counts as none; the content of a save is
// trimmed as it is saved.
namespace vantor::manuscripts {

// "manuscripts:save": {path, content, metadata, baseVersion}. The metadata, when given,
// is merged into the manuscript's; the version is the one the editor's text replaces (a
// caller that names none overwrites).
struct ManuscriptSaveRequest {
  std::optional<std::string> path;
  // Refused when it is no text, rather than saved as the empty body over the user's own.
  Sent<std::string> content;
  std::optional<record_io::JsonObject> metadata;
  std::optional<std::string> base_version;
};
// "manuscripts:move": {sourcePath, targetDir}.
struct ManuscriptMoveRequest {
  std::optional<std::string> source_path;
  std::optional<std::string> target_dir;
};
// "manuscripts:rename": {oldPath, newName}; a package keeps its folder and is retitled.
struct ManuscriptRenameRequest {
  std::optional<std::string> old_path;
  std::optional<std::string> new_name;
};
// "manuscripts:create-file": {parentPath, name, content, kind, title}: a Markdown file,
// or a package when the kind names one.
struct ManuscriptCreateFileRequest {
  std::optional<std::string> parent_path;
  std::optional<std::string> name;
  std::optional<std::string> content;
  std::optional<std::string> kind;
  std::optional<std::string> title;
};
// "manuscripts:create-folder": {parentPath, name}; an existing folder is no error.
struct ManuscriptCreateFolderRequest {
  std::optional<std::string> parent_path;
  std::optional<std::string> name;
};

// The operations. Reading the user's manuscript may reach an absolute path outside the
// manuscripts folder when it names an existing .md, .markdown or .txt file
// (`outside_allowed`); a missing or unreadable file reads as empty. Deleting never
// removes the manuscripts folder itself. A move or rename takes the editor history and
// the pending AI write proposals of what it moves along to the new path, and so does a
// save that renames an untitled draft after its heading; a deletion drops them.
Result<Json> read_manuscript(AppState& state, std::string_view path, bool outside_allowed);
Result<JsonAnswer> save_manuscript(const state::AppHandle& app, AppState& state, const ManuscriptSaveRequest& request);
Result<Json> move_manuscript(const state::AppHandle& app, AppState& state, const ManuscriptMoveRequest& request);
Result<Json> delete_manuscript(const state::AppHandle& app, AppState& state, std::string_view path);
Result<Json> rename_manuscript(const state::AppHandle& app, AppState& state, const ManuscriptRenameRequest& request);
Result<Json> create_manuscript_file(AppState& state, const ManuscriptCreateFileRequest& request);
Result<Json> create_manuscript_folder(AppState& state, const ManuscriptCreateFolderRequest& request);

// The channels, each reading its payload into its request.
// "manuscripts:list": the tree of file nodes of the whole folder.
Result<Json> list_manuscripts(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:read" for the user: the payload is the path; a Markdown manuscript, or a
// package's entry document, with its metadata and the version of its text.
Result<Json> read_manuscript(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:read" for the agent and other programs: only inside the manuscripts
// folder, links followed ("Path is outside manuscripts root" otherwise).
Result<Json> read_manuscript_in_folder(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:save": the answer of save_manuscript_content with the source "user".
Result<Json> save_manuscript(const state::AppHandle& app, AppState& state, const Json& payload);
// The same, answered for writing out (see save_manuscript_content_answer).
Result<JsonAnswer> save_manuscript_answer(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> move_manuscript(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:delete": the payload is the path.
Result<Json> delete_manuscript(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> rename_manuscript(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> create_manuscript_file(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> create_manuscript_folder(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
