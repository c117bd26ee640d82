// src/tools/web_access/page_text.h
//
// The readable form of a fetched page: whether a body is HTML, its text, its title and
// its links. Pure functions; nothing fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "http_utils/web_url.h"

namespace vantor::tools::web_access {

// Appended to a text cut by `truncate_chars`: "\n\n[truncated]".
inline constexpr std::string_view kTruncatedMarker = "\n\n[truncated]";

// True when the content type mentions "html", or the body (after leading white space,
// ASCII case ignored) begins with "<!doctype html" or "<html".
bool looks_like_html(std::string_view content_type, std::string_view body);

// Scripts, styles, noscript and SVG blocks dropped, block-level tags turned into line
// breaks and other tags into spaces, the common entities decoded, then `normalize_text`.
std::string html_to_text(std::string_view html);

// Line breaks unified to "\n", runs of spaces and tabs shrunk to one space, three or more
// line breaks to two, every line and the whole text trimmed.
std::string normalize_text(std::string_view text);

// &nbsp; &amp; &lt; &gt; &quot; &#39; &apos;, in this order; no other entity.
std::string decode_html_entities(std::string_view text);

// The first `max_chars` characters followed by kTruncatedMarker when the text is longer;
// otherwise the text unchanged.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// The text of the first title element, entities decoded and normalised; none when it is
// missing or empty.
std::optional<std::string> extract_title(std::string_view html);

// The page's anchors (the first 80 looked at) as {"text", "url"} records, addresses
// resolved against `base` and kept only when they pass the public-address check.
Json extract_links(std::string_view html, const http_utils::WebUrl* base);

}  // namespace vantor::tools::web_access
