/*
 * Builds a theme's default layout tokens and merges stored tokens over them. Each stored variable
 * passes a name check, a conversion to text and a value check whose grammar is picked from the
 * variable's name; whatever fails is skipped, so the default under it survives. After the merge,
 * the standard roles' frame and background variables are written again from the theme, which is
 * why a copy of them is taken before stored roles are applied. The value checks accept listed
 * forms and refuse the rest, so a new CSS function or character must be added to them explicitly.
 */
#include "manuscript_package/theme/layout_tokens.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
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

// A role other than cover or ending gets the body frame, and role_background_path falls back in
// the same way, so the two stay paired.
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
  // The output does not depend on the locale, so the decimal mark is a point as CSS requires. A
  // fraction of 0.08 becomes 8.0 and is written as "8.000%".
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
  const auto bytes = workspace::read_file_bytes(*resolved);
  if (!bytes) return std::nullopt;
  const auto mime = workspace::guess_mime_and_kind(*resolved).mime_type;
  // Base64 text holds no quotes or parentheses, so the image bytes cannot end the quoted url
  // early.
  return "url(\"data:" + mime + ";base64," + encode_base64(*bytes) + "\")";
}

bool is_theme_owned_role_var(std::string_view name) {
  return name.starts_with(kFramePrefix) || name == kBackgroundVar;
}

