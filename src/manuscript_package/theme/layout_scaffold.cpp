/*
 * Settles a package's layout tokens first and its three role masters second, and answers the
 * tokens as JSON. For both kinds of file the order of choice is the same: the theme's own file,
 * then the package's file if the manifest flags it as customised and it passes a content check,
 * then a generated default. Theme files are copied byte for byte, so normalising affects the
 * returned JSON and the generated tokens file, not a copied or kept one. The masters step reuses
 * the theme record read at the start.
 */
#include "manuscript_package/theme/layout_scaffold.h"

#include <array>
#include <optional>
#include <string>
#include <system_error>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/theme/layout_tokens.h"
#include "manuscript_package/theme/theme_store.h"
#include "workspace/local_files.h"

namespace vantor::manuscript_package::theme {

namespace {

namespace fs = std::filesystem;

// The stage rule, the frame marker and the frame variables in this text are also what
// master_keeps_renderer_contract searches for, so a change here can make customised masters
// derived from it fail that check. The percentages inside var() apply only when a role sets no
// frame variable, while --vn-zone-gap has no fallback here and relies on the tokens' cssVars. The
// z-index of 2 keeps the frame above the absolutely positioned layers. The text ends at the
// closing div, without a line feed.
constexpr std::string_view kMasterScaffold = R"scaffold(<!--
Vantor richpost master scaffold.
- 保留 zone 占位符，不要把正文直接写进母版
- 背景层使用 vn-zone-background，默认位于文字下方
- 真实文字区域由 --vn-frame-left / top / width / height 控制
- 可以自由增加容器、遮罩、装饰，但不要删掉 title/body/media/footer 区
-->
<style>
.vn-page-host .vn-stage {
  position: relative;
  width: 100%;
  height: 100%;
  min-height: 100%;
}
.vn-page-host .vn-zone-background,
.vn-page-host .vn-zone-overlay,
.vn-page-host .vn-zone-decoration {
  position: absolute;
  inset: 0;
}
.vn-page-host .vn-zone-background {
  background-image: var(--vn-background-image, none);
  background-position: center;
  background-repeat: no-repeat;
  background-size: cover;
}
.vn-page-host .vn-zone-background .page-asset,
.vn-page-host .vn-zone-background img {
  width: 100%;
  height: 100%;
}
.vn-page-host .vn-zone-background img {
  object-fit: cover;
}
.vn-page-host .vn-stage-frame {
  position: absolute;
  left: var(--vn-frame-left, 8%);
  top: var(--vn-frame-top, 10%);
  width: var(--vn-frame-width, 84%);
  height: var(--vn-frame-height, 78%);
  z-index: 2;
  display: flex;
  flex-direction: column;
  gap: var(--vn-zone-gap);
  align-items: flex-start;
  justify-content: flex-start;
  overflow: hidden;
}
.vn-page-host .vn-zone-title,
.vn-page-host .vn-zone-body,
.vn-page-host .vn-zone-media,
.vn-page-host .vn-zone-footer {
  width: 100%;
  max-width: 100%;
}
.vn-page-host .vn-zone-media .page-asset img {
  object-fit: cover;
}
</style>
<div class="vn-stage">
  <div class="vn-zone vn-zone-background">{{zone:background}}</div>
  <div class="vn-zone vn-zone-overlay">{{zone:overlay}}</div>
  <div class="vn-zone vn-zone-decoration">{{zone:decoration}}</div>
  <div class="vn-stage-frame" data-zone-frame="content">
    <header class="vn-zone vn-zone-title">{{zone:title}}</header>
    <main class="vn-zone vn-zone-body">{{zone:body}}</main>
    <div class="vn-zone vn-zone-media">{{zone:media}}</div>
    <footer class="vn-zone vn-zone-footer">{{zone:footer}}</footer>
  </div>
</div>)scaffold";

// Each name serves both as a key under "roleCssVars" and as the role from which a master's path is
// built.
constexpr std::array<std::string_view, 3> kMasterRoles = {"cover", "body", "ending"};
constexpr std::array<std::string_view, 4> kFrameVars = {"--vn-frame-left", "--vn-frame-top", "--vn-frame-width",
                                                        "--vn-frame-height"};

// Only the JSON boolean true marks a file as the user's own.
bool manifest_flag_set(const Json& manifest, std::string_view key) {
  // An absent key, the string "true" and the number 1 all count as not set, so the package's file
  // is then replaced by the default.
  const Json* flag = json_member(&manifest, key);
  return flag && flag->is_boolean() && flag->get<bool>();
}

// Customised tokens stay only while every standard role still places its content frame.
bool tokens_place_every_frame(const Json& tokens) {
  // Only the presence of the four names is tested, not their values: normalising later overwrites
  // the standard roles' frame variables with the theme's. A file with "cover" and "body" but no
  // "ending" fails as a whole and is regenerated.
  const Json* roles = json_member(&tokens, "roleCssVars");
  if (!roles || !roles->is_object()) return false;
  for (const auto role : kMasterRoles) {
    const Json* vars = json_member(roles, role);
    if (!vars || !vars->is_object()) return false;
    for (const auto name : kFrameVars) {
      if (!vars->contains(name)) return false;
    }
  }
  return true;
}

// Customised masters stay only while they keep what the page renderer relies on: the
// content frame placed by the frame variables and the stage's own box, and none of the
// constructs older scaffolds used that break the layout.
bool master_keeps_renderer_contract(std::string_view text) {
  // The rule is matched byte for byte, including two-space indents and bare line feeds, so a
  // master saved with CRLF line endings or reordered declarations does not match and is replaced
  // by the scaffold.
  constexpr std::string_view kStageRule =
      ".vn-page-host .vn-stage {\n  position: relative;\n  width: 100%;\n  height: 100%;";
  // The first two texts must be present and "min-height: var(--vn-frame-height" must not be. The
  // scaffold passes because its frame uses that variable for height, and its only min-height is
  // the stage's 100%.
  return text.find(R"(data-zone-frame="content")") != std::string_view::npos &&
         text.find("--vn-frame-left") != std::string_view::npos &&
         text.find("min-height: var(--vn-frame-height") == std::string_view::npos &&
         text.find(kStageRule) != std::string_view::npos && text.find("vn-stage-stack") == std::string_view::npos;
}

// Brings the package's file in line with a file of the theme, writing only a change.
Result<void> take_theme_file(const fs::path& theme_file, const fs::path& package_file) {
  const auto bytes = workspace::read_file_bytes(theme_file);
  // The store's copy reports why the theme file cannot be read.
  if (!bytes) return copy_if_exists(theme_file, package_file);
  return write_richpost_theme_file_if_changed(package_file, *bytes);
}

}  // namespace

