#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

// The visual theme of a rich-post package and every JSON form it takes.
namespace vantor::manuscript_package::theme {

// A rectangle given as fractions of the page: where a page role lays out its zones.
struct RichpostZoneFrame {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;

  bool operator==(const RichpostZoneFrame&) const = default;
};

struct RichpostThemeSpec {
  std::string id;
  std::string label;
  std::string description;
  std::string shell_bg;
  std::string preview_card_bg;
  std::string preview_card_border;
  std::string preview_card_shadow;
  std::string page_bg;
  std::string surface_bg;
  std::string surface_border;
  std::string surface_shadow;
  std::string surface_radius;
  std::string image_radius;
  std::string heading_color;
  std::string body_color;
  std::string text;
  std::string muted;
  std::string accent;
  std::string heading_font;
  std::string body_font;
  RichpostZoneFrame cover_frame;
  RichpostZoneFrame body_frame;
  RichpostZoneFrame ending_frame;
  std::string cover_background_path;
  std::string body_background_path;
  std::string ending_background_path;
  std::string source;

  bool operator==(const RichpostThemeSpec&) const = default;
};

// Object form ("x", "y", "w", "h") or array form of four numbers.
Result<RichpostZoneFrame> read_richpost_zone_frame(const Json& value);
Json richpost_zone_frame_value(const RichpostZoneFrame& frame);

// Object form (all 27 keys, others skipped) or array form (exactly 27 elements).
Result<RichpostThemeSpec> read_richpost_theme_spec(const Json& value);

RichpostThemeSpec default_richpost_theme_spec();
Json richpost_theme_spec_storage_value(const RichpostThemeSpec& theme_record);
Json richpost_theme_catalog_entry_value(const RichpostThemeSpec& theme_record);

// Master, zone, role and theme names as they may become file names; nothing when no
// character survives.
std::optional<std::string> sanitize_richpost_master_name(std::string_view name);

}  // namespace vantor::manuscript_package::theme
