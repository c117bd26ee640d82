#include "manuscript_package/theme/layout_tokens.h"

#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text_helpers.h"
#include "manuscript_package/theme/theme_store.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"

namespace vantor::manuscript_package::theme {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVarPrefix = "--vn-";
constexpr std::string_view kFramePrefix = "--vn-frame-";
constexpr std::string_view kBackgroundVar = "--vn-background-image";
constexpr std::array<std::string_view, 3> kStandardRoles = {"cover", "body", "ending"};

const RichpostZoneFrame& role_frame(const RichpostThemeSpec& theme_record, std::string_view role) {
  if (role == "cover") return theme_record.cover_frame;
  if (role == "ending") return theme_record.ending_frame;
  return theme_record.body_frame;
}

const std::string& role_background_path(const RichpostThemeSpec& theme_record, std::string_view role) {
  if (role == "cover") return theme_record.cover_background_path;
  if (role == "ending") return theme_record.ending_background_path;
  return theme_record.body_background_path;
}

// A fraction of the page as a CSS percentage: fixed notation, three decimals.
std::string frame_percent(double fraction) {
  // Fixed notation of the largest double needs some 310 digits.
  char buffer[512];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, fraction * 100.0, std::chars_format::fixed, 3);
  if (end.ec != std::errc()) return "0.000%";
  return std::string(buffer, end.ptr) + "%";
}

// The background as url("data:…;base64,…"), or nothing when the stored path does not
// resolve to a readable regular file.
std::optional<std::string> background_image_css(const fs::path& package_folder, const std::string& stored_path) {
  if (is_blank(stored_path)) return std::nullopt;
  const auto resolved = resolve_richpost_theme_background_absolute_path(package_folder, stored_path);
  if (!resolved) return std::nullopt;
  std::error_code error;
  if (!fs::is_regular_file(*resolved, error)) return std::nullopt;
  const auto bytes = read_file_bytes(*resolved);
  if (!bytes) return std::nullopt;
  const auto mime = guess_mime_and_kind(*resolved).mime_type;
  return "url(\"data:" + mime + ";base64," + encode_base64(*bytes) + "\")";
}

bool is_theme_owned_role_var(std::string_view name) {
  return name.starts_with(kFramePrefix) || name == kBackgroundVar;
}

