#include "base/glob.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>
#include <utf8proc.h>

namespace vantor {

namespace {

// The pattern's characters; a byte that is not valid UTF-8 stands for U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> points;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
    points.push_back(length > 0 ? static_cast<char32_t>(code) : U'\uFFFD');
    pos += length > 0 ? static_cast<std::size_t>(length) : 1;
  }
  return points;
}

// One character in RE2 syntax, safe inside and outside a class.
std::string regex_char(char32_t code) { return fmt::format("\\x{{{:x}}}", static_cast<std::uint32_t>(code)); }

// True for a pattern whose expression is `.*` in effect: runs of two or more stars each
// followed by "/" (any folders, or none), then stars alone, as "**/*".
bool matches_every_name(std::string_view pattern) {
  for (;;) {
    const std::size_t stars = std::min(pattern.find_first_not_of('*'), pattern.size());
    if (stars == pattern.size()) return stars > 0;
    if (stars < 2 || pattern[stars] != '/') return false;
    pattern.remove_prefix(stars + 1);
  }
}

}  // namespace

GlobPattern::GlobPattern(std::string pattern, std::shared_ptr<const re2::RE2> regex)
    : pattern_(std::move(pattern)), regex_(std::move(regex)), every_ascii_path_(matches_every_name(pattern_)) {}

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  // A search compiles its pattern on every call, and the expression costs far more to
  // build than the search's own set-up; the few patterns used lately are kept (a
  // compiled expression is immutable and shared between threads).
  static constexpr std::size_t kKeptPatterns = 16;
  static std::mutex lock;
  static std::vector<GlobPattern> kept;
  {
    std::lock_guard guard(lock);
    for (const GlobPattern& known : kept) {
      if (known.pattern_ == pattern) return known;
    }
  }
  auto compiled = compile_anew(pattern);
  if (!compiled) return compiled;
  std::lock_guard guard(lock);
  if (kept.size() >= kKeptPatterns) kept.erase(kept.begin());
  kept.push_back(*compiled);
  return compiled;
}

Result<GlobPattern> GlobPattern::compile_anew(std::string_view pattern) {
  const auto points = code_points(pattern);
  std::string regex;
  std::size_t i = 0;
  while (i < points.size()) {
    const char32_t c = points[i];
    if (c == U'*') {
      std::size_t run = i;
      while (run < points.size() && points[run] == U'*') ++run;
      const bool at_component_start = i == 0 || points[i - 1] == U'/';
      if (run - i >= 2 && at_component_start && run < points.size() && points[run] == U'/') {
        regex += "(?:.*/)?";  // any folders, or none
        i = run + 1;
      } else {
        regex += ".*";
        i = run;
      }
    } else if (c == U'?') {
      regex += ".";
      ++i;
    } else if (c == U'[') {
      std::size_t j = i + 1;
      bool negated = false;
      if (j < points.size() && (points[j] == U'!' || points[j] == U'^')) {
        negated = true;
        ++j;
      }
      std::string items;
      bool first = true;
      bool closed = false;
      while (j < points.size()) {
        if (points[j] == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        const char32_t low = points[j];
        if (j + 2 < points.size() && points[j + 1] == U'-' && points[j + 2] != U']') {
          const char32_t high = points[j + 2];
          if (high < low) return fail(fmt::format("invalid range in glob pattern `{}`", pattern));
          items += regex_char(low) + "-" + regex_char(high);
          j += 3;
        } else {
          items += regex_char(low);
          ++j;
        }
      }
      if (!closed) return fail(fmt::format("unclosed character class in glob pattern `{}`", pattern));
      regex += std::string("[") + (negated ? "^" : "") + items + "]";
      i = j + 1;
    } else {
      regex += regex_char(c);
      ++i;
    }
  }
  re2::RE2::Options options;
  options.set_case_sensitive(false);
  options.set_dot_nl(true);
  options.set_log_errors(false);
  auto compiled = std::make_shared<const re2::RE2>(regex, options);
  if (!compiled->ok()) return fail(fmt::format("invalid glob pattern `{}`: {}", pattern, compiled->error()));
  return GlobPattern(std::string(pattern), std::move(compiled));
}

bool GlobPattern::matches(std::string_view path) const {
  if (every_ascii_path_ &&
      std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return true;
  }
  return re2::RE2::FullMatch(path, *regex_);
}

}  // namespace vantor
