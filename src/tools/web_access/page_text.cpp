#include "tools/web_access/page_text.h"

#include <algorithm>

#include <re2/re2.h>

#include "base/text_helpers.h"
#include "tools/web_access/web_fetch.h"

namespace vantor::tools::web_access {

namespace {

constexpr std::size_t kMaxLinksLooked = 80;
constexpr std::size_t kMaxLinkTextChars = 160;

struct PagePatterns {
  RE2 script{R"((?is)<script[^>]*>.*?</script>)"};
  RE2 style{R"((?is)<style[^>]*>.*?</style>)"};
  RE2 noscript{R"((?is)<noscript[^>]*>.*?</noscript>)"};
  RE2 svg{R"((?is)<svg[^>]*>.*?</svg>)"};
  RE2 block_tag{R"((?i)</?(p|div|section|article|header|footer|main|br|li|h[1-6]|tr|table)[^>]*>)"};
  RE2 any_tag{R"((?is)<[^>]+>)"};
  RE2 blanks{R"([ \t]+)"};
  RE2 line_breaks{R"(\n{3,})"};
  RE2 title{R"((?is)<title[^>]*>(.*?)</title>)"};
  RE2 link{R"((?is)<a\s+[^>]*href\s*=\s*["']([^"']+)["'][^>]*>(.*?)</a>)"};
};

const PagePatterns& page_patterns() {
  static const PagePatterns patterns;
  return patterns;
}

// Every match replaced by the plain replacement text (no group references).
void replace_all_plain(std::string& text, const RE2& pattern, std::string_view replacement) {
  std::string out;
  re2::StringPiece input(text);
  re2::StringPiece match;
  std::size_t at = 0;
  bool changed = false;
  while (at <= text.size() && pattern.Match(input, at, text.size(), RE2::UNANCHORED, &match, 1)) {
    const std::size_t start = static_cast<std::size_t>(match.data() - text.data());
    out.append(text, at, start - at);
    out.append(replacement);
    changed = true;
    if (match.empty()) {
      if (start < text.size()) out += text[start];
      at = start + 1;
    } else {
      at = start + match.size();
    }
  }
  if (!changed) return;
  if (at < text.size()) out.append(text, at, std::string::npos);
  text = std::move(out);
}

void replace_literal(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(from, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out.append(to);
    at = found + from.size();
  }
  if (at == 0) return;
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

bool looks_like_html(std::string_view content_type, std::string_view body) {
  if (ascii_lower(content_type).find("html") != std::string::npos) return true;
  const std::string_view trimmed = trim_text(body);
  const std::string_view rest = trimmed.empty() ? trimmed : body.substr(static_cast<std::size_t>(trimmed.data() - body.data()));
  const std::string head = ascii_lower(rest.substr(0, 14));
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

std::string html_to_text(std::string_view html) {
  const PagePatterns& patterns = page_patterns();
  std::string text(html);
  replace_all_plain(text, patterns.script, " ");
  replace_all_plain(text, patterns.style, " ");
  replace_all_plain(text, patterns.noscript, " ");
  replace_all_plain(text, patterns.svg, " ");
  replace_all_plain(text, patterns.block_tag, "\n");
  replace_all_plain(text, patterns.any_tag, " ");
  return normalize_text(decode_html_entities(text));
}

std::string normalize_text(std::string_view input) {
  const PagePatterns& patterns = page_patterns();
  std::string text(input);
  replace_literal(text, "\r\n", "\n");
  replace_literal(text, "\r", "\n");
  replace_all_plain(text, patterns.blanks, " ");
  replace_all_plain(text, patterns.line_breaks, "\n\n");
  std::string joined;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!first) joined += '\n';
    joined.append(trim_text(std::string_view(text).substr(start, end - start)));
    first = false;
    start = end + 1;
  }
  return std::string(trim_text(joined));
}

std::string decode_html_entities(std::string_view input) {
  std::string text(input);
  replace_literal(text, "&nbsp;", " ");
  replace_literal(text, "&amp;", "&");
  replace_literal(text, "&lt;", "<");
  replace_literal(text, "&gt;", ">");
  replace_literal(text, "&quot;", "\"");
  replace_literal(text, "&#39;", "'");
  replace_literal(text, "&apos;", "'");
  return text;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  if (char_count(text) <= max_chars) return std::string(text);
  std::string cut(take_chars(text, max_chars));
  cut.append(kTruncatedMarker);
  return cut;
}

std::optional<std::string> extract_title(std::string_view html) {
  std::string group;
  if (!RE2::PartialMatch(html, page_patterns().title, &group)) return std::nullopt;
  std::string title = normalize_text(decode_html_entities(group));
  if (title.empty()) return std::nullopt;
  return title;
}

Json extract_links(std::string_view html, const http_utils::WebUrl* base) {
  const RE2& pattern = page_patterns().link;
  Json links = Json::array();
  re2::StringPiece input(html.data(), html.size());
  re2::StringPiece groups[3];
  std::size_t at = 0;
  for (std::size_t looked = 0; looked < kMaxLinksLooked && at <= html.size(); ++looked) {
    if (!pattern.Match(input, at, html.size(), RE2::UNANCHORED, groups, 3)) break;
    at = static_cast<std::size_t>(groups[0].data() - html.data()) + std::max<std::size_t>(groups[0].size(), 1);
    const std::string_view href = trim_text(std::string_view(groups[1].data(), groups[1].size()));
    Result<http_utils::WebUrl> resolved = fail("");
    if (base != nullptr) resolved = http_utils::parse_web_url(href, base);
    if (!resolved) resolved = http_utils::parse_web_url(href);
    if (!resolved || validate_public_http_url(*resolved)) continue;
    std::string text;
    if (groups[2].data() != nullptr) {
      text = normalize_text(html_to_text(std::string_view(groups[2].data(), groups[2].size())));
    }
    links.push_back(Json{{"text", truncate_chars(text, kMaxLinkTextChars)}, {"url", resolved->href()}});
  }
  return links;
}

}  // namespace vantor::tools::web_access
