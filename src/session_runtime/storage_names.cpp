/*
 * Turns a session id into the path of its file, and holds the text rules for ordering timestamps
 * and shortening text to one line. The path rules work as a pair: the current name is preferred,
 * and a file found only under the older slug name is renamed to it during the lookup, so asking
 * for a path can change the folder. The timestamp and snippet functions keep no state and touch no
 * files.
 */
#include "session_runtime/storage_names.h"

#include <system_error>

#include <utf8proc.h>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"

namespace vantor::session_runtime {

namespace fs = std::filesystem;

namespace {

// The folder's own index; a session file must never take or move this name.
constexpr std::string_view kIndexFileName = "index.json";

std::string file_name(std::string stem, std::string_view extension) {
  stem += '.';
  stem += extension;
  return stem;
}

}  // namespace

fs::path legacy_storage_file_path(const fs::path& folder, std::string_view session_id,
                                  std::string_view extension) {
  return folder / file_name(helpers::slug_from_relative_path(session_id), extension);
}

bool is_usable_legacy_path(const fs::path& legacy) {
  // Only the last path component is judged: a slug of "index" is refused with the extension "json"
  // but accepted with "jsonl".
  const std::string name = legacy.filename().string();
  return name.find('\0') == std::string::npos && name != kIndexFileName;
}

Result<fs::path> resolve_storage_file_path(const fs::path& folder, std::string_view session_id,
                                           std::string_view extension) {
  std::string stem = helpers::storage_safe_file_stem(session_id);
  // A session whose stem is "index" would otherwise overwrite the folder's index with
  // its bundle; it gets the same prefix as the reserved device names.
  if (file_name(stem, extension) == kIndexFileName) stem = "item-" + stem;
  // With the extension "json" a stem of "index" has become "item-index.json" by now; with "jsonl"
  // it stays "index.jsonl", as only the full name can clash.
  const fs::path current = folder / file_name(std::move(stem), extension);
  const fs::path legacy = legacy_storage_file_path(folder, session_id, extension);
  if (current == legacy || !is_usable_legacy_path(legacy)) return current;

  std::error_code error;
  // symlink_status looks at a link itself, so even a dangling link under the current name counts
  // as taken. This check has to come before the rename, which on POSIX would replace an existing
  // file.
  const bool current_exists = fs::exists(fs::symlink_status(current, error));
  if (current_exists) return current;
  error.clear();
  const bool legacy_exists = fs::exists(fs::symlink_status(legacy, error));
  if (!legacy_exists) return current;
  fs::rename(legacy, current, error);
  if (error) return fail(os_error(error));
  return current;
}

std::optional<fs::path> unmade_storage_file_path(const fs::path& store_file, std::string_view folder,
                                                 std::string_view session_id, std::string_view extension) {
  const fs::path root = store_file.parent_path();
  if (root.empty()) return std::nullopt;
  auto path = resolve_storage_file_path(root / folder, session_id, extension);
  // A failed rename also ends here, and its message is dropped.
  if (!path) return std::nullopt;
  return std::move(*path);
}

bool timestamp_is_number(std::string_view text) { return parse_i64_decimal(text).has_value(); }

std::strong_ordering compare_created_at(std::string_view a, std::string_view b) {
  const auto number_a = parse_i64_decimal(a);
  const auto number_b = parse_i64_decimal(b);
  // As numbers "9" comes before "10", though its bytes sort after. Mixed texts can form a circle:
  // "9" < "10" as numbers, then "10" < "1a" and "1a" < "9" by bytes.
  if (number_a && number_b) return *number_a <=> *number_b;
  // Byte order with a prefix first is what string_view's comparison does.
  const int byte_order = a.compare(b);
  if (byte_order < 0) return std::strong_ordering::less;
  if (byte_order > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::string snippet(std::string_view text, std::size_t max_chars) {
  std::string joined;
  joined.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t code_point = -1;
    auto taken = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
    if (taken <= 0) {
      // A byte that is not UTF-8 is an ordinary character here.
      taken = 1;
      code_point = -1;
    }
    if (code_point >= 0 && is_unicode_white_space(static_cast<char32_t>(code_point))) {
      // White space is only remembered, and written once a later character follows: "  a \n b "
      // gives "a b".
      pending_blank = !joined.empty();
    } else {
      if (pending_blank) joined += ' ';
      pending_blank = false;
      joined.append(text, pos, static_cast<std::size_t>(taken));
    }
    pos += static_cast<std::size_t>(taken);
  }
  // The limit applies after the blanks are joined, so dropped white space uses none of it.
  return truncate_chars(joined, max_chars);
}

}  // namespace vantor::session_runtime
