/*
 * Uploads a media file, then turns whatever the service answers into a transcript or subtitle
 * text. The retry loop runs one attempt at a time; an attempt sends the form and hands a non-empty
 * 2xx body to the reader, which tells failure pages, JSON and plain text apart. JSON is searched
 * for a ready text first and for timed segments last, from which cues are built. Failures carry
 * facts beside their message, and the retry decision rests on those facts alone, so a new failure
 * path is repeated only if it sets one of them.
 */
#include "helpers/transcription.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/error_details.h"

namespace vantor::helpers {

// Order matters in these lists: the first key that yields a usable number wins. The "from" keys
// are tried only after every start key has failed, and a duration only when no end key gives a
// number.
const std::array<std::string_view, 4> kSegmentStartKeys = {"start", "start_time", "startTime", "begin"};
const std::array<std::string_view, 3> kSegmentFromKeys = {"from", "from_time", "fromTime"};
const std::array<std::string_view, 6> kSegmentEndKeys = {"end", "end_time", "endTime", "to", "to_time", "toTime"};
const std::array<std::string_view, 3> kSegmentDurationKeys = {"duration", "duration_s", "durationSeconds"};

namespace {

constexpr std::string_view kTranscriptionsPath = "/audio/transcriptions";
// Counts the first attempt too, so there are at most two pauses.
constexpr int kTranscriptionAttempts = 3;

std::string trimmed_format(std::string_view format) { return std::string(trim_text(format)); }

bool is_subtitle_format(std::string_view format) { return format == "srt" || format == "vtt"; }

// The member path given as a JSON pointer ("/data/segments"), reached member by member.
const Json* member_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* current = &value;
  for (std::string_view key : path) {
    current = json_member(current, key);
    if (!current) return nullptr;
  }
  return current;
}

// The first segment list candidate that is present, whatever its kind.
const Json* first_segment_list(const Json& value) {
  // Presence alone decides, so an empty "segments" array still hides a filled "sentences" list,
  // and callers must check the kind and size themselves.
  if (const Json* found = member_at(value, {"segments"})) return found;
  if (const Json* found = member_at(value, {"sentences"})) return found;
  if (const Json* found = member_at(value, {"data", "segments"})) return found;
  return member_at(value, {"data", "sentences"});
}

// A decimal number as the whole trimmed text ("+1.5", "2", ".5", "1e3").
std::optional<double> parse_decimal_number(std::string_view text) {
  text = trim_text(text);
  // std::from_chars takes a leading minus but no plus, so one plus is removed by hand.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12s" stops at the "s" and gives nothing, and so does a
  // number too large for a double, such as "1e999".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string format_subtitle_time(double seconds, char fraction_separator) {
  if (!(seconds > 0)) seconds = 0;  // negative (and NaN) times start the timeline
  // Rounding to whole milliseconds before splitting lets the carry reach every field: 59.9996
  // becomes 60000 and prints as 00:01:00,000, not as a sixtieth second.
  double rounded = std::round(seconds * 1000.0);
  // Converting a double beyond the integer's range is undefined behaviour, so huge and infinite
  // times are capped before the cast.
  constexpr double kLargest = static_cast<double>(std::numeric_limits<std::uint64_t>::max() / 2);
  std::uint64_t millis = rounded >= kLargest ? static_cast<std::uint64_t>(kLargest)
                                             : static_cast<std::uint64_t>(rounded);
  // For 3661.5 seconds millis is 3661500: 1 hour, 61 % 60 = 1 minute, 3661 % 60 = 1 second and 500
  // milliseconds, giving "01:01:01,500". From 100 hours on, the first field simply grows wider.
  return fmt::format("{:02}:{:02}:{:02}{}{:03}", millis / 3'600'000, millis / 60'000 % 60,
                     millis / 1000 % 60, fraction_separator, millis % 1000);
}

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

bool is_upstream_failure_page(std::string_view body) {
  std::string lowered = ascii_lower(body);
  for (std::string_view exact : {"bad gateway", "gateway timeout", "upstream timeout", "service unavailable"}) {
    // These short phrases must be the entire body, since a real transcript may well mention them.
    // That makes the test depend on a body without surrounding white space.
    if (lowered == exact) return true;
  }
  for (std::string_view part : {"502 bad gateway", "503 service unavailable", "504 gateway timeout",
                                "upstream request timeout"}) {
    // With the status number in front, or as the longer timeout phrase, the words are distinctive
    // enough to be searched for anywhere, for example inside an HTML heading.
    if (lowered.find(part) != std::string::npos) return true;
  }
  return false;
}

namespace {

// The error a JSON reply reports, if any. A null member reports nothing: services
// commonly send "error": null beside a good result.
std::optional<std::string> reply_error_message(const Json& reply) {
  const Json* error = member_at(reply, {"error"});
  // The nested place counts only when the top-level member is missing or null; a top-level error
  // that is set always wins.
  if (!error || error->is_null()) error = member_at(reply, {"data", "error"});
  if (!error || error->is_null()) return std::nullopt;
  if (auto text = payload_value_as_string(*error)) return text;
  for (std::string_view key : {"message", "msg", "detail"}) {
    if (const Json* member = json_member(error, key)) {
      if (auto text = payload_value_as_string(*member)) return text;
      // The first of these keys that is present settles the matter. If it gives no text, the later
      // keys are not tried and the whole error value is written out instead.
      break;
    }
  }
  return dump_compact(*error);
}

// A reply that came without anything to read: asking again may bring one.
Error empty_answer(std::string text) {
  ErrorFacts facts;
  // This flag alone makes is_retryable_transcription_error accept the failure, whatever the text
  // says.
  facts.empty_answer = true;
  return Error(std::move(text), ErrorKind::outside_failure, std::move(facts));
}

// Performs a single request without any retry. Failures go back with the status, transfer code or
// other facts that the calling loop judges, and their text may still hold the key, which that loop
// removes.
Result<std::string> run_transcription_attempt(const std::string& url, const std::optional<std::string>& api_key,
                                              std::string_view model, const std::filesystem::path& media_path,
                                              std::string_view mime_type,
                                              const std::optional<std::string>& response_format,
                                              std::string_view parse_format) {
  http_utils::curl::ExchangeRequest request;
  request.method = "POST";
  request.url = url;
  auto text_field = [](std::string name, std::string value) {
    http_utils::curl::FormField field;
    field.name = std::move(name);
    field.value = std::move(value);
    return field;
  };
  request.form.push_back(text_field("model", std::string(model)));
  http_utils::curl::FormField file = text_field("file", media_path.string());
  file.from_file = true;
  file.content_type = std::string(mime_type);
  request.form.push_back(std::move(file));
  // Only response_format reaches the service. The parse format stays local, so a caller can ask
  // for one format and read the reply as another.
  if (response_format && !is_blank(*response_format)) {
    request.form.push_back(text_field("response_format", std::string(trim_text(*response_format))));
  }
  if (api_key && !is_blank(*api_key)) {
    request.headers.push_back("Authorization: Bearer " + std::string(trim_text(*api_key)));
  }
  http_utils::curl::ExchangeResult exchange = http_utils::curl::perform_exchange(request);
  if (!exchange.ok()) {
    // The transfer's own error text is preferred; the exit status is named only when that text is
    // blank.
    std::string detail(trim_text(exchange.error));
    return fail(http_utils::transfer_error(
        detail.empty() ? "curl failed with status " + exchange.exit_status_text() : detail, exchange.code));
  }
  // Trimming here is what the later steps build on: the failure page comparison and the look at
  // the first character for "{" or "[" both expect the body to start with its content.
  std::string body(trim_text(utf8_lossy(exchange.body)));
  // The status is judged before the body is read, so a 502 with a JSON body is reported as an HTTP
  // failure and retried by its number.
  if (exchange.status < 200 || exchange.status > 299) {
    return fail(http_utils::answer_error(fmt::format("转写接口 HTTP {}: {}", exchange.status, body),
                                         static_cast<std::uint16_t>(exchange.status), body));
  }
  // A success status with nothing in the body counts as an empty answer and is therefore tried
  // again.
  if (body.empty()) return fail(empty_answer("转写接口返回了空结果：服务响应 stdout 为空"));
  return read_transcription_body(body, parse_format);
}

}  // namespace

Result<std::string> run_curl_transcription_with_parse_format(
    std::string_view endpoint, const std::optional<std::string>& api_key, std::string_view model,
    const std::filesystem::path& media_path, std::string_view mime_type,
    const std::optional<std::string>& response_format, const std::optional<std::string>& parse_format) {
  return run_transcription_with_pause(endpoint, api_key, model, media_path, mime_type, response_format,
                                      parse_format,
                                      [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); });
}

