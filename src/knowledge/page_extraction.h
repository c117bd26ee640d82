#pragma once

// Reading media addresses out of a captured note's web page without parsing it: the
// string values of a key of the page's embedded state object, the content attribute of
// a meta tag after an anchor, and the turning of what was found into a web address.
// All pure; none fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::knowledge {

// Decodes the body of a script string literal: \" \' \/ \\ \n \r \t, \uXXXX outside the
// surrogate range; any other escaped character stands for itself; a malformed \u drops
// only the backslash and the u.
std::string decode_embedded_js_string(std::string_view text);

// The decoded, trimmed, non-empty values of `"key":"…"` in page order, at most `limit`.
std::vector<std::string> extract_json_string_values(std::string_view text, std::string_view key, std::size_t limit);

// The decoded content="…" (or '…', or &quot;…&quot;) value of the first content
// attribute within 1200 bytes from the first occurrence of the anchor.
std::optional<std::string> extract_html_attribute_near(std::string_view html, std::string_view anchor);

// An absolute http(s) address: trimmed, "&amp;" read as "&", "//…" given "https:";
// anything else gives none.
std::optional<std::string> normalize_xiaohongshu_asset_url(std::string_view value);

// The media addresses a note's page offers.
struct NotePageAssets {
  std::optional<std::string> cover_url;
  std::vector<std::string> image_urls;
  std::optional<std::string> video_url;
};

// Video from "masterUrl" (else og:video), pictures from "urlDefault" (else "urlPre"),
// cover from the player poster (else the first picture, else og:image).
NotePageAssets extract_note_page_assets(std::string_view page);

}  // namespace vantor::knowledge
