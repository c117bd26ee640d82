#include "manuscripts/playhead_insert.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/timeline.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/editor/editor_runtime.h"
#include "manuscripts/editor/timeline_clips.h"
#include "manuscripts/package_assets.h"
#include "manuscripts/package_clips.h"
#include "manuscripts/package_tracks.h"
#include "manuscripts/request_reading.h"
#include "persistence/store_reads.h"
#include "state/app_state.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

enum class InsertKind { asset_clip, text, subtitle };

// One insert as the three channels' requests give it.
struct PlayheadInsert {
  InsertKind kind = InsertKind::asset_clip;
  const PlayheadInsertRequest& common;
  std::optional<std::string> asset_id;
  std::optional<std::int64_t> order;
  std::string text;
  std::optional<Json> text_style;
};

struct EditorPlayhead {
  double seconds = 0.0;
  std::int64_t ms = 0;
};

// The package's editor playhead; no record, a negative value or not a number is 0.
Result<EditorPlayhead> read_editor_playhead(AppState& state, std::string_view file_path) {
  auto record = editor_runtime_state_record(state, file_path);
  if (!record) return fail(std::move(record.error()));
  EditorPlayhead playhead;
  if (*record) {
    const double seconds = (*record)->playhead_seconds;
    playhead.seconds = std::isnan(seconds) || seconds < 0.0 ? 0.0 : seconds;
  }
  playhead.ms = manuscript_package::round_half_away_saturating(playhead.seconds * 1000.0);
  return playhead;
}

// The name of the last track whose name begins with `letter`, else `fallback`.
std::string last_track_with_letter(const Json& tracks, char letter, std::string_view fallback) {
  std::optional<std::string_view> last;
  for (const Json& track : tracks) {
    const auto name = package_track_name(track);
    if (name && !name->empty() && name->front() == letter) last = name;
  }
  return std::string(last.value_or(fallback));
}

std::int64_t playhead_walk_end(std::int64_t start, std::int64_t duration) {
  std::int64_t end = 0;
  return __builtin_add_overflow(start, duration, &end) ? std::numeric_limits<std::int64_t>::max() : end;
}

// Where the new clip goes when no "order" decides: in front of the first clip that
// starts at or after the playhead, behind a clip the playhead lies inside (which the
// asset clip insert first splits in two at the playhead), else at the end.
std::size_t playhead_position(Json& clips, std::string_view track_name, std::int64_t playhead_ms, bool split) {
  std::int64_t start = 0;
  for (std::size_t position = 0; position < clips.size(); ++position) {
    const std::int64_t duration = timeline_clip_duration_ms(clips[position]);
    const std::int64_t end = playhead_walk_end(start, duration);
    if (playhead_ms <= start) return position;
    if (playhead_ms < end) {
      if (split) {
        const std::string identity = manuscript_package::timeline_clip_identity(clips[position], track_name, position);
        const double ratio = std::clamp(static_cast<double>(playhead_ms - start) /
                                            static_cast<double>(std::max<std::int64_t>(duration, 1000)),
                                        0.1, 0.9);
        auto [left, right] = split_timeline_clip_value(clips[position], identity, ratio);
        clips[position] = std::move(left);
        clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(position + 1), std::move(right));
      }
      return position + 1;
    }
    start = end;
  }
  return clips.size();
}

