// src/media_generation/image_options.cpp
#include "media_generation/image_options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "media_generation/generation_settings.h"
#include "media_generation/image_generation.h"
#include "media_generation/media_transfer.h"

namespace vantor::media_generation {
namespace {

// Brings loosely written image options into fixed spellings, then into the sizes, qualities and
// field names each provider form expects. The required_ functions supply a default where a value
// is missing. The mapping functions trim their text and choose by comparison, with a fallback or
// an empty result when nothing matches. No state is kept between calls.
// infer_aspect_ratio_from_size reads this table by index, so its order must stay the same as the
// list of numeric targets there.
constexpr std::array<std::string_view, 5> kAspectRatios{"1:1", "3:4", "4:3", "9:16", "16:9"};

// The text with every (Unicode) white-space character removed, also inside it.
std::string without_white_space(std::string_view text) {
  // The splitter drops the white space, so joining the pieces turns "16 : 9" into "16:9".
  std::string joined;
  for (std::string_view piece : split_unicode_white_space(text)) joined += piece;
  return joined;
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Only a to z change, so the bytes of multi-byte UTF-8 characters pass through untouched.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// A decimal floating-point number filling the whole text (an optional leading "+").
std::optional<double> parse_decimal(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus sign, so "+1024" needs this step.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses leftovers: "768px" stops at the "p" and "1024 " at the space, and both
  // give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string lowered_trimmed(std::string_view text) { return ascii_lower(trim_text(text)); }

}  // namespace

std::string required_image_quality(const std::optional<std::string>& quality) {
  if (!quality) return "medium";
  const std::string_view text = trim_text(*quality);
  if (text.empty() || text == "auto" || text == "medium" || text == "standard") return "medium";
  if (text == "hd" || text == "high") return "high";
  if (text == "low") return "low";
  return std::string(text);
}

std::optional<std::string> normalize_image_resolution(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  // Used for comparing only: " 2 k" is matched as "2K", while an unknown "8k" is returned below in
  // its own spelling.
  const std::string comparison = ascii_upper(without_white_space(trimmed));
  // "1024x1024" and "1024*1024" are pixel sizes, not tiers, and give nothing;
  // required_image_resolution then answers "2K".
  if (comparison.find('X') != std::string::npos || comparison.find('*') != std::string::npos) return std::nullopt;
  if (comparison == "AUTO") return std::nullopt;
  if (comparison == "1K" || comparison == "1024" || comparison == "1024P") return "1K";
  if (comparison == "2K" || comparison == "2048" || comparison == "2048P") return "2K";
  if (comparison == "4K" || comparison == "4096" || comparison == "4096P") return "4K";
  if (comparison == "720P") return "720p";
  if (comparison == "1080P") return "1080p";
  return std::string(trimmed);
}

std::string required_image_resolution(const std::optional<std::string>& resolution) {
  if (!resolution) return "2K";
  return normalize_image_resolution(*resolution).value_or("2K");
}

std::optional<std::string> map_image_resolution_to_native_tier(std::string_view text) {
  const auto resolution = normalize_image_resolution(text);
  if (!resolution) return std::nullopt;
  // The spellings compared are the normalized ones, so "1080 P" arrives as "1080p" and gives "1K".
  // A passed-through "8K" matches neither line and gives nothing.
  if (*resolution == "1K" || *resolution == "720p" || *resolution == "1080p") return "1K";
  if (*resolution == "2K" || *resolution == "4K") return "2K";
  return std::nullopt;
}

std::string required_image_aspect_ratio(const std::optional<std::string>& ratio) {
  if (!ratio) return "1:1";
  constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";  // U+FF1A
  std::string colons;
  std::string_view rest = trim_text(*ratio);
  // Each full-width colon is replaced by ":" while the text before it is copied. For "16：9" the
  // first pass appends "16:", leaves "9" as the rest, and the result is "16:9".
  for (auto at = rest.find(kFullWidthColon); at != std::string_view::npos; at = rest.find(kFullWidthColon)) {
    colons.append(rest.substr(0, at)).push_back(':');
    rest.remove_prefix(at + kFullWidthColon.size());
  }
  colons.append(rest);
  const std::string text = without_white_space(colons);
  for (std::string_view known : kAspectRatios) {
    if (text == known) return text;
  }
  return "1:1";
}

std::optional<std::string> infer_aspect_ratio_from_size(const std::optional<std::string>& size) {
  if (!size) return std::nullopt;
  const std::string_view text = trim_text(*size);
  const auto split = text.find('x');
  if (split == std::string_view::npos) return std::nullopt;
  const auto width = parse_decimal(text.substr(0, split));
  const auto height = parse_decimal(text.substr(split + 1));
  // Written as a negated "greater than" so that NaN, which std::from_chars can produce from the
  // text "nan", is refused together with zero and negative sides.
  if (!width || !height || !(*width > 0) || !(*height > 0)) return std::nullopt;
  const double ratio = *width / *height;
  // Width divided by height for the entries of kAspectRatios, in the same order, because the
  // winning index is used on both.
  const std::array<double, 5> targets{1.0, 0.75, 4.0 / 3.0, 0.5625, 16.0 / 9.0};
  const auto distance_to = [ratio](double target) {
    // An infinite side makes the ratio infinite or NaN. Counting such a distance as infinity keeps
    // the comparisons below meaningful and lets the tolerance check refuse it.
    const double distance = std::fabs(ratio - target);
    return std::isfinite(distance) ? distance : std::numeric_limits<double>::infinity();
  };
  std::size_t best = 0;
  double best_distance = distance_to(targets[0]);
  for (std::size_t index = 1; index < targets.size(); ++index) {
    // Only a strictly nearer ratio replaces the current one, so ties keep the earlier.
    if (const double distance = distance_to(targets[index]); distance < best_distance) {
      best = index;
      best_distance = distance;
    }
  }
  // "832x1088" is about 0.765, only 0.015 from 0.75, and gives "3:4". "1536x1024" is 1.5, about
  // 0.167 from its nearest target 4:3, and gives nothing.
  if (!(best_distance <= 0.04)) return std::nullopt;
  return std::string(kAspectRatios[best]);
}

std::string map_aspect_ratio_to_image_size(std::string_view aspect_ratio, const std::optional<std::string>& size) {
  // A non-blank size wins over the ratio and is not checked, so the caller's text reaches the
  // provider form trimmed but otherwise as written.
  if (size && !is_blank(*size)) return std::string(trim_text(*size));
  const std::string_view ratio = trim_text(aspect_ratio);
  if (ratio == "3:4") return "1536x2048";
  if (ratio == "4:3") return "2048x1536";
  if (ratio == "9:16") return "1152x2048";
  if (ratio == "16:9") return "2048x1152";
  return "1024x1024";
}

std::string map_size_to_dashscope(const std::optional<std::string>& size, std::string_view aspect_ratio) {
  std::string mapped = map_aspect_ratio_to_image_size(aspect_ratio, size);
  for (char& c : mapped) {
    // "1536x2048" becomes "1536*2048"; an explicit size already written with "*" passes through
    // unchanged.
    if (c == 'x') c = '*';
  }
  return mapped;
}

std::string resolve_openai_official_image_size(std::string_view aspect_ratio, const std::optional<std::string>& size) {
  if (size) {
    const std::string_view explicit_size = trim_text(*size);
    // A size outside this list is dropped and the ratio decides: "2048x1152" with "16:9" gives
    // "1536x1024".
    for (std::string_view known : {"auto", "1024x1024", "1536x1024", "1024x1536"}) {
      if (explicit_size == known) return std::string(explicit_size);
    }
  }
  const std::string_view ratio = trim_text(aspect_ratio);
  if (ratio == "4:3" || ratio == "16:9") return "1536x1024";
  if (ratio == "3:4" || ratio == "9:16") return "1024x1536";
  return "1024x1024";
}

bool is_openai_gpt_image_model(std::string_view model) { return lowered_trimmed(model).starts_with("gpt-image-"); }

std::optional<std::string> map_quality_to_strict_openai(std::string_view model, std::string_view quality,
                                                        bool is_edit) {
  const std::string normalized_model = lowered_trimmed(model);
  const std::string_view normalized_quality = trim_text(quality);
  const bool asks_high = normalized_quality == "hd" || normalized_quality == "high";
  // This family gets one of two values, so "low" and unknown words are sent as "medium".
  if (normalized_model.starts_with("gpt-image-")) return asks_high ? "high" : "medium";
  // The same request words take other names for this model, and only when generating; an edit
  // falls through and gets no quality.
  if (!is_edit && normalized_model == "dall-e-3") return asks_high ? "hd" : "standard";
  return std::nullopt;
}

bool openai_supports_response_format(std::string_view model, bool is_edit) {
  const std::string normalized_model = lowered_trimmed(model);
  if (normalized_model.starts_with("gpt-image-")) return false;
  // Edits accept the field for a smaller set of models than generation does, so this must be
  // decided before the line below.
  if (is_edit) return normalized_model == "dall-e-2";
  return normalized_model == "dall-e-2" || normalized_model == "dall-e-3";
}

Result<Json> build_compatible_image_extra_fields(const ImageGenerationRequest& request) {
  Json fields = Json::object();
  // Without references the "images" key is left out entirely rather than sent as an empty list.
  if (!request.reference_images.empty()) {
    Json images = Json::array();
    for (const std::string& reference : request.reference_images) {
      auto remote = normalize_media_value_for_remote(reference);
      // One unusable reference fails the whole request; the remaining references are not tried and
      // no partial list is returned.
      if (!remote) return fail(remote.error());
      images.push_back(std::move(*remote));
    }
    fields["images"] = std::move(images);
  }
  fields["aspectRatio"] = request.aspect_ratio;
  fields["resolution"] = request.resolution;
  fields["quality"] = request.quality;
  return fields;
}

}  // namespace vantor::media_generation
