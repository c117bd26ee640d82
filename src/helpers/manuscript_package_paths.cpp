#include "helpers/manuscript_package_paths.h"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/relative_paths.h"
#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor::helpers {

namespace fs = std::filesystem;

namespace {

std::string s(std::string_view text) { return std::string(text); }

bool has_dot_dot_segment(std::string_view normal_form) {
  std::size_t start = 0;
  while (start <= normal_form.size()) {
    const std::size_t end = std::min(normal_form.find('/', start), normal_form.size());
    if (normal_form.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool is_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Bytes a path segment keeps in a file URL; the rest are percent-encoded.
bool keeps_in_url(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}': case '%':
      return false;
    default:
      return true;
  }
}

std::string encode_absolute_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (c == '/' || keeps_in_url(c)) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Whether the path stays inside the root once links on the way are followed: a link
// inside the manuscripts folder must not lead a read or a save to a file outside it.
bool stays_under_after_links(const fs::path& path, const fs::path& root) {
  const auto real_root = workspace::resolve_path_physically(root);
  const auto real_path = workspace::resolve_path_physically(path);
  if (!real_root || !real_path) return false;
  return workspace::path_is_within(*real_path, *real_root);
}

fs::path themes_dir(const fs::path& package_path) { return package_workspace_root_path(package_path) / "themes"; }

}  // namespace

std::optional<std::string> normalize_package_entry_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string converted(name);
  std::replace(converted.begin(), converted.end(), '\\', '/');
  if (converted.front() == '/') return std::nullopt;
  std::size_t start = 0;
  while (start <= converted.size()) {
    const std::size_t end = std::min(converted.find('/', start), converted.size());
    std::string_view segment = std::string_view(converted).substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return converted;
}

fs::path package_workspace_root_path(const fs::path& package_path) {
  // Whether the path is a folder only decides where the walk starts: at the path or at
  // its parent. When the path is not itself named "manuscripts" and an ancestor is, both
  // walks end at that ancestor, so the answer needs no look at the disk; a save asks
  // this for every theme, master and token path it builds.
  if (package_path.filename() != "manuscripts" && package_path.has_parent_path()) {
    for (fs::path folder = package_path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      if (folder.filename() == "manuscripts") return folder.parent_path();
      if (folder == folder.parent_path()) break;
    }
  }
  std::error_code error;
  fs::path start = package_path;
  if (!fs::is_directory(package_path, error) && package_path.has_parent_path()) start = package_path.parent_path();
  for (fs::path folder = start; !folder.empty(); folder = folder.parent_path()) {
    if (folder.filename() == "manuscripts") return folder.parent_path();
    if (folder == folder.parent_path()) break;
  }
  return start.has_parent_path() ? start.parent_path() : start;
}

Result<fs::path> resolve_manuscript_path(const WorkspaceHost& host, std::string_view path) {
  // A NUL would cut the name short where the file system reads it, so the file
  // written would not be the one answered with; other control characters make names
  // nobody can see or type.
  if (has_control_character(path)) return fail("Path contains control characters");
  auto root = workspace::manuscripts_root(host);
  if (!root) return root;
  const fs::path given{std::string(path)};
  fs::path resolved;
  if (given.is_absolute()) {
    for (const auto& segment : given) {
      if (segment == "..") return fail("Path is outside manuscripts root");
    }
    if (!is_under(given, *root)) return fail("Path is outside manuscripts root");
    resolved = given;
  } else {
    const std::string normal = normalize_relative_path(path);
    if (has_dot_dot_segment(normal)) return fail("Path is outside manuscripts root");
    if (normal.empty()) return *root;
    resolved = *root / normal;
  }
  if (!stays_under_after_links(resolved, *root)) return fail("Path is outside manuscripts root");
  return resolved;
}

bool is_manuscript_package_path(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error) && fs::is_regular_file(folder / "manifest.json", error);
}

std::optional<std::string> get_package_kind_from_manifest(const fs::path& package_folder) {
  if (!is_manuscript_package_path(package_folder)) return std::nullopt;
  return get_package_kind_from_manifest_value(read_json_value_or(package_folder / "manifest.json", Json::object()));
}

std::optional<std::string> get_package_kind_from_manifest_value(const Json& manifest) {
  auto kind = payload_string(manifest, "packageKind");
  if (!kind) kind = payload_string(manifest, "kind");
  if (!kind) return std::nullopt;
  const std::string lowered = ascii_lower(trim_text(*kind));
  if (lowered == "post" || lowered == "article" || lowered == "video" || lowered == "audio") return lowered;
  return std::nullopt;
}

