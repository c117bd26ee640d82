// src/llm_transport/sse_lines.h
//
// The lines of an event stream as the format defines them: a line ends at CR LF, at LF
// or at a lone CR, and a CR LF cut between two reads is still one line end. Shared by
// every streamed model answer, and the words for a body that was no event stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor::llm_transport {

// Hands each complete line of `text` (without its line end) to `on_line` until it
// returns false; answers how many bytes were used, the rest being an unfinished line
// to be joined with what arrives next. `after_cr` carries over from the call before: a
// line that ended in CR at the end of the text there skips an LF at the start here.
template <class OnLine>
std::size_t take_sse_lines(std::string_view text, bool& after_cr, OnLine&& on_line) {
  std::size_t start = 0;
  if (after_cr && !text.empty()) {
    if (text.front() == '\n') start = 1;
    after_cr = false;
  }
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) break;
    std::size_t next = end + 1;
    if (text[end] == '\r') {
      if (next == text.size()) {
        after_cr = true;
      } else if (text[next] == '\n') {
        ++next;
      }
    }
    if (!on_line(text.substr(start, end - start))) return next;
    start = next;
  }
  return start;
}

// How many bytes of a body are kept to say what came instead of an event stream.
inline constexpr std::size_t kStreamHeadBytes = 160;

// "the answer was not an event stream (Content-Type: text/html; it began: <!DOCTYPE
// html>...)": the type as the server named it (or "none") and the body's first bytes,
// cut, with bytes that are not printable text written as \xNN.
std::string unexpected_stream_body(std::string_view content_type, std::string_view head);

}  // namespace vantor::llm_transport