Result<std::string> run_transcription_with_pause(
    std::string_view endpoint, const std::optional<std::string>& api_key, std::string_view model,
    const std::filesystem::path& media_path, std::string_view mime_type,
    const std::optional<std::string>& response_format, const std::optional<std::string>& parse_format,
    const TranscriptionPause& pause) {
  const std::string url = transcription_url(endpoint);
  // A given parse format wins even when blank; a blank choice reads the reply as JSON.
  const std::optional<std::string>& chosen = parse_format ? parse_format : response_format;
  // With parse_format " " and response_format "srt" the reply is read as "json", although "srt" is
  // still what the form asks for.
  std::string effective_format = chosen ? trimmed_format(*chosen) : std::string();
  if (effective_format.empty()) effective_format = "json";

  // The loop has no end condition of its own; it ends through the returns, at the latest when the
  // third attempt fails.
  for (int attempt = 1;; ++attempt) {
    auto outcome = run_transcription_attempt(url, api_key, model, media_path, mime_type, response_format,
                                             effective_format);
    if (outcome) return outcome;
    if (attempt == kTranscriptionAttempts || !is_retryable_transcription_error(outcome.error())) {
      // The message can quote the reply body, and a service may echo the key there, so the text
      // goes through without_key before it leaves.
      return fail(Error(http_utils::without_key(outcome.error().message(), api_key), outcome.error()));
    }
    // One second after the first failure and three after the second, so the pauses add up to four
    // seconds at most.
    pause(std::chrono::seconds(attempt == 1 ? 1 : 3));
  }
}