// Only ASCII letters, digits and hyphens count, so an underscore or a non-ASCII letter makes the
// whole name invalid.
bool is_css_var_name_char(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What a variable's value may hold, read from its name.
enum class CssValueKind { colour, font, length, background_image, general };

bool name_ends_with(std::string_view name, std::initializer_list<std::string_view> endings) {
  for (const std::string_view ending : endings) {
    if (name.ends_with(ending)) return true;
  }
  return false;
}

// The suffix decides the grammar, and the exact background name is tested first. "--vn-body-font"
// is a font, "--vn-body-font-size" ends in "-size" and is a length, and "--vn-page-bg" matches
// nothing and is general. Renaming a variable can therefore change which values it accepts.
CssValueKind css_value_kind(std::string_view name) {
  if (name == kBackgroundVar) return CssValueKind::background_image;
  if (name.ends_with("-font")) return CssValueKind::font;
  if (name == "--vn-text" || name == "--vn-muted" || name == "--vn-accent" ||
      name_ends_with(name, {"-text", "-color"})) {
    return CssValueKind::colour;
  }
  if (name_ends_with(name, {"-radius", "-padding", "-gap", "-size", "-width", "-height", "-left", "-top",
                            "-line-height"})) {
    return CssValueKind::length;
  }
  return CssValueKind::general;
}

constexpr std::size_t kMaxCssValueBytes = 1024;

// Names in these lists must be lower case, because the checks lower the name found in the value
// before comparing. "url" belongs in none of them; css_tokens_allowed handles it separately.
constexpr std::string_view kColourFunctions[] = {"rgb", "rgba", "hsl", "hsla", "hwb", "lab", "lch", "oklab",
                                                 "oklch", "color-mix", "var", "calc"};
constexpr std::string_view kLengthFunctions[] = {"calc", "clamp", "min", "max", "var"};
constexpr std::string_view kGeneralFunctions[] = {"rgb", "rgba", "hsl", "hsla", "hwb", "lab", "lch", "oklab",
                                                  "oklch", "color-mix", "var", "calc", "clamp", "min", "max",
                                                  "linear-gradient", "radial-gradient", "conic-gradient",
                                                  "repeating-linear-gradient", "repeating-radial-gradient"};

// The parameter is unsigned so that the bytes of multi-byte UTF-8 characters compare as 0x80 or
// more and count as word characters.
bool is_ident_char(unsigned char c) {
  return c == '-' || c == '_' || c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

// Digits are left out, so a number with a unit is read in two parts: in "18px" the digits pass one
// by one and "px" is then taken as a word.
bool is_ident_start(unsigned char c) {
  return c == '-' || c == '_' || c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A quoted string starting at `at`: its closing quote's index, or nothing when it does
// not close or holds a backslash, an angle bracket or a control character.
std::optional<std::size_t> css_string_end(std::string_view value, std::size_t at) {
  // The caller must pass the index of a quote character. The closing quote is tested before the
  // refused characters, so a double-quoted string ends at its own quote but fails on a single
  // quote inside it.
  const char quote = value[at];
  for (std::size_t i = at + 1; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (value[i] == quote) return i;
    if (c < 0x20 || c == 0x7f || c == '\\' || c == '<' || c == '>' || c == '"' || c == '\'') return std::nullopt;
  }
  return std::nullopt;
}

bool is_package_relative_url(std::string_view text);

// A value made of numbers, words, the listed functions, quoted strings (when allowed)
// and balanced parentheses; "url(" only around a quoted data: image or a bare file name
// inside the package, and only when allowed.
// Semicolons, braces, "!", "@", backslashes, comments and angle brackets never pass.
bool css_tokens_allowed(std::string_view value, std::span<const std::string_view> functions, bool strings,
                        bool data_image_url) {
  if (value.empty()) return false;
  // The slash and the asterisk are each accepted further down for arithmetic, so a comment opening
  // has to be refused as a pair before the walk starts.
  if (value.find("/*") != std::string_view::npos) return false;
  int depth = 0;
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '"' || c == '\'') {
      if (!strings) return false;
      const auto end = css_string_end(value, i);
      if (!end) return false;
      i = *end + 1;
    } else if (is_ident_start(c)) {
      std::size_t end = i;
      while (end < value.size() && is_ident_char(static_cast<unsigned char>(value[end]))) ++end;
      if (end < value.size() && value[end] == '(') {
        // CSS function names ignore case, so "RGB(" must meet the same list as "rgb(".
        const std::string name = ascii_lower(value.substr(i, end - i));
        if (name == "url") {
          if (!data_image_url) return false;
          const std::size_t open = end + 1;
          if (open >= value.size()) return false;
          if (value[open] != '"' && value[open] != '\'') {
            // A bare file name, which the page looks up beside itself in the package.
            const std::size_t close = value.find(')', open);
            // The first closing parenthesis ends the name, and the file name check admits no
            // parenthesis or space within it. The whole url is then skipped without touching the
            // depth count.
            if (close == std::string_view::npos || !is_package_relative_url(value.substr(open, close - open))) {
              return false;
            }
            i = close + 1;
            continue;
          }
          const auto close = css_string_end(value, open);
          // The closing parenthesis must follow the quote directly, so a space between them is
          // refused. In url("data:image/png;base64,AAAA") the colon and semicolon pass only
          // because the string is skipped as a unit; outside quotes either one fails.
          if (!close || *close + 1 >= value.size() || value[*close + 1] != ')') return false;
          if (!ascii_lower(value.substr(open + 1, *close - open - 1)).starts_with("data:image/")) return false;
          i = *close + 2;
          continue;
        }
        if (std::find(functions.begin(), functions.end(), name) == functions.end()) return false;
        ++depth;
        i = end + 1;
      } else {
        i = end;
      }
    } else if ((c >= '0' && c <= '9') || c == '.' || c == '#' || c == '%' || c == ',' || c == ' ' || c == '+' ||
               c == '*' || c == '/') {
      // The minus sign is missing from this list because it starts a word: "-5px" is consumed
      // whole by the branch for words.
      ++i;
    } else if (c == '(') {
      ++depth;
      ++i;
    } else if (c == ')') {
      // Checked at each step rather than only at the end: ")(" adds up to zero but closes a
      // parenthesis that was never opened.
      if (--depth < 0) return false;
      ++i;
    } else {
      return false;
    }
  }
  return depth == 0;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One colour: "#rgb[a]"/"#rrggbb[aa]", a keyword, or one colour function call.
bool css_colour_allowed(std::string_view value) {
  if (value.starts_with('#')) {
    const std::string_view digits = value.substr(1);
    // The count is of digits after the hash, so "#12345" fails with five and "#1234" passes as
    // three colour digits plus alpha.
    if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) return false;
    return std::all_of(digits.begin(), digits.end(), is_hex_digit);
  }
  if (std::all_of(value.begin(), value.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
    // all_of is true for an empty range, so an empty value reaches this line and is refused here.
    return !value.empty();
  }
  const std::size_t open = value.find('(');
  if (open == std::string_view::npos || !value.ends_with(')')) return false;
  const std::string name = ascii_lower(value.substr(0, open));
  if (std::find(std::begin(kColourFunctions), std::end(kColourFunctions), name) == std::end(kColourFunctions)) {
    return false;
  }
  // The call must span the whole value: its parentheses close only at the end.
  int depth = 0;
  // In "rgb(1,2,3) rgb(4,5,6)" the depth returns to zero at index 9 while the value is 21
  // characters long, so a second colour after the first is refused. The characters and nested
  // calls are left to the token check that follows.
  for (std::size_t i = open; i < value.size(); ++i) {
    if (value[i] == '(') ++depth;
    if (value[i] == ')' && --depth == 0 && i + 1 != value.size()) return false;
  }
  return css_tokens_allowed(value, kColourFunctions, false, false);
}

// A font list: family names, bare or quoted, separated by commas.
bool css_font_list_allowed(std::string_view value) {
  // A reference to another variable is not a family name, since its parentheses would fail the
  // bare name test, so it goes through the token check instead.
  if (value.starts_with("var(")) return css_tokens_allowed(value, kLengthFunctions, false, false);
  std::size_t start = 0;
  // The bound includes the end so that a trailing comma is noticed: "Arial," splits at 5, start
  // becomes 6, equal to the size, and the empty family there is refused. An empty list fails in
  // the same way.
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view family = trim_text(value.substr(start, end - start));
    if (family.empty()) return false;
    if (family.front() == '"' || family.front() == '\'') {
      const auto close = css_string_end(family, 0);
      if (!close || *close + 1 != family.size()) return false;
    } else {
      for (const char c : family) {
        if (!is_ident_char(static_cast<unsigned char>(c)) && c != ' ') return false;
      }
    }
    start = end + 1;
  }
  return true;
}

// Sets the variable, as the theme wrote it, only when its value is blank or one it may
// hold.
void put_css_var(Json& vars, std::string_view name, const std::string& value) {
  // The trimmed text is only what gets checked; the value is stored with its spaces. A blank value
  // still creates the variable, whereas a refused one leaves it out of the defaults altogether.
  const std::string_view trimmed = trim_text(value);
  if (trimmed.empty() || richpost_css_value_allowed(name, trimmed)) vars[std::string(name)] = value;
}

// A relative file name inside the package ("assets/bg.png"): no scheme, no root, no "..".
bool is_package_relative_url(std::string_view text) {
  // Two dots in a row are refused anywhere, so "a..b.png" fails as well as "../b.png". The colon
  // and the percent sign are not in the accepted set, which rules out schemes and percent-encoded
  // characters.
  if (text.empty() || text.front() == '/' || text.find("..") != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == '.' || c == '/' || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  });
}

