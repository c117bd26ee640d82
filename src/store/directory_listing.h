#pragma once

#include <filesystem>
#include <vector>

#include "base/json.h"

namespace vantor::store {

// The entry object of one folder item: {"kind": "dir" | "file", "name", "path"}. The
// kind follows symbolic links; anything that is not a folder, or whose kind cannot be
// read, is a "file". Bytes of the name or path that are not UTF-8 become U+FFFD.
Json directory_entry_value(const std::filesystem::directory_entry& item);

// Puts entries in listing order: by their "name" text compared byte by byte (code
// point order, no case folding, no numeric order, folders not first), keeping the
// reading order of equal names. An entry without a text "name" sorts as "".
void sort_directory_entries_by_name(std::vector<Json>& entries);

}  // namespace vantor::store
