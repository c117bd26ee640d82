#include "helpers/relative_paths.h"

#include <array>

#include <utf8proc.h>

#include "base/text_helpers.h"

namespace vantor::helpers {

namespace {

constexpr std::size_t kMaxStemChars = 120;

bool is_reserved_device_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  for (std::string_view name : kPlain) {
    if (equals_ignore_ascii_case(stem, name)) return true;
  }
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    const std::string_view head = stem.substr(0, 3);
    return equals_ignore_ascii_case(head, "com") || equals_ignore_ascii_case(head, "lpt");
  }
  return false;
}

bool is_unsafe_stem_char(char32_t c) {
  switch (c) {
    case '"': case '*': case ':': case '<': case '>': case '?': case '\\': case '|': case '-':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// The last segment of a path, ignoring trailing separators and "." segments, as a
// path component would be read.
std::string_view last_segment(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.find_last_of('/');
    const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!segment.empty() && segment != ".") return segment;
    if (slash == std::string_view::npos) return {};
    path = path.substr(0, slash);
  }
  return {};
}

}  // namespace

std::string normalize_relative_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      if (!out.empty()) out += '/';
      out += segment;
    }
    start = end + 1;
  }
  return out;
}

std::string join_relative(std::string_view base, std::string_view child) {
  std::string normal_base = normalize_relative_path(base);
  std::string normal_child = normalize_relative_path(child);
  if (normal_base.empty()) return normal_child;
  if (normal_child.empty()) return normal_base;
  return normal_base + "/" + normal_child;
}

std::string slug_from_relative_path(std::string_view path) {
  std::string slug = normalize_relative_path(path);
  if (slug.empty()) return "root";
  for (char& c : slug) {
    if (c == '/' || c == '.') c = '-';
  }
  return slug;
}

std::string storage_safe_file_stem(std::string_view text) {
  const std::string slug = slug_from_relative_path(text);
  std::string folded;
  folded.reserve(slug.size());
  bool in_unsafe_run = false;
  for (std::size_t pos = 0; pos < slug.size();) {
    utf8proc_int32_t code_point = -1;
    auto taken = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(slug.data() + pos),
                                  static_cast<utf8proc_ssize_t>(slug.size() - pos), &code_point);
    if (taken <= 0) {
      // An invalid byte is kept as it is; it is no separator or control character.
      taken = 1;
      code_point = -1;
    }
    if (code_point >= 0 && is_unsafe_stem_char(static_cast<char32_t>(code_point))) {
      if (!in_unsafe_run) folded += '-';
      in_unsafe_run = true;
    } else {
      folded.append(slug, pos, static_cast<std::size_t>(taken));
      in_unsafe_run = false;
    }
    pos += static_cast<std::size_t>(taken);
  }

  std::string_view stem = folded;
  const auto is_edge = [](char c) { return c == ' ' || c == '-' || c == '.'; };
  while (!stem.empty() && is_edge(stem.front())) stem.remove_prefix(1);
  while (!stem.empty() && is_edge(stem.back())) stem.remove_suffix(1);

  std::string result;
  if (stem.empty()) {
    result = "root";
  } else if (is_reserved_device_name(stem)) {
    result = "item-" + std::string(stem);
  } else {
    result = std::string(stem);
  }
  return std::string(take_chars(result, kMaxStemChars));
}

std::string title_from_relative_path(const std::filesystem::path& path) {
  const std::string_view name = last_segment(path.native());
  if (name.empty() || name == ".." || !is_valid_utf8(name)) return "Untitled";
  const auto dot = name.find_last_of('.');
  // A name whose only dot leads it (".hidden") has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string ensure_markdown_extension(std::string_view path) {
  std::string normal = normalize_relative_path(path);
  if (normal.empty()) return "Untitled.md";
  if (normal.ends_with(".md")) return normal;
  return normal + ".md";
}

}  // namespace vantor::helpers
