#include "commands/manuscripts/html_sync.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "commands/manuscripts/channel_support.h"
#include "commands/manuscripts/content_blocks.h"
#include "commands/manuscripts/package_assets.h"
#include "commands/manuscripts/richpost_page_plan.h"
#include "commands/manuscripts/richpost_typography.h"
#include "commands/manuscripts/richpost_zones.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "manuscript_package/package.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/theme/layout_scaffold.h"
#include "manuscript_package/theme/theme_store.h"

namespace vantor::commands::manuscripts {

namespace {

using manuscript_package::json_values::text_member;

// The manifest's non-blank "entry" as written (untrimmed), else "content.md".
std::string content_map_entry_name(const Json& manifest) {
  auto entry = text_member(manifest, "entry");
  return entry && !is_blank(*entry) ? std::move(*entry) : std::string("content.md");
}

// The manifest's non-blank "title" trimmed, else the stem of the caller's file name.
std::string content_map_title(const Json& manifest, std::string_view file_name) {
  if (auto title = text_member(manifest, "title"); title && !is_blank(*title)) return std::string(trim_text(*title));
  return helpers::title_from_relative_path(std::filesystem::path(std::string(file_name)));
}

}  // namespace

Result<Json> sync_manuscript_package_html_assets_locked(AppState& state, const std::filesystem::path& package_folder,
                                                        std::string_view file_name,
                                                        const std::optional<std::string>& markdown) {
  const auto kind = helpers::get_package_kind_from_manifest(package_folder);
  if (!kind) return fail("未识别的工程类型");
  if (*kind != "post") return manuscript_package::get_manuscript_package_state(package_folder);

  const Json manifest = helpers::read_json_value_or(package_folder / "manifest.json", Json::object());
  const std::string entry_name = content_map_entry_name(manifest);
  const std::string title = content_map_title(manifest, file_name);
  const RichpostTypographySettings typography = richpost_typography_settings_from_manifest(manifest);
  const auto theme = manuscript_package::theme::richpost_theme_spec_from_manifest(package_folder, manifest);
  if (auto scaffold = manuscript_package::theme::ensure_richpost_layout_scaffold(package_folder, manifest); !scaffold) {
    return fail(std::move(scaffold.error()));
  }

  std::string entry_text;
  if (!markdown) entry_text = manuscript_package::read_package_entry_text(package_folder, manifest);
  const std::filesystem::path content_map_path = package_folder / "content-map.json";
  const std::vector<PackageContentBlock> blocks =
      build_package_content_blocks(content_map_path, markdown ? std::string_view(*markdown) : entry_text);
  Json block_values = Json::array();
  for (const auto& block : blocks) block_values.push_back(package_content_block_value(block));
  const Json content_map{{"blocks", std::move(block_values)},
                         {"entry", entry_name},
                         {"packageKind", "post"},
                         {"title", title},
                         {"updatedAt", now_i64()},
                         {"version", 1}};
  if (auto written = helpers::write_json_value(content_map_path, content_map); !written) {
    return fail(std::move(written.error()));
  }

  auto bound = collect_package_bound_assets(state, package_folder);
  if (!bound) return fail(std::move(bound.error()));
  const bool has_page_break =
      std::any_of(blocks.begin(), blocks.end(), [](const PackageContentBlock& block) { return block.kind == "page-break"; });
  const Json plan = default_richpost_page_plan(title, blocks, bound->cover, typography.font_scale,
                                               typography.line_height_scale, bound->images,
                                               has_page_break ? "markdown-page-break" : "markdown-auto-reflow", theme);
  const std::string source = text_member(plan, "source").value_or("system-sync");
  return persist_richpost_page_plan(package_folder, title, blocks, bound->cover, bound->images, plan, source);
}

Result<Json> sync_manuscript_package_html_assets(AppState& state, const std::filesystem::path& package_folder,
                                                 std::string_view file_name,
                                                 const std::optional<std::string>& markdown) {
  const auto package_lock = lock_manuscript_package(package_folder);
  return sync_manuscript_package_html_assets_locked(state, package_folder, file_name, markdown);
}

}  // namespace vantor::commands::manuscripts
