#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

// The clip timeline of a media package, `timeline.otio.json`: a small subset of the
// OpenTimelineIO interchange format whose timing lives in each clip's metadata as whole
// milliseconds (the format's own time fields stay null and are never read).
namespace vantor::manuscript_package {

// The document of a new package: stack with the tracks "V1" (Video) and "A1" (Audio).
Json create_empty_otio_timeline(std::string_view name);

// The track named `name` (byte-exact) inside the document, appended with `kind` and no
// clips when missing. Fails with "timeline tracks should be an array" (the document
// unchanged) when "tracks"/"children" is not there.
Result<Json*> ensure_timeline_track(Json& timeline, std::string_view name, std::string_view kind);

// The key a clip is found by: its trimmed metadata "clipId", else
// "<track>:<asset id | name | clip>:<position>".
std::string timeline_clip_identity(const Json& clip, std::string_view track_name, std::uint64_t position);

// "clip_pkg-<ms>"; ids made by this process never repeat, even within one millisecond.
std::string create_timeline_clip_id();

// The tidy-up after every edit: clip ids and positions stored, metadata defaults added,
// the timeline's "sourceRefs" rebuilt. Never fails; writes nothing.
void normalize_package_timeline(Json& timeline);

struct TimelineClipSummaries {
  std::vector<Json> tracks;
  std::vector<Json> source_refs;
  std::vector<Json> clips;
};

// Copies of the tracks (without their clips) and source references, and one summary per
// clip with its absolute start and end on its track.
TimelineClipSummaries build_timeline_clip_summaries(const Json& timeline);

// The asset a clip shows: metadata "assetId" when text, else the media reference's
// metadata "assetId" when text, else nothing.
std::optional<std::string> timeline_clip_asset_id(const Json& clip);

// The asset kind of a clip: metadata "assetKind" when it is text (as stored, even
// empty), else from the media reference's MIME type ("audio/…" audio, "video/…" video,
// any other text image), else "video".
std::string timeline_clip_asset_kind(const Json& clip);

// The shortest a clip of that kind may be: 500 ms for "image" in any ASCII case, 1000 ms
// for every other kind.
std::int64_t min_clip_duration_ms_for_asset_kind(std::string_view kind);

// The effective duration of a clip in milliseconds: metadata "durationMs" when it is an
// integer, else 500 for images and 4000 otherwise; never below the kind's minimum.
std::int64_t timeline_clip_duration_ms(const Json& clip);

// A floating-point value as whole milliseconds (or any whole number): rounded half away
// from zero, NaN as 0, values past the signed 64-bit range held at its ends.
std::int64_t round_half_away_saturating(double value);

}  // namespace vantor::manuscript_package
