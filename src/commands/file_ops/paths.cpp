#include "commands/file_ops/paths.h"

#include <array>
#include <vector>

#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::commands::file_ops {

namespace fs = std::filesystem;

namespace {

int percent_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_letter_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Result<fs::path> manuscripts_folder(const WorkspaceHost& host) { return helpers::resolve_manuscript_path(host, ""); }

// The folder a virtual scheme names; nothing for a scheme that is not one of them.
std::optional<Result<fs::path>> virtual_scheme_folder(const WorkspaceHost& host, std::string_view scheme) {
  if (scheme == "workspace") return workspace::workspace_root(host);
  if (scheme == "knowledge") return workspace::knowledge_root(host);
  if (scheme == "manuscripts") return manuscripts_folder(host);
  if (scheme == "media") return workspace::media_root(host);
  if (scheme == "cover") return workspace::cover_root(host);
  if (scheme == "kestrix") return workspace::kestrix_root(host);
  return std::nullopt;
}

fs::path join_relative_part(const fs::path& folder, const std::string& relative) {
  return relative.empty() ? folder : folder / relative;
}

// "/x", "\x" or "C:/x", "C:\x".
bool looks_absolute(std::string_view text) {
  if (text.starts_with('/') || text.starts_with('\\')) return true;
  return text.size() >= 3 && is_ascii_letter_char(text[0]) && text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

}  // namespace

std::string percent_decode_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = percent_hex_digit(text[i + 1]);
      const int low = percent_hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::optional<std::pair<std::string, std::string>> virtual_path_parts(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  const std::size_t separator = trimmed.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  return std::pair{ascii_lower(trimmed.substr(0, separator)), std::string(trimmed.substr(separator + 3))};
}

std::optional<std::string> safe_virtual_relative_path(std::string_view rest) {
  std::string text = percent_decode_bytes(rest);
  if (!is_valid_utf8(text)) text = std::string(rest);
  if (text.starts_with("//") || text.starts_with("\\\\")) return std::nullopt;
  const std::size_t first_kept = text.find_first_not_of("/\\");
  if (first_kept == std::string::npos) return std::string();
  text.erase(0, first_kept);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.size() >= 2 && text[1] == ':' && is_ascii_letter_char(text[0])) return std::nullopt;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return text;
}

Result<std::optional<fs::path>> resolve_virtual_resource_path(const WorkspaceHost& host, std::string_view text) {
  auto parts = virtual_path_parts(text);
  if (!parts) return std::optional<fs::path>{};
  auto folder = virtual_scheme_folder(host, parts->first);
  if (!folder) return std::optional<fs::path>{};
  if (!*folder) return fail(folder->error());
  auto relative = safe_virtual_relative_path(parts->second);
  if (!relative) return fail(std::string(kUnsafeVirtualPath));
  return std::optional<fs::path>(join_relative_part(**folder, *relative));
}

std::optional<fs::path> resolve_local_path_with_encoded_fallback(std::string_view text) {
  auto local = workspace::resolve_local_path(text);
  if (!local) return std::nullopt;
  fs::path resolved(*local);
  if (path_exists(resolved)) return resolved;
  const std::string_view trimmed = trim_text(text);
  if (trimmed.find('%') == std::string_view::npos) return resolved;
  const std::string decoded = percent_decode_bytes(trimmed);
  if (!is_valid_utf8(decoded)) return resolved;
  const std::string_view decoded_trimmed = trim_text(decoded);
  if (decoded_trimmed == trimmed) return resolved;
  if (!looks_absolute(decoded_trimmed)) return resolved;
  if (auto from_decoded = workspace::resolve_local_path(decoded_trimmed)) return fs::path(*from_decoded);
  return resolved;
}

Result<fs::path> resolve_file_action_path(const WorkspaceHost& host, std::string_view text) {
  auto virtual_path = resolve_virtual_resource_path(host, text);
  if (!virtual_path) return fail(virtual_path.error());
  if (*virtual_path && path_exists(**virtual_path)) return **virtual_path;

  auto local = resolve_local_path_with_encoded_fallback(text);
  if (!local) return fail(std::string(kInvalidPath));
  if (path_exists(*local)) return *local;
  if (local->is_absolute() || local->empty()) return fail(std::string(kFileNotFound));

  using FolderLookup = Result<fs::path> (*)(const WorkspaceHost&);
  constexpr std::array<FolderLookup, 4> kSearchFolders = {&manuscripts_folder, &workspace::media_root,
                                                           &workspace::cover_root, &workspace::workspace_root};
  for (FolderLookup lookup : kSearchFolders) {
    auto folder = lookup(host);
    if (!folder) continue;
    fs::path candidate = *folder / *local;
    if (path_exists(candidate)) return candidate;
  }
  return fail(std::string(kFileNotFound));
}

}  // namespace vantor::commands::file_ops
