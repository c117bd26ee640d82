#include "knowledge/page_extraction.h"

#include <cstdint>

#include "base/text_helpers.h"

namespace vantor::knowledge {

namespace {

void append_code_point(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The window of `length` bytes from `start`, cut back so it ends on a whole character.
std::string_view char_window(std::string_view text, std::size_t start, std::size_t length) {
  std::size_t end = start + length < text.size() ? start + length : text.size();
  while (end > start && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(start, end - start);
}

}  // namespace

std::string decode_embedded_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '\\') {
      const std::size_t length = utf8_char_length(text, at);
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    if (at + 1 == text.size()) {
      out.push_back('\\');
      break;
    }
    const char next = text[at + 1];
    switch (next) {
      case 'n': out.push_back('\n'); at += 2; continue;
      case 'r': out.push_back('\r'); at += 2; continue;
      case 't': out.push_back('\t'); at += 2; continue;
      case 'u': {
        // Four characters after the u are needed; their bytes are ASCII when they are
        // hexadecimal digits, so a byte test is enough.
        bool valid = at + 6 <= text.size();
        std::uint32_t code = 0;
        for (std::size_t i = 0; valid && i < 4; ++i) {
          const int digit = hex_value(text[at + 2 + i]);
          if (digit < 0) valid = false;
          code = code * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
        }
        if (valid && (code < 0xD800 || code > 0xDFFF)) {
          append_code_point(out, code);
          at += 6;
        } else {
          at += 2;
        }
        continue;
      }
      default: {
        const std::size_t length = utf8_char_length(text, at + 1);
        out.append(text.substr(at + 1, length));
        at += 1 + length;
      }
    }
  }
  return out;
}

std::vector<std::string> extract_json_string_values(std::string_view text, std::string_view key, std::size_t limit) {
  std::vector<std::string> values;
  if (text.empty()) return values;
  const std::string needle = "\"" + std::string(key) + "\":\"";
  std::size_t position = 0;
  while (values.size() < limit) {
    const std::size_t found = text.find(needle, position);
    if (found == std::string_view::npos) break;
    const std::size_t start = found + needle.size();
    std::size_t end = start;
    bool escaped = false;
    bool closed = false;
    for (; end < text.size(); ++end) {
      if (escaped) {
        escaped = false;
      } else if (text[end] == '\\') {
        escaped = true;
      } else if (text[end] == '"') {
        closed = true;
        break;
      }
    }
    if (!closed) break;
    std::string value(trim_text(decode_embedded_js_string(text.substr(start, end - start))));
    if (!value.empty()) values.push_back(std::move(value));
    position = end + 1;
    if (position >= text.size()) break;
  }
  return values;
}

std::optional<std::string> extract_html_attribute_near(std::string_view html, std::string_view anchor) {
  const std::size_t found = html.find(anchor);
  if (found == std::string_view::npos) return std::nullopt;
  const std::string_view window = char_window(html, found, 1200);
  struct Needle {
    std::string_view open;
    std::string_view close;
  };
  static constexpr Needle kNeedles[] = {{"content=\"", "\""}, {"content='", "'"}, {"content=&quot;", "&quot;"}};
  for (const Needle& needle : kNeedles) {
    const std::size_t open = window.find(needle.open);
    if (open == std::string_view::npos) continue;
    const std::size_t start = open + needle.open.size();
    const std::size_t close = window.find(needle.close, start);
    if (close == std::string_view::npos) continue;
    const std::string_view value = trim_text(window.substr(start, close - start));
    if (value.empty()) continue;
    return decode_embedded_js_string(value);
  }
  return std::nullopt;
}

std::optional<std::string> normalize_xiaohongshu_asset_url(std::string_view value) {
  std::string text(trim_text(value));
  for (std::size_t at = text.find("&amp;"); at != std::string::npos; at = text.find("&amp;", at + 1)) {
    text.replace(at, 5, "&");
  }
  if (text.empty()) return std::nullopt;
  if (text.starts_with("http://") || text.starts_with("https://")) return text;
  if (text.starts_with("//")) return "https:" + text;
  return std::nullopt;
}

namespace {

std::vector<std::string> normalized_all(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    if (auto address = normalize_xiaohongshu_asset_url(value)) out.push_back(std::move(*address));
  }
  return out;
}

std::optional<std::string> normalized_attribute(std::string_view page, std::string_view anchor) {
  auto value = extract_html_attribute_near(page, anchor);
  return value ? normalize_xiaohongshu_asset_url(*value) : std::nullopt;
}

std::optional<std::string> poster_cover(std::string_view page) {
  const std::size_t marker = page.find("xgplayer-poster");
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view window = char_window(page, marker, 1600);
  const std::size_t open = window.find("url(");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = window.find(')', open + 4);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = trim_text(window.substr(open + 4, close - open - 4));
  while (inner.starts_with('"')) inner.remove_prefix(1);
  while (inner.ends_with('"')) inner.remove_suffix(1);
  while (inner.starts_with('\'')) inner.remove_prefix(1);
  while (inner.ends_with('\'')) inner.remove_suffix(1);
  std::string text(inner);
  for (std::size_t at = text.find("&quot;"); at != std::string::npos; at = text.find("&quot;", at)) {
    text.erase(at, 6);
  }
  const std::string_view cleaned = trim_text(text);
  if (cleaned.empty()) return std::nullopt;
  return normalize_xiaohongshu_asset_url(decode_embedded_js_string(cleaned));
}

}  // namespace

NotePageAssets extract_note_page_assets(std::string_view page) {
  NotePageAssets assets;
  for (const std::string& value : extract_json_string_values(page, "masterUrl", 4)) {
    if (auto address = normalize_xiaohongshu_asset_url(value)) {
      assets.video_url = std::move(address);
      break;
    }
  }
  if (!assets.video_url) assets.video_url = normalized_attribute(page, "property=\"og:video\"");
  assets.image_urls = normalized_all(extract_json_string_values(page, "urlDefault", 8));
  if (assets.image_urls.empty()) assets.image_urls = normalized_all(extract_json_string_values(page, "urlPre", 8));
  assets.cover_url = poster_cover(page);
  if (!assets.cover_url && !assets.image_urls.empty()) assets.cover_url = assets.image_urls.front();
  if (!assets.cover_url) assets.cover_url = normalized_attribute(page, "property=\"og:image\"");
  return assets;
}

}  // namespace vantor::knowledge
