#include "mcp/server_stream.h"

#include <poll.h>

#include <set>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json_text.h"
#include "base/text_helpers.h"
#include "http_utils/curl_exchange.h"
#include "mcp/transport.h"

namespace vantor::mcp {
namespace {

// A stream that ended is opened again after this pause; one the server refuses is not.
constexpr int kReopenPauseMs = 1000;

}  // namespace

bool post_mcp_answer(const std::string& url, const std::vector<std::string>& headers, const Json& message) {
  const std::string body = dump_compact(message);
  http_utils::curl::ExchangeRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/json", "Accept: application/json, text/event-stream"};
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  request.body = &body;
  request.max_time_secs = 30;
  const auto result = http_utils::curl::perform_exchange(request);
  return result.ok() && result.status >= 200 && result.status <= 299;
}

McpServerStreamListener::McpServerStreamListener(std::string url, std::vector<std::string> headers,
                                                 std::shared_ptr<McpAbortSignal> abort)
    : url_(std::move(url)),
      headers_(std::move(headers)),
      abort_(std::move(abort)),
      stop_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = std::thread([this] { run(); });
}

McpServerStreamListener::~McpServerStreamListener() {
  stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

void McpServerStreamListener::run() {
  const auto stopped = [this] { return stop_->load() || abort_->aborted(); };
  while (!stopped()) {
    http_utils::curl::ExchangeRequest request;
    request.method = "GET";
    request.url = url_;
    request.headers = {"Accept: text/event-stream"};
    request.headers.insert(request.headers.end(), headers_.begin(), headers_.end());
    std::string received;
    std::size_t used = 0;  // the part of `received` whose events were handled
    request.on_body_chunk = [&](std::string_view chunk) {
      if (stopped()) return false;
      received.append(chunk);
      if (received.size() > kMaxMcpStdioMessageBytes) return false;
      // Only whole events are read: up to the last blank line.
      const std::size_t lf = received.rfind("\n\n");
      const std::size_t crlf = received.rfind("\r\n\r\n");
      std::size_t end = std::string::npos;
      if (lf != std::string::npos) end = lf + 2;
      if (crlf != std::string::npos && (end == std::string::npos || crlf + 4 > end)) end = crlf + 4;
      if (end == std::string::npos || end <= used) return true;
      const std::string_view events = std::string_view(received).substr(used, end - used);
      used = end;
      for (const Json& message : parse_mcp_sse_messages(events)) {
        if (!is_server_request(message)) continue;
        // The handler may wait for the user; the stream waits with it, and the wait ends
        // when the session's transport goes.
        (void)post_mcp_answer(url_, headers_, abort_->answer_server_request(message, [this] { return stop_->load(); }));
        if (stopped()) return false;
      }
      // What was read is let go, so a stream open for hours does not grow.
      received.erase(0, used);
      used = 0;
      return true;
    };
    request.keep_going = [&] { return !stopped(); };
    const auto result = http_utils::curl::perform_exchange(request);
    if (stopped()) return;
    // Only an event stream is listened to again; any other answer means the server
    // offers none.
    const bool is_stream = result.status >= 200 && result.status <= 299 &&
                           ascii_lower(result.headers).find("content-type: text/event-stream") != std::string::npos;
    if (result.ok() && !is_stream) return;
    // The pause is slept in slices so a stop is seen at once.
    for (int waited = 0; waited < kReopenPauseMs && !stopped(); waited += 50) ::poll(nullptr, 0, 50);
  }
}

}  // namespace vantor::mcp
