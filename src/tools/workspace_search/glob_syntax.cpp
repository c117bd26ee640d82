#include <vector>

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "tools/workspace_search/workspace_search.h"

namespace vantor::tools::workspace_search {
namespace {

constexpr std::string_view kBadWildcards = "wildcards are either regular `*` or recursive `**`";
constexpr std::string_view kBadRecursiveWildcards = "recursive wildcards must form a single path component";
constexpr std::string_view kBadRange = "invalid range pattern";

// The pattern's characters, each as its UTF-8 bytes; a byte that starts no valid
// character is a character of its own. Byte order of two characters is their code point
// order.
std::vector<std::string_view> pattern_chars(std::string_view text) {
  std::vector<std::string_view> chars;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_char_length(text, at);
    chars.push_back(text.substr(at, length));
    at += length;
  }
  return chars;
}

std::string syntax_error(std::size_t position, std::string_view what) {
  return fmt::format("Pattern syntax error near position {}: {}", position, what);
}

// Whether the class body (the characters between "[" or "[!" and "]") holds a range
// whose end comes before its start, which no character could match.
bool has_reversed_range(const std::vector<std::string_view>& chars, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end;) {
    if (i + 2 < end && chars[i + 1] == "-") {
      if (chars[i + 2] < chars[i]) return true;
      i += 3;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> glob_syntax_error(std::string_view pattern) {
  const std::vector<std::string_view> chars = pattern_chars(pattern);
  std::size_t i = 0;
  while (i < chars.size()) {
    if (chars[i] == "*") {
      const std::size_t first = i;
      while (i < chars.size() && chars[i] == "*") ++i;
      const std::size_t stars = i - first;
      if (stars > 2) return syntax_error(first + 2, kBadWildcards);
      if (stars == 2) {
        if (first != 0 && chars[first - 1] != "/") return syntax_error(first - 1, kBadRecursiveWildcards);
        if (i < chars.size() && chars[i] != "/") return syntax_error(i, kBadRecursiveWildcards);
      }
      continue;
    }
    if (chars[i] == "[") {
      // A class needs at least one member before its "]", so "[]]" and "[!]]" hold "]".
      const bool negated = i + 1 < chars.size() && chars[i + 1] == "!";
      const std::size_t body = i + (negated ? 2 : 1);
      std::size_t close = body + 1;
      while (close < chars.size() && chars[close] != "]") ++close;
      if (body >= chars.size() || close >= chars.size() || has_reversed_range(chars, body, close)) {
        return syntax_error(i, kBadRange);
      }
      i = close + 1;
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace vantor::tools::workspace_search