fs::path package_entry_path(const fs::path& package_folder, const std::optional<Json>& manifest) {
  if (manifest && manifest->is_object()) {
    auto entry = manifest->find("entry");
    if (entry != manifest->end() && entry->is_string() && !is_blank(entry->get_ref<const std::string&>())) {
      if (auto name = normalize_package_entry_name(entry->get_ref<const std::string&>())) {
        return package_folder / *name;
      }
    }
  }
  const auto kind = get_package_kind_from_manifest(package_folder);
  if (kind == "video" || kind == "audio") return package_folder / "script.md";
  return package_folder / "content.md";
}

std::optional<std::string> read_package_text_entry(const fs::path& package_folder, std::string_view entry_name) {
  auto name = normalize_package_entry_name(entry_name);
  if (!name) return std::nullopt;
  std::ifstream file(package_folder / *name, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

Result<void> write_package_text_entry(const fs::path& package_folder, std::string_view entry_name,
                                      std::string_view text) {
  auto name = normalize_package_entry_name(entry_name);
  if (!name) return fail("Invalid package entry");
  return replace_text_file_whole(package_folder / *name, text);
}

Json read_package_json_entry_or(const fs::path& package_folder, std::string_view entry_name,
                                const Json& fallback) {
  auto text = read_package_text_entry(package_folder, entry_name);
  if (!text) return fallback;
  auto parsed = parse_json(*text);
  return parsed ? std::move(*parsed) : fallback;
}

Result<void> write_package_json_entry(const fs::path& package_folder, std::string_view entry_name,
                                      const Json& value) {
  if (!normalize_package_entry_name(entry_name)) return fail("Invalid package entry");
  return write_package_text_entry(package_folder, entry_name, dump_pretty(value));
}

std::string read_text_prefix(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string bytes(8192, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) return {};
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return utf8_lossy(bytes);
}

std::optional<std::int64_t> parse_optional_i64_from_value(const std::optional<Json>& value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_string()) return parse_i64_decimal(trim_text(value->get_ref<const std::string&>()));
  return std::nullopt;
}

std::string file_url_for_path(const fs::path& path) {
  if (path.is_absolute()) return encode_absolute_path(path.string());
  std::string text(trim_text(utf8_lossy(path.string())));
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.size() >= 2 && text[1] == ':') {
    return encode_absolute_path("/" + text);
  }
  if (text.starts_with("//")) return "file:" + text;
  return "file://" + text;
}

fs::path package_richpost_master_path(const fs::path& package, std::string_view master) {
  return package / "masters" / (s(master) + ".master.html");
}
fs::path package_richpost_page_html_path(const fs::path& package, std::string_view page) {
  return package / "pages" / (s(page) + ".html");
}
fs::path package_richpost_card_preview_image_path(const fs::path& package) {
  return package / "previews" / "card-first-page.png";
}
fs::path package_richpost_themes_path(const fs::path& package_path) { return themes_dir(package_path) / "index.json"; }
fs::path workspace_richpost_themes_path(const fs::path& package_path) {
  return themes_dir(package_path) / "richpost-themes.json";
}
fs::path package_richpost_theme_template_path(const fs::path& package_path) {
  return themes_dir(package_path) / "richpost-theme-template.md";
}
fs::path package_richpost_theme_root_dir(const fs::path& package_path, std::string_view theme_id) {
  return themes_dir(package_path) / s(theme_id);
}
fs::path package_richpost_theme_config_path(const fs::path& package_path, std::string_view theme_id) {
  return package_richpost_theme_root_dir(package_path, theme_id) / (s(theme_id) + ".json");
}
fs::path package_richpost_theme_masters_dir(const fs::path& package_path, std::string_view theme_id) {
  return package_richpost_theme_root_dir(package_path, theme_id) / "masters";
}
fs::path package_richpost_theme_master_path(const fs::path& package_path, std::string_view theme_id,
                                            std::string_view master) {
  return package_richpost_theme_masters_dir(package_path, theme_id) / (s(master) + ".master.html");
}
fs::path package_richpost_theme_tokens_path(const fs::path& package_path, std::string_view theme_id) {
  return package_richpost_theme_root_dir(package_path, theme_id) / "layout.tokens.json";
}
fs::path package_richpost_theme_assets_dir(const fs::path& package_path, std::string_view theme_id) {
  return package_richpost_theme_root_dir(package_path, theme_id) / "assets";
}

}  // namespace vantor::helpers
