#include "commands/file_ops/preview.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "commands/file_ops/file_kinds.h"
#include "commands/file_ops/paths.h"
#include "helpers/manuscript_package_paths.h"
#include "http_utils/url_encoding.h"
#include "workspace/markdown.h"
#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor::commands::file_ops {

namespace fs = std::filesystem;

namespace {

struct PreviewEntryStat {
  bool exists = false;
  bool is_directory = false;
  bool is_regular = false;
  std::uintmax_t size = 0;
};

PreviewEntryStat stat_preview_entry(const fs::path& path) {
  PreviewEntryStat info;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return info;
  info.exists = true;
  info.is_directory = S_ISDIR(status.st_mode);
  info.is_regular = S_ISREG(status.st_mode);
  info.size = static_cast<std::uintmax_t>(status.st_size);
  return info;
}

bool is_regular_file_at(const fs::path& path) { return stat_preview_entry(path).is_regular; }

bool is_package_folder(const fs::path& folder) {
  return stat_preview_entry(folder).is_directory && is_regular_file_at(folder / "manifest.json");
}

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json optional_view_json(const std::optional<std::string_view>& text) {
  return text ? Json(std::string(*text)) : Json(nullptr);
}

// The file's text, when the kind is text-like and the file small and valid UTF-8;
// Markdown loses its front matter.
Json preview_text_value(const fs::path& target, std::string_view kind, const PreviewEntryStat& info,
                        const std::optional<std::string>& extension) {
  if (kind != "manuscript" && kind != "text" && kind != "html") return nullptr;
  if (!info.is_regular || info.size > kPreviewTextLimit) return nullptr;
  std::ifstream in(target, std::ios::binary);
  if (!in) return nullptr;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || text.size() > kPreviewTextLimit || !is_valid_utf8(text)) return nullptr;
  if (extension == "md" || extension == "markdown") return workspace::strip_markdown_frontmatter(text);
  return text;
}

std::optional<Json> read_manifest_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The entry's path inside the package as text, when it lies inside (component-wise).
std::optional<std::string> relative_inside(const fs::path& entry, const fs::path& folder) {
  auto entry_it = entry.begin();
  for (const fs::path& component : folder) {
    if (component.empty()) continue;
    while (entry_it != entry.end() && entry_it->empty()) ++entry_it;
    if (entry_it == entry.end() || *entry_it != component) return std::nullopt;
    ++entry_it;
  }
  fs::path rest;
  for (; entry_it != entry.end(); ++entry_it) {
    if (!entry_it->empty()) rest /= *entry_it;
  }
  return rest.string();
}

bool same_components(const fs::path& a, const fs::path& b) {
  return relative_inside(a, b) == std::optional<std::string>("") &&
         relative_inside(b, a) == std::optional<std::string>("");
}

struct PreviewChoice {
  fs::path target;
  std::string kind;
  std::string title;
};

// The package's entry document, when the candidate is a package that has one.
std::optional<PreviewChoice> package_entry_choice(const fs::path& candidate) {
  if (!is_package_folder(candidate)) return std::nullopt;
  auto folder_name = last_path_component(candidate.native());
  if (!folder_name) return std::nullopt;
  const std::optional<Json> manifest = read_manifest_json(candidate / "manifest.json");
  fs::path entry = helpers::package_entry_path(candidate, manifest);
  if (!is_regular_file_at(entry)) {
    entry = candidate / "content.md";
    if (!is_regular_file_at(entry)) return std::nullopt;
  }
  const std::string relative = relative_inside(entry, candidate).value_or("content.md");
  return PreviewChoice{entry, "manuscript", std::string(*folder_name) + " / " + relative};
}

Json web_preview_target(const std::string& address) {
  const auto extension = extension_for_path(std::string_view(address));
  return Json{{"absolutePath", nullptr},
              {"exists", true},
              {"extension", optional_text_json(extension)},
              {"isDirectory", false},
              {"isLocal", false},
              {"kind", std::string(preview_kind_for_extension(extension, false))},
              {"localPathCandidate", nullptr},
              {"mimeType", optional_view_json(mime_type_for_extension(extension))},
              {"previewText", nullptr},
              {"resolvedUrl", address},
              {"sizeBytes", nullptr},
              {"success", true},
              {"title", address}};
}

