#include "manuscripts/editor/subtitles.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/transcription.h"

namespace vantor::manuscripts {

namespace {

std::vector<std::string_view> split_srt_text(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::optional<SrtSegment> segment_of_block(std::string_view block) {
  std::vector<std::string_view> lines;
  for (std::string_view line : split_srt_text(block, "\n")) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_text(line);
    if (!line.empty()) lines.push_back(line);
  }
  const auto time_line = std::find_if(lines.begin(), lines.end(),
                                      [](std::string_view line) { return line.find("-->") != std::string_view::npos; });
  if (time_line == lines.end()) return std::nullopt;
  const std::size_t arrow = time_line->find("-->");
  const auto start = parse_srt_timestamp(time_line->substr(0, arrow));
  const auto end = parse_srt_timestamp(time_line->substr(arrow + 3));
  if (!start || !end || *start >= *end) return std::nullopt;
  std::string text;
  for (auto line = time_line + 1; line != lines.end(); ++line) {
    if (!text.empty()) text += '\n';
    text += *line;
  }
  text = std::string(trim_text(text));
  if (text.empty()) return std::nullopt;
  return SrtSegment{std::move(text), *start, *end};
}

}  // namespace

std::vector<SrtSegment> parse_srt_segments(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized.push_back(text[i]);
  }
  std::vector<SrtSegment> segments;
  for (std::string_view block : split_srt_text(normalized, "\n\n")) {
    if (auto segment = segment_of_block(block)) segments.push_back(std::move(*segment));
  }
  return segments;
}

std::optional<std::int64_t> parse_srt_timestamp(std::string_view stamp) {
  std::string text(trim_text(stamp));
  std::replace(text.begin(), text.end(), '.', ',');
  const auto parts = split_srt_text(text, ":");
  if (parts.size() != 3) return std::nullopt;
  const std::size_t comma = parts[2].find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto hours = parse_i64_decimal(trim_text(parts[0]));
  const auto minutes = parse_i64_decimal(trim_text(parts[1]));
  const auto seconds = parse_i64_decimal(trim_text(parts[2].substr(0, comma)));
  const auto millis = parse_i64_decimal(trim_text(parts[2].substr(comma + 1)));
  if (!hours || !minutes || !seconds || !millis) return std::nullopt;
  // Absurd stamps that overflow are unreadable rather than wrapped.
  std::int64_t total = 0;
  if (__builtin_mul_overflow(*hours, 60, &total) || __builtin_add_overflow(total, *minutes, &total) ||
      __builtin_mul_overflow(total, 60, &total) || __builtin_add_overflow(total, *seconds, &total) ||
      __builtin_mul_overflow(total, 1000, &total) || __builtin_add_overflow(total, *millis, &total)) {
    return std::nullopt;
  }
  return total;
}

std::string serialize_srt_segments(const std::vector<SrtSegment>& segments) {
  // Whole milliseconds survive the trip through seconds exactly: the formatter rounds.
  auto stamp = [](std::int64_t ms) {
    return helpers::format_srt_time(static_cast<double>(std::max<std::int64_t>(ms, 0)) / 1000.0);
  };
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += std::to_string(i + 1);
    out += '\n';
    out += stamp(segments[i].start);
    out += " --> ";
    out += stamp(segments[i].end);
    out += '\n';
    out += trim_text(segments[i].text);
  }
  return out;
}

std::vector<SrtSegment> build_fallback_srt_segments(std::string_view text, std::uint64_t duration_ms) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return {};
  const std::uint64_t capped = std::min<std::uint64_t>(duration_ms, std::numeric_limits<std::int64_t>::max());
  return {SrtSegment{std::string(trimmed), 0, std::max<std::int64_t>(static_cast<std::int64_t>(capped), 800)}};
}

Json editor_default_subtitle_style(std::string_view source_item_id, std::string_view subtitle_file,
                                   const std::optional<Json>& style_override) {
  Json style{{"presetId", "classic-bottom"},
             {"position", "bottom"},
             {"align", "center"},
             {"fontSize", 34},
             {"fontWeight", 700},
             {"color", "#ffffff"},
             {"backgroundColor", "rgba(6, 8, 12, 0.58)"},
             {"emphasisColor", "#facc15"},
             {"emphasisWords", Json::array()},
             {"textTransform", "none"},
             {"letterSpacing", 0},
             {"borderRadius", 22},
             {"paddingX", 20},
             {"paddingY", 12},
             {"animation", "fade-up"},
             {"segmentationMode", "punctuationOrPause"},
             {"linesPerCaption", 1},
             {"sourceItemId", source_item_id},
             {"subtitleFile", subtitle_file}};
  if (style_override && style_override->is_object()) {
    for (const auto& [key, value] : style_override->items()) style[key] = value;
  }
  return style;
}

}  // namespace vantor::manuscripts
