#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

// Speech to text through a service that speaks the OpenAI-style multipart protocol (a
// POST of the media file to ".../audio/transcriptions"), the many reply shapes such
// services return, and their rendering as SRT or WebVTT subtitles. Nothing here keeps
// state, touches the store or takes a lock. Format texts ("srt", "vtt", "json") are
// compared exactly after trimming.
namespace vantor::helpers {

// Sends the media file (with its MIME type) to the endpoint and reads the reply as
// `parse_format` (else `response_format`, else "json"; a blank text counts as "json").
// A non-blank `response_format` is sent as the form field "response_format"; a
// non-blank key travels only in the "Authorization" header and is never part of an
// error text. Up to three attempts: errors that is_retryable_transcription_error
// accepts are tried again after 1 and then 3 seconds. Blocks the calling thread.
Result<std::string> run_curl_transcription_with_parse_format(
    std::string_view endpoint, const std::optional<std::string>& api_key, std::string_view model,
    const std::filesystem::path& media_path, std::string_view mime_type,
    const std::optional<std::string>& response_format, const std::optional<std::string>& parse_format);

// The same with the pause between attempts left to the caller.
using TranscriptionPause = std::function<void(std::chrono::seconds)>;
Result<std::string> run_transcription_with_pause(
    std::string_view endpoint, const std::optional<std::string>& api_key, std::string_view model,
    const std::filesystem::path& media_path, std::string_view mime_type,
    const std::optional<std::string>& response_format, const std::optional<std::string>& parse_format,
    const TranscriptionPause& pause);

// The request URL: the trimmed endpoint without trailing "/", with
// "/audio/transcriptions" appended unless it already ends so.
std::string transcription_url(std::string_view endpoint);

// Reads a trimmed 2xx reply body as `parse_format`: upstream failure pages, JSON with an
// error member or a transcription, or plain text; a subtitle format also demands
// subtitle text.
Result<std::string> read_transcription_body(std::string_view body, std::string_view parse_format);

// Whether a reply body (or a transcript) is a gateway's failure page rather than a
// transcription: equal, ignoring ASCII case, to "bad gateway", "gateway timeout",
// "upstream timeout" or "service unavailable", or holding "502 bad gateway",
// "503 service unavailable", "504 gateway timeout" or "upstream request timeout".
bool is_upstream_failure_page(std::string_view body);

// Whether an attempt that failed so is worth repeating, by the facts of the failure:
// a 502, 503 or 504 answer, the client's time-out or an empty reply (libcurl 28, 52), an
// answer with nothing to read, or a gateway's words of its failure or time-out.
bool is_retryable_transcription_error(const Error& error);

// The transcription in a JSON reply: for "srt" and "vtt" the member named by the
// format, for other formats the first text member; then the same inside "data"; then
// the reply's timed segments.
std::optional<std::string> extract_transcription_text(const Json& value, std::string_view format);

// The reply's first segment list rendered as SRT or WebVTT cues (segments without text
// or times are skipped), or its segment texts joined by line breaks when no cue can be
// written or another format is asked for. Absent without a non-empty segment list or
// any segment text.
std::optional<std::string> extract_timed_segments(const Json& value, std::string_view format);

// A segment's trimmed text: the segment itself when it is a text, else its first
// non-blank "text", "transcript", "content" or "sentence".
std::optional<std::string> segment_text(const Json& segment);

// The first of `keys` that holds a number, or a text that reads as a finite decimal
// number, in seconds; a value above 10000 is taken as milliseconds.
std::optional<double> segment_time_seconds(const Json& segment, std::span<const std::string_view> keys);

// Subtitle times: "HH:MM:SS,mmm" (SRT) and "HH:MM:SS.mmm" (WebVTT); negative times
// count as 0, milliseconds are rounded half away from zero, hours are not wrapped.
std::string format_srt_time(double seconds);
std::string format_vtt_time(double seconds);

// Whether a text is subtitle text: for "vtt" one that begins with "WEBVTT" (after
// leading white space); for any format one with a line holding " --> ".
bool looks_like_subtitle(std::string_view text, std::string_view format);

// A short description of a reply's shape for error texts: "arrayLength=N",
// "topLevelKeys=[a, b]" (at most 12 keys, with ", segmentCount=N" when a segment list
// is there) or "jsonType=null|bool|number|string".
std::string transcription_response_shape(const Json& value);

// The key lists segments are read with, each tried in order.
extern const std::array<std::string_view, 4> kSegmentStartKeys;
extern const std::array<std::string_view, 3> kSegmentFromKeys;
extern const std::array<std::string_view, 6> kSegmentEndKeys;
extern const std::array<std::string_view, 3> kSegmentDurationKeys;

}  // namespace vantor::helpers
