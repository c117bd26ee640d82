#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace vantor {

// A compiled glob pattern for relative paths: `*` and `**` match any run of characters,
// `?` one character, `[abc]`, `[a-z]` and `[!abc]` (or `[^abc]`) one character of a class.
// Letter case is ignored, wildcards also match "/", and a leading "." of a name needs no
// literal match. `**/` at the start or after a "/" also matches no folder at all, so
// "**/*.md" matches "a.md". Every other character, "\" included, stands for itself.
class GlobPattern {
 public:
  // Fails with a text naming the fault for an unclosed character class or a reversed
  // range.
  static Result<GlobPattern> compile(std::string_view pattern);

  // True when the whole path matches.
  bool matches(std::string_view path) const;

  const std::string& pattern() const { return pattern_; }

 private:
  GlobPattern(std::string pattern, std::shared_ptr<const re2::RE2> regex);
  static Result<GlobPattern> compile_anew(std::string_view pattern);

  std::string pattern_;
  std::shared_ptr<const re2::RE2> regex_;  // shared: RE2 is immutable and not copyable
  // Only stars, or any folders then only stars ("**/*"): every path of ASCII characters
  // matches without asking the expression (a search asks this of every block it reads);
  // any other path is still asked.
  bool every_ascii_path_ = false;
};

}  // namespace vantor
