#include "manuscripts/editor/timeline_clips.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"

namespace vantor::manuscripts {

namespace {

std::string media_asset_clip_kind(const store::MediaAssetRecord& asset) {
  const std::string mime = asset.mime_type.value_or("");
  if (mime.starts_with("audio/")) return "audio";
  if (mime.starts_with("video/")) return "video";
  return "image";
}

// The given duration when it is above 0, raised to `floor`; else `fallback`.
std::int64_t new_clip_duration(std::optional<std::int64_t> requested, std::int64_t floor, std::int64_t fallback) {
  if (requested && *requested > 0) return std::max(*requested, floor);
  return fallback;
}

std::int64_t saturating_trim_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

Json new_clip_value(std::string name, Json reference_metadata, std::string target_url, Json metadata) {
  return Json{{"OTIO_SCHEMA", "Clip.2"},
              {"active_media_reference_key", "DEFAULT_MEDIA"},
              {"media_references",
               {{"DEFAULT_MEDIA",
                 {{"OTIO_SCHEMA", "ExternalReference.1"},
                  {"available_range", nullptr},
                  {"metadata", std::move(reference_metadata)},
                  {"target_url", std::move(target_url)}}}}},
              {"metadata", std::move(metadata)},
              {"name", std::move(name)},
              {"source_range", nullptr}};
}

Json new_clip_metadata(Json asset_id, std::string_view kind, std::int64_t duration, std::uint64_t order,
                   std::string_view source) {
  return Json{{"addedAt", now_iso()},
              {"assetId", std::move(asset_id)},
              {"assetKind", kind},
              {"clipId", manuscript_package::create_timeline_clip_id()},
              {"durationMs", duration},
              {"enabled", true},
              {"order", order},
              {"source", source},
              {"trimInMs", 0},
              {"trimOutMs", 0}};
}

Json new_written_clip(std::uint64_t order, std::string_view text, std::string_view unnamed, std::string_view kind,
                  std::int64_t duration, std::string_view source, std::string_view style_key, Json style) {
  const std::string_view trimmed = trim_text(text);
  std::string name = trimmed.empty() ? std::string(unnamed) + std::to_string(order + 1) : std::string(trimmed);
  Json metadata = new_clip_metadata(nullptr, kind, duration, order, source);
  metadata[std::string(style_key)] = std::move(style);
  return new_clip_value(std::move(name), Json{{"assetId", nullptr}, {"mimeType", "text/plain"}}, "", std::move(metadata));
}

}  // namespace

std::string default_track_name_for_asset(const store::MediaAssetRecord& asset) {
  return media_asset_clip_kind(asset) == "audio" ? "A1" : "V1";
}

Json build_timeline_clip_from_asset(const store::MediaAssetRecord& asset, std::uint64_t order,
                                    std::optional<std::int64_t> duration_ms) {
  const std::string kind = media_asset_clip_kind(asset);
  const bool image = kind == "image";
  const std::int64_t duration = new_clip_duration(duration_ms, image ? 500 : 1000, image ? 500 : 4000);
  std::string target = asset.absolute_path ? *asset.absolute_path : asset.relative_path.value_or("");
  Json reference_metadata{{"assetId", asset.id},
                          {"mimeType", asset.mime_type ? Json(*asset.mime_type) : Json(nullptr)}};
  return new_clip_value(asset.title.value_or(asset.id), std::move(reference_metadata), std::move(target),
                    new_clip_metadata(asset.id, kind, duration, order, "media-library"));
}

Json build_timeline_text_clip(std::uint64_t order, std::string_view text, std::optional<std::int64_t> duration_ms) {
  return new_written_clip(order, text, "文本 ", "text", new_clip_duration(duration_ms, 600, 2500), "text-editor",
                      "textStyle",
                      Json{{"align", "center"},
                           {"backgroundColor", "rgba(15, 23, 42, 0.42)"},
                           {"color", "#ffffff"},
                           {"fontSize", 42},
                           {"fontWeight", 700}});
}

Json build_timeline_subtitle_clip(std::uint64_t order, std::string_view text,
                                  std::optional<std::int64_t> duration_ms) {
  return new_written_clip(order, text, "字幕 ", "subtitle", new_clip_duration(duration_ms, 500, 2000),
                      "subtitle-editor", "subtitleStyle",
                      Json{{"align", "center"},
                           {"backgroundColor", "rgba(6, 8, 12, 0.58)"},
                           {"borderRadius", 22},
                           {"color", "#ffffff"},
                           {"emphasisColor", "#facc15"},
                           {"emphasisWords", Json::array()},
                           {"fontSize", 34},
                           {"fontWeight", 700},
                           {"letterSpacing", 0},
                           {"paddingX", 20},
                           {"paddingY", 12},
                           {"position", "bottom"},
                           {"textTransform", "none"}});
}

std::pair<Json, Json> split_timeline_clip_value(const Json& clip, std::string_view left_clip_id, double ratio) {
  const std::int64_t minimum = min_clip_duration_ms_for_asset_kind(timeline_clip_asset_kind(clip));
  const std::int64_t duration = timeline_clip_duration_ms(clip);
  const std::int64_t left =
      std::max(manuscript_package::round_half_away_saturating(ratio * static_cast<double>(duration)), minimum);
  // Both are at least the minimum (above 0), so the difference cannot overflow.
  const std::int64_t right = std::max(duration - left, minimum);

  std::pair<Json, Json> parts{clip, clip};
  const Json* metadata = json_member(&clip, "metadata");
  if (metadata == nullptr || !metadata->is_object()) return parts;
  const std::int64_t trim_in = json_whole_i64(json_member(metadata, "trimInMs")).value_or(0);
  Json& left_metadata = parts.first["metadata"];
  left_metadata["clipId"] = left_clip_id;
  left_metadata["durationMs"] = left;
  Json& right_metadata = parts.second["metadata"];
  right_metadata["clipId"] = manuscript_package::create_timeline_clip_id();
  right_metadata["durationMs"] = right;
  right_metadata["trimInMs"] = saturating_trim_add(trim_in, left);
  return parts;
}

}  // namespace vantor::manuscripts
