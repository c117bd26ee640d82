#include "manuscripts/package_clips.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/timeline.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/editor/timeline_clips.h"
#include "manuscripts/package_assets.h"
#include "manuscripts/package_tracks.h"
#include "manuscripts/request_reading.h"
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

}  // namespace

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::AddPackageClipRequest, "AddPackageClipRequest",
    optional("filePath", &R::file_path), optional("assetId", &R::asset_id), optional("track", &R::track),
    optional("order", &R::order), optional("durationMs", &R::duration_ms));

VANTOR_RECORD(manuscripts::UpdatePackageClipRequest, "UpdatePackageClipRequest",
    optional("filePath", &R::file_path), optional("clipId", &R::clip_id), optional("track", &R::track),
    optional("order", &R::order), optional("name", &R::name), defaulted("durationMs", &R::duration_ms),
    defaulted("trimInMs", &R::trim_in_ms), defaulted("trimOutMs", &R::trim_out_ms),
    defaulted("enabled", &R::enabled), defaulted("assetKind", &R::asset_kind),
    defaulted("subtitleStyle", &R::subtitle_style), defaulted("textStyle", &R::text_style),
    defaulted("transitionStyle", &R::transition_style));

VANTOR_RECORD(manuscripts::DeletePackageClipRequest, "DeletePackageClipRequest",
    optional("filePath", &R::file_path), optional("clipId", &R::clip_id));

VANTOR_RECORD(manuscripts::SplitPackageClipRequest, "SplitPackageClipRequest",
    optional("filePath", &R::file_path), optional("clipId", &R::clip_id),
    optional("splitRatio", &R::split_ratio));

}  // namespace vantor

namespace vantor::manuscripts {

std::optional<std::size_t> clip_order_position(std::optional<std::int64_t> order, std::size_t count) {
  if (!order) return std::nullopt;
  if (*order < 0) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(*order), count));
}

Result<Json> add_package_clip(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<AddPackageClipRequest>(
      payload, [&](const AddPackageClipRequest& request) { return add_package_clip(state, request); });
}

Result<Json> add_package_clip(AppState& state, const AddPackageClipRequest& request) {
  if (!request.file_path || !request.asset_id) return refusal("filePath and assetId are required");
  auto folder = helpers::resolve_manuscript_path(state, *request.file_path);
  if (!folder) return fail(std::move(folder.error()));
  auto asset = persistence::find_media_asset(state, *request.asset_id);
  if (!asset) return fail(std::move(asset.error()));
  if (!*asset) return refusal("Media asset not found");

  auto package_lock = lock_manuscript_package(*folder);
  Json timeline = read_package_timeline(*folder);
  if (package_timeline_tracks(timeline) == nullptr) return fail(std::string(kTimelineTracksMissing));
  const std::string track_name = request.track.value_or(default_track_name_for_asset(**asset));
  auto track = manuscript_package::ensure_timeline_track(timeline, track_name, new_clip_track_kind(track_name));
  if (!track) return fail(std::move(track.error()));
  Json* clips = package_track_clips(**track);
  if (clips == nullptr) return fail("Timeline track children missing");
  const std::size_t position = clip_order_position(request.order, clips->size()).value_or(clips->size());
  Json clip = build_timeline_clip_from_asset(**asset, position, request.duration_ms);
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
  return answer_manuscripts_request<UpdatePackageClipRequest>(
      payload, [&](const UpdatePackageClipRequest& request) { return update_package_clip(state, request); });
}

Result<Json> update_package_clip(AppState& state, const UpdatePackageClipRequest& request) {
  const auto& clip_id = request.clip_id;
  if (!request.file_path || !clip_id) return refusal("filePath and clipId are required");
  auto folder = helpers::resolve_manuscript_path(state, *request.file_path);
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

  const std::string track_name = request.track.value_or(source_track);
  auto target = manuscript_package::ensure_timeline_track(timeline, track_name, new_clip_track_kind(track_name));
  if (!target) return fail(std::move(target.error()));
  Json* clips = package_track_clips(**target);
  if (clips == nullptr) return fail("Timeline target children missing");
  const std::size_t position = clip_order_position(request.order, clips->size()).value_or(clips->size());
  if (clip->is_object()) {
    if (auto metadata = clip->find("metadata"); metadata != clip->end() && metadata->is_object()) {
      (*metadata)["clipId"] = *clip_id;
      const auto set = [&](const char* key, const auto& sent) {
        if (sent.given) (*metadata)[key] = sent_json(sent);
      };
      set("durationMs", request.duration_ms);
      set("trimInMs", request.trim_in_ms);
      set("trimOutMs", request.trim_out_ms);
      set("enabled", request.enabled);
      set("assetKind", request.asset_kind);
      set("subtitleStyle", request.subtitle_style);
      set("textStyle", request.text_style);
      set("transitionStyle", request.transition_style);
    }
    if (request.name) (*clip)["name"] = *request.name;
  }
  clips->insert(clips->begin() + static_cast<std::ptrdiff_t>(position), std::move(*clip));
  if (auto written = write_package_timeline(*folder, timeline); !written) return fail(std::move(written.error()));
  return package_state_answer(*folder);
}

Result<Json> delete_package_clip(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<DeletePackageClipRequest>(
      payload, [&](const DeletePackageClipRequest& request) { return delete_package_clip(state, request); });
}

Result<Json> delete_package_clip(AppState& state, const DeletePackageClipRequest& request) {
  const std::string clip_id = request.clip_id.value_or("");
  auto folder = helpers::resolve_manuscript_path(state, request.file_path.value_or(""));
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
  return answer_manuscripts_request<SplitPackageClipRequest>(
      payload, [&](const SplitPackageClipRequest& request) { return split_package_clip(state, request); });
}

Result<Json> split_package_clip(AppState& state, const SplitPackageClipRequest& request) {
  double ratio = request.split_ratio.value_or(0.5);
  const std::string clip_id = request.clip_id.value_or("");
  auto folder = helpers::resolve_manuscript_path(state, request.file_path.value_or(""));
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
