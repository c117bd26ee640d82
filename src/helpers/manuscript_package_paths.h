#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class WorkspaceHost;
}  // namespace vantor

namespace vantor::helpers {

// Paths and files of manuscripts and manuscript packages (a folder holding a regular
// "manifest.json"). No state and no locks.

// An entry name inside a package, "\" turned into "/"; refused when empty, absolute,
// or with an empty, "." or ".." segment, so it can never leave the package folder.
std::optional<std::string> normalize_package_entry_name(std::string_view name);

// The workspace folder of a package path: the parent of the nearest "manuscripts"
// folder at or above it (else the start folder's parent).
std::filesystem::path package_workspace_root_path(const std::filesystem::path& package_path);

// A manuscript path inside the manuscripts folder: an absolute path must lie under it,
// a relative one is put into normal form and joined; any ".." segment fails with
// "Path is outside manuscripts root". The empty path is the folder itself.
Result<std::filesystem::path> resolve_manuscript_path(const WorkspaceHost& host, std::string_view path);

bool is_manuscript_package_path(const std::filesystem::path& folder);

// "post", "article", "video" or "audio" from the manifest's "packageKind" (else "kind"),
// trimmed and lower-cased; nothing for any other value or no manifest.
std::optional<std::string> get_package_kind_from_manifest(const std::filesystem::path& package_folder);
// The same kind read from a manifest already in hand.
std::optional<std::string> get_package_kind_from_manifest_value(const Json& manifest);

// The entry document: the manifest's valid "entry", else "script.md" for video and
// audio packages, else "content.md".
std::filesystem::path package_entry_path(const std::filesystem::path& package_folder,
                                         const std::optional<Json>& manifest);

std::optional<std::string> read_package_text_entry(const std::filesystem::path& package_folder,
                                                   std::string_view entry_name);
// Fails with "Invalid package entry" for a refused name.
Result<void> write_package_text_entry(const std::filesystem::path& package_folder,
                                      std::string_view entry_name, std::string_view text);
Json read_package_json_entry_or(const std::filesystem::path& package_folder, std::string_view entry_name,
                                const Json& fallback);
Result<void> write_package_json_entry(const std::filesystem::path& package_folder,
                                      std::string_view entry_name, const Json& value);

// The first 8192 bytes of the file as text (invalid UTF-8 replaced); "" when unreadable.
std::string read_text_prefix(const std::filesystem::path& path);

// An integer from a JSON integer or a decimal string ("+"/"-" allowed, trimmed) that
// fits signed 64 bits; nothing otherwise.
std::optional<std::int64_t> parse_optional_i64_from_value(const std::optional<Json>& value);

// A "file:" URL for a local path (absolute paths percent-encoded per segment).
std::string file_url_for_path(const std::filesystem::path& path);

// Fixed places of a rich-post package (P) and of the workspace themes (W/themes).
std::filesystem::path package_richpost_master_path(const std::filesystem::path& package, std::string_view master);
std::filesystem::path package_richpost_page_html_path(const std::filesystem::path& package, std::string_view page);
std::filesystem::path package_richpost_card_preview_image_path(const std::filesystem::path& package);
std::filesystem::path package_richpost_themes_path(const std::filesystem::path& package_path);
std::filesystem::path workspace_richpost_themes_path(const std::filesystem::path& package_path);
std::filesystem::path package_richpost_theme_template_path(const std::filesystem::path& package_path);
std::filesystem::path package_richpost_theme_root_dir(const std::filesystem::path& package_path,
                                                      std::string_view theme_id);
std::filesystem::path package_richpost_theme_config_path(const std::filesystem::path& package_path,
                                                         std::string_view theme_id);
std::filesystem::path package_richpost_theme_masters_dir(const std::filesystem::path& package_path,
                                                         std::string_view theme_id);
std::filesystem::path package_richpost_theme_master_path(const std::filesystem::path& package_path,
                                                         std::string_view theme_id, std::string_view master);
std::filesystem::path package_richpost_theme_tokens_path(const std::filesystem::path& package_path,
                                                         std::string_view theme_id);
std::filesystem::path package_richpost_theme_assets_dir(const std::filesystem::path& package_path,
                                                        std::string_view theme_id);

}  // namespace vantor::helpers