bool is_css_var_name_char(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

Json default_css_vars(const RichpostThemeSpec& theme_record) {
  Json vars = Json::object();
  vars["--vn-shell-bg"] = theme_record.shell_bg;
  vars["--vn-preview-card-bg"] = theme_record.preview_card_bg;
  vars["--vn-preview-card-border"] = theme_record.preview_card_border;
  vars["--vn-preview-card-shadow"] = theme_record.preview_card_shadow;
  vars["--vn-page-bg"] = theme_record.page_bg;
  vars["--vn-surface-bg"] = theme_record.surface_bg;
  vars["--vn-surface-border"] = theme_record.surface_border;
  vars["--vn-surface-shadow"] = theme_record.surface_shadow;
  vars["--vn-surface-radius"] = theme_record.surface_radius;
  vars["--vn-image-radius"] = theme_record.image_radius;
  vars["--vn-heading-text"] = theme_record.heading_color;
  vars["--vn-body-text"] = theme_record.body_color;
  vars["--vn-text"] = theme_record.text;
  vars["--vn-muted"] = theme_record.muted;
  vars["--vn-accent"] = theme_record.accent;
  vars["--vn-heading-font"] = theme_record.heading_font;
  vars["--vn-body-font"] = theme_record.body_font;
  vars["--vn-page-padding"] = "clamp(18px, 3.6vw, 32px)";
  vars["--vn-zone-gap"] = "14px";
  // The page's typography script sets --vn-font-scale; sizes follow it.
  vars["--vn-body-font-size"] = "calc(clamp(17px, 3.2vw, 34px) * var(--vn-font-scale))";
  vars["--vn-body-line-height"] = "1.92";
  vars["--vn-heading-h1-size"] = "calc(clamp(28px, 5.4vw, 58px) * var(--vn-font-scale))";
  vars["--vn-heading-h2-size"] = "calc(clamp(24px, 4.5vw, 48px) * var(--vn-font-scale))";
  vars["--vn-heading-h3-size"] = "calc(clamp(21px, 3.8vw, 40px) * var(--vn-font-scale))";
  vars["--vn-heading-h4-size"] = "calc(clamp(18px, 3.2vw, 34px) * var(--vn-font-scale))";
  vars["--vn-heading-h5-size"] = "calc(clamp(17px, 2.7vw, 28px) * var(--vn-font-scale))";
  vars["--vn-heading-h6-size"] = "calc(clamp(16px, 2.4vw, 24px) * var(--vn-font-scale))";
  vars["--vn-content-max-width"] = "100%";
  vars["--vn-title-max-width"] = "100%";
  vars["--vn-strong-weight"] = "700";
  vars["--vn-link-decoration"] = "underline";
  return vars;
}

// The object under `key`, made an empty object first when it is missing or not one.
Json& object_member(Json& parent, const std::string& key) {
  Json& member = parent[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

}  // namespace

Json canonical_richpost_role_css_vars(const fs::path& package_folder, const RichpostThemeSpec& theme_record,
                                      std::string_view role) {
  const RichpostZoneFrame& frame = role_frame(theme_record, role);
  Json vars = Json::object();
  vars["--vn-frame-left"] = frame_percent(frame.x);
  vars["--vn-frame-top"] = frame_percent(frame.y);
  vars["--vn-frame-width"] = frame_percent(frame.w);
  vars["--vn-frame-height"] = frame_percent(frame.h);
  if (auto background = background_image_css(package_folder, role_background_path(theme_record, role))) {
    vars[std::string(kBackgroundVar)] = std::move(*background);
  }
  return vars;
}

Json default_richpost_layout_tokens(const fs::path& package_folder, const RichpostThemeSpec& theme_record) {
  Json role_vars = Json::object();
  for (const auto role : kStandardRoles) {
    role_vars[std::string(role)] = canonical_richpost_role_css_vars(package_folder, theme_record, role);
  }
  Json tokens = Json::object();
  tokens["cssVars"] = default_css_vars(theme_record);
  tokens["roleCssVars"] = std::move(role_vars);
  tokens["themeId"] = theme_record.id;
  tokens["version"] = 1;
  return tokens;
}

Json normalize_richpost_layout_tokens_over_defaults(const Json& stored, Json defaults, const RichpostThemeSpec& theme_record) {
  // The standard roles' frame and background always come from the theme: keep the
  // defaults' copies before stored roles are merged over them.
  Json theme_roles = Json::object();
  if (const Json* roles = json_member(&defaults, "roleCssVars"); roles && roles->is_object()) theme_roles = *roles;

  Json result = std::move(defaults);
  if (!result.is_object()) result = Json::object();
  merge_richpost_css_var_object(object_member(result, "cssVars"), json_member(&stored, "cssVars"));

  Json& result_roles = object_member(result, "roleCssVars");
  if (const Json* stored_roles = json_member(&stored, "roleCssVars"); stored_roles && stored_roles->is_object()) {
    for (const auto& [key, value] : stored_roles->items()) {
      const auto role = sanitize_richpost_master_name(key);
      if (!role) continue;
      merge_richpost_css_var_object(object_member(result_roles, *role), &value);
    }
  }

  for (const auto role : kStandardRoles) {
    const std::string role_key(role);
    Json& target = object_member(result_roles, role_key);
    const Json* theme_vars = json_member(&theme_roles, role_key);
    if (!theme_vars || !theme_vars->is_object()) continue;
    for (const auto& [name, value] : theme_vars->items()) {
      if (is_theme_owned_role_var(name)) target[name] = value;
    }
  }

  result["themeId"] = theme_record.id;
  result["version"] = 1;
  return result;
}

Json normalize_richpost_layout_tokens_value(const Json& stored, const RichpostThemeSpec& theme_record,
                                            const fs::path& package_folder) {
  return normalize_richpost_layout_tokens_over_defaults(stored, default_richpost_layout_tokens(package_folder, theme_record),
                                                        theme_record);
}

void merge_richpost_css_var_object(Json& vars, const Json* source) {
  if (!source || !source->is_object()) return;
  if (!vars.is_object()) vars = Json::object();
  for (const auto& [key, value] : source->items()) {
    auto name = sanitize_richpost_css_var_name(key);
    if (!name) continue;
    auto text = richpost_css_var_string(value);
    if (!text) continue;
    vars[*name] = std::move(*text);
  }
}

std::optional<std::string> sanitize_richpost_css_var_name(std::string_view name) {
  const std::string_view trimmed = trim_text(name);
  if (!trimmed.starts_with(kVarPrefix)) return std::nullopt;
  for (const char c : trimmed) {
    if (!is_css_var_name_char(c)) return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::string> richpost_css_var_string(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return dump_compact(value);
  if (value.is_string()) {
    const std::string_view trimmed = trim_text(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace vantor::manuscript_package::theme
