#include "llm_transport/sse_post.h"

#include <array>
#include <memory>

#include <curl/curl.h>

#include "base/async.h"
#include "http_utils/connection_pool.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/error_details.h"
#include "llm_transport/curl_transfer.h"
#include "llm_transport/openai_client.h"
#include "llm_transport/sse_lines.h"

namespace vantor::llm_transport {

namespace {

struct SseSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Splits arriving chunks into lines (CR LF, LF or a lone CR ends one); a line split
// across chunks is joined first. It keeps the body's first bytes and whether any line
// was an event's data, to say what came when the body was no event stream.
class SseLineSplitter {
 public:
  explicit SseLineSplitter(const SseLineHandler& on_line) : on_line_(on_line) {}

  bool feed(std::string_view chunk) {
    if (head_.size() < kStreamHeadBytes + 1) head_.append(chunk.substr(0, kStreamHeadBytes + 1 - head_.size()));
    pending_.append(chunk);
    bool more = true;
    const std::size_t used = take_sse_lines(pending_, after_cr_, [&](std::string_view line) {
      more = deliver(line);
      return more;
    });
    if (!more) {
      pending_.clear();
      return false;
    }
    pending_.erase(0, used);
    return true;
  }

  bool finish() {
    if (pending_.empty()) return true;
    std::string last = std::move(pending_);
    pending_.clear();
    return deliver(last);
  }

  bool saw_data() const { return saw_data_; }
  std::string& head() { return head_; }

 private:
  bool deliver(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("data:")) saw_data_ = true;
    return on_line_(line);
  }

  const SseLineHandler& on_line_;
  std::string pending_;
  std::string head_;
  bool after_cr_ = false;
  bool saw_data_ = false;
};

// libcurl's messages name hosts, not whole URLs; should one ever carry the URL, its
// key does not leave this function.
std::string sse_error_without_url(std::string text, const std::string& url) {
  if (url.empty()) return text;
  const std::string masked = sse_url_for_trace(url);
  std::size_t pos = 0;
  while ((pos = text.find(url, pos)) != std::string::npos) {
    text.replace(pos, url.size(), masked);
    pos += masked.size();
  }
  return text;
}

}  // namespace

std::string sse_url_for_trace(std::string_view url) { return http_utils::redact_url_key_param(url); }

std::expected<SsePostResult, std::string> post_json_sse_stream(const SsePostRequest& request,
                                                               const SseLineHandler& on_line) {
  http_utils::curl::ensure_global_init();
  ThreadEasyHandle easy;
  if (!easy.get()) return std::unexpected(http_utils::curl::error_text(CURLE_FAILED_INIT, ""));
  if (auto shared = openai::use_shared_client(TransportMode::Default, easy.get()); !shared) {
    return std::unexpected(shared.error().message());
  }
  // The key travels in the URL (Gemini) or in a header (Anthropic): both name the
  // source whose kept connection this request may use.
  std::string credentials;
  for (const std::string& header : request.headers) {
    credentials += header;
    credentials.push_back('\n');
  }
  http_utils::curl::ConnectionLease connections(
      openai::connection_source(TransportMode::Default, request.url, credentials), easy.get());

  std::unique_ptr<curl_slist, SseSlistDeleter> header_list;
  auto append_header = [&](const std::string& header) {
    if (curl_slist* appended = curl_slist_append(header_list.get(), header.c_str())) {
      (void)header_list.release();
      header_list.reset(appended);
    }
  };
  append_header("Content-Type: application/json");
  for (const std::string& header : request.headers) append_header(header);
  // The body goes at once; waiting for "100 Continue" would only add latency.
  append_header("Expect:");

  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(easy.get(), CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, request.body.data());

  SseLineSplitter splitter(on_line);
  bool reader_stopped = false;
  bool cancelled = false;
  StreamHooks hooks;
  hooks.on_chunk = [&](std::string_view chunk) {
    if (!splitter.feed(chunk)) reader_stopped = true;
    return !reader_stopped;
  };
  hooks.should_stop = [&]() {
    // A stream that can be cancelled also stops when the program quits, so that its
    // turn keeps what it had streamed instead of losing it with the process.
    if (request.cancel && (request.cancel->stop_requested() || base::process_stop_flag().stop_requested())) {
      cancelled = true;
    }
    return cancelled;
  };
  hooks.idle_timeout = request.idle_timeout;

  HookedTransfer transfer = run_hooked_transfer(easy.get(), &hooks);
  SsePostResult result;
  result.status = transfer.status;
  result.content_type = std::move(transfer.content_type);
  if (cancelled) {
    result.cancelled = true;
    return result;
  }
  if (reader_stopped) {
    result.stopped = true;
    return result;
  }
  if (transfer.idle_timed_out) return std::unexpected(idle_timeout_error_text(request.idle_timeout));
  if (transfer.code != CURLE_OK) {
    return std::unexpected(
        sse_error_without_url(http_utils::curl::error_text(transfer.code, error_buffer.data()), request.url));
  }
  if (transfer.status >= 200 && transfer.status <= 299) {
    if (!splitter.finish()) result.stopped = true;
    result.saw_event_data = splitter.saw_data();
    result.head = std::move(splitter.head());
  } else {
    result.error_body = std::move(transfer.body);
  }
  return result;
}

}  // namespace vantor::llm_transport
