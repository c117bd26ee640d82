#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

// SRT subtitle text as cues, and the style every transcribed subtitle item carries.
// Pure text and value work: no files, clock or network.
namespace vantor::manuscripts {

struct SrtSegment {
  std::string text;  // lines joined with "\n"; never empty after parsing
  std::int64_t start = 0;  // milliseconds
  std::int64_t end = 0;    // milliseconds; greater than start after parsing
};

// The cues of SRT text in text order. Blocks are cut at blank lines; a block counts when
// its first "-->" line holds two readable times with start before end and some text
// follows it. Malformed blocks are skipped silently.
std::vector<SrtSegment> parse_srt_segments(std::string_view text);

// "HH:MM:SS,mmm" (a "." reads like the ","), in milliseconds. The parts are plain signed
// integers without range checks, and the digits after the comma count milliseconds as
// written ("1,5" is 1005 ms). Nothing for any other shape or an overflowing value.
std::optional<std::int64_t> parse_srt_timestamp(std::string_view stamp);

// Numbered cues ("1", "00:00:01,000 --> 00:00:02,500", text) joined by one blank line,
// no line break after the last; negative times are written as 0.
std::string serialize_srt_segments(const std::vector<SrtSegment>& segments);

// One cue holding the whole trimmed text from 0 to the duration (at least 800 ms), or
// none for a blank text.
std::vector<SrtSegment> build_fallback_srt_segments(std::string_view text, std::uint64_t duration_ms);

// The default subtitle style naming its source item and SRT file; the members of an
// override object replace the defaults of the same name (any other override is ignored).
Json editor_default_subtitle_style(std::string_view source_item_id, std::string_view subtitle_file,
                                   const std::optional<Json>& style_override);

}  // namespace vantor::manuscripts
