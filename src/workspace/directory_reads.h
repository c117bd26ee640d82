#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::workspace {

// The entries of one folder as {"kind": "dir"|"file", "name", "path"} objects in the
// shared listing order (by name, byte-wise), at most `max_count` of them. Unreadable
// entries are skipped; a folder that cannot be opened is an error.
Result<std::vector<Json>> list_directory_entries(const std::filesystem::path& folder,
                                                 std::size_t max_count);

// The file tool's answer when asked to read a folder: the entries (as
// list_directory_entries gives them) and guidance to pick a concrete file.
Result<Json> workspace_read_directory_response(const std::filesystem::path& folder,
                                               std::size_t max_count);

}  // namespace vantor::workspace
