#include "llm_transport/sse_lines.h"

#include <fmt/format.h>

#include "base/text_helpers.h"

namespace vantor::llm_transport {

namespace {

// The bytes as readable text: printable ASCII and whole UTF-8 characters as they are,
// line ends and tabs as spaces, anything else (a gzip header, a cut character) as \xNN.
std::string printable_head(std::string_view head) {
  std::string out;
  std::size_t i = 0;
  while (i < head.size()) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c == '\r' || c == '\n' || c == '\t') {
      if (out.empty() || out.back() != ' ') out.push_back(' ');
      ++i;
      continue;
    }
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (length > 0 && i + length <= head.size() && is_valid_utf8(head.substr(i, length))) {
      out.append(head.substr(i, length));
      i += length;
      continue;
    }
    out += fmt::format("\\x{:02x}", c);
    ++i;
  }
  return std::string(trim_text(out));
}

}  // namespace

std::string unexpected_stream_body(std::string_view content_type, std::string_view head) {
  const std::string_view type = trim_text(content_type);
  std::string text = fmt::format("the answer was not an event stream (Content-Type: {}",
                                 type.empty() ? std::string_view("none") : type);
  const bool cut = head.size() > kStreamHeadBytes;
  const std::string shown = printable_head(head.substr(0, kStreamHeadBytes));
  if (shown.empty()) {
    text += "; the body was empty)";
  } else {
    text += fmt::format("; it began: {}{})", shown, cut ? "..." : "");
  }
  return text;
}

}  // namespace vantor::llm_transport