std::string_view richpost_master_scaffold_text() { return kMasterScaffold; }

// Every early return hands back an error in place of the tokens, so a caller gets the JSON only
// once all three masters are settled too.
Result<Json> ensure_richpost_layout_scaffold(const fs::path& package_folder, const Json& manifest) {
  const RichpostThemeSpec theme_record = richpost_theme_spec_from_manifest(package_folder, manifest);
  const fs::path tokens_path = package_folder / "layout.tokens.json";

  Json tokens;
  const auto theme_tokens = richpost_theme_root_tokens_path_for_theme(package_folder, theme_record.id);
  std::optional<Json> kept_tokens;
  if (theme_tokens) {
    // The copy comes before any parsing, so the package receives the theme's bytes even when they
    // are not valid JSON; the returned tokens then come from the defaults.
    if (auto copied = take_theme_file(*theme_tokens, tokens_path); !copied) return fail(copied.error());
  } else if (manifest_flag_set(manifest, "richpostTokensCustomized")) {
    // A missing or unparsable file reads as {} and fails the frame test.
    Json stored = helpers::read_json_value_or(tokens_path, Json::object());
    // If the test fails, kept_tokens stays empty and the last branch below overwrites the
    // customised file with the theme's defaults.
    if (tokens_place_every_frame(stored)) kept_tokens = std::move(stored);
  }

  Json defaults = default_richpost_layout_tokens(package_folder, theme_record);
  if (theme_tokens) {
    const Json stored = helpers::read_json_value_or(*theme_tokens, defaults);
    tokens = normalize_richpost_layout_tokens_over_defaults(stored, std::move(defaults), theme_record);
  } else if (kept_tokens) {
    tokens = normalize_richpost_layout_tokens_over_defaults(*kept_tokens, std::move(defaults), theme_record);
  } else {
    // The defaults are moved into the call, so the value merged over them has to be a separate
    // copy. Sending them through the same merge trims their values just as it does for stored
    // tokens.
    const Json stored = defaults;
    tokens = normalize_richpost_layout_tokens_over_defaults(stored, std::move(defaults), theme_record);
    if (auto written = write_richpost_theme_file_if_changed(tokens_path, dump_pretty(tokens)); !written) {
      return fail(written.error());
    }
  }

  std::error_code error;
  // An existing directory is not an error here, so repeated runs pass through.
  fs::create_directories(package_folder / "masters", error);
  if (error) return fail(os_error(error));

  const bool masters_customized = manifest_flag_set(manifest, "richpostMastersCustomized");
  for (const auto role : kMasterRoles) {
    const fs::path master_path = helpers::package_richpost_master_path(package_folder, role);
    // The choice is made role by role: a theme that brings only a cover master supplies that one,
    // while body and ending go on to the customised check or the scaffold.
    if (const auto theme_master = richpost_theme_root_master_path_for_theme(package_folder, theme_record.id, role)) {
      if (auto copied = take_theme_file(*theme_master, master_path); !copied) return fail(copied.error());
      continue;
    }
    if (masters_customized) {
      const auto text = workspace::read_file_bytes(master_path);
      // A customised master that cannot be read, is not UTF-8 or breaks the contract falls through
      // to the write below, which replaces it with the scaffold.
      if (text && is_valid_utf8(*text) && master_keeps_renderer_contract(*text)) continue;
    }
    if (auto written = write_richpost_theme_file_if_changed(master_path, kMasterScaffold); !written) {
      return fail(written.error());
    }
  }
  return tokens;
}

}  // namespace vantor::manuscript_package::theme
