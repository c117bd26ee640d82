#include "helpers/manuscript_tree.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "workspace/markdown.h"

namespace vantor::helpers {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDepth = 12;

std::optional<std::int64_t> modified_ms(const fs::path& path) {
  std::error_code error;
  const auto time = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto since_epoch = system.time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

bool holds_manifest(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / "manifest.json", error);
}

std::string stem_or_untitled(std::string_view name) {
  const std::string stem = fs::path(std::string(name)).stem().string();
  return stem.empty() ? std::string("Untitled") : stem;
}

std::optional<Json> field(const Json& object, std::string_view key) { return payload_field(object, key); }

std::optional<std::int64_t> updated_field(const Json& fields) {
  if (auto value = field(fields, "updatedAt")) return parse_optional_i64_from_value(value);
  return parse_optional_i64_from_value(field(fields, "updated_at"));
}

std::optional<std::string> summary_of(const std::string& text) {
  if (is_blank(text)) return std::nullopt;
  return workspace::markdown_summary(text);
}

std::string draft_type_of_kind(const std::optional<std::string>& kind) {
  if (kind == "post") return "richpost";
  if (kind == "article") return "longform";
  if (kind == "video") return "video";
  if (kind == "audio") return "audio";
  return "unknown";
}

store::FileNode package_node(const fs::path& folder, const std::string& name, const std::string& node_path) {
  const Json manifest = read_json_value_or(folder / "manifest.json", Json::object());
  const std::string text = read_text_prefix(package_entry_path(folder, manifest));
  store::FileNode node;
  node.name = name;
  node.path = node_path;
  node.title = payload_string(manifest, "title").value_or(stem_or_untitled(name));
  node.draft_type = payload_string(manifest, "draftType").value_or(
      draft_type_of_kind(get_package_kind_from_manifest(folder)));
  node.updated_at = updated_field(manifest);
  if (!node.updated_at) node.updated_at = modified_ms(folder);
  node.status = payload_string(manifest, "status");
  node.summary = summary_of(text);
  return node;
}

}  // namespace

store::FileNode file_node_from_markdown(const fs::path& file, std::string_view name, std::string_view node_path) {
  const std::string text = read_text_prefix(file);
  Json fields = Json::object();
  if (auto split = workspace::split_markdown_frontmatter(text)) fields = workspace::read_markdown_frontmatter_fields(split->first);
  store::FileNode node;
  node.name = std::string(name);
  node.path = std::string(node_path);
  node.title = payload_string(fields, "title").value_or(stem_or_untitled(name));
  auto draft = payload_string(fields, "draftType");
  if (!draft) draft = payload_string(fields, "draft_type");
  node.draft_type = draft.value_or("unknown");
  node.status = payload_string(fields, "status");
  node.updated_at = updated_field(fields);
  if (!node.updated_at) node.updated_at = modified_ms(file);
  node.summary = summary_of(text);
  return node;
}

Result<std::vector<store::FileNode>> list_tree_internal(const fs::path& root, const fs::path& folder, std::size_t depth) {
  if (depth > kMaxDepth) return std::vector<store::FileNode>{};
  if (folder != root) {
    std::error_code error;
    const fs::path relative = fs::relative(folder, root, error);
    if (!error && !relative.empty() && *relative.begin() != "..") {
      fs::path walk = root;
      for (const auto& segment : relative) {
        walk /= segment;
        if (holds_manifest(walk)) return std::vector<store::FileNode>{};
      }
    }
  }
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::vector<store::FileNode>{};
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(*it);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });

  std::vector<store::FileNode> nodes;
  for (const auto& entry : entries) {
    const std::string name = utf8_lossy(entry.path().filename().string());
    if (name.starts_with(".")) continue;
    std::error_code kind_error;
    const fs::file_status status = entry.symlink_status(kind_error);
    if (kind_error || fs::is_symlink(status)) continue;
    std::error_code relative_error;
    const fs::path relative = fs::relative(entry.path(), root, relative_error);
    if (relative_error || relative.empty() || *relative.begin() == "..") continue;
    const std::string node_path = normalize_relative_path(relative.generic_string());

    if (fs::is_directory(status)) {
      if (holds_manifest(entry.path())) {
        nodes.push_back(package_node(entry.path(), name, node_path));
        continue;
      }
      store::FileNode node;
      node.name = name;
      node.path = node_path;
      node.is_directory = true;
      node.updated_at = modified_ms(entry.path());
      auto children = list_tree_internal(root, entry.path(), depth + 1);
      if (!children) return children;
      node.children = std::move(*children);
      nodes.push_back(std::move(node));
    } else if (fs::is_regular_file(status) && name.ends_with(".md")) {
      nodes.push_back(file_node_from_markdown(entry.path(), name, node_path));
    }
  }
  return nodes;
}

}  // namespace vantor::helpers
