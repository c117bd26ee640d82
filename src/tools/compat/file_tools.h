#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "tools/compat/normalize.h"

namespace vantor::tools::compat {

// The scheme (trimmed, ASCII lower-cased) and the rest (leading "/" removed) of a
// virtual path "scheme://rest"; a path without "://" is ("workspace", the trimmed path).
std::pair<std::string, std::string> split_virtual_path(std::string_view path);

// The first "/"-separated segment of a resource path, outer "/" removed.
std::string asset_id_from_resource_path(std::string_view rest);

// The model-facing file tools "Read", "List", "Search" and "Write" on a virtual path:
// a "resource" call for workspace and knowledge files, a "workflow" action for
// application records and web pages, the "editor" tool for the script editor, or a
// legacy command line where no action exists.
NormalizedToolCall file_tool_call(std::string_view tool, const Json& arguments);

// Whether `Write` has a store to save `path` in: the script editor ("editor://"), the
// creator profile ("profile://...") and the current manuscript ("manuscripts://" or
// "manuscripts://current"). Any other path (a workspace file above all) has none.
bool file_tool_write_saves(std::string_view path);

// The "resource" call of a file tool: the action, the knowledge scope for knowledge
// actions, the path, the paging and search keys (a "glob" folded into "pattern") and
// "__compat" naming the tool.
NormalizedToolCall universal_fs_call(std::string_view action, std::string_view rest, const Json& source,
                                     std::string_view legacy_tool_name);

// The older knowledge aliases ("knowledge_glob", ...): scope "knowledge", the action and
// the model's own keys, without "__compat".
NormalizedToolCall knowledge_fs_call(std::string_view action, const Json& arguments);

// The older plain aliases ("vantor_read_path", "vantor_list_directory"): the action with
// "path", "limit" and "maxChars".
NormalizedToolCall fs_call(std::string_view action, const Json& arguments);

}  // namespace vantor::tools::compat
