#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::workspace {

// The file's content as one JSON document (white space around it allowed); absent
// when the file is missing, unreadable, not UTF-8 or not exactly one JSON document.
std::optional<Json> read_json_value(const std::filesystem::path& path);

// Writes the value as pretty JSON (two-space indentation, keys in byte order, non-ASCII
// as UTF-8, no final line break), creating the parent folders first and replacing the
// file's content in place. Failure: the operating system's message.
Result<void> write_json_pretty(const std::filesystem::path& path, const Json& value);

// The same for a record written by its own writer with a fixed key order (for example
// the account import catalog, whose writer emits "schemaVersion" then "accounts").
Result<void> write_json_pretty(const std::filesystem::path& path, const OrderedJson& value);

// The trimmed, non-blank string member under the key of an object; else absent.
std::optional<std::string> json_string(const Json& value, std::string_view key);

}  // namespace vantor::workspace
