#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
class WorkspaceHost;
}  // namespace vantor

// The front end's actions on files it shows: save a copy, save several as one ZIP
// archive, copy an image to the clipboard, open the folder holding a file, and resolve a
// file for preview. No state, no store, no events.
namespace vantor::commands::file_ops {

// Answer of a save whose destination is the very file being saved (or, for an archive,
// one of its items): writing it would truncate the source before it is read.
inline constexpr std::string_view kSaveOntoSource = "不能保存到源文件本身";

// The save dialog: title, proposed file name and starting folder; the chosen path, or
// nothing when the user cancelled.
using SaveFileChooser = std::function<Result<std::optional<std::string>>(
    std::string_view prompt, std::string_view default_name, const std::optional<std::string>& default_folder)>;

// The system's save dialog.
SaveFileChooser native_save_file_chooser();

// "file:save-as", "file:save-zip", "file:copy-image", "file:show-in-folder" and
// "file:preview-resolve" (exact names); every other name is not this handler's. The
// payload is read once into the channel's request; a field the request does not know,
// or one of the wrong kind, is the channel's error, named, before any dialog or copy.
ChannelOutcome handle_file_ops_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// The requests of the five channels, as the page sends them. A path text ("source") is
// resolved by the operation, with every check of resolve_file_action_path; a blank or
// missing one is answered as an invalid path.
struct FileSourceRequest {
  std::string source;
};

struct SaveFileAsRequest {
  std::string source;
  std::optional<std::string> default_name;  // "defaultName": the name the dialog proposes
};

struct ZipItemRequest {
  std::string source;               // exactly as sent: a declined item is answered with it
  std::optional<std::string> name;  // the entry's name; the file's own name when blank
};

struct SaveZipRequest {
  std::optional<std::string> default_name;          // "defaultName"
  std::optional<std::vector<ZipItemRequest>> files;  // required: its absence is the channel's error
};

// {"success": true, "path"} after copying "source" to the chosen path; a declined path
// or a cancelled dialog is answered, a dialog or copy failure fails.
Result<Json> save_file_as(const WorkspaceHost& host, const SaveFileAsRequest& request, const SaveFileChooser& choose);

// {"success": true, "path", "count"} after writing every item of "files" into one ZIP
// archive at the chosen path (its extension made "zip"). The first item that cannot be
// resolved or is not a regular file ends the action with that item's "source".
Result<Json> save_files_as_zip(const WorkspaceHost& host, const SaveZipRequest& request, const SaveFileChooser& choose,
                               const std::optional<std::filesystem::path>& downloads_folder);

Result<Json> copy_image_file(const WorkspaceHost& host, const FileSourceRequest& request);

// Opens the folder holding a file, or a folder itself, with the system's file manager.
Result<Json> show_file_in_folder(const WorkspaceHost& host, const FileSourceRequest& request);

// The preview target of "source", or {"success": false, "error"}. With `workspace_only`
// only paths inside the workspace (links resolved) are previewed.
Json preview_resolve_value(const WorkspaceHost& host, const FileSourceRequest& request, bool workspace_only = false);

// An archive entry name from a proposed one: its last path component, with the
// characters other systems refuse in names ("*:<>?|\/ and control characters) made
// "_", surrounding dots and blanks removed; the fallback when nothing is left.
std::string sanitize_zip_entry_name(std::string_view name, std::string_view fallback);

// The name, or "<stem>-2.<ext>", "<stem>-3.<ext>", … when it is taken; the answer is
// recorded in the set.
std::string unique_zip_entry_name(const std::string& name, std::set<std::string>& used);

}  // namespace vantor::commands::file_ops
