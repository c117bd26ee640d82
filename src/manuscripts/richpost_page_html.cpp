#include "manuscripts/richpost_page_html.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/theme/layout_scaffold.h"
#include "manuscript_package/theme/layout_tokens.h"
#include "manuscript_package/theme/theme_record.h"
#include "manuscript_package/theme/theme_store.h"
#include "manuscripts/block_html.h"
#include "manuscripts/richpost_zones.h"
#include "workspace/app_shared.h"
#include "workspace/markdown.h"

namespace vantor::manuscripts {
namespace {

namespace json_values = manuscript_package::json_values;
namespace theme = manuscript_package::theme;

// The fixed page document, cut at its eight insertion points: title, font scale,
// line-height scale, page id, role, template, style and master.
constexpr std::string_view kRichpostPageDocumentPart0 = R"vnpage(<!doctype html>
<html lang="zh-CN">
<head>
  <meta charset="utf-8" />
  <meta name="viewport" content="width=device-width, initial-scale=1" />
  <title>)vnpage";
constexpr std::string_view kRichpostPageDocumentPart1 = R"vnpage(</title>
  <style>
    :root { --vn-font-scale: 1; --vn-line-height-scale: 1; }
    * { box-sizing: border-box; }
    html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; }
    body {
      height: 100vh;
      background: var(--vn-page-bg, #ffffff);
      color: var(--vn-body-text, var(--vn-text, #111111));
      font-family: var(--vn-body-font, "PingFang SC","Hiragino Sans GB","Microsoft YaHei",sans-serif);
    }
    .vn-page-host {
      position: relative;
      width: 100%;
      height: 100vh;
      aspect-ratio: 3 / 4;
      background: var(--vn-page-bg, #ffffff);
      color: var(--vn-body-text, var(--vn-text, #111111));
      overflow: hidden;
      isolation: isolate;
    }
    .vn-zone { min-width: 0; }
    .vn-zone:empty { display: none; }
    .vn-zone-background:empty,
    .vn-zone-overlay:empty,
    .vn-zone-decoration:empty { display: block; }
    .vn-zone-overlay,
    .vn-zone-decoration { pointer-events: none; }
    .page-asset {
      width: 100%;
      margin: 0;
      max-width: 100%;
    }
    .page-asset + .page-asset { margin-top: var(--vn-zone-gap, 16px); }
    .page-asset img {
      display: block;
      width: 100%;
      max-width: 100%;
      height: auto;
      border-radius: var(--vn-image-radius, 0px);
    }
    .vn-block { min-width: 0; }
    .vn-block + .vn-block { margin-top: var(--vn-zone-gap, 16px); }
    .vn-heading {
      width: min(100%, var(--vn-title-max-width, 100%));
    }
    .vn-heading h1,
    .vn-heading h2,
    .vn-heading h3,
    .vn-heading h4,
    .vn-heading h5,
    .vn-heading h6 {
      margin: 0;
      color: var(--vn-heading-text, var(--vn-text, #111111));
      font-family: var(--vn-heading-font, var(--vn-body-font, "PingFang SC","Hiragino Sans GB","Microsoft YaHei",sans-serif));
      font-weight: 700;
      line-height: 1.22;
      letter-spacing: -0.02em;
    }
    .vn-heading h1 { font-size: var(--vn-heading-h1-size, calc(clamp(28px, 5.4vw, 58px) * var(--vn-font-scale))); }
    .vn-heading h2 { font-size: var(--vn-heading-h2-size, calc(clamp(24px, 4.5vw, 48px) * var(--vn-font-scale))); }
    .vn-heading h3 { font-size: var(--vn-heading-h3-size, calc(clamp(21px, 3.8vw, 40px) * var(--vn-font-scale))); }
    .vn-heading h4 { font-size: var(--vn-heading-h4-size, calc(clamp(18px, 3.2vw, 34px) * var(--vn-font-scale))); }
    .vn-heading h5 { font-size: var(--vn-heading-h5-size, calc(clamp(17px, 2.7vw, 28px) * var(--vn-font-scale))); }
    .vn-heading h6 { font-size: var(--vn-heading-h6-size, calc(clamp(16px, 2.4vw, 24px) * var(--vn-font-scale))); }
    .vn-paragraph {
      width: min(100%, var(--vn-content-max-width, 100%));
    }
    .vn-paragraph > :first-child { margin-top: 0; }
    .vn-paragraph > :last-child { margin-bottom: 0; }
    .vn-paragraph p,
    .vn-paragraph li,
    .vn-paragraph blockquote,
    .vn-paragraph td,
    .vn-paragraph th {
      color: var(--vn-body-text, var(--vn-text, #111111));
      font-family: var(--vn-body-font, "PingFang SC","Hiragino Sans GB","Microsoft YaHei",sans-serif);
      font-size: var(--vn-body-font-size, calc(clamp(17px, 3.2vw, 34px) * var(--vn-font-scale)));
      line-height: var(--vn-runtime-body-line-height, var(--vn-body-line-height, 1.9));
    }
    .vn-paragraph strong { font-weight: var(--vn-strong-weight, 700); }
    .vn-paragraph a {
      color: var(--vn-accent, #111111);
      text-decoration: var(--vn-link-decoration, underline);
    }
    .vn-paragraph ul,
    .vn-paragraph ol {
      margin: 0;
      padding-left: 1.25em;
    }
    .vn-paragraph blockquote {
      margin: 0;
      padding-left: 1em;
      border-left: 3px solid var(--vn-accent, #111111);
      color: var(--vn-muted, #666666);
    }
    .vn-paragraph table {
      margin: 0;
      border-collapse: collapse;
    }
    .vn-paragraph hr {
      border: 0;
      border-top: 1px solid var(--vn-surface-border, rgba(17,17,17,0.08));
      margin: calc(var(--vn-zone-gap, 16px) * 1.1) 0;
    }
  </style>
  <script>
    (() => {
      const applyRuntimeTypography = (fontScale, lineHeightScale) => {
        document.documentElement.style.setProperty('--vn-font-scale', String(fontScale));
        document.documentElement.style.setProperty('--vn-line-height-scale', String(lineHeightScale));
        const host = document.querySelector('.vn-page-host');
        if (!host) return;
        const computed = window.getComputedStyle(host);
        const rawBaseLineHeight = Number.parseFloat(computed.getPropertyValue('--vn-body-line-height').trim() || '1.9');
        const baseLineHeight = Number.isFinite(rawBaseLineHeight) ? rawBaseLineHeight : 1.9;
        host.style.setProperty('--vn-runtime-body-line-height', String((baseLineHeight * lineHeightScale).toFixed(3)));
      };
      const params = new URLSearchParams(window.location.search);
      const defaultFontScale = )vnpage";
constexpr std::string_view kRichpostPageDocumentPart2 = R"vnpage(;
      const defaultLineHeightScale = )vnpage";
constexpr std::string_view kRichpostPageDocumentPart3 = R"vnpage(;
      const rawFontScale = Number(params.get('fontScale') || String(defaultFontScale));
      const fontScale = Number.isFinite(rawFontScale) ? Math.min(1.6, Math.max(0.8, rawFontScale)) : defaultFontScale;
      const rawLineHeightScale = Number(params.get('lineHeightScale') || String(defaultLineHeightScale));
      const lineHeightScale = Number.isFinite(rawLineHeightScale) ? Math.min(1.4, Math.max(0.8, rawLineHeightScale)) : defaultLineHeightScale;
      const run = () => applyRuntimeTypography(fontScale, lineHeightScale);
      if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', run, { once: true });
      } else {
        run();
      }
    })();
  </script>
</head>
<body>
  <section class="vn-page-host" data-page-id=")vnpage";
constexpr std::string_view kRichpostPageDocumentPart4 = R"vnpage(" data-master=")vnpage";
constexpr std::string_view kRichpostPageDocumentPart5 = R"vnpage(" data-template=")vnpage";
constexpr std::string_view kRichpostPageDocumentPart6 = R"vnpage(" style=")vnpage";
constexpr std::string_view kRichpostPageDocumentPart7 = R"vnpage(">
    )vnpage";
constexpr std::string_view kRichpostPageDocumentPart8 = R"vnpage(
  </section>
</body>
</html>)vnpage";
constexpr std::array<std::string_view, 7> kRichpostStandardZoneNames = {
    "background", "overlay", "decoration", "title", "body", "media", "footer"};

// The shortest decimal text that reads back as the same number, never with an exponent
// (1 is "1", 0.85 is "0.85"), so the script gets a plain number literal.
std::string richpost_page_scale_text(double value) {
  if (!std::isfinite(value)) return "1";
  std::array<char, 512> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (error != std::errc()) return "1";
  return std::string(buffer.data(), end);
}

// A page text member that counts only when it holds more than white space; it is then
// used as written.
std::optional<std::string> richpost_page_non_blank_text(const Json& page, std::string_view key) {
  const std::string* text = json_values::string_member(page, key);
  if (text == nullptr || is_blank(*text)) return std::nullopt;
  return *text;
}

std::string richpost_default_page_id(std::size_t page_index) {
  std::string number = std::to_string(page_index + 1);
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  return "page-" + number;
}

void merge_richpost_page_style_source(std::map<std::string, std::string>& declarations, const Json* source) {
  if (source == nullptr || !source->is_object()) return;
  for (const auto& [raw_name, raw_value] : source->items()) {
    std::optional<std::string> name = theme::sanitize_richpost_css_var_name(raw_name);
    if (!name) continue;
    std::optional<std::string> value = theme::richpost_css_var_value(*name, raw_value);
    if (!value) continue;
    declarations[*name] = *value;
  }
}

std::string richpost_page_style_text(const Json& layout_tokens, std::string_view role, const Json& page) {
  std::map<std::string, std::string> declarations;
  const Json* role_vars = json_member(&layout_tokens, "roleCssVars");
  merge_richpost_page_style_source(declarations, json_member(&layout_tokens, "cssVars"));
  merge_richpost_page_style_source(declarations, json_member(role_vars, role));
  merge_richpost_page_style_source(declarations, json_member(&page, "styleOverrides"));
  std::string style;
  for (const auto& [name, value] : declarations) {
    style += workspace::escape_html(name);
    style += ':';
    style += workspace::escape_html(value);
    style += ';';
  }
  return style;
}

// The file's trimmed text when it reads as UTF-8 and holds more than white space.
std::optional<std::string> richpost_page_master_file_text(const std::filesystem::path& file) {
  const std::string text = workspace::read_text_file_or_empty(file);
  std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string richpost_page_master_text(const std::filesystem::path& package_folder, std::string_view theme_id,
                                      std::string_view master_name) {
  if (auto theme_master = theme::richpost_theme_root_master_path_for_theme(package_folder, theme_id, master_name)) {
    if (auto text = richpost_page_master_file_text(*theme_master)) return *text;
  }
  if (auto text = richpost_page_master_file_text(helpers::package_richpost_master_path(package_folder, master_name))) {
    return *text;
  }
  return std::string(theme::richpost_master_scaffold_text());
}

std::optional<std::uint8_t> richpost_fragment_level(const Json& fragment) {
  const Json* level = json_member(&fragment, "level");
  if (level == nullptr) return std::nullopt;
  if (level->is_number_unsigned()) {
    const auto value = level->get<std::uint64_t>();
    if (value < 256) return static_cast<std::uint8_t>(value);
  } else if (level->is_number_integer()) {
    const auto value = level->get<std::int64_t>();
    if (value >= 0 && value < 256) return static_cast<std::uint8_t>(value);
  }
  return std::nullopt;
}

std::string richpost_zone_html(const Json& zone, const std::map<std::string, PackageContentBlock>& blocks_by_id,
                               const std::map<std::string, PackageBoundAsset>& assets_by_id) {
  std::string images;
  if (const Json* asset_ids = json_values::array_member(zone, "assetIds")) {
    for (const Json& asset_id : *asset_ids) {
      if (!asset_id.is_string()) continue;
      auto found = assets_by_id.find(asset_id.get_ref<const std::string&>());
      if (found == assets_by_id.end()) continue;
      const PackageBoundAsset& asset = found->second;
      images += "<figure class=\"page-asset\" data-asset-id=\"" + workspace::escape_html(asset.asset_id) +
                "\"><img src=\"" + workspace::escape_html(asset.url) + "\" alt=\"" + workspace::escape_html(asset.title) +
                "\" loading=\"lazy\" /></figure>";
    }
  }

  std::string fragments_text;
  bool continued = false;
  if (const Json* fragments = json_values::array_member(zone, "fragments")) {
    for (const Json& fragment : *fragments) {
      if (!fragment.is_object()) continue;
      const Json* carried = json_member(&fragment, "continuedFromPrevious");
      if (carried != nullptr && carried->is_boolean() && carried->get<bool>()) continued = true;
      const std::string* text = json_values::string_member(fragment, "text");
      if (text == nullptr) continue;
      const std::string* kind = json_values::string_member(fragment, "kind");
      fragments_text += render_package_block_fragment_parts(kind != nullptr ? std::string_view(*kind) : "paragraph",
                                                            richpost_fragment_level(fragment), *text);
    }
  }

  std::string blocks_text;
  if (const Json* block_ids = json_values::array_member(zone, "blockIds")) {
    for (const Json& block_id : *block_ids) {
      if (!block_id.is_string()) continue;
      auto found = blocks_by_id.find(block_id.get_ref<const std::string&>());
      if (found == blocks_by_id.end()) continue;
      const PackageContentBlock& block = found->second;
      blocks_text += render_package_block_fragment_parts(block.kind, block.level, block.text);
    }
  }

  // Fragments that carry on from the previous page stand before the whole blocks; any
  // other fragments (the start of a block that goes on to the next page) follow them.
  std::string html = std::move(images);
  if (fragments_text.empty()) {
    html += blocks_text;
  } else if (blocks_text.empty()) {
    html += fragments_text;
  } else if (continued) {
    html += fragments_text + blocks_text;
  } else {
    html += blocks_text + fragments_text;
  }
  return html;
}

// Replaces every occurrence in `text`; what is inserted is not searched again.
void replace_richpost_placeholder(std::string& text, std::string_view placeholder, std::string_view replacement) {
  if (placeholder.empty()) return;
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
    result.append(text, from, at - from);
    result += replacement;
    from = at + placeholder.size();
  }
  if (from == 0) return;
  result.append(text, from, std::string::npos);
  text = std::move(result);
}

}  // namespace

std::string richpost_page_master_source(const std::filesystem::path& package_folder, std::string_view theme_id,
                                        std::string_view master_name) {
  return richpost_page_master_text(package_folder, theme_id, master_name);
}

std::string render_richpost_page_html(const std::filesystem::path& package_folder, std::string_view theme_id,
                                      std::string_view title, double font_scale, double line_height_scale,
                                      const Json& page, std::size_t page_index,
                                      const std::map<std::string, PackageContentBlock>& blocks_by_id,
                                      const std::map<std::string, PackageBoundAsset>& assets_by_id,
                                      const Json& layout_tokens,
                                      const std::map<std::string, std::string>* master_texts) {
  const std::string* raw_template = json_values::string_member(page, "template");
  const std::string template_name =
      normalize_richpost_template(raw_template != nullptr ? std::string_view(*raw_template) : "text-stack");

  std::optional<std::string> master_name;
  if (const std::string* raw_master = json_values::string_member(page, "master")) {
    master_name = theme::sanitize_richpost_master_name(*raw_master);
  }
  if (!master_name) master_name = richpost_master_name_from_template(template_name);
  const std::string role = richpost_master_role(*master_name, template_name);

  const std::string style = richpost_page_style_text(layout_tokens, role, page);

  const std::string page_id = richpost_page_non_blank_text(page, "id").value_or(richpost_default_page_id(page_index));
  std::string page_title;
  if (auto own_title = richpost_page_non_blank_text(page, "title")) {
    page_title = std::move(*own_title);
  } else {
    page_title = std::string(title) + " - 第 " + std::to_string(page_index + 1) + " 页";
  }

  std::string master;
  const auto* read = master_texts != nullptr && master_texts->contains(*master_name) ? &master_texts->at(*master_name)
                                                                                     : nullptr;
  master = read != nullptr ? *read : richpost_page_master_text(package_folder, theme_id, *master_name);

  const Json* zones = json_member(&page, "zones");
  std::vector<std::string> zone_names(kRichpostStandardZoneNames.begin(), kRichpostStandardZoneNames.end());
  if (zones != nullptr && zones->is_object()) {
    for (const auto& [name, entry] : zones->items()) {
      if (std::find(zone_names.begin(), zone_names.end(), name) == zone_names.end()) zone_names.push_back(name);
    }
  }
  for (const std::string& zone_name : zone_names) {
    const Json* zone = json_member(zones, zone_name);
    const std::string zone_html =
        (zone != nullptr && zone->is_object()) ? richpost_zone_html(*zone, blocks_by_id, assets_by_id) : std::string();
    replace_richpost_placeholder(master, "{{zone:" + zone_name + "}}", zone_html);
  }

  std::string document;
  document.reserve(kRichpostPageDocumentPart0.size() + kRichpostPageDocumentPart1.size() +
                   kRichpostPageDocumentPart8.size() + master.size() + style.size() + 4096);
  document += kRichpostPageDocumentPart0;
  document += workspace::escape_html(page_title);
  document += kRichpostPageDocumentPart1;
  document += richpost_page_scale_text(font_scale);
  document += kRichpostPageDocumentPart2;
  document += richpost_page_scale_text(line_height_scale);
  document += kRichpostPageDocumentPart3;
  document += workspace::escape_html(page_id);
  document += kRichpostPageDocumentPart4;
  document += workspace::escape_html(role);
  document += kRichpostPageDocumentPart5;
  document += workspace::escape_html(template_name);
  document += kRichpostPageDocumentPart6;
  document += style;
  document += kRichpostPageDocumentPart7;
  document += master;
  document += kRichpostPageDocumentPart8;
  return document;
}

}  // namespace vantor::manuscripts
