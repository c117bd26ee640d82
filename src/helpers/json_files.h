#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::helpers {

// The file parsed as JSON (a value of any kind), or `fallback` when the file is
// missing, unreadable, not UTF-8 or not valid JSON. Never fails; writes nothing.
Json read_json_value_or(const std::filesystem::path& path, const Json& fallback);

// Creates the parent folders, then replaces the file as a whole (a temporary sibling
// renamed over it) with the text: readers and a crash see the old or the new file.
Result<void> replace_text_file_whole(const std::filesystem::path& path, std::string_view text);

// `replace_text_file_whole` of the pieces joined, without joining them in memory: for
// large documents kept as many pieces that would otherwise be put together on every write.
Result<void> replace_text_file_from_pieces(const std::filesystem::path& path,
                                           std::span<const std::string_view> pieces);

// True when `path` is a regular file holding exactly `bytes`. Writers that regenerate
// many derived files after a small edit ask it first and leave unchanged files alone.
bool file_holds_bytes(const std::filesystem::path& path, std::string_view bytes);

// `replace_text_file_whole` with the value as pretty JSON (two-space indentation, keys
// in byte order, no final line break).
Result<void> write_json_value(const std::filesystem::path& path, const Json& value);

}  // namespace vantor::helpers
