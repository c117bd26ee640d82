// src/llm_transport/curl_transfer.h
//
// One libcurl transfer on the calling thread, followed as it arrives: the status of the
// final response head (from libcurl, never from the body), 2xx body chunks handed to
// the caller, any other body kept whole, and stop checks that run before each chunk
// and every 50 ms while nothing arrives, so a cancel or a stalled peer ends the
// transfer promptly. Shared by every streamed model request.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace vantor::llm_transport {

// How a streamed caller follows the response while it arrives.
struct StreamHooks {
  // The response head arrived with this status.
  std::function<void(long status)> on_head;
  // A chunk of a 2xx body; return false when the answer is complete (its end event
  // arrived) or unreadable. The rest of the body is then read and dropped, briefly and
  // up to a small size, so that the connection can carry the next request; a body that
  // goes on longer ends the transfer and its connection.
  std::function<bool(std::string_view chunk)> on_chunk;
  // Asked before each chunk and at least every 50 ms while waiting; true ends the
  // transfer at once.
  std::function<bool()> should_stop;
  // Ends the transfer when nothing arrived for this long: the clock starts with the
  // request and every byte of the head or the body sets it back, so a slow stream that
  // goes on sending is never cut, only a silent one. Checked with the stop checks.
  std::optional<std::chrono::milliseconds> idle_timeout;
};

struct HookedTransfer {
  CURLcode code = CURLE_OK;
  long status = 0;            // final response status; 0 before a head arrived
  bool head_reported = false;
  bool stopped = false;       // should_stop or on_chunk ended the transfer
  bool idle_timed_out = false;
  std::string body;           // the body unless it went to on_chunk
  std::string content_type;   // the final response's Content-Type, as sent; empty without one
};

// The calling thread's easy handle, reset for a new request: cheaper than a new handle
// per request. A request made while the thread's handle is busy (from inside another
// one's callback) gets a handle of its own.
class ThreadEasyHandle {
 public:
  ThreadEasyHandle();
  ~ThreadEasyHandle();
  ThreadEasyHandle(const ThreadEasyHandle&) = delete;
  ThreadEasyHandle& operator=(const ThreadEasyHandle&) = delete;
  CURL* get() const { return easy_; }  // null when libcurl could not make one

 private:
  CURL* easy_ = nullptr;
  bool kept_ = false;
};

// Runs the prepared handle (URL, method, headers, body already set) with the hooks;
// this sets the handle's header and write callbacks. `hooks` may be null: then the
// transfer is a plain blocking perform that keeps the whole body.
HookedTransfer run_hooked_transfer(CURL* easy, const StreamHooks* hooks);

// The longest wait between two events of a streamed model answer before it counts as
// stalled: 90 s. The environment variable VANTOR_STREAM_IDLE_TIMEOUT_MS (milliseconds,
// a positive whole number) replaces it; it is a test and tuning knob, read once.
inline constexpr std::chrono::milliseconds kStreamIdleTimeout{90'000};
std::chrono::milliseconds stream_idle_timeout();

// "Operation timed out after <ms> milliseconds with no data received": libcurl's own
// wording, the message of an idle limit that ended a transfer.
std::string idle_timeout_detail(std::chrono::milliseconds idle);

// "curl: (28) Operation timed out after <ms> milliseconds with no data received".
std::string idle_timeout_error_text(std::chrono::milliseconds idle);

}  // namespace vantor::llm_transport
