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

// What identifies one version of a regular file: a file replaced whole gets a new inode,
// one changed in place a new change time. `modified_ms` is the modification time as the
// package state gives it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::optional<std::int64_t> modified_ms;
  bool operator==(const FileStamp&) const = default;
};
// Nothing unless the status is a regular file's.
std::optional<FileStamp> file_stamp_of(const struct stat& info);
// The file at the path, links followed; nothing when it is not a regular file.
std::optional<FileStamp> file_stamp(const std::filesystem::path& file);
// A file of the folder open as `folder`, looked up by name alone (a long post has
// thousands of pages, and walking the whole path for each costs more than the rest).
std::optional<FileStamp> file_stamp_in(int folder, const std::string& name);

}  // namespace vantor::manuscript_package

namespace vantor::manuscript_package {

// The last component of a package path as text ("" when there is none or it is not
// valid UTF-8); a trailing separator is ignored.
std::string package_folder_name(const std::filesystem::path& package_folder);

}  // namespace vantor::manuscript_package
