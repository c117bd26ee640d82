#include "manuscripts/richpost_page_plan.h"

#include <charconv>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/theme/layout_scaffold.h"
#include "manuscript_package/theme/layout_tokens.h"
#include "manuscript_package/theme/theme_store.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/richpost_page_html.h"
#include "manuscripts/richpost_plan.h"
#include "manuscripts/richpost_typography.h"
#include "workspace/markdown.h"

namespace vantor::manuscripts {

namespace {

namespace fs = std::filesystem;
using manuscript_package::theme::richpost_css_var_value;

// Page files and the preview are rewritten on every save, yet an edit usually changes
// only the pages after it: files that already hold the new bytes are left alone.
Result<void> write_page_file(const fs::path& file, std::string_view html) {
  if (helpers::file_holds_bytes(file, html)) return {};
  return replace_manuscript_file(file, html);
}

// The preview's own properties and the layout tokens they are read from, in the order
// the ":root" rule lists them.
constexpr std::pair<std::string_view, std::string_view> kPreviewProperties[] = {
    {"--bg", "--vn-shell-bg"},
    {"--card", "--vn-preview-card-bg"},
    {"--text", "--vn-text"},
    {"--muted", "--vn-muted"},
    {"--line", "--vn-preview-card-border"},
    {"--shadow", "--vn-preview-card-shadow"},
    {"--heading-font", "--vn-heading-font"},
    {"--body-font", "--vn-body-font"},
};

// The preview document; braces of its CSS and script are doubled for the formatter.
constexpr std::string_view kPreviewDocument = R"(<!doctype html>
<html lang="zh-CN">
  <head>
    <meta charset="utf-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
    <title>{title}</title>
    <style>
      :root {{
        color-scheme: light;
{properties}      }}
      * {{ box-sizing: border-box; }}
      body {{ margin:0; background:var(--bg); color:var(--text); font-family:var(--body-font); }}
      .shell {{ max-width: 780px; margin: 0 auto; padding: 28px 18px 48px; }}
      .pages {{ display:flex; flex-direction:column; gap:20px; }}
      .preview-card {{ padding:16px; background:var(--card); border:1px solid var(--line); box-shadow:var(--shadow); backdrop-filter: blur(10px); border-radius:0; }}
      iframe {{ display:block; width:100%; aspect-ratio:3/4; border:0; background:#fff; }}
    </style>
    <script>
      (() => {{
        const params = new URLSearchParams(window.location.search);
        const fontScale = params.get("fontScale") || "{font_scale}";
        const lineHeightScale = params.get("lineHeightScale") || "{line_height_scale}";
        document.addEventListener("DOMContentLoaded", () => {{
          document.querySelectorAll("iframe[src]").forEach((frame) => {{
            const url = new URL(frame.getAttribute("src"), window.location.href);
            url.searchParams.set("fontScale", fontScale);
            url.searchParams.set("lineHeightScale", lineHeightScale);
            frame.setAttribute("src", url.toString());
          }});
        }});
      }})();
    </script>
  </head>
  <body>
    <div class="shell">
      <main class="pages">{sections}</main>
    </div>
  </body>
</html>
)";

std::string preview_css_value(const Json* css_vars, std::string_view token) {
  if (css_vars == nullptr || !css_vars->is_object()) return {};
  const Json* value = json_member(css_vars, token);
  if (value == nullptr) return {};
  // Only values the variable may hold reach the <style> element; a value that could end
  // the declaration, the rule or the element is left out and the property falls back.
  return richpost_css_var_value(token, *value).value_or(std::string());
}

// fmt writes a double in its shortest form that reads back the same (1 for 1.0).
std::string shortest_decimal(double value) { return fmt::format("{}", value); }

void add_preview_page_section(std::string& sections, const std::string& id) {
  // Page ids are mostly plain words that escaping leaves as they are.
  const bool plain = id.find_first_of("&<>\"'") == std::string::npos;
  const std::string escaped_copy = plain ? std::string() : workspace::escape_html(id);
  const std::string_view escaped = plain ? std::string_view(id) : std::string_view(escaped_copy);
  char stamp[24];
  const auto stamp_end = std::to_chars(stamp, stamp + sizeof stamp, now_i64()).ptr;
  sections += R"(<section class="preview-card"><iframe title=")";
  sections += escaped;
  sections += R"(" src="./pages/)";
  sections += escaped;
  sections += ".html?v=";
  sections.append(stamp, stamp_end);
  sections += R"(" loading="lazy"></iframe></section>)";
}

std::string preview_page_sections(const Json& plan) {
  std::string sections;
  const Json* pages = json_member(&plan, "pages");
  if (pages == nullptr || !pages->is_array()) return sections;
  for (const Json& page : *pages) {
    const Json* id = json_member(&page, "id");
    if (id == nullptr || !id->is_string()) continue;
    add_preview_page_section(sections, id->get_ref<const std::string&>());
  }
  return sections;
}

std::string preview_page_sections(const std::vector<std::string>& page_ids) {
  std::string sections;
  sections.reserve(page_ids.size() * 140);
  for (const std::string& id : page_ids) add_preview_page_section(sections, id);
  return sections;
}

std::string preview_document(std::string_view title, const Json& layout_tokens, double font_scale,
                             double line_height_scale, const std::string& sections) {
  const Json* css_vars = json_member(&layout_tokens, "cssVars");
  std::string properties;
  for (const auto& [property, token] : kPreviewProperties) {
    properties += fmt::format("        {}:{};\n", property, preview_css_value(css_vars, token));
  }
  return fmt::format(kPreviewDocument, fmt::arg("title", workspace::escape_html(title)),
                     fmt::arg("properties", properties), fmt::arg("font_scale", shortest_decimal(font_scale)),
                     fmt::arg("line_height_scale", shortest_decimal(line_height_scale)),
                     fmt::arg("sections", sections));
}

}  // namespace

