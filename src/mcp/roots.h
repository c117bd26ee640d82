#pragma once

// The folders of the workspace the user lets one server see ("roots"). The choice is the
// user's and is kept with the server's settings as "roots", a list of absolute folder
// paths; a record without it (every record saved before the choice existed) lets the
// server see none. Only a server given at least one folder is told that this client has
// roots, so a server the user started with folders of its own keeps them. Every answer
// checks the folders again: one that no longer lies inside the workspace once its links
// are followed (moved away, replaced by a link, another workspace opened) is left out.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::mcp {

// The folders saved for the server, as stored; none when the setting is missing or not
// a list (entries that are not text are passed over).
std::vector<std::string> mcp_root_folders(const runtime_records::McpServerRecord& record);

// Whether the server is told that this client has roots: the user gave it a folder.
bool mcp_declares_roots(const runtime_records::McpServerRecord& record);

// Saves `folders` as the server's choice in the settings object its other settings are
// read from ("vantor" when it has none yet); an empty choice removes the setting.
void set_mcp_root_folders(runtime_records::McpServerRecord& record, const std::vector<std::string>& folders);

// The folder `requested` names (absolute, or relative to the workspace) with every link
// followed, when it is the workspace itself or a folder inside it; else why not:
// "`{requested}` is outside the workspace" or "`{requested}` is not a folder".
Result<std::filesystem::path> workspace_root_folder(const std::filesystem::path& workspace,
                                                    const std::string& requested);

// The answer to "roots/list" for the server: {"roots": [{"name", "uri"}]} of its saved
// folders still inside `workspace`, in the saved order; an empty list without a
// workspace or without a choice.
Json mcp_roots_list_result(const std::optional<std::filesystem::path>& workspace,
                           const runtime_records::McpServerRecord& record);

// A file address for a local path: every byte outside the unreserved set and "/"
// escaped.
std::string mcp_file_uri(const std::string& path);

}  // namespace vantor::mcp
