#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace vantor {

// Every in-memory JSON value. Object keys are kept sorted.
using Json = nlohmann::json;
// Only for writers whose output fixes the order of keys (store file, session lines).
using OrderedJson = nlohmann::ordered_json;

struct JsonParseOptions {
  // Arrays and objects open at one time must stay below this; deep input cannot
  // exhaust the stack.
  std::size_t max_depth = 128;
  // Reject an object key given twice ("duplicate field `k`") instead of keeping the
  // last value.
  bool reject_duplicate_keys = false;
};

// Where and why reading JSON text stopped. `line` counts from 1; `column` counts the
// bytes of that line up to the point where reading stopped, including a character
// that was looked at and refused.
struct JsonParseError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "<message> at line L column C".
  std::string text() const;
};

// Parses a complete JSON text (surrounding white space allowed). Strings must be
// valid UTF-8. "-0" reads as the float -0.0; integers that fit stay 64-bit integers,
// others become doubles. Errors are worded like "expected value at line 1 column 1".
Result<Json> parse_json(std::string_view text, const JsonParseOptions& options = {});

// The same, keeping the error's parts apart.
std::expected<Json, JsonParseError> parse_json_detailed(std::string_view text,
                                                        const JsonParseOptions& options = {});

// Two-space indented output with ": " separators. Never throws: invalid UTF-8 is
// replaced with U+FFFD, non-finite numbers are written as null.
std::string dump_pretty(const Json& value);
std::string dump_pretty(const OrderedJson& value);

// Compact output, same guarantees.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
// The compact dump, or `fallback` should the dump fail.
std::string dump_compact_or(const Json& value, std::string_view fallback);

// The member `key` of an object, or null when the value is null, not an object or lacks it.
const Json* json_member(const Json* value, std::string_view key);
// The first element of an array, or null when the value is null, not an array or empty.
const Json* json_first_element(const Json* value);
// The value when it is a JSON integer that fits a signed 64-bit integer; a float (even
// 1500.0), a text, a too-large unsigned number or a missing value gives nothing.
std::optional<std::int64_t> json_whole_i64(const Json* value);

// Takes a change of an object back out of `current`, which other changes may have
// reached since: each key the change (from `before` to `after`) set goes back to its
// earlier value, or away when it had none, unless `current` holds another value for it by
// now, and each key the change took away comes back unless `current` has it again. A
// `before` that is not an object counts as an empty one; where `current` or `after` is
// not an object, `current` goes back to `before` only if it is still `after`.
void take_back_object_change(Json& current, const Json& before, const Json& after);

}  // namespace vantor
