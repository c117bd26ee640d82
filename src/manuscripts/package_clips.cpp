#include "manuscripts/package_clips.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/timeline.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/editor/timeline_clips.h"
#include "manuscripts/package_assets.h"
#include "manuscripts/package_tracks.h"
#include "persistence/store_reads.h"
#include "state/app_state.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTimelineClipNotFound = "Clip not found in timeline";

// The kind a track made for a clip gets: "Audio" for a name beginning with "A".
std::string_view new_clip_track_kind(std::string_view name) { return name.starts_with('A') ? "Audio" : "Video"; }

// The clip's identity within its track, the way the clip channels address clips.
std::string track_clip_identity(const Json& clip, const Json& track) {
  return manuscript_package::timeline_clip_identity(clip, package_track_name(track).value_or(""), 0);
}

// The resolved package folder of the payload's "filePath" (a missing text is the empty
// text, which is the manuscripts folder itself).
Result<fs::path> clip_payload_package_folder(AppState& state, const Json& payload) {
  return helpers::resolve_manuscript_path(state, payload_string(payload, "filePath").value_or(""));
}

}  // namespace

std::optional<std::int64_t> payload_clip_duration_ms(const Json& payload) {
  const auto value = payload_field(payload, "durationMs");
  return value ? json_whole_i64(&*value) : std::nullopt;
}

std::optional<std::size_t> payload_clip_order(const Json& payload, std::size_t count) {
  const auto order = payload_field(payload, "order");
  if (!order) return std::nullopt;
  const auto value = json_whole_i64(&*order);
  if (!value) return std::nullopt;
  if (*value < 0) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(*value), count));
}

Result<Json> add_package_clip(const state::AppHandle&, AppState& state, const Json& payload) {
  const auto file_path = payload_string(payload, "filePath");
  const auto asset_id = payload_string(payload, "assetId");
  if (!file_path || !asset_id) return refusal("filePath and assetId are required");
  auto folder = helpers::resolve_manuscript_path(state, *file_path);
  if (!folder) return fail(std::move(folder.error()));
  auto asset = persistence::find_media_asset(state, *asset_id);
  if (!asset) return fail(std::move(asset.error()));
  if (!*asset) return refusal("Media asset not found");

  auto package_lock = lock_manuscript_package(*folder);
  Json timeline = read_package_timeline(*folder);
  if (package_timeline_tracks(timeline) == nullptr) return fail(std::string(kTimelineTracksMissing));
  const std::string track_name = payload_string(payload, "track").value_or(default_track_name_for_asset(**asset));
  auto track = manuscript_package::ensure_timeline_track(timeline, track_name, new_clip_track_kind(track_name));
  if (!track) return fail(std::move(track.error()));
  Json* clips = package_track_clips(**track);
  if (clips == nullptr) return fail("Timeline track children missing");
  const std::size_t position = payload_clip_order(payload, clips->size()).value_or(clips->size());
  Json clip = build_timeline_clip_from_asset(**asset, position, payload_clip_duration_ms(payload));
  std::string inserted_id;
  if (const Json* id = manuscript_package::json_values::at_pointer(clip, "/metadata/clipId"); id && id->is_string()) {
    inserted_id = id->get<std::string>();
  }
  clips->insert(clips->begin() + static_cast<std::ptrdiff_t>(position), std::move(clip));
  if (auto written = write_package_timeline(*folder, timeline); !written) return fail(std::move(written.error()));
  if (auto entered = ensure_package_asset_entry(*folder, **asset); !entered) return fail(std::move(entered.error()));
  return package_state_answer(*folder, Json{{"insertedClipId", std::move(inserted_id)}});
}

