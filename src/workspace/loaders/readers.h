#pragma once

// Reading rules shared by the workspace loaders, which turn what the rest of the
// system writes into the workspace folder back into store records. None of them fails:
// every problem gives nothing, an empty text or an empty list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "migration/legacy_import.h"

namespace vantor::workspace::loaders {

// The whole file as one JSON document; nothing for a missing or unreadable file, text
// that is not valid UTF-8 or not exactly one JSON document.
std::optional<Json> read_json_file(const std::filesystem::path& path);
// The same rules over a file's whole text, read by the caller.
std::optional<Json> json_from_file_text(std::string_view text);

// The first of `keys` whose value is a text, trimmed; nothing when that text is blank
// or no key holds a text.
std::optional<std::string> meta_string(const Json& value, const std::vector<std::string_view>& keys);

// The given tags in their order (duplicates kept), then each hashtag of `text` not
// already among them, byte for byte.
std::vector<std::string> merge_text_tags(std::vector<std::string> tags, std::string_view text);

// The names of the folder's direct entries in listing order, a sub-folder's with "/"
// appended, stopping once `limit` names are held (checked after each append, so a
// non-empty folder gives at least one). Empty for a missing or unlistable folder.
std::vector<std::string> list_files_relative(const std::filesystem::path& folder, std::size_t limit);

// The "file://" URL of the local file a note's media value names; else the trimmed text
// when it is a web, "data:" or "blob:" address; else nothing.
std::optional<std::string> optional_note_asset_url(const std::filesystem::path& note_folder, const Json& value);
// The same, asking `exists` whether a candidate file is there.
std::optional<std::string> optional_note_asset_url(const std::filesystem::path& note_folder, const Json& value,
                                                   const migration::PathExistsProbe& exists);

// The lower-case host of an absolute URL (no port); nothing when the trimmed text does
// not parse or has no host.
std::optional<std::string> source_domain_from_link(std::string_view link);

// A stored time (number or text) as RFC 3339 UTC text when it reads as a moment after
// the epoch, the empty text for a moment at or before it, other text trimmed and as it
// stands; the empty text for anything else.
std::string normalized_timestamp_value(const Json* value);

// `folder` joined with the relative file name `name`, or nothing when the name is
// absolute or climbs out of the folder: file names inside stored metadata come from
// captured pages and must not reach other local files.
std::optional<std::filesystem::path> file_inside_folder(const std::filesystem::path& folder, std::string_view name);

// The value of the first of `keys` present in the object, whatever its type (a later
// key is consulted only when the earlier ones are absent); null when none is.
const Json& first_present(const Json& object, const std::vector<std::string_view>& keys);

// The key's value when it is text, copied as stored (not trimmed); nothing for a
// missing key or another type.
std::optional<std::string> plain_text(const Json& object, std::string_view key);

// The value of the first of `keys` present, when that value is text; nothing when it
// has another type (later keys are not consulted) or no key is present.
std::optional<std::string> first_present_text(const Json& object, const std::vector<std::string_view>& keys);

// A whole JSON number within the signed 64-bit range; nothing for anything else.
std::optional<std::int64_t> whole_number(const Json& value);

// Like `first_present_text` for a boolean, a whole number within the signed 64-bit
// range, and the text items of a list (other items dropped; empty when not a list).
std::optional<bool> first_present_flag(const Json& object, const std::vector<std::string_view>& keys);
std::optional<std::int64_t> first_present_integer(const Json& object, const std::vector<std::string_view>& keys);
std::vector<std::string> first_present_texts(const Json& object, const std::vector<std::string_view>& keys);

// The list under `key` of the JSON file's object; empty when the file does not read or
// the key holds no list.
std::vector<Json> list_in_file(const std::filesystem::path& file, std::string_view key);

// The object with each snake_case key also given under its camelCase name when that
// name is absent, so a record reader that knows the camelCase keys reads files written
// either way (the camelCase key wins when both are present).
Json with_camel_case_keys(Json object);

// The folder's direct sub-folders or regular "*.json" files, sorted by name; empty for
// a missing or unlistable folder.
std::vector<std::filesystem::path> sub_folders(const std::filesystem::path& folder);
std::vector<std::filesystem::path> json_files(const std::filesystem::path& folder);

}  // namespace vantor::workspace::loaders
