#pragma once

// Reading a record from a text that must hold exactly one JSON object. The record
// readers also take a record given as an array of its values; the session runtime
// files never hold that form, so it is refused with the reader's own wording.

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text_helpers.h"
#include "record_io/codec.h"

namespace vantor::session_runtime {

// JSON white space only (blank, tab, carriage return, line feed).
inline std::size_t first_non_json_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) {
    ++pos;
  }
  return pos;
}

template <class R>
Result<R> read_object_record(std::string_view text, std::size_t max_depth = 128) {
  const std::size_t start = first_non_json_space(text);
  if (start < text.size() && text[start] == '[') {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t pos = 0; pos < start; ++pos) {
      if (text[pos] == '\n') {
        ++line;
        line_start = pos + 1;
      }
    }
    return fail(fmt::format("invalid type: sequence, expected struct {} at line {} column {}",
                            record_io::Schema<R>::name, line, start - line_start + 1));
  }
  return record_io::from_text<R>(text, max_depth);
}

// Whether `value`, written inside `enclosing_levels` levels of objects and arrays of its
// file, reads back from the written text as the same value: text the writer replaces
// (malformed UTF-8), numbers it writes as null, kinds a text cannot carry and values
// nested deep enough to come near the readers' depth limit do not. A writer that keeps
// what it wrote instead of reading it back may keep only values for which this holds.
inline bool json_reads_back_unchanged(const Json& value, std::size_t enclosing_levels) {
  // Well below the readers' 128 levels: a value this deep is simply read back.
  constexpr std::size_t kLevelsKept = 100;
  using Kind = Json::value_t;
  switch (value.type()) {
    case Kind::null:
    case Kind::boolean:
    case Kind::number_integer:
    case Kind::number_unsigned:
      return true;
    case Kind::number_float:
      return std::isfinite(value.get<double>());
    case Kind::string:
      return is_valid_utf8(value.get_ref<const std::string&>());
    case Kind::array:
      if (enclosing_levels + 1 >= kLevelsKept) return false;
      for (const Json& item : value) {
        if (!json_reads_back_unchanged(item, enclosing_levels + 1)) return false;
      }
      return true;
    case Kind::object:
      if (enclosing_levels + 1 >= kLevelsKept) return false;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!is_valid_utf8(it.key()) || !json_reads_back_unchanged(it.value(), enclosing_levels + 1)) return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace vantor::session_runtime
