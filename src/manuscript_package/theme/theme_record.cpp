/*
 * Converts a theme between its record and its JSON forms, mostly by walking one table that pairs
 * each JSON key with a pointer to the record's member. Both readers and the storage writer go
 * through that table, so a key added there reaches all three. Reading stops at the first bad field
 * and returns its message, so a half-filled record never reaches the caller. The front end's
 * catalog entry is derived from the storage form, and theme and master names are cleaned
 * separately for use in file names.
 */
#include "manuscript_package/theme/theme_record.h"

#include <array>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/text_helpers.h"

namespace vantor::manuscript_package::theme {

namespace {

using TextField = std::string RichpostThemeSpec::*;
using FrameField = RichpostZoneFrame RichpostThemeSpec::*;

// Which alternative the variant holds decides whether the JSON value is a text or a frame.
// `read_field` and the storage writer treat whatever is not a text as a frame, so a third kind of
// member needs its own branch in both.
struct ThemeField {
  std::string_view key;
  std::variant<TextField, FrameField> member;
};

// Declaration order: the order of the array form and of "missing field" checks.
constexpr std::array<ThemeField, 27> kThemeFields{{
    {"id", &RichpostThemeSpec::id},
    {"label", &RichpostThemeSpec::label},
    {"description", &RichpostThemeSpec::description},
    {"shellBg", &RichpostThemeSpec::shell_bg},
    {"previewCardBg", &RichpostThemeSpec::preview_card_bg},
    {"previewCardBorder", &RichpostThemeSpec::preview_card_border},
    {"previewCardShadow", &RichpostThemeSpec::preview_card_shadow},
    {"pageBg", &RichpostThemeSpec::page_bg},
    {"surfaceBg", &RichpostThemeSpec::surface_bg},
    {"surfaceBorder", &RichpostThemeSpec::surface_border},
    {"surfaceShadow", &RichpostThemeSpec::surface_shadow},
    {"surfaceRadius", &RichpostThemeSpec::surface_radius},
    {"imageRadius", &RichpostThemeSpec::image_radius},
    {"headingColor", &RichpostThemeSpec::heading_color},
    {"bodyColor", &RichpostThemeSpec::body_color},
    {"text", &RichpostThemeSpec::text},
    {"muted", &RichpostThemeSpec::muted},
    {"accent", &RichpostThemeSpec::accent},
    {"headingFont", &RichpostThemeSpec::heading_font},
    {"bodyFont", &RichpostThemeSpec::body_font},
    {"coverFrame", &RichpostThemeSpec::cover_frame},
    {"bodyFrame", &RichpostThemeSpec::body_frame},
    {"endingFrame", &RichpostThemeSpec::ending_frame},
    {"coverBackgroundPath", &RichpostThemeSpec::cover_background_path},
    {"bodyBackgroundPath", &RichpostThemeSpec::body_background_path},
    {"endingBackgroundPath", &RichpostThemeSpec::ending_background_path},
    {"source", &RichpostThemeSpec::source},
}};

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// Names the JSON type that was found: the number 5 where a text belongs gives "invalid type:
// number, expected a string".
std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::size_t expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::to_string(expected) + " elements";
}

// Integers pass as well and are converted, so 1 reads as 1.0, while the string "0.5" is refused.
Result<double> read_coordinate(const Json& value) {
  if (!value.is_number()) return fail(invalid_type(value, "f64"));
  return value.get<double>();
}

// The type is checked before the member is assigned, so a failure leaves that member as it was. An
// empty string is accepted here; `usable` in the theme store is what turns away a blank id or
// label.
Result<void> read_field(RichpostThemeSpec& theme_record, const ThemeField& field, const Json& value) {
  if (const auto* text = std::get_if<TextField>(&field.member)) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    theme_record.*(*text) = value.get<std::string>();
    return {};
  }
  // A frame may take either of its own two forms whichever form the surrounding record has.
  auto frame = read_richpost_zone_frame(value);
  if (!frame) return fail(std::move(frame.error()));
  theme_record.*(std::get<FrameField>(field.member)) = *frame;
  return {};
}

