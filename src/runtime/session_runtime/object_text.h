#pragma once

// Reading a record from a text that must hold exactly one JSON object. The record
// readers also take a record given as an array of its values; the session runtime
// files never hold that form, so it is refused with the reader's own wording.

#include <string_view>

#include <fmt/format.h>

#include "record_io/codec.h"

namespace vantor::runtime::session_runtime {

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

}  // namespace vantor::runtime::session_runtime
