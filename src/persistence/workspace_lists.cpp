/*
 * Reads the list kept under one key of a JSON file, by a quick way and a tolerant one. The quick
 * way cuts the list's text out by looking only at both ends of the file, and declines whatever
 * does not fit that form. The tolerant way parses the whole document and, when parsing fails,
 * falls back to the entries before the damage, sets the file aside and reports it. A process-wide
 * table under a mutex keeps the same damage from being reported at every read.
 */
#include "persistence/workspace_lists.h"

#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/json_salvage.h"
#include "base/text_helpers.h"
#include "persistence/written_files.h"
#include "platform/damaged_file.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

namespace {

// The damaged files already told, with the size and change time they had then.
struct ToldState {
  std::uintmax_t size = 0;
  fs::file_time_type changed;
};
std::mutex told_lock;
std::unordered_map<std::string, ToldState>& told() {
  static std::unordered_map<std::string, ToldState> files;
  return files;
}

// The table keeps one state per path. A file whose size or change time differs from the stored one
// counts as new damage and replaces that state.
bool first_time_told(const fs::path& file) {
  std::error_code error;
  ToldState now{fs::file_size(file, error), fs::last_write_time(file, error)};
  if (error) return false;
  std::lock_guard guard(told_lock);
  auto [found, inserted] = told().try_emplace(file.string(), now);
  if (inserted) return true;
  if (found->second.size == now.size && found->second.changed == now.changed) return false;
  found->second = now;
  return true;
}

}  // namespace

std::optional<std::string> sole_workspace_list_text(const fs::path& file, std::string_view key) {
  auto text = read_file_bytes(file);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  const std::string_view whole = *text;
  constexpr std::string_view kSpace = " \t\r\n";
  std::size_t at = whole.find_first_not_of(kSpace);
  auto next = [&](std::string_view expected) {
    // The npos test must come first, because substr throws when its start lies past the end.
    if (at == std::string_view::npos || whole.substr(at, expected.size()) != expected) return false;
    at = whole.find_first_not_of(kSpace, at + expected.size());
    return true;
  };
  if (!next("{") || !next(std::string("\"") + std::string(key) + "\"") || !next(":")) return std::nullopt;
  const std::size_t end = whole.find_last_not_of(kSpace);
  // With {"items": [1, 2]} `at` stands on the opening bracket and `end` on the closing brace, so
  // the cut gives [1, 2].
  if (at == std::string_view::npos || end == std::string_view::npos || end <= at || whole[end] != '}' ||
      whole[at] != '[') {
    return std::nullopt;
  }
  // The list's text, which the reader checks to end where the object does.
  return std::string(whole.substr(at, end - at));
}

std::vector<Json> read_workspace_list(const fs::path& file, std::string_view key, bool* damaged) {
  std::error_code error;
  // symlink_status does not follow a link, so a link whose target is gone still goes on to the
  // read.
  if (!fs::exists(fs::symlink_status(file, error))) return {};
  auto text = read_file_bytes(file);
  if (!text) return {};
  std::string reason;
  Json document;
  if (!is_valid_utf8(*text)) {
    reason = "not UTF-8 text";
  } else if (auto parsed = parse_json(*text)) {
    document = std::move(*parsed);
  } else {
    reason = parsed.error().message();
  }
  // Whole JSON of another shape is not damage: it gives an empty list, with no report and no copy.
  if (reason.empty()) {
    if (!document.is_object()) return {};
    auto list = document.find(key);
    if (list == document.end() || !list->is_array()) return {};
    return list->get<std::vector<Json>>();
  }

  if (damaged) *damaged = true;
  std::vector<Json> entries;
  // Text that is not UTF-8 is not salvaged, so it gives no entries and the report counts 0.
  if (is_valid_utf8(*text)) {
    if (auto salvaged = salvage_json_prefix(*text); salvaged && salvaged->is_object()) {
      auto list = salvaged->find(key);
      if (list != salvaged->end() && list->is_array()) entries = list->get<std::vector<Json>>();
    }
  }
  if (first_time_told(file)) {
    platform::set_aside_and_report(
        file, platform::SetAside::copy, reason,
        fmt::format("read the {} {} whole before the damage", entries.size(),
                    entries.size() == 1 ? "entry that stands" : "entries that stand"));
  }
  return entries;
}

}  // namespace vantor::persistence
