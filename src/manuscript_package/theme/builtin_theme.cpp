/*
 * Turns the compiled-in theme record and the generated texts into files on disk, and brings them
 * back to those bytes on each call unless the user has taken the theme over. The locking entry
 * point hands over to the variant for callers that already hold the lock. That one settles
 * ownership first, then makes folders and writes, stopping at the first error. There is no
 * rollback: files written before a failure stay, and the next call goes through the whole set
 * again.
 */
#include "manuscript_package/theme/builtin_theme.h"

#include <array>

#include <nlohmann/json.hpp>
#include <system_error>

#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/theme/builtin_theme_files.h"
#include "manuscript_package/theme/theme_store.h"
#include "workspace/chat_helpers.h"

namespace vantor::manuscript_package::theme {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing or unreachable path answer false instead of throwing.
// The source is trimmed but compared by exact case, so " custom " keeps the installer out while
// "Custom" does not.
bool user_owns_builtin_theme(const fs::path& config) {
  std::error_code error;
  if (!fs::is_regular_file(config, error)) return false;
  const Json stored = helpers::read_json_value_or(config, nullptr);
  const auto source = json_values::text_member(stored, "source");
  return source && trim_text(*source) == "custom";
}

// A role's position here is its index into the masters and backgrounds below, and its text is also
// the SVG's file name. The text builders give an unknown role the body's look without an error, so
// the spelling must match theirs.
constexpr std::array<const char*, 3> kBuiltinThemeRoles{"cover", "body", "ending"};

}  // namespace

// Several of these values, such as the accent and both font stacks, are written out again in
// `layout_tokens_text`; a change here does not reach the tokens.
RichpostThemeSpec builtin_richpost_theme_spec() {
  RichpostThemeSpec theme_record;
  theme_record.id = kBuiltinRichpostThemeId;
  theme_record.label = "薄荷清透";
  theme_record.description = "青蓝渐变背景配合浅色玻璃纸张卡片，适合清爽、观点型、留白感较强的图文。";
  theme_record.shell_bg = "linear-gradient(135deg,#4fa8ea 0%,#4fc9dc 46%,#5dd6be 100%)";
  theme_record.preview_card_bg = "rgba(241,250,250,.88)";
  theme_record.preview_card_border = "rgba(23,62,67,.10)";
  theme_record.preview_card_shadow = "0 22px 56px rgba(34,100,122,.14)";
  theme_record.page_bg = "#eef8f8";
  theme_record.surface_bg = "rgba(240,249,249,.96)";
  theme_record.surface_border = "rgba(23,62,67,.08)";
  theme_record.surface_shadow = "0 24px 54px rgba(18,86,126,.16)";
  theme_record.surface_radius = "36px";
  theme_record.image_radius = "24px";
  theme_record.heading_color = "#091015";
  theme_record.body_color = "#121a1d";
  theme_record.text = "#121a1d";
  theme_record.muted = "#4d6267";
  theme_record.accent = "#1f7d58";
  theme_record.heading_font = R"("Songti SC","STSong","Source Han Serif SC",serif)";
  theme_record.body_font = R"("PingFang SC","Hiragino Sans GB","Microsoft YaHei",sans-serif)";
  theme_record.cover_frame = {0.139, 0.107, 0.734, 0.792};
  theme_record.body_frame = {0.14, 0.11, 0.74, 0.79};
  theme_record.ending_frame = {0.152, 0.138, 0.708, 0.738};
  // These paths must name the files the installer writes: the theme folder, then "assets", then
  // the role plus ".svg".
  theme_record.cover_background_path = "themes/crossroads-mint/assets/cover.svg";
  theme_record.body_background_path = "themes/crossroads-mint/assets/body.svg";
  theme_record.ending_background_path = "themes/crossroads-mint/assets/ending.svg";
  // `user_owns_builtin_theme` looks for "custom" in this field, so this value leaves the theme
  // open to being rewritten.
  theme_record.source = "builtin";
  return theme_record;
}

namespace {

// The bytes of the built-in theme's eight files.
struct BuiltinThemeTexts {
  // One string serves both the check for a known configuration and the write, so the two compare
  // identical bytes, final newline included.
  std::string config = dump_pretty(richpost_theme_spec_storage_value(builtin_richpost_theme_spec())) + "\n";
  std::string tokens = builtin_files::layout_tokens_text();
  std::array<std::string, 3> masters{builtin_files::master_text(kBuiltinThemeRoles[0]),
                                     builtin_files::master_text(kBuiltinThemeRoles[1]),
                                     builtin_files::master_text(kBuiltinThemeRoles[2])};
  std::array<std::string, 3> backgrounds{builtin_files::background_svg_text(kBuiltinThemeRoles[0]),
                                         builtin_files::background_svg_text(kBuiltinThemeRoles[1]),
                                         builtin_files::background_svg_text(kBuiltinThemeRoles[2])};
};

}  // namespace

Result<void> ensure_bundled_richpost_themes(const fs::path& package_folder) {
  // The named variable keeps the lock alive until the call below has returned.
  const auto lock = lock_richpost_theme_root(package_folder);
  return ensure_bundled_richpost_themes_while_locked(package_folder);
}

Result<void> ensure_bundled_richpost_themes_while_locked(const fs::path& package_folder) {
  const fs::path config = helpers::package_richpost_theme_config_path(package_folder, kBuiltinRichpostThemeId);
  // The theme's files never change while the program runs: they are made once.
  static const BuiltinThemeTexts texts;
  // A configuration still as this program last found it holding the built-in bytes says
  // "builtin", so it need not be read again to know the user did not take the theme over.
  if (!richpost_theme_file_known_to_hold(config, texts.config) && user_owns_builtin_theme(config)) return {};

  const fs::path root = helpers::package_richpost_theme_root_dir(package_folder, kBuiltinRichpostThemeId);
  if (auto made = workspace::ensure_parent_dir(config); !made) return made;
  if (auto made = workspace::ensure_parent_dir(
          helpers::package_richpost_theme_master_path(package_folder, kBuiltinRichpostThemeId, "cover"));
      !made) {
    return made;
  }
  // Ownership has to be settled before this write, which would replace the user's "custom" mark.
  if (auto written = write_richpost_theme_file_if_changed(config, texts.config); !written) return written;
  if (auto written = write_richpost_theme_file_if_changed(root / "layout.tokens.json", texts.tokens); !written) {
    return written;
  }
  for (std::size_t index = 0; index < kBuiltinThemeRoles.size(); ++index) {
    const fs::path master =
        helpers::package_richpost_theme_master_path(package_folder, kBuiltinRichpostThemeId, kBuiltinThemeRoles[index]);
    if (auto written = write_richpost_theme_file_if_changed(master, texts.masters[index]); !written) return written;
  }
  // An edited cover.svg beside a configuration that still says "builtin" is put back to the
  // generated image here.
  for (std::size_t index = 0; index < kBuiltinThemeRoles.size(); ++index) {
    const fs::path image = root / "assets" / (std::string(kBuiltinThemeRoles[index]) + ".svg");
    if (auto written = write_richpost_theme_file_if_changed(image, texts.backgrounds[index]); !written) return written;
  }
  return {};
}

}  // namespace vantor::manuscript_package::theme
