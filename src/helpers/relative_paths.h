#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantor::helpers {

// Relative paths in normal form: segments separated by "/", no empty or "." segment,
// no leading or trailing "/"; backslashes count as separators and ".." segments stay
// as text. Nothing is trimmed.
std::string normalize_relative_path(std::string_view path);

// Both parts in normal form; an empty base gives the child, an empty child the base,
// otherwise base "/" child.
std::string join_relative(std::string_view base, std::string_view child);

// The normal form with every "/" and "." turned into "-"; "root" when it is empty
// (notes/2024.06/a.md gives notes-2024-06-a-md).
std::string slug_from_relative_path(std::string_view path);

// A stem that is safe as a file name on every platform: the slug with runs of quotes,
// "*", ":", "<", ">", "?", "\", "|", "-" and control characters folded into one "-",
// spaces, "-" and "." trimmed at both ends, "root" when nothing is left, reserved
// device names prefixed with "item-", and at most 120 characters.
std::string storage_safe_file_stem(std::string_view text);

// The last segment's name without its last extension (b.tar.gz gives b.tar, .hidden
// stays .hidden); "Untitled" when there is no such name or it is not valid UTF-8.
std::string title_from_relative_path(const std::filesystem::path& path);

// The normal form ending in ".md": "Untitled.md" for an empty path, unchanged when it
// already ends in ".md" (lower case), else with ".md" appended.
std::string ensure_markdown_extension(std::string_view path);

}  // namespace vantor::helpers
