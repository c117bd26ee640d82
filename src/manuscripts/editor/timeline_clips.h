#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "manuscript_package/timeline.h"
#include "store/media_asset_records.h"

// The clip values of a package's `timeline.otio.json`: new clips for a media asset, a
// text or a subtitle, and a clip cut in two. Pure values: nothing here reads or writes
// a file, and no input shape is an error.
namespace vantor::manuscripts {

// The readers of an existing clip's kind, minimum and duration live with the timeline
// format, where the package state needs them too.
using manuscript_package::min_clip_duration_ms_for_asset_kind;
using manuscript_package::timeline_clip_asset_kind;
using manuscript_package::timeline_clip_duration_ms;

// "A1" when the asset's MIME type begins with "audio/" (case-sensitive), else "V1".
std::string default_track_name_for_asset(const store::MediaAssetRecord& asset);

// A clip showing the asset, stored at `order` in its track. Its kind is "audio" or
// "video" by the MIME type's prefix (case-sensitive), else "image", a missing MIME type
// included. A duration above 0 is kept
// but raised to the kind's minimum (500 ms images, 1000 ms audio and video); without
// one an image lasts 500 ms and audio or video 4000 ms. The clip gets a new "clipId".
Json build_timeline_clip_from_asset(const store::MediaAssetRecord& asset, std::uint64_t order,
                                    std::optional<std::int64_t> duration_ms);

// A text clip (its text, trimmed, as "name"; "文本 <order+1>" when empty): at least 600
// ms when a duration above 0 is given, else 2500 ms, with the default text style.
Json build_timeline_text_clip(std::uint64_t order, std::string_view text, std::optional<std::int64_t> duration_ms);

// A subtitle clip ("字幕 <order+1>" when the text is empty): at least 500 ms when a
// duration above 0 is given, else 2000 ms, with the default subtitle style.
Json build_timeline_subtitle_clip(std::uint64_t order, std::string_view text,
                                  std::optional<std::int64_t> duration_ms);

// The clip cut at `ratio` of its effective duration (the ratio is used as given; the
// callers clamp it). Both parts keep at least the kind's minimum, so together they may
// run longer than the clip. The left part takes `left_clip_id`; the right part gets a
// new id and a trim-in moved by the left part's length. A clip whose metadata is not an
// object gives two unchanged copies.
std::pair<Json, Json> split_timeline_clip_value(const Json& clip, std::string_view left_clip_id, double ratio);

}  // namespace vantor::manuscripts
