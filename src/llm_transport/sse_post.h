// src/llm_transport/sse_post.h
//
// The streamed POST of the Gemini and Anthropic runtimes: a JSON body to a URL with
// the caller's headers, the answer handed over line by line while it arrives. Made in
// process, so the body, the URL (a Gemini key travels in its query) and key headers
// never appear on a command line; nothing here writes a log or trace line.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "llm_transport/curl_transfer.h"

namespace vantor::llm_transport {

struct SsePostRequest {
  std::string url;
  // "Name: value", sent in this order after "Content-Type: application/json".
  std::vector<std::string> headers;
  std::string body;  // sent as is
  // The session's cancel flag: checked before each chunk and every 50 ms.
  std::optional<base::StopFlag> cancel;
  // No event for this long ends the answer as stalled.
  std::chrono::milliseconds idle_timeout = stream_idle_timeout();
};

struct SsePostResult {
  long status = 0;          // HTTP status of the response
  std::string error_body;   // the whole body when the status is outside 200..299
  bool cancelled = false;   // the cancel flag ended the transfer
  bool stopped = false;     // the line callback asked to stop reading
  std::string content_type; // the response's Content-Type; empty without one
  // For a 2xx body read to its end: whether any line was an event's "data:", and the
  // body's first bytes (kStreamHeadBytes and one more), to say what came instead.
  bool saw_event_data = false;
  std::string head;
};

// Called with each line of a 2xx body, without its line end (CR LF, LF or a lone CR; the
// last line also when the body ends without one). Returning
// false ends the transfer; the result is still a success.
using SseLineHandler = std::function<bool(std::string_view line)>;

// Sends the request and reads the answer. An error is worded as the `curl` program
// words it, "curl: (N) <message>" with libcurl's code as N; a peer silent for the idle
// limit gives "curl: (28) Operation timed out after <ms> milliseconds with no data
// received". A response of any status is a result, not an error.
std::expected<SsePostResult, std::string> post_json_sse_stream(const SsePostRequest& request,
                                                               const SseLineHandler& on_line);

// The URL as it may appear in a trace line: the value of a "key" query parameter masked.
std::string sse_url_for_trace(std::string_view url);

}  // namespace vantor::llm_transport