std::string transcription_url(std::string_view endpoint) {
  // Trailing slashes go first, because an endpoint ending in "/audio/transcriptions/" would
  // otherwise miss the suffix test and get the path twice. "/v1/" becomes
  // "/v1/audio/transcriptions".
  std::string url(trim_text(endpoint));
  while (url.ends_with('/')) url.pop_back();
  if (!url.ends_with(kTranscriptionsPath)) url += kTranscriptionsPath;
  return url;
}

Result<std::string> read_transcription_body(std::string_view body, std::string_view parse_format) {
  const std::string format = trimmed_format(parse_format);
  // Some gateways send their failure page with a 2xx status. Testing before the JSON branch
  // matters, because there the page would end as a plain parse error, without the provider message
  // that lets it be retried.
  if (is_upstream_failure_page(body)) {
    ErrorFacts facts;
    facts.provider_message = std::string(body);
    return fail(Error("转写接口上游错误：" + std::string(body), ErrorKind::outside_failure, std::move(facts)));
  }

  // A body that looks like JSON is parsed whatever format was asked for, since a service may wrap
  // even an SRT text in a JSON object.
  if (format == "json" || body.starts_with('{') || body.starts_with('[')) {
    auto reply = parse_json(body);
    if (!reply) return fail("Invalid JSON response: " + reply.error().message());
    // The error is looked for before the text, so a reply holding both counts as failed.
    if (auto message = reply_error_message(*reply)) {
      ErrorFacts facts;
      // Keeping the provider's words in the facts allows a retry when they speak of a time-out.
      facts.provider_message = *message;
      return fail(Error("转写接口返回错误：" + *message, ErrorKind::outside_failure, std::move(facts)));
    }
    auto text = extract_transcription_text(*reply, format);
    if (!text) {
      return fail(empty_answer("转写接口返回了空结果：未在响应中找到可用转写字段（" +
                               transcription_response_shape(*reply) + "）"));
    }
    // The text was found but has no cues. This failure gets a message and no facts, unlike the
    // empty answer above, so it is not put forward for another attempt.
    if (is_subtitle_format(format) && !looks_like_subtitle(*text, format)) {
      return fail("转写接口返回了转录文本，但不是 " + upper_ascii(format) + " 字幕：缺少字幕序号/时间轴（" +
                  transcription_response_shape(*reply) + "）");
    }
    return std::move(*text);
  }
  if (is_subtitle_format(format) && !looks_like_subtitle(body, format)) {
    return fail("转写接口返回了纯文本，不是 " + upper_ascii(format) + " 字幕：缺少字幕序号/时间轴");
  }
  return std::string(trim_text(body));
}

