#include "migration/legacy_import.h"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "http_utils/web_url.h"
#include "platform/dirs.h"

namespace vantor::migration {

namespace {

constexpr std::array<const char*, 3> kDataFolders = {"quell-march-desktop", "vantor-desktop",
                                                     "Electron"};
constexpr std::array<const char*, 5> kCountedTables = {"chat_sessions", "chat_messages",
                                                       "archive_profiles", "archive_samples",
                                                       "settings"};
constexpr const char* kDbFileName = "quellmarch.db";

// The database belongs to another program: it is opened read-only (no file is created,
// no hot journal rolled back, no name read as a URI), the connection refuses writes,
// and functions named in its schema are not trusted. No journal-mode pragma is run.
SQLite::Database open_legacy_db(const std::filesystem::path& db) {
  SQLite::Database connection(db.string(), SQLite::OPEN_READONLY);
  connection.exec("PRAGMA query_only=ON");
  connection.exec("PRAGMA trusted_schema=OFF");
  return connection;
}

std::string quote_with(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  for (char c : text) {
    out.push_back(c);
    if (c == quote) out.push_back(quote);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

std::string quote_identifier(std::string_view name) { return quote_with(name, '"'); }
std::string quote_literal(std::string_view text) { return quote_with(text, '\''); }

std::vector<std::filesystem::path> legacy_db_candidates() {
  std::vector<std::filesystem::path> out;
  // The home folder's own configuration folder first (where the previous generation's
  // desktop shell kept its data by default), then the one the platform reports now.
  const auto home = platform::dirs::home_dir();
  if (!home.empty()) {
    for (const char* folder : kDataFolders) out.push_back(home / ".config" / folder / kDbFileName);
  }
  const auto config = platform::dirs::config_dir();
  if (!config.empty()) {
    for (const char* folder : kDataFolders) out.push_back(config / folder / kDbFileName);
  }
  return out;
}

std::optional<std::filesystem::path> detect_best_legacy_db() {
  std::optional<std::filesystem::path> best;
  std::int64_t best_total = 0;
  for (const auto& candidate : legacy_db_candidates()) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) continue;
    std::int64_t total = 0;
    for (const char* table : kCountedTables) total += sqlite_count(candidate, table);
    if (total <= 0) continue;
    if (!best || best_total < total) {
      best = candidate;
      best_total = total;
    }
  }
  return best;
}

std::int64_t sqlite_count(const std::filesystem::path& db, std::string_view table) {
  auto rows = run_sqlite_json_lines(
      db, "select json_object('count', count(*)) from " + quote_identifier(table) + ";");
  if (!rows || rows->empty()) return 0;
  const Json& first = rows->front();
  if (!first.is_object()) return 0;
  auto it = first.find("count");
  if (it == first.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return 0;
}

Result<std::set<std::string>> sqlite_table_columns(const std::filesystem::path& db,
                                                   std::string_view table) {
  try {
    SQLite::Database connection = open_legacy_db(db);
    SQLite::Statement query(connection, "pragma table_info(" + quote_identifier(table) + ")");
    std::set<std::string> columns;
    while (query.executeStep()) columns.insert(query.getColumn(1).getString());
    return columns;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

Result<std::vector<Json>> legacy_json_rows(const std::filesystem::path& db, std::string_view table,
                                           const std::vector<LegacyColumn>& columns_wanted,
                                           const std::optional<OrderBy>& order) {
  auto columns = sqlite_table_columns(db, table);
  if (!columns) return fail(columns.error());
  if (columns->empty()) return std::vector<Json>{};

  std::string pairs;
  for (const auto& wanted : columns_wanted) {
    if (!pairs.empty()) pairs += ", ";
    pairs += quote_literal(wanted.key);
    pairs += ", ";
    if (columns->contains(wanted.column)) {
      const auto column = quote_identifier(wanted.column);
      switch (wanted.form) {
        case LegacyColumn::Form::AsStored: pairs += column; break;
        case LegacyColumn::Form::CastText: pairs += "cast(" + column + " as text)"; break;
        case LegacyColumn::Form::WithDefault:
          pairs += "coalesce(" + column + ", " + wanted.default_sql + ")";
          break;
      }
    } else {
      pairs += wanted.fallback_sql;
    }
  }
  std::string order_clause;
  if (order && columns->contains(order->column)) {
    order_clause = " order by " + quote_identifier(order->column) + " " + order->direction;
  }
  return run_sqlite_json_lines(
      db, "select json_object(" + pairs + ") from " + quote_identifier(table) + order_clause + ";");
}

Result<std::vector<Json>> run_sqlite_json_lines(const std::filesystem::path& db,
                                                const std::string& sql) {
  try {
    SQLite::Database connection = open_legacy_db(db);
    SQLite::Statement query(connection, sql);
    std::vector<Json> out;
    while (query.executeStep()) {
      const auto column = query.getColumn(0);
      
      if (column.isNull()) return fail("column 0 of a result row is NULL, not JSON text");
      // Text first, then its byte count, as SQLite asks.
      const char* text = column.getText();
      const auto size = static_cast<std::size_t>(column.getBytes());
      const auto trimmed = trim_text(std::string_view(text, size));
      if (trimmed.empty()) continue;
      auto value = parse_json(trimmed);
      if (value) out.push_back(std::move(*value));
    }
    return out;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

namespace {

// The punctuation a hashtag may be written against: ASCII and full-width marks and the
// ideographic full stop.
constexpr std::array<std::string_view, 9> kTagEdgeMarks = {"!", "#", ",", ".", "?", "\uFF01", "\uFF0C",
                                                            "\uFF1F", "\u3002"};

std::string_view trim_tag_marks(std::string_view word) {
  bool changed = true;
  while (changed && !word.empty()) {
    changed = false;
    for (std::string_view mark : kTagEdgeMarks) {
      if (word.starts_with(mark)) {
        word.remove_prefix(mark.size());
        changed = true;
      }
      if (word.ends_with(mark)) {
        word.remove_suffix(mark.size());
        changed = true;
      }
    }
  }
  return trim_text(word);
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

}  // namespace

std::vector<std::string> extract_tags_from_text(std::string_view text) {
  std::vector<std::string> tags;
  std::size_t mark = text.find('#');
  while (mark != std::string_view::npos) {
    const std::size_t next = text.find('#', mark + 1);
    std::string_view piece = text.substr(mark + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                   : next - mark - 1);
    mark = next;
    std::string_view line = piece.substr(0, piece.find('\n'));
    if (line.ends_with('\r') && line.size() < piece.size()) line.remove_suffix(1);
    const auto words = split_unicode_white_space(line);
    if (words.empty()) continue;
    const std::string_view tag = trim_tag_marks(words.front());
    if (tag.empty() || std::find(tags.begin(), tags.end(), tag) != tags.end()) continue;
    tags.emplace_back(tag);
  }
  return tags;
}

namespace {

// The same path under the previous generation's ".quellmarch" when it runs through the
// current workspace folder ".vantor"; none otherwise.
std::optional<std::filesystem::path> legacy_workspace_twin(const std::filesystem::path& path) {
  // The marker is plain ASCII, which the lossy text keeps as it is.
  if (path.native().find("/.vantor") == std::string::npos) return std::nullopt;
  const std::string text = utf8_lossy(path.string());
  if (text.find("/.vantor/") == std::string::npos && !text.ends_with("/.vantor")) return std::nullopt;
  std::string candidate;
  std::size_t start = 0;
  for (std::size_t found = text.find("/.vantor"); found != std::string::npos;
       found = text.find("/.vantor", start)) {
    candidate.append(text, start, found - start).append("/.quellmarch");
    start = found + std::string_view("/.vantor").size();
  }
  candidate.append(text, start);
  return std::filesystem::path(candidate);
}

// The path when something exists there, else its previous-generation twin when that
// exists; none when neither does.
std::optional<std::filesystem::path> existing_or_legacy_twin(const std::filesystem::path& path,
                                                             const PathExistsProbe& exists) {
  if (exists(path)) return path;
  auto twin = legacy_workspace_twin(path);
  if (twin && exists(*twin)) return twin;
  return std::nullopt;
}

}  // namespace

std::filesystem::path normalize_legacy_workspace_path(const std::filesystem::path& path) {
  return normalize_legacy_workspace_path(path, path_exists);
}

std::filesystem::path normalize_legacy_workspace_path(const std::filesystem::path& path,
                                                      const PathExistsProbe& exists) {
  return existing_or_legacy_twin(path, exists).value_or(path);
}

namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "/C:/x" (or "/C:\x"): a drive path written after the slash of a file URL.
bool is_slash_drive_path(std::string_view path) {
  return path.size() >= 4 && path[0] == '/' && is_ascii_letter(path[1]) && path[2] == ':' &&
         (path[3] == '\\' || path[3] == '/');
}

// The local path a note's media text names, before a relative one is joined to the base
// folder: a "file:" (or "local-file:") URL's path, else the percent-decoded text.
std::string note_media_path_text(std::string_view text) {
  std::string address(text);
  std::ranges::replace(address, '\\', '/');
  if (address.starts_with("local-file:")) address = "file:" + address.substr(std::string_view("local-file:").size());
  if (address.size() >= 5 && address.starts_with("file:")) {
    if (auto url = http_utils::parse_web_url(address)) {
      const std::string host(trim_text(url->host.value_or("")));
      std::string path = decode_url_path(url->path);
      if (is_slash_drive_path(path)) path.erase(0, 1);
      if (host.empty() || ascii_lower(host) == "localhost") return path;
      return "//" + host + (path.starts_with('/') || path.empty() ? "" : "/") + path;
    }
  }
  return decode_url_path(text);
}

bool is_absolute_path_text(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.starts_with('/') || trimmed.starts_with("\\\\")) return true;
  if (trimmed.size() >= 3 && is_ascii_letter(trimmed[0]) && trimmed[1] == ':' &&
      (trimmed[2] == '\\' || trimmed[2] == '/')) {
    return true;
  }
  return std::filesystem::path(text).is_absolute();
}

// The repaired path's file URL when something exists there.
std::optional<std::string> existing_file_url(const std::filesystem::path& path, const PathExistsProbe& exists) {
  const auto found = existing_or_legacy_twin(path, exists);
  if (!found) return std::nullopt;
  return helpers::file_url_for_path(*found);
}

}  // namespace

std::string decode_url_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  if (!is_valid_utf8(out)) return std::string(text);
  return out;
}

std::optional<std::string> optional_asset_url_from_note_path(const std::filesystem::path& note_folder,
                                                             const Json& value) {
  return optional_asset_url_from_note_path(note_folder, value, path_exists);
}

std::optional<std::string> optional_asset_url_from_note_path(const std::filesystem::path& note_folder,
                                                             const Json& value, const PathExistsProbe& exists) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = trim_text(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  const std::string path_text = note_media_path_text(trimmed);
  const bool joined = !is_absolute_path_text(path_text);
  const std::filesystem::path resolved = joined ? note_folder / path_text : std::filesystem::path(path_text);
  if (auto url = existing_file_url(resolved, exists)) return url;

  // An old absolute path or a bare name: look for the file below the base folder. A
  // candidate equal to one already tried is not asked again.
  const std::string folder_name = utf8_lossy(note_folder.filename().string());
  if (folder_name.empty()) return std::nullopt;
  std::string resolved_text = resolved.string();
  std::ranges::replace(resolved_text, '\\', '/');
  const std::string marker = "/" + folder_name + "/";
  std::optional<std::filesystem::path> behind_folder;
  if (const std::size_t at = resolved_text.rfind(marker); at != std::string::npos) {
    std::string behind = resolved_text.substr(at + marker.size());
    // The same join as the first candidate's when the text behind the name is all of it.
    if (!joined || behind != path_text) {
      behind_folder = note_folder / behind;
      if (behind_folder->native() != resolved.native()) {
        if (auto url = existing_file_url(*behind_folder, exists)) return url;
      }
    }
  }
  const std::string name = utf8_lossy(resolved.filename().string());
  if (name.empty()) return std::nullopt;
  const std::filesystem::path bare = note_folder / name;
  if (bare.native() == resolved.native() || (behind_folder && bare.native() == behind_folder->native())) {
    return std::nullopt;
  }
  return existing_file_url(bare, exists);
}

}  // namespace vantor::migration