Result<Json> insert_at_playhead(AppState& state, const PlayheadInsert& insert) {
  const InsertKind kind = insert.kind;
  const auto& file_path = insert.common.file_path;
  const auto& asset_id = insert.asset_id;
  if (kind == InsertKind::asset_clip) {
    if (!file_path || !asset_id) return refusal("filePath and assetId are required");
  } else if (!file_path) {
    return refusal("filePath is required");
  }
  auto folder = helpers::resolve_manuscript_path(state, *file_path);
  if (!folder) return fail(std::move(folder.error()));
  std::optional<store::MediaAssetRecord> asset;
  if (kind == InsertKind::asset_clip) {
    auto found = persistence::find_media_asset(state, *asset_id);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return refusal("Media asset not found");
    asset = std::move(**found);
  }
  auto playhead = read_editor_playhead(state, *file_path);
  if (!playhead) return fail(std::move(playhead.error()));

  auto package_lock = lock_manuscript_package(*folder);
  Json timeline = read_package_timeline(*folder);
  const Json* tracks = package_timeline_tracks(timeline);
  if (tracks == nullptr) return fail(std::string(kTimelineTracksMissing));
  std::string track_name;
  std::string_view track_kind = "Subtitle";
  if (const auto& requested = insert.common.track) {
    track_name = *requested;
  } else if (kind == InsertKind::asset_clip) {
    const std::string fallback = default_track_name_for_asset(*asset);
    track_name = last_track_with_letter(*tracks, fallback.front(), fallback);
  } else {
    track_name = kind == InsertKind::text ? last_track_with_letter(*tracks, 'T', "T1")
                                          : last_track_with_letter(*tracks, 'S', "S1");
  }
  if (kind == InsertKind::asset_clip) track_kind = track_name.starts_with('A') ? "Audio" : "Video";
  auto track = manuscript_package::ensure_timeline_track(timeline, track_name, track_kind);
  if (!track) return fail(std::move(track.error()));
  Json* clips = package_track_clips(**track);
  if (clips == nullptr) return fail("Timeline track children missing");

  std::optional<std::size_t> position;
  if (kind != InsertKind::text) position = clip_order_position(insert.order, clips->size());
  if (!position) position = playhead_position(*clips, track_name, playhead->ms, kind == InsertKind::asset_clip);

  const std::optional<std::int64_t> duration = insert.common.duration_ms;
  const std::string& text = insert.text;
  Json clip;
  switch (kind) {
    case InsertKind::asset_clip:
      clip = build_timeline_clip_from_asset(*asset, *position, duration);
      break;
    case InsertKind::text:
      clip = build_timeline_text_clip(*position, text, duration);
      if (insert.text_style && clip["metadata"].is_object()) clip["metadata"]["textStyle"] = *insert.text_style;
      break;
    case InsertKind::subtitle:
      clip = build_timeline_subtitle_clip(*position, text, duration);
      break;
  }
  std::string inserted_id = manuscript_package::json_values::text_member(
                                manuscript_package::json_values::member_or_null(clip, "metadata"), "clipId")
                                .value_or("");
  clips->insert(clips->begin() + static_cast<std::ptrdiff_t>(std::min(*position, clips->size())), std::move(clip));
  if (auto written = write_package_timeline(*folder, timeline); !written) return fail(std::move(written.error()));
  if (asset) {
    if (auto entered = ensure_package_asset_entry(*folder, *asset); !entered) return fail(std::move(entered.error()));
  }
  return package_state_answer(*folder,
                              Json{{"insertedClipId", std::move(inserted_id)}, {"playheadSeconds", playhead->seconds}});
}

}  // namespace

}  // namespace vantor::manuscripts

namespace vantor {

namespace {

constexpr auto kPlayheadInsertFields =
    std::make_tuple(record_io::optional("filePath", &manuscripts::PlayheadInsertRequest::file_path),
                    record_io::optional("track", &manuscripts::PlayheadInsertRequest::track),
                    record_io::optional("durationMs", &manuscripts::PlayheadInsertRequest::duration_ms));

}  // namespace

VANTOR_RECORD(manuscripts::InsertClipAtPlayheadRequest, "InsertClipAtPlayheadRequest",
    kPlayheadInsertFields, optional("assetId", &R::asset_id), optional("order", &R::order));

VANTOR_RECORD(manuscripts::InsertTextAtPlayheadRequest, "InsertTextAtPlayheadRequest",
    kPlayheadInsertFields, optional("text", &R::text), defaulted("textStyle", &R::text_style));

VANTOR_RECORD(manuscripts::InsertSubtitleAtPlayheadRequest, "InsertSubtitleAtPlayheadRequest",
    kPlayheadInsertFields, optional("text", &R::text), optional("order", &R::order));

}  // namespace vantor

namespace vantor::manuscripts {

Result<Json> insert_package_clip_at_playhead(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<InsertClipAtPlayheadRequest>(payload, [&](const InsertClipAtPlayheadRequest& request) {
    return insert_package_clip_at_playhead(state, request);
  });
}

Result<Json> insert_package_clip_at_playhead(AppState& state, const InsertClipAtPlayheadRequest& request) {
  return insert_at_playhead(state,
                            PlayheadInsert{InsertKind::asset_clip, request, request.asset_id, request.order, "", {}});
}

Result<Json> insert_package_text_at_playhead(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<InsertTextAtPlayheadRequest>(payload, [&](const InsertTextAtPlayheadRequest& request) {
    return insert_package_text_at_playhead(state, request);
  });
}

Result<Json> insert_package_text_at_playhead(AppState& state, const InsertTextAtPlayheadRequest& request) {
  std::optional<Json> style;
  if (request.text_style.given) style = sent_json(request.text_style);
  return insert_at_playhead(
      state, PlayheadInsert{InsertKind::text, request, std::nullopt, std::nullopt, request.text.value_or(""), style});
}

Result<Json> insert_package_subtitle_at_playhead(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<InsertSubtitleAtPlayheadRequest>(
      payload,
      [&](const InsertSubtitleAtPlayheadRequest& request) { return insert_package_subtitle_at_playhead(state, request); });
}

Result<Json> insert_package_subtitle_at_playhead(AppState& state, const InsertSubtitleAtPlayheadRequest& request) {
  return insert_at_playhead(
      state, PlayheadInsert{InsertKind::subtitle, request, std::nullopt, request.order, request.text.value_or(""), {}});
}

}  // namespace vantor::manuscripts
