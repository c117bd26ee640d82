#include "workspace/markdown.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::workspace {

namespace {

constexpr std::size_t kSummaryChars = 72;

// Lines split at LF, a CR right before the LF dropped, no extra line after a final LF.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (has_lf && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(from, start);
    if (found == std::string_view::npos) break;
    out.append(text, start, found - start);
    out.append(to);
    start = found + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string crlf_to_lf(std::string_view text) { return replace_all(text, "\r\n", "\n"); }

std::string join(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::string_view strip_leading(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}

std::string_view strip_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

bool is_closing_delimiter(std::string_view line) {
  const std::string_view trimmed = trim_text(line);
  return trimmed == "---" || trimmed == "...";
}

std::optional<Json> parse_complete_json(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Json frontmatter_value(std::string_view raw) {
  if (raw.empty()) return Json("");
  const bool looks_like_json = (raw.front() == '{' && raw.back() == '}') ||
                               (raw.front() == '[' && raw.back() == ']') ||
                               (raw.front() == '"' && raw.back() == '"');
  if (looks_like_json) {
    if (auto parsed = parse_complete_json(raw)) return std::move(*parsed);
    return Json(std::string(strip_trailing(strip_leading(raw, '"'), '"')));
  }
  if (auto number = parse_i64_decimal(raw)) return Json(*number);
  return Json(std::string(raw));
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string markdown_summary(std::string_view markdown) {
  std::string text = replace_all(crlf_to_lf(markdown), "\r", "\n");
  std::erase(text, '\0');
  text = replace_all(text, "```", " ");

  std::vector<std::string_view> pieces;
  for (std::string_view line : split_lines(text)) {
    const std::string_view trimmed = trim_text(line);
    if (trimmed.empty() || trimmed.starts_with("---")) continue;
    pieces.push_back(trim_text(strip_leading(trimmed, '#')));
  }
  const std::string joined = join(pieces, " ");
  return std::string(take_chars(joined, kSummaryChars));
}

std::string markdown_to_html(std::string_view title, std::string_view markdown) {
  std::string html = "<article>";
  if (!title.empty()) html += "<h1>" + escape_html(title) + "</h1>";
  for (std::string_view line : split_lines(markdown)) {
    const std::string_view trimmed = trim_text(line);
    if (trimmed.empty()) continue;
    html += "<p>" + escape_html(trimmed) + "</p>";
  }
  html += "</article>";
  return html;
}

std::optional<Json> parse_json_value_from_text(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto whole = parse_complete_json(trimmed)) return whole;

  if (const std::size_t fence = trimmed.find("```"); fence != std::string_view::npos) {
    std::string_view inner = trimmed.substr(fence + 3);
    if (inner.starts_with("json") || inner.starts_with("JSON")) inner.remove_prefix(4);
    inner = strip_leading(inner, '\n');
    if (const std::size_t close = inner.find("```"); close != std::string_view::npos) {
      if (auto fenced = parse_complete_json(trim_text(inner.substr(0, close)))) return fenced;
    }
  }

  const std::size_t open = trimmed.find('{');
  const std::size_t close = trimmed.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    return parse_complete_json(trimmed.substr(open, close - open + 1));
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> split_markdown_frontmatter(
    std::string_view markdown) {
  if (!markdown.starts_with("---\n") && !markdown.starts_with("---\r\n")) return std::nullopt;
  const std::string text = crlf_to_lf(markdown);
  const std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t close = 1; close < lines.size(); ++close) {
    if (!is_closing_delimiter(lines[close])) continue;
    const std::vector<std::string_view> block(lines.begin(), lines.begin() + close + 1);
    const std::vector<std::string_view> body(lines.begin() + close + 1, lines.end());
    const std::string body_text = join(body, "\n");
    return std::pair{join(block, "\n"), std::string(strip_leading(body_text, '\n'))};
  }
  return std::nullopt;
}

std::vector<std::string_view> split_markdown_lines(std::string_view text) { return split_lines(text); }

std::string strip_markdown_frontmatter(std::string_view markdown) {
  if (auto split = split_markdown_frontmatter(markdown)) return std::move(split->second);
  return crlf_to_lf(markdown);
}

std::optional<std::string> extract_markdown_frontmatter_block(std::string_view markdown) {
  if (auto split = split_markdown_frontmatter(markdown)) return std::move(split->first);
  return std::nullopt;
}

std::string compose_markdown_with_frontmatter(std::string_view body,
                                              const std::optional<std::string>& block) {
  const std::string body_text = crlf_to_lf(body);
  if (!block) return body_text;
  const std::string block_text = crlf_to_lf(*block);
  const std::string_view head = strip_trailing(block_text, '\n');
  const std::string_view rest = strip_leading(body_text, '\n');
  if (rest.empty()) return std::string(head) + "\n";
  return std::string(head) + "\n\n" + std::string(rest);
}

Json read_markdown_frontmatter_fields(std::string_view block) {
  Json fields = Json::object();
  const std::vector<std::string_view> lines = split_lines(block);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (is_closing_delimiter(lines[i])) break;
    const std::string_view line = trim_text(lines[i]);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim_text(line.substr(0, colon));
    if (key.empty()) continue;
    fields[std::string(key)] = frontmatter_value(trim_text(line.substr(colon + 1)));
  }
  return fields;
}

}  // namespace vantor::workspace
