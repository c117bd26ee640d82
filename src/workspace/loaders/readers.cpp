#include "workspace/loaders/readers.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "migration/legacy_import.h"
#include "workspace/loaders/link_domain.h"

namespace vantor::workspace::loaders {

namespace fs = std::filesystem;

std::optional<Json> read_json_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return json_from_file_text(text);
}

std::optional<Json> json_from_file_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto value = parse_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> meta_string(const Json& value, const std::vector<std::string_view>& keys) {
  if (!value.is_object()) return std::nullopt;
  for (auto key : keys) {
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) continue;
    const std::string_view trimmed = trim_text(found->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

std::vector<std::string> merge_text_tags(std::vector<std::string> tags, std::string_view text) {
  for (std::string& tag : migration::extract_tags_from_text(text)) {
    if (std::ranges::find(tags, tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

std::vector<std::string> list_files_relative(const fs::path& folder, std::size_t limit) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    const bool is_folder = it->is_directory(kind_error);
    if (kind_error) continue;
    std::string name = utf8_lossy(it->path().filename().string());
    if (is_folder) name.push_back('/');
    names.push_back(std::move(name));
    if (names.size() >= limit) break;
  }
  return names;
}

namespace {

// A web, "data:" or "blob:" address as stored, trimmed; else nothing.
std::optional<std::string> remote_asset_url(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = trim_text(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  for (std::string_view scheme : {"http://", "https://", "data:", "blob:"}) {
    if (trimmed.starts_with(scheme)) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> optional_note_asset_url(const fs::path& note_folder, const Json& value) {
  if (auto url = migration::optional_asset_url_from_note_path(note_folder, value)) return url;
  return remote_asset_url(value);
}

std::optional<std::string> optional_note_asset_url(const fs::path& note_folder, const Json& value,
                                                   const migration::PathExistsProbe& exists) {
  if (auto url = migration::optional_asset_url_from_note_path(note_folder, value, exists)) return url;
  return remote_asset_url(value);
}

std::optional<std::string> source_domain_from_link(std::string_view link) {
  const std::string_view trimmed = trim_text(link);
  if (trimmed.empty()) return std::nullopt;
  return workspace::loaders::domain_from_link(trimmed);
}

namespace {

// A stored catalogue time: small integers are neither seconds nor milliseconds and stay
// as written (the shared normaliser maps those at or below zero to no time).
std::string normalized_stored_time(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (const auto number = parse_i64_decimal(trimmed); number && *number > -1'000'000'000 && *number < 1'000'000'000) {
    return std::string(trimmed);
  }
  return normalize_timestamp_string(trimmed);
}

}  // namespace

std::string normalized_timestamp_value(const Json* value) {
  if (value == nullptr) return {};
  if (value->is_number()) return normalized_stored_time(value->dump());
  if (value->is_string()) return normalized_stored_time(value->get_ref<const std::string&>());
  return {};
}

std::optional<fs::path> file_inside_folder(const fs::path& folder, std::string_view name) {
  const fs::path relative = fs::path(name).lexically_normal();
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
  if (*relative.begin() == "..") return std::nullopt;
  return folder / relative;
}

const Json& first_present(const Json& object, const std::vector<std::string_view>& keys) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  for (auto key : keys) {
    auto found = object.find(key);
    if (found != object.end()) return *found;
  }
  return kNull;
}

std::optional<std::string> plain_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::string> first_present_text(const Json& object, const std::vector<std::string_view>& keys) {
  const Json& value = first_present(object, keys);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<bool> first_present_flag(const Json& object, const std::vector<std::string_view>& keys) {
  const Json& value = first_present(object, keys);
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::int64_t> first_present_integer(const Json& object, const std::vector<std::string_view>& keys) {
  return whole_number(first_present(object, keys));
}

std::optional<std::int64_t> whole_number(const Json& value) {
  // Unsigned first: a number above the signed range is no integer here, not a wrapped one.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::vector<std::string> first_present_texts(const Json& object, const std::vector<std::string_view>& keys) {
  std::vector<std::string> texts;
  const Json& list = first_present(object, keys);
  if (!list.is_array()) return texts;
  for (const Json& item : list) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::vector<Json> list_in_file(const fs::path& file, std::string_view key) {
  auto document = read_json_file(file);
  if (!document || !document->is_object()) return {};
  auto list = document->find(key);
  if (list == document->end() || !list->is_array()) return {};
  return list->get<std::vector<Json>>();
}

Json with_camel_case_keys(Json object) {
  if (!object.is_object()) return object;
  Json added = Json::object();
  for (auto& [key, value] : object.items()) {
    if (key.find('_') == std::string::npos) continue;
    std::string camel;
    bool upper_next = false;
    for (char c : key) {
      if (c == '_') {
        upper_next = !camel.empty();
        continue;
      }
      camel.push_back(upper_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      upper_next = false;
    }
    if (!camel.empty() && !object.contains(camel) && !added.contains(camel)) added[camel] = value;
  }
  for (auto& [key, value] : added.items()) object[key] = std::move(value);
  return object;
}

namespace {

std::vector<fs::path> entries(const fs::path& folder, bool want_folders) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (want_folders) {
      if (it->is_directory(kind_error)) found.push_back(it->path());
    } else if (it->is_regular_file(kind_error) && it->path().extension() == ".json") {
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<fs::path> sub_folders(const fs::path& folder) { return entries(folder, true); }
std::vector<fs::path> json_files(const fs::path& folder) { return entries(folder, false); }

}  // namespace vantor::workspace::loaders