Result<Json> update_package_clip(const state::AppHandle&, AppState& state, const Json& payload) {
  const auto file_path = payload_string(payload, "filePath");
  const auto clip_id = payload_string(payload, "clipId");
  if (!file_path || !clip_id) return refusal("filePath and clipId are required");
  auto folder = helpers::resolve_manuscript_path(state, *file_path);
  if (!folder) return fail(std::move(folder.error()));

  auto package_lock = lock_manuscript_package(*folder);
  Json timeline = read_package_timeline(*folder);
  Json* tracks = package_timeline_tracks(timeline);
  if (tracks == nullptr) return fail(std::string(kTimelineTracksMissing));
  std::optional<Json> clip;
  std::string source_track;
  for (Json& track : *tracks) {
    Json* clips = package_track_clips(track);
    if (clips == nullptr) continue;
    auto found = std::find_if(clips->begin(), clips->end(),
                              [&](const Json& candidate) { return track_clip_identity(candidate, track) == *clip_id; });
    if (found == clips->end()) continue;
    clip = std::move(*found);
    clips->erase(found);
    const Json* name = json_member(&track, "name");
    source_track = name == nullptr ? "V1" : name->is_string() ? name->get<std::string>() : "V1";
    break;
  }
  if (!clip) return refusal(kTimelineClipNotFound);

  const std::string track_name = payload_string(payload, "track").value_or(source_track);
  auto target = manuscript_package::ensure_timeline_track(timeline, track_name, new_clip_track_kind(track_name));
  if (!target) return fail(std::move(target.error()));
  Json* clips = package_track_clips(**target);
  if (clips == nullptr) return fail("Timeline target children missing");
  const std::size_t position = payload_clip_order(payload, clips->size()).value_or(clips->size());
  if (clip->is_object()) {
    if (auto metadata = clip->find("metadata"); metadata != clip->end() && metadata->is_object()) {
      (*metadata)["clipId"] = *clip_id;
      for (const char* key : {"durationMs", "trimInMs", "trimOutMs", "enabled", "assetKind", "subtitleStyle",
                              "textStyle", "transitionStyle"}) {
        if (auto value = payload_field(payload, key)) (*metadata)[key] = std::move(*value);
      }
    }
    if (auto name = payload_string(payload, "name")) (*clip)["name"] = std::move(*name);
  }
  clips->insert(clips->begin() + static_cast<std::ptrdiff_t>(position), std::move(*clip));
  if (auto written = write_package_timeline(*folder, timeline); !written) return fail(std::move(written.error()));
  return package_state_answer(*folder);
}

Result<Json> delete_package_clip(const state::AppHandle&, AppState& state, const Json& payload) {
  const std::string clip_id = payload_string(payload, "clipId").value_or("");
  auto folder = clip_payload_package_folder(state, payload);
  if (!folder) return fail(std::move(folder.error()));

  auto package_lock = lock_manuscript_package(*folder);
  Json timeline = read_package_timeline(*folder);
  Json* tracks = package_timeline_tracks(timeline);
  if (tracks == nullptr) return fail(std::string(kTimelineTracksMissing));
  bool removed = false;
  for (Json& track : *tracks) {
    Json* clips = package_track_clips(track);
    if (clips == nullptr) continue;
    Json kept = Json::array();
    for (Json& clip : *clips) {
      if (track_clip_identity(clip, track) == clip_id) {
        removed = true;
      } else {
        kept.push_back(std::move(clip));
      }
    }
    *clips = std::move(kept);
  }
  if (!removed) return refusal(kTimelineClipNotFound);
  if (auto written = write_package_timeline(*folder, timeline); !written) return fail(std::move(written.error()));
  return package_state_answer(*folder);
}

Result<Json> split_package_clip(const state::AppHandle&, AppState& state, const Json& payload) {
  const auto ratio_value = payload_field(payload, "splitRatio");
  double ratio = ratio_value && ratio_value->is_number() ? ratio_value->get<double>() : 0.5;
  const std::string clip_id = payload_string(payload, "clipId").value_or("");
  auto folder = clip_payload_package_folder(state, payload);
  if (!folder) return fail(std::move(folder.error()));

  auto package_lock = lock_manuscript_package(*folder);
  Json timeline = read_package_timeline(*folder);
  Json* tracks = package_timeline_tracks(timeline);
  if (tracks == nullptr) return fail(std::string(kTimelineTracksMissing));
  if (tracks->empty()) return refusal(kTimelineClipNotFound);
  ratio = std::clamp(ratio, 0.1, 0.9);
  bool split = false;
  for (Json& track : *tracks) {
    Json* clips = package_track_clips(track);
    if (clips == nullptr) continue;
    Json parts = Json::array();
    for (Json& clip : *clips) {
      if (track_clip_identity(clip, track) != clip_id) {
        parts.push_back(std::move(clip));
        continue;
      }
      auto [left, right] = split_timeline_clip_value(clip, clip_id, ratio);
      parts.push_back(std::move(left));
      parts.push_back(std::move(right));
      split = true;
    }
    *clips = std::move(parts);
    if (split) break;
  }
  if (!split) return refusal(kTimelineClipNotFound);
  if (auto written = write_package_timeline(*folder, timeline); !written) return fail(std::move(written.error()));
  return package_state_answer(*folder);
}

}  // namespace vantor::manuscripts
