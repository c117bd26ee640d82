#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor {

// A cursor over one JSON text: the tokenizer under `parse_json` and under the record
// readers, which read records straight from the text. Every operation returns false on
// failure and leaves the first error in `error()`; after a failure the cursor must not
// be used further.
//
// Positions follow one rule: an error found at a character that was looked at but not
// taken counts that character; an error found after taking something counts up to
// there.
class JsonCursor {
 public:
  // `max_depth`: arrays and objects open at one time must stay below it.
  explicit JsonCursor(std::string_view text, std::size_t max_depth = 128);

  std::string_view text() const { return text_; }
  std::size_t position() const { return pos_; }

  void skip_whitespace();
  bool at_end() const { return pos_ >= text_.size(); }
  // The byte under the cursor; only when !at_end().
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

  // Reads any JSON value (its levels count against the nesting limit).
  bool parse_value(Json& out, bool reject_duplicate_keys = false);
  // At a '"': reads and decodes a string.
  bool parse_string(std::string& out);
  // At '-' or a digit: reads a number. "-0" and integers beyond 64 bits give doubles.
  bool parse_number(Json& out);
  // Skips one well-formed value of any kind without building it; its levels do not
  // count against the nesting limit.
  bool skip_value();

  // Takes the '[' or '{' under the cursor and opens one nesting level.
  bool enter();
  void leave() { --depth_; }

  // Reads past the white space to the end of the text; "trailing characters" otherwise.
  bool expect_end();

  // Record an error and return false. `fail_at` ends the position `end` bytes in;
  // `fail_here` at the cursor; `fail_at_peek` counts the byte under the cursor;
  // `fail_at_end` at the end of the text.
  bool fail_at(std::size_t end, std::string message);
  bool fail_here(std::string message) { return fail_at(pos_, std::move(message)); }
  bool fail_at_peek(std::string message) { return fail_at(pos_ + 1, std::move(message)); }
  bool fail_at_end(std::string message) { return fail_at(text_.size(), std::move(message)); }

  const JsonParseError& error() const { return error_; }

 private:
  bool parse_ident(std::string_view word);
  bool parse_array(Json& out, bool reject_duplicate_keys);
  bool parse_object(Json& out, bool reject_duplicate_keys);
  bool parse_hex4(std::uint32_t& unit);
  std::size_t utf8_sequence_length() const;
  bool is_digit_at(std::size_t i) const;
  bool skip_string();
  // Bytes from the cursor (inside a string) to its closing quote, escapes undecoded; the
  // rest of the text when the string is not closed.
  std::size_t raw_string_length() const;
  bool skip_scalar();

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  JsonParseError error_;
};

}  // namespace vantor
