#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

// A manuscript package: a folder with `manifest.json`, an entry document in Markdown
// and JSON side files. Creation writes files only; the caller chooses the folder.
namespace vantor::manuscript_package {

// Creates (or writes over) the package at the folder: manifest, entry document with the
// text exactly as given, and the side files of the kind ("post"/"richpost", "video",
// "audio", anything else an article). Stops at the first failed write with its error
// text; files written before stay.
Result<void> create_manuscript_package(const std::filesystem::path& package_folder, std::string_view initial_text,
                                       std::string_view requested_kind, std::string_view title);

// The whole entry document; "" when it is missing, unreadable or not UTF-8.
std::string read_package_entry_text(const std::filesystem::path& package_folder, const std::optional<Json>& manifest);

// The modification time in epoch milliseconds (links followed); nothing when the path
// cannot be examined or the time lies before 1970.
std::optional<std::int64_t> file_modified_at_ms(const std::filesystem::path& path);
// The same from a status already read.
std::optional<std::int64_t> modified_at_ms_of(const struct stat& info);

}  // namespace vantor::manuscript_package

namespace vantor::manuscript_package {

// The last component of a package path as text ("" when there is none or it is not
// valid UTF-8); a trailing separator is ignored.
std::string package_folder_name(const std::filesystem::path& package_folder);

}  // namespace vantor::manuscript_package
