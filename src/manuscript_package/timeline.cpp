/*
 * Builds, repairs and summarises an OTIO-shaped JSON timeline: a stack of tracks whose children
 * are clips, with the editing data in each clip's metadata. Normalizing edits that JSON in place,
 * giving clips an id, an order and default values, and rebuilds the flat source list in the root
 * metadata. Summarising changes nothing: it reads the stored source list back and lays the clips
 * of each track end to end to get their times. Both go through the same helpers for asset id and
 * clip identity, so they agree on which clip is which. Run the normalizing step after an edit and
 * before a summary, or the summary returns the source list of the earlier state.
 */
#include "manuscript_package/timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "manuscript_package/package_json.h"

namespace vantor::manuscript_package {

using json_values::at_pointer;
using json_values::text_member;

namespace {

Json empty_track(std::string_view name, std::string_view kind) {
  return Json{{"OTIO_SCHEMA", "Track.1"}, {"children", Json::array()}, {"kind", kind}, {"name", name}};
}

// Static, so that clip_metadata can hand out a reference that stays valid after the call when a
// clip has no usable metadata.
const Json& empty_object() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

const Json& empty_array() {
  static const Json kEmpty = Json::array();
  return kEmpty;
}

// A clip's metadata, or an empty object when missing or not an object.
const Json& clip_metadata(const Json& clip) {
  const Json* metadata = json_member(&clip, "metadata");
  return metadata != nullptr && metadata->is_object() ? *metadata : empty_object();
}

// Missing and non-string values both become "", so a reference's mediaPath and mimeType are always
// strings, while the clip summaries use null for an absent one.
std::string text_or_empty(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : "";
}

// The timeline's track list, when both "tracks" and its "children" are there.
Json* track_children(Json& timeline) {
  if (!timeline.is_object()) return nullptr;
  auto tracks = timeline.find("tracks");
  if (tracks == timeline.end() || !tracks->is_object()) return nullptr;
  auto children = tracks->find("children");
  if (children == tracks->end() || !children->is_array()) return nullptr;
  return &*children;
}

// The order written here is the position passed in, not the one stored in the clip's metadata,
// which may be stale after a move.
Json source_reference(const Json& clip, const Json& metadata, const std::string& asset_id, std::string_view track,
                      std::uint64_t position) {
  const Json* reference = at_pointer(clip, "/media_references/DEFAULT_MEDIA");
  const Json empty;
  const Json& ref = reference != nullptr ? *reference : empty;
  // Built key by key in order: one of these per clip is rebuilt on every timeline edit.
  return json_values::SortedObjectBuilder()
      .add("addedAt", json_values::copy_member_or_make(metadata, "addedAt", [] { return Json(now_iso()); }))
      .add("assetId", asset_id)
      .add("assetKind", json_values::copy_member_or(metadata, "assetKind", nullptr))
      .add("mediaPath", text_or_empty(json_member(&ref, "target_url")))
      .add("mimeType", text_or_empty(at_pointer(ref, "/metadata/mimeType")))
      .add("order", position)
      .add("track", std::string(track))
      .take();
}

}  // namespace

// The two nested containers matter to the functions below: ensure_timeline_track fails without the
// "children" array under "tracks", and normalize_package_timeline stores the source list only when
// the root "metadata" is an object.
Json create_empty_otio_timeline(std::string_view name) {
  return Json{{"OTIO_SCHEMA", "Timeline.1"},
              {"global_start_time", nullptr},
              {"metadata", {{"engine", "ai-editing"}, {"owner", "vantor"}, {"version", 1}}},
              {"name", name},
              {"tracks",
               {{"OTIO_SCHEMA", "Stack.1"},
                {"children", Json::array({empty_track("V1", "Video"), empty_track("A1", "Audio")})}}}};
}

// Tracks match by exact name alone; the kind is used only for a new track, so asking for "V1" as
// "Audio" returns an existing "V1" video track unchanged. The pointer leads into the timeline's
// own array: adding another track can move the elements, so don't keep it across a later call.
Result<Json*> ensure_timeline_track(Json& timeline, std::string_view name, std::string_view kind) {
  Json* children = track_children(timeline);
  if (children == nullptr) return fail("timeline tracks should be an array");
  for (Json& track : *children) {
    const Json* track_name = json_member(&track, "name");
    if (track_name != nullptr && track_name->is_string() && track_name->get_ref<const std::string&>() == name) {
      return &track;
    }
  }
  children->push_back(empty_track(name, kind));
  return &children->back();
}

// The clip's own metadata wins over its media reference. The id from the reference may be an empty
// string, which is why callers test for empty as well as for missing.
std::optional<std::string> timeline_clip_asset_id(const Json& clip) {
  if (auto id = text_member(clip_metadata(clip), "assetId")) return id;
  const Json* nested = at_pointer(clip, "/media_references/DEFAULT_MEDIA/metadata/assetId");
  if (nested != nullptr && nested->is_string()) return nested->get<std::string>();
  return std::nullopt;
}

// A stored clipId, trimmed, is used when it isn't blank. Otherwise the id is derived: a clip named
// "intro" without an asset id, at position 3 of "V1", becomes "V1:intro:3". A derived id changes
// when the clip moves, until normalize_package_timeline stores it as the clipId.
std::string timeline_clip_identity(const Json& clip, std::string_view track_name, std::uint64_t position) {
  if (auto id = text_member(clip_metadata(clip), "clipId")) {
    const std::string_view trimmed = trim_text(*id);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string base = timeline_clip_asset_id(clip).value_or("");
  if (base.empty()) base = text_member(clip, "name").value_or("");
  if (base.empty()) base = "clip";
  return std::string(track_name) + ":" + base + ":" + std::to_string(position);
}

std::string create_timeline_clip_id() { return make_id("clip_pkg"); }

void normalize_package_timeline(Json& timeline) {
  Json* children = track_children(timeline);
  if (children == nullptr) return;
  Json source_refs = Json::array();
  for (Json& track : *children) {
    const std::string track_name = text_or_empty(json_member(&track, "name"));
    if (!track.is_object()) continue;
    auto clips = track.find("children");
    if (clips == track.end() || !clips->is_array()) continue;
    // Restarts for each track and counts entries that are no objects or have no asset too, so
    // order equals the index in the track's array.
    std::uint64_t position = 0;
    for (Json& clip : *clips) {
      const auto asset_id = timeline_clip_asset_id(clip);
      if (asset_id && !asset_id->empty()) {
        source_refs.push_back(source_reference(clip, clip_metadata(clip), *asset_id, track_name, position));
      }
      // Changed in place: copying every clip's metadata costs more than the rest of the
      // tidy-up on long timelines.
      if (clip.is_object()) {
        // Worked out before the metadata is touched, because it reads the clipId that is
        // overwritten below.
        std::string identity = timeline_clip_identity(clip, track_name, position);
        Json& metadata = clip["metadata"];
        if (!metadata.is_object()) metadata = Json::object();
        metadata["clipId"] = std::move(identity);
        // Overwritten each time, unlike the members below, which are filled only when absent; a
        // value already there, even null, is kept.
        metadata["order"] = position;
        if (!metadata.contains("durationMs")) metadata["durationMs"] = nullptr;
        if (!metadata.contains("trimInMs")) metadata["trimInMs"] = 0;
        if (!metadata.contains("trimOutMs")) metadata["trimOutMs"] = 0;
        if (!metadata.contains("enabled")) metadata["enabled"] = true;
      }
      ++position;
    }
  }
  // One list for all tracks, replaced whole, so references to removed clips disappear. Without a
  // root metadata object the list is dropped.
  auto root_metadata = timeline.find("metadata");
  if (root_metadata != timeline.end() && root_metadata->is_object())
    (*root_metadata)["sourceRefs"] = std::move(source_refs);
}

TimelineClipSummaries build_timeline_clip_summaries(const Json& timeline) {
  TimelineClipSummaries result;
  const Json* tracks = at_pointer(timeline, "/tracks/children");
  if (tracks == nullptr || !tracks->is_array()) tracks = &empty_array();
  for (const Json& track : *tracks) {
    // The clips are summarised below; a second copy of them with the track would double
    // the cost of a long timeline for nothing.
    if (!track.is_object()) {
      // Passed through as it is, so the result keeps one entry per track in the same order.
      result.tracks.push_back(track);
      continue;
    }
    Json shell = Json::object();
    for (auto member = track.begin(); member != track.end(); ++member) {
      if (member.key() != "children") shell[member.key()] = member.value();
    }
    result.tracks.push_back(std::move(shell));
  }
  if (const Json* refs = at_pointer(timeline, "/metadata/sourceRefs"); refs != nullptr && refs->is_array()) {
    result.source_refs.assign(refs->begin(), refs->end());
  }
  for (const Json& track : *tracks) {
    const std::string track_name = text_or_empty(json_member(&track, "name"));
    const std::string track_kind = text_or_empty(json_member(&track, "kind"));
    const Json* clips = json_values::array_member(track, "children");
    if (clips == nullptr) continue;
    // Each track runs from zero, as tracks play side by side. Only durations move the time on: a
    // disabled clip still takes up its span, and trims don't shorten it. Clips of 4000 and 1000 ms
    // get 0 to 4000 and 4000 to 5000.
    std::int64_t start = 0;
    std::uint64_t position = 0;
    for (const Json& clip : *clips) {
      const Json& metadata = clip_metadata(clip);
      const std::string asset_id = timeline_clip_asset_id(clip).value_or("");
      // At least 500, so start never goes below zero and the subtraction in the overflow test
      // can't itself overflow.
      const std::int64_t duration = timeline_clip_duration_ms(clip);
      // Saturates: a hand-edited duration near the 64-bit limit must not wrap around.
      const std::int64_t end = duration > std::numeric_limits<std::int64_t>::max() - start
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : start + duration;
      const Json* reference = at_pointer(clip, "/media_references/DEFAULT_MEDIA");
      const Json no_reference;
      const Json& ref = reference != nullptr ? *reference : no_reference;
      const Json* mime = at_pointer(ref, "/metadata/mimeType");
      const auto name = text_member(clip, "name");
      result.clips.push_back(
          json_values::SortedObjectBuilder()
              .add("assetId", asset_id)
              .add("assetKind", json_values::copy_member_or(metadata, "assetKind", nullptr))
              .add("clipId", timeline_clip_identity(clip, track_name, position))
              .add("durationMs", json_values::copy_member_or(metadata, "durationMs", duration))
              .add("enabled", json_values::copy_member_or(metadata, "enabled", true))
              .add("endMs", end)
              .add("endSeconds", static_cast<double>(end) / 1000.0)
              .add("mediaPath", json_values::copy_member_or(ref, "target_url", nullptr))
              .add("mimeType", mime != nullptr ? *mime : Json(nullptr))
              .add("name", name.value_or(asset_id))
              .add("order", json_values::copy_member_or(metadata, "order", position))
              .add("startMs", start)
              .add("startSeconds", static_cast<double>(start) / 1000.0)
              .add("subtitleStyle", json_values::copy_member_or(metadata, "subtitleStyle", Json::object()))
              .add("textStyle", json_values::copy_member_or(metadata, "textStyle", Json::object()))
              .add("track", track_name)
              .add("trackKind", track_kind)
              .add("transitionStyle", json_values::copy_member_or(metadata, "transitionStyle", Json::object()))
              .add("trimInMs", json_values::copy_member_or(metadata, "trimInMs", 0))
              .add("trimOutMs", json_values::copy_member_or(metadata, "trimOutMs", 0))
              .take());
      // Once the limit is reached, later clips on the track both start and end there.
      start = end;
      ++position;
    }
  }
  return result;
}

// A stored kind is returned unchecked. Otherwise the MIME type decides: none means "video", and
// anything that is neither audio nor video, such as "image/png" or an empty string, counts as
// "image". The prefixes are case-sensitive.
std::string timeline_clip_asset_kind(const Json& clip) {
  if (auto stored = text_member(clip_metadata(clip), "assetKind")) return *stored;
  const Json* mime = at_pointer(clip, "/media_references/DEFAULT_MEDIA/metadata/mimeType");
  if (mime == nullptr || !mime->is_string()) return "video";
  const std::string& text = mime->get_ref<const std::string&>();
  return text.starts_with("audio/") ? "audio" : text.starts_with("video/") ? "video" : "image";
}

std::int64_t min_clip_duration_ms_for_asset_kind(std::string_view kind) {
  return equals_ignore_ascii_case(kind, "image") ? 500 : 1000;
}

// A missing or unusable duration becomes 500 for an image and 4000 for other kinds; a stored one
// is raised to the minimum, so 200 on a video gives 1000. The minimum of 500 doubles as the test
// for an image, so changing that value means changing the fallback line too.
std::int64_t timeline_clip_duration_ms(const Json& clip) {
  const std::string kind = timeline_clip_asset_kind(clip);
  const std::int64_t minimum = min_clip_duration_ms_for_asset_kind(kind);
  const std::int64_t fallback = minimum == 500 ? 500 : 4000;
  const std::int64_t duration = json_whole_i64(json_member(&clip_metadata(clip), "durationMs")).value_or(fallback);
  return std::max(duration, minimum);
}

std::int64_t round_half_away_saturating(double value) {
  // Comes first because NaN fails both range tests and would reach llround, whose result for it is
  // unspecified.
  if (std::isnan(value)) return 0;
  // 2^63 exactly: every double at or beyond it is out of range.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // Only values that fit get here. Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<std::int64_t>(std::llround(value));
}

}  // namespace vantor::manuscript_package