bool is_retryable_transcription_error(const Error& error) {
  const ErrorFacts& facts = error.facts();
  if (facts.empty_answer) return true;
  // A known status decides alone. A 500 whose body says "timeout" is not repeated, because the
  // words further down are never consulted.
  if (facts.http_status) return *facts.http_status >= 502 && *facts.http_status <= 504;
  // The client's own time-out and a server that closed without a word.
  if (facts.transport_code) return *facts.transport_code == 28 || *facts.transport_code == 52;
  // A gateway that answered in words only: its page, or a reply that names its time-out.
  if (!facts.provider_message) return false;
  const std::string said = ascii_lower(*facts.provider_message);
  for (std::string_view marker : {"bad gateway", "service unavailable", "gateway timeout", "timed out", "timeout"}) {
    if (said.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> extract_transcription_text(const Json& value, std::string_view format) {
  const std::string wanted = trimmed_format(format);
  if (is_subtitle_format(wanted)) {
    // Only the member named after the format is accepted here. A plain "text" is passed over on
    // purpose of the search order, so that timed segments can still be rendered as real cues.
    if (auto text = payload_string(value, wanted)) return text;
  } else {
    for (std::string_view key : {"text", "transcript", "srt", "vtt", "content", "result"}) {
      if (auto text = payload_string(value, key)) return text;
    }
  }
  if (const Json* data = json_member(&value, "data")) {
    // The recursive call runs the full search on "data", segments included, so segments inside
    // "data" win over a list at the level above. Nested "data" members are followed to any depth.
    if (auto text = extract_transcription_text(*data, wanted)) return text;
  }
  return extract_timed_segments(value, wanted);
}

std::optional<std::string> extract_timed_segments(const Json& value, std::string_view format) {
  const Json* segments = first_segment_list(value);
  if (!segments || !segments->is_array() || segments->empty()) return std::nullopt;
  const std::string wanted = trimmed_format(format);

  if (is_subtitle_format(wanted)) {
    const bool vtt = wanted == "vtt";
    std::string output = vtt ? "WEBVTT\n\n" : "";
    // Counts written cues, not segments, so skipped segments leave no gap in the SRT numbers. It
    // also shows afterwards whether a cue was written at all.
    std::size_t cue = 1;
    for (const Json& segment : *segments) {
      auto text = segment_text(segment);
      if (!text) continue;
      auto start = segment_time_seconds(segment, kSegmentStartKeys);
      if (!start) start = segment_time_seconds(segment, kSegmentFromKeys);
      if (!start) continue;
      auto end = segment_time_seconds(segment, kSegmentEndKeys);
      if (!end) {
        auto duration = segment_time_seconds(segment, kSegmentDurationKeys);
        if (!duration) continue;
        // A start of 2 with a duration of 1.5 gives an end of 3.5.
        end = *start + *duration;
      }
      // Each cue lasts at least a tenth of a second: start 5 with end 5, or with an end before the
      // start, is shown until 5.1.
      const double shown_end = std::max(*end, *start + 0.1);
      if (vtt) {
        output += fmt::format("{} --> {}\n{}\n\n", format_vtt_time(*start), format_vtt_time(shown_end), *text);
      } else {
        output += fmt::format("{}\n{} --> {}\n{}\n\n", cue, format_srt_time(*start), format_srt_time(shown_end),
                              *text);
      }
      ++cue;
    }
    if (cue > 1) return output;
    // Neither format gets a cue-less subtitle: the plain texts follow, and a caller
    // that demands a subtitle rejects them.
  }

  // Reached for the other formats and for subtitle requests that produced no cue. Times play no
  // part here, so segments without them still contribute their text.
  std::string joined;
  for (const Json& segment : *segments) {
    if (auto text = segment_text(segment)) {
      if (!joined.empty()) joined += '\n';
      joined += *text;
    }
  }
  std::string trimmed(trim_text(joined));
  // Absence, rather than an empty text, lets read_transcription_body report an empty answer that
  // can be retried.
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> segment_text(const Json& segment) {
  // Lists of bare strings are allowed; they carry no times and serve the joined plain text.
  if (segment.is_string()) return payload_value_as_string(segment);
  for (std::string_view key : {"text", "transcript", "content", "sentence"}) {
    if (auto text = payload_string(segment, key)) return text;
  }
  return std::nullopt;
}

std::optional<double> segment_time_seconds(const Json& segment, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* member = json_member(&segment, key);
    if (!member) continue;
    std::optional<double> seconds;
    if (member->is_number()) {
      seconds = member->get<double>();
    } else if (member->is_string()) {
      seconds = parse_decimal_number(member->get_ref<const std::string&>());
    }
    // An unusable value does not end the search; the next key gets its turn. The finite check is
    // needed because std::from_chars also reads "inf" and "nan".
    if (!seconds || !std::isfinite(*seconds)) continue;
    // The unit is judged for each value by itself: 12500 becomes 12.5 seconds, while 9000 and
    // exactly 10000 stay as they are.
    return *seconds > 10000 ? *seconds / 1000 : *seconds;
  }
  return std::nullopt;
}

std::string format_srt_time(double seconds) { return format_subtitle_time(seconds, ','); }
std::string format_vtt_time(double seconds) { return format_subtitle_time(seconds, '.'); }

bool looks_like_subtitle(std::string_view text, std::string_view format) {
  // The header is enough for "vtt", so a WebVTT text without a single cue passes, while SRT text
  // needs the arrow.
  if (trimmed_format(format) == "vtt" && trim_text(text).starts_with("WEBVTT")) return true;
  // " --> " holds no line break, so a line holds it exactly when the text does.
  return text.find(" --> ") != std::string_view::npos;
}

std::string transcription_response_shape(const Json& value) {
  if (value.is_array()) return fmt::format("arrayLength={}", value.size());
  if (value.is_object()) {
    std::string shape = "topLevelKeys=[";
    std::size_t listed = 0;
    // Only key names and counts enter the description, never member values, so error texts stay
    // short and hold no transcript.
    for (auto it = value.begin(); it != value.end() && listed < 12; ++it, ++listed) {
      if (listed > 0) shape += ", ";
      shape += it.key();
    }
    shape += "]";
    const Json* segments = first_segment_list(value);
    if (segments && segments->is_array()) shape += fmt::format(", segmentCount={}", segments->size());
    return shape;
  }
  if (value.is_null()) return "jsonType=null";
  if (value.is_boolean()) return "jsonType=bool";
  if (value.is_number()) return "jsonType=number";
  // A parsed value that is none of the kinds above can only be a string.
  return "jsonType=string";
}

}  // namespace vantor::helpers
