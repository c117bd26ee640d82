#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

// Small readers and shapers of workflow payloads. A payload is normally a JSON object;
// reading a key of anything else finds nothing. None of them fails.
namespace vantor::tools::app_cli {

// A JSON boolean; a number (true for a non-zero integer within the signed 64-bit range,
// false for anything else); or the words true/1/yes/on and false/0/no/off in any ASCII
// case around blanks. Anything else decides nothing.
std::optional<bool> json_boolean_value(const Json& value);

// The first key, in order, whose member decides as a boolean.
std::optional<bool> payload_bool(const Json& payload, std::initializer_list<std::string_view> keys);

// The first key, in order, that holds a non-blank text; the text trimmed.
std::optional<std::string> payload_string_alias(const Json& payload, std::initializer_list<std::string_view> keys);

// The first of the texts that is given and not blank, trimmed: a field read under each
// of its spellings.
std::optional<std::string> first_given_text(std::initializer_list<std::optional<std::string>> texts);

// A copy of `base` with the members of `extra` laid over it when `extra` is an object.
Json merge_payload(const Json& base, const Json& extra);

// Sets target[key] to the text as given when it is present and not blank.
void copy_optional_string(Json& target, std::string_view key, const std::optional<std::string>& text);

// A text as the array of its trimmed, non-empty comma-separated pieces; an array as it is.
std::optional<Json> comma_list_value(const std::optional<Json>& value);

// Keeps the first occurrence of each text, in order, and at most `limit` texts.
void dedupe_string_list(std::vector<std::string>& texts, std::size_t limit);

// The words of the text joined by single spaces (Unicode white space separates words).
std::string compact_whitespace(std::string_view text);

// The parent and the name of a "/"-separated path: split at the last "/".
std::pair<std::string, std::string> split_parent_and_name(std::string_view path);

// The first 16 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string short_sha256_hex(std::string_view bytes);

}  // namespace vantor::tools::app_cli