// The local path the text names before any package is looked into.
Result<fs::path> preview_candidate(const WorkspaceHost& host, const std::string& address) {
  auto virtual_path = resolve_virtual_resource_path(host, address);
  if (!virtual_path) return fail(virtual_path.error());
  fs::path candidate;
  if (*virtual_path) {
    candidate = **virtual_path;
  } else {
    auto local = resolve_local_path_with_encoded_fallback(address);
    if (!local) return fail(std::string(kInvalidPath));
    candidate = *local;
  }
  if (path_exists(candidate)) return candidate;
  // A workspace path whose file is missing may name a manuscript kept in the
  // manuscripts folder.
  auto parts = virtual_path_parts(address);
  if (!parts || parts->first != "workspace") return candidate;
  auto relative = safe_virtual_relative_path(parts->second);
  if (!relative) return candidate;
  auto manuscripts = helpers::resolve_manuscript_path(host, "");
  if (!manuscripts) return candidate;
  fs::path in_manuscripts = relative->empty() ? *manuscripts : *manuscripts / *relative;
  return path_exists(in_manuscripts) ? in_manuscripts : candidate;
}

// The real location of `path` (links resolved, a missing tail kept as written) when it
// lies inside the real workspace folder; kOutsideWorkspace otherwise.
Result<fs::path> real_path_inside_workspace(const WorkspaceHost& host, const fs::path& path) {
  auto root = workspace::workspace_root(host);
  if (!root) return fail(root.error());
  const auto real_root = ::vantor::workspace::resolve_path_physically(*root);
  const auto real = ::vantor::workspace::resolve_path_physically(path);
  if (!real_root || !real || !::vantor::workspace::path_is_within(*real, *real_root)) {
    return fail(std::string(kOutsideWorkspace));
  }
  return *real;
}

}  // namespace

std::string asset_url_for_path(const fs::path& path) {
  std::string text = path.string();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return std::string(kAssetUrlPrefix) + http_utils::percent_encode_url_component(text);
}

std::string preview_title_for_path(std::string_view fallback, const fs::path& folder, const fs::path& path) {
  auto name = last_path_component(path.native());
  std::string base = name ? std::string(*name) : std::string(fallback);
  if (same_components(path, folder)) return base;
  if (is_package_folder(folder)) {
    if (auto folder_name = last_path_component(folder.native())) return std::string(*folder_name) + " / " + base;
  }
  return base;
}

Result<Json> resolve_preview_target(const WorkspaceHost& host, std::string_view text, bool workspace_only) {
  const std::string address(trim_text(text));
  if (address.empty()) return fail("路径为空");
  if (address.starts_with("http://") || address.starts_with("https://")) return web_preview_target(address);

  auto candidate = preview_candidate(host, address);
  if (!candidate) return fail(candidate.error());
  if (workspace_only) {
    auto real = real_path_inside_workspace(host, *candidate);
    if (!real) return fail(real.error());
    candidate = std::move(*real);
  }

  PreviewChoice choice;
  if (auto entry = package_entry_choice(*candidate)) {
    choice = std::move(*entry);
  } else {
    choice.target = *candidate;
    choice.kind = std::string(preview_kind_for_extension(extension_for_path(std::string_view(candidate->native())), true));
    choice.title = preview_title_for_path(address, *candidate, choice.target);
  }
  if (workspace_only) {
    // A package's entry comes from its manifest and may itself be a link.
    auto real = real_path_inside_workspace(host, choice.target);
    if (!real) return fail(real.error());
    choice.target = std::move(*real);
  }
  const std::string target_text = choice.target.string();
  if (!is_valid_utf8(target_text)) return fail("path contains invalid UTF-8 characters");

  const PreviewEntryStat info = stat_preview_entry(choice.target);
  const auto extension = extension_for_path(std::string_view(target_text));
  const bool readable_file = info.exists && !info.is_directory;
  return Json{{"absolutePath", target_text},
              {"exists", info.exists},
              {"extension", optional_text_json(extension)},
              {"isDirectory", info.is_directory},
              {"isLocal", true},
              {"kind", choice.kind},
              {"localPathCandidate", target_text},
              {"mimeType", optional_view_json(mime_type_for_extension(extension))},
              {"previewText", readable_file ? preview_text_value(choice.target, choice.kind, info, extension) : Json(nullptr)},
              {"resolvedUrl", readable_file ? asset_url_for_path(choice.target) : std::string()},
              {"sizeBytes", info.exists ? Json(info.size) : Json(nullptr)},
              {"success", true},
              {"title", choice.title}};
}

}  // namespace vantor::commands::file_ops