Result<RichpostThemeSpec> read_object_form(const Json& object) {
  RichpostThemeSpec theme_record;
  // The table's order decides which error is reported when several fields are bad. No key is
  // optional: even an unused background path must be present, as an empty string.
  for (const ThemeField& field : kThemeFields) {
    auto found = object.find(field.key);
    if (found == object.end()) return fail(missing_field(field.key));
    if (auto read = read_field(theme_record, field, *found); !read) return fail(std::move(read.error()));
  }
  return theme_record;
}

Result<RichpostThemeSpec> read_array_form(const Json& array) {
  // Checked before the loop because indexing a const JSON array past its end is undefined.
  // Position alone gives an element its meaning (index 0 is the id, index 20 the cover frame), so
  // reordering the table changes how array forms read.
  if (array.size() != kThemeFields.size()) return fail(invalid_length(array.size(), kThemeFields.size()));
  RichpostThemeSpec theme_record;
  for (std::size_t index = 0; index < kThemeFields.size(); ++index) {
    if (auto read = read_field(theme_record, kThemeFields[index], array[index]); !read) return fail(std::move(read.error()));
  }
  return theme_record;
}

void copy_text(Json& object, std::string_view key, const std::string& text) { object[std::string(key)] = text; }

}  // namespace

Result<RichpostZoneFrame> read_richpost_zone_frame(const Json& value) {
  // Same order as the members of `RichpostZoneFrame`, because the result is built by position:
  // [0.1, 0.2, 0.5, 0.6] gives x 0.1, y 0.2, w 0.5 and h 0.6.
  constexpr std::array<std::string_view, 4> kKeys{"x", "y", "w", "h"};
  std::array<double, 4> coordinates{};
  if (value.is_object()) {
    for (std::size_t index = 0; index < kKeys.size(); ++index) {
      auto found = value.find(kKeys[index]);
      if (found == value.end()) return fail(missing_field(kKeys[index]));
      auto coordinate = read_coordinate(*found);
      if (!coordinate) return fail(std::move(coordinate.error()));
      coordinates[index] = *coordinate;
    }
  } else if (value.is_array()) {
    if (value.size() != kKeys.size()) return fail(invalid_length(value.size(), kKeys.size()));
    for (std::size_t index = 0; index < kKeys.size(); ++index) {
      auto coordinate = read_coordinate(value[index]);
      if (!coordinate) return fail(std::move(coordinate.error()));
      coordinates[index] = *coordinate;
    }
  } else {
    return fail(invalid_type(value, "struct RichpostZoneFrame"));
  }
  return RichpostZoneFrame{coordinates[0], coordinates[1], coordinates[2], coordinates[3]};
}

Json richpost_zone_frame_value(const RichpostZoneFrame& frame) {
  return Json{{"h", frame.h}, {"w", frame.w}, {"x", frame.x}, {"y", frame.y}};
}

Result<RichpostThemeSpec> read_richpost_theme_spec(const Json& value) {
  if (value.is_object()) return read_object_form(value);
  if (value.is_array()) return read_array_form(value);
  return fail(invalid_type(value, "struct RichpostThemeSpec"));
}