// Values from the theme record pass through put_css_var because they may be unsuitable for their
// variable; the fixed values below are assigned directly, without that check.
Json default_css_vars(const RichpostThemeSpec& theme_record) {
  Json vars = Json::object();
  put_css_var(vars, "--vn-shell-bg", theme_record.shell_bg);
  put_css_var(vars, "--vn-preview-card-bg", theme_record.preview_card_bg);
  put_css_var(vars, "--vn-preview-card-border", theme_record.preview_card_border);
  put_css_var(vars, "--vn-preview-card-shadow", theme_record.preview_card_shadow);
  put_css_var(vars, "--vn-page-bg", theme_record.page_bg);
  put_css_var(vars, "--vn-surface-bg", theme_record.surface_bg);
  put_css_var(vars, "--vn-surface-border", theme_record.surface_border);
  put_css_var(vars, "--vn-surface-shadow", theme_record.surface_shadow);
  put_css_var(vars, "--vn-surface-radius", theme_record.surface_radius);
  put_css_var(vars, "--vn-image-radius", theme_record.image_radius);
  put_css_var(vars, "--vn-heading-text", theme_record.heading_color);
  put_css_var(vars, "--vn-body-text", theme_record.body_color);
  put_css_var(vars, "--vn-text", theme_record.text);
  put_css_var(vars, "--vn-muted", theme_record.muted);
  put_css_var(vars, "--vn-accent", theme_record.accent);
  put_css_var(vars, "--vn-heading-font", theme_record.heading_font);
  put_css_var(vars, "--vn-body-font", theme_record.body_font);
  // The middle term follows the viewport: at 600px wide 3.6vw is 21.6px and is used as is, while
  // at 1000px it would be 36px and is held at 32px.
  vars["--vn-page-padding"] = "clamp(18px, 3.6vw, 32px)";
  vars["--vn-zone-gap"] = "14px";
  // The page's typography script sets --vn-font-scale; sizes follow it.
  vars["--vn-body-font-size"] = "calc(clamp(17px, 3.2vw, 34px) * var(--vn-font-scale))";
  vars["--vn-body-line-height"] = "1.92";
  // The scale multiplies after the clamp, so the limits bound the unscaled size only. At 800px
  // wide 5.4vw is 43.2px, and a scale of 0.5 gives 21.6px, below the 28px minimum.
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
  // Indexing creates the key when it is absent, so the parent must already be an object. The
  // reference points into the parent, and writes through it change the tree directly.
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
  // Without a usable background image the variable is left out rather than set to "none", and
  // normalising can then keep a stored background.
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

// The defaults are taken by value because they become the result: stored variables overwrite them
// one at a time, so a file that sets a single variable keeps the defaults for the others.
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
      // An entry whose role name is refused is skipped alone. Accepted roles beyond the three
      // standard ones are kept, and their frame variables stay as stored because the loop below
      // does not visit them.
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
      // A stored cover "--vn-frame-left" of "20%" ends up as "8.000%" when the theme's frame
      // starts at 0.08. Only variables present in the theme's copy are written, so a stored
      // background survives when the theme supplies none.
      if (is_theme_owned_role_var(name)) target[name] = value;
    }
  }

  // These two are set last and do not come from the stored file, so tokens saved under another
  // theme take on the current theme's id.
  result["themeId"] = theme_record.id;
  result["version"] = 1;
  return result;
}

