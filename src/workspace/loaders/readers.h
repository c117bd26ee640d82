#pragma once

// Reading rules shared by the workspace loaders, which turn what the rest of the
// system writes into the workspace folder back into store records. None of them fails:
// every problem gives nothing, an empty text or an empty list.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::workspace_loaders {

// The whole file as one JSON document; nothing for a missing or unreadable file, text
// that is not valid UTF-8 or not exactly one JSON document.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// The first of `keys` whose value is a text, trimmed; nothing when that text is blank
// or no key holds a text.
std::optional<std::string> meta_string(const Json& value, const std::vector<std::string_view>& keys);

// The value of the first of `keys` present in the object, whatever its type (a later
// key is consulted only when the earlier ones are absent); null when none is.
const Json& first_present(const Json& object, const std::vector<std::string_view>& keys);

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

}  // namespace vantor::workspace_loaders