// The last resort of `richpost_theme_spec_from_manifest`, used when neither the chosen id nor the
// snapshot yields a theme. The description and the three background paths stay empty.
RichpostThemeSpec default_richpost_theme_spec() {
  const std::string font = R"("PingFang SC","Hiragino Sans GB","Microsoft YaHei",sans-serif)";
  RichpostThemeSpec theme_record;
  theme_record.id = "default";
  theme_record.label = "默认主题";
  theme_record.shell_bg = "linear-gradient(180deg,#fff8ef 0%,#f5ede1 100%)";
  theme_record.preview_card_bg = "rgba(255,255,255,.82)";
  theme_record.preview_card_border = "rgba(34,24,18,.08)";
  theme_record.preview_card_shadow = "0 18px 48px rgba(88,59,36,.08)";
  theme_record.page_bg = "#ffffff";
  theme_record.surface_bg = "#ffffff";
  theme_record.surface_border = "rgba(34,24,18,.08)";
  theme_record.surface_shadow = "0 14px 34px rgba(17,17,17,.06)";
  theme_record.surface_radius = "0px";
  theme_record.image_radius = "0px";
  theme_record.heading_color = "#111111";
  theme_record.body_color = "#111111";
  theme_record.text = "#111111";
  theme_record.muted = "#6b625a";
  theme_record.accent = "#111111";
  theme_record.heading_font = font;
  theme_record.body_font = font;
  // Members are x, y, w, h. The cover runs from 0.12 to 0.12 + 0.76 = 0.88 across, leaving 0.12 on
  // both sides; the other two frames are centred across the page in the same way.
  theme_record.cover_frame = {0.12, 0.18, 0.76, 0.58};
  theme_record.body_frame = {0.08, 0.1, 0.84, 0.78};
  theme_record.ending_frame = {0.12, 0.24, 0.76, 0.48};
  theme_record.source = "default";
  return theme_record;
}

// Empty texts are written too, since the object reader refuses a record that lacks a key. Frames
// come out in object form even if they were read from arrays.
Json richpost_theme_spec_storage_value(const RichpostThemeSpec& theme_record) {
  Json object = Json::object();
  for (const ThemeField& field : kThemeFields) {
    if (const auto* text = std::get_if<TextField>(&field.member)) {
      copy_text(object, field.key, theme_record.*(*text));
    } else {
      object[std::string(field.key)] = richpost_zone_frame_value(theme_record.*(std::get<FrameField>(field.member)));
    }
  }
  return object;
}

// The front end reads the text colours under their older names and the surface
// background a second time as "surfaceColor".
Json richpost_theme_catalog_entry_value(const RichpostThemeSpec& theme_record) {
  // Starts from the storage form but cannot be read back as a theme: without "text" the object
  // reader fails. Store the storage value instead.
  Json entry = richpost_theme_spec_storage_value(theme_record);
  entry.erase("text");
  entry.erase("muted");
  entry.erase("accent");
  entry["textColor"] = theme_record.text;
  entry["mutedColor"] = theme_record.muted;
  entry["accentColor"] = theme_record.accent;
  entry["surfaceColor"] = theme_record.surface_bg;
  return entry;
}

// " My Theme! " becomes "my-theme-" and then "my-theme". Dots and slashes turn into "-", so the
// result is a single path segment.
std::optional<std::string> sanitize_richpost_master_name(std::string_view name) {
  const std::string_view trimmed = trim_text(name);
  std::string cleaned;
  cleaned.reserve(trimmed.size());
  bool after_disallowed = false;
  // Byte by byte: every byte of a multi-byte character is disallowed, and a run of
  // disallowed bytes gives one "-", the same as one "-" per run of characters.
  for (const char raw : trimmed) {
    char c = raw;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (allowed) {
      // A "-" already in the name counts as allowed and ends the run, so "a - b" gives "a---b".
      cleaned.push_back(c);
      after_disallowed = false;
    } else if (!after_disallowed) {
      cleaned.push_back('-');
      after_disallowed = true;
    }
  }
  std::string_view result = cleaned;
  // One pass per character, dashes before underscores: "-_a_-" becomes "_a_" and then "a".
  for (const char edge : {'-', '_'}) {
    while (!result.empty() && result.front() == edge) result.remove_prefix(1);
    while (!result.empty() && result.back() == edge) result.remove_suffix(1);
  }
  // A name written wholly in Chinese shrinks to one "-" and ends here; `cleaned_theme_id` in the
  // theme store then uses "theme".
  if (result.empty()) return std::nullopt;
  // Copied because `result` only views `cleaned`, which is destroyed on return.
  return std::string(result);
}

}  // namespace vantor::manuscript_package::theme