Result<Json> generate_richpost_page_plan() { return fail("图文分页方案功能已下线"); }

std::string render_richpost_layout_preview_html(std::string_view title, const Json& layout_tokens,
                                                double font_scale, double line_height_scale, const Json& plan) {
  return preview_document(title, layout_tokens, font_scale, line_height_scale, preview_page_sections(plan));
}

std::string render_richpost_layout_preview_html(std::string_view title, const Json& layout_tokens,
                                                double font_scale, double line_height_scale,
                                                const std::vector<std::string>& page_ids) {
  return preview_document(title, layout_tokens, font_scale, line_height_scale, preview_page_sections(page_ids));
}

Result<Json> persist_richpost_page_plan(const fs::path& package_folder, std::string_view title,
                                        const std::vector<PackageContentBlock>& blocks,
                                        const std::optional<PackageBoundAsset>& cover,
                                        const std::vector<PackageBoundAsset>& images, const Json& plan,
                                        std::string_view source) {
  const fs::path manifest_path = package_folder / "manifest.json";
  Json manifest = helpers::read_json_value_or(manifest_path, Json::object());
  RichpostTypographySettings typography = richpost_typography_settings_from_manifest(manifest);
  auto theme = manuscript_package::theme::richpost_theme_spec_from_manifest(package_folder, manifest);
  const Json normalized = normalize_richpost_page_plan(plan, title, blocks, typography.font_scale,
                                                       typography.line_height_scale, cover, images, source, theme);
  if (auto written = helpers::write_json_value(package_folder / "richpost-page-plan.json", normalized); !written) {
    return fail(std::move(written.error()));
  }

  // The pages are rendered with the manifest as it stands after the plan was stored.
  manifest = helpers::read_json_value_or(manifest_path, Json::object());
  auto layout_tokens = manuscript_package::theme::ensure_richpost_layout_scaffold(package_folder, manifest);
  if (!layout_tokens) return fail(std::move(layout_tokens.error()));
  typography = richpost_typography_settings_from_manifest(manifest);
  theme = manuscript_package::theme::richpost_theme_spec_from_manifest(package_folder, manifest);

  const fs::path pages_folder = package_folder / "pages";
  std::error_code error;
  fs::create_directories(pages_folder, error);
  if (error) return fail(os_error(error));

  std::map<std::string, PackageContentBlock> blocks_by_id;
  for (const auto& block : blocks) blocks_by_id.insert_or_assign(block.id, block);
  std::map<std::string, PackageBoundAsset> assets_by_id;
  for (auto& asset : richpost_asset_records(cover, images)) assets_by_id.insert_or_assign(asset.asset_id, asset);

  std::set<std::string> written_names;
  if (const Json* pages = json_member(&normalized, "pages"); pages != nullptr && pages->is_array()) {
    for (std::size_t index = 0; index < pages->size(); ++index) {
      const Json& page = (*pages)[index];
      const Json* id = json_member(&page, "id");
      if (id == nullptr || !id->is_string()) continue;
      const std::string& page_id = id->get_ref<const std::string&>();
      const std::string html =
          render_richpost_page_html(package_folder, theme.id, title, typography.font_scale,
                                    typography.line_height_scale, page, index, blocks_by_id, assets_by_id,
                                    *layout_tokens);
      if (auto written = write_page_file(helpers::package_richpost_page_html_path(package_folder, page_id), html);
          !written) {
        return fail(std::move(written.error()));
      }
      written_names.insert(page_id + ".html");
    }
  }

  // Pages of an earlier plan go; sub-folders and failures to list or delete are left be.
  for (fs::directory_iterator entry(pages_folder, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code entry_error;
    if (!entry->is_regular_file(entry_error) || entry_error) continue;
    if (written_names.contains(entry->path().filename().string())) continue;
    fs::remove(entry->path(), entry_error);
  }

  const std::string preview = render_richpost_layout_preview_html(title, *layout_tokens, typography.font_scale,
                                                                  typography.line_height_scale, normalized);
  if (auto written = write_page_file(package_folder / "layout.html", preview); !written) {
    return fail(std::move(written.error()));
  }

  // Only a manifest that still reads as an object is stamped: a damaged or missing one
  // is left alone rather than replaced by an object holding nothing but the time.
  Json current = helpers::read_json_value_or(manifest_path, Json());
  if (current.is_object()) {
    current["updatedAt"] = now_i64();
    if (auto written = helpers::write_json_value(manifest_path, current); !written) {
      return fail(std::move(written.error()));
    }
  }
  return manuscript_package::get_manuscript_package_state(package_folder);
}

}  // namespace vantor::manuscripts