Json normalize_richpost_layout_tokens_value(const Json& stored, const RichpostThemeSpec& theme_record,
                                            const fs::path& package_folder) {
  return normalize_richpost_layout_tokens_over_defaults(stored, default_richpost_layout_tokens(package_folder, theme_record),
                                                        theme_record);
}

// A null or non-object source leaves the target untouched, so callers can pass the result of a
// failed lookup straight in. Entries that fail a check are skipped one by one and do not stop the
// rest.
void merge_richpost_css_var_object(Json& vars, const Json* source) {
  if (!source || !source->is_object()) return;
  if (!vars.is_object()) vars = Json::object();
  for (const auto& [key, value] : source->items()) {
    auto name = sanitize_richpost_css_var_name(key);
    if (!name) continue;
    auto text = richpost_css_var_value(*name, value);
    if (!text) continue;
    vars[*name] = std::move(*text);
  }
}

// Surrounding space is trimmed before the prefix test, so " --vn-text " is accepted and answered
// as "--vn-text".
std::optional<std::string> sanitize_richpost_css_var_name(std::string_view name) {
  const std::string_view trimmed = trim_text(name);
  if (!trimmed.starts_with(kVarPrefix)) return std::nullopt;
  for (const char c : trimmed) {
    if (!is_css_var_name_char(c)) return std::nullopt;
  }
  return std::string(trimmed);
}

// Numbers take their JSON spelling, so 1.92 becomes "1.92". Null, arrays, objects and blank
// strings give nothing, which means a blank stored value cannot clear a default during the merge.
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

// Expects a value that is already trimmed, as both callers here pass it: a leading space would
// hide the hash of a colour and fail the check.
bool richpost_css_value_allowed(std::string_view name, std::string_view value) {
  const CssValueKind kind = css_value_kind(name);
  // The background is exempt from the size limit because it can carry a whole image as base64
  // text.
  if (kind != CssValueKind::background_image && value.size() > kMaxCssValueBytes) return false;
  switch (kind) {
    case CssValueKind::colour:
      return css_colour_allowed(value);
    case CssValueKind::font:
      return css_font_list_allowed(value);
    case CssValueKind::length:
      // The token check lets a hash through for the sake of hex colours inside general values, so
      // lengths have to refuse it separately.
      return css_tokens_allowed(value, kLengthFunctions, false, false) && value.find('#') == std::string_view::npos;
    case CssValueKind::background_image:
      // With an empty function list, url() is the only call that can pass.
      return value == "none" || css_tokens_allowed(value, {}, false, true);
    case CssValueKind::general:
      // Quoted strings are allowed here but url() is not, so an image can be set only through the
      // background variable.
      return css_tokens_allowed(value, kGeneralFunctions, true, false);
  }
  return false;
}

// Conversion comes first so that the check sees exactly the text that will be stored; a JSON
// number or boolean is judged by its written form.
std::optional<std::string> richpost_css_var_value(std::string_view name, const Json& value) {
  auto text = richpost_css_var_string(value);
  if (!text || !richpost_css_value_allowed(name, *text)) return std::nullopt;
  return text;
}

}  // namespace vantor::manuscript_package::theme
