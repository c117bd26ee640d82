/*
 * Recurses through a damaged JSON text and keeps the containers read so far instead of failing as
 * a whole. One cursor is shared by all levels, and a break at any level sends each open level back
 * with what it holds, so `{"a":1,"b":[2,"x` gives `{"a":1,"b":[2]}`.
 */
#include "base/json_salvage.h"

#include "base/json_cursor.h"

namespace vantor {

namespace {

// Reads the value at the cursor as far as it goes. `whole` tells whether it was read to
// its end; a value that is not whole leaves the cursor where it broke.
std::optional<Json> salvage_value(JsonCursor& cursor, bool& whole, int depth) {
  whole = false;
  cursor.skip_whitespace();
  if (cursor.at_end()) return std::nullopt;
  const char open = cursor.peek();
  // Scalars are read whole or not at all. Containers more than 64 levels down take the same path,
  // which bounds this recursion but loses such a container if it breaks.
  if ((open != '{' && open != '[') || depth > 64) {
    Json value;
    if (!cursor.parse_value(value)) return std::nullopt;
    whole = true;
    return value;
  }
  if (!cursor.enter()) return std::nullopt;
  Json out = open == '{' ? Json::object() : Json::array();
  const char close = open == '{' ? '}' : ']';
  cursor.skip_whitespace();
  if (!cursor.at_end() && cursor.peek() == close) {
    cursor.advance();
    cursor.leave();
    whole = true;
    return out;
  }
  while (true) {
    std::string key;
    if (open == '{') {
      cursor.skip_whitespace();
      if (cursor.at_end() || cursor.peek() != '"' || !cursor.parse_string(key)) return out;
      cursor.skip_whitespace();
      if (cursor.at_end() || cursor.peek() != ':') return out;
      cursor.advance();
    }
    bool item_whole = false;
    auto item = salvage_value(cursor, item_whole, depth + 1);
    if (item && (item_whole || item->is_object() || item->is_array())) {
      if (open == '{') {
        out[key] = std::move(*item);
      } else {
        out.push_back(std::move(*item));
      }
    }
    // The cursor must not be used after a failed read, so a broken item ends this level too.
    if (!item_whole) return out;
    cursor.skip_whitespace();
    if (cursor.at_end()) return out;
    if (cursor.peek() == ',') {
      cursor.advance();
      continue;
    }
    if (cursor.peek() == close) {
      cursor.advance();
      cursor.leave();
      whole = true;
      return out;
    }
    return out;
  }
}

}  // namespace

// Text after the value is not looked at, so `[1] x` gives `[1]`. The result does not tell a cut
// value from a complete one.
std::optional<Json> salvage_json_prefix(std::string_view text) {
  JsonCursor cursor(text);
  bool whole = false;
  return salvage_value(cursor, whole, 0);
}

}  // namespace vantor
