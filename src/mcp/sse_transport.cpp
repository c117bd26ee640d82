/*
 * Talks to an MCP server over two HTTP channels: a long GET whose event stream is read on a thread
 * of its own, and a separate POST for each outgoing message. The stream first names the address to
 * post to, and open_stream waits for it. From then on the reader thread puts replies and server
 * requests into the inbox of a shared Stream, under its mutex, and call_request picks out the
 * reply with its id. ensure_initialized has to run before ordinary calls; it opens the stream and
 * does the handshake, and does both again once the stream has ended.
 */
#include "mcp/sse_transport.h"

#include <chrono>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "http_utils/curl_exchange.h"
#include "llm_transport/sse_lines.h"
#include "mcp/transport.h"

namespace vantor::mcp {
namespace {

// Waits on the stream in slices so an abort or a cancel is noticed promptly.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);
// Replies and server requests kept for a call that has not come to read them yet; the
// oldest go first, so a server that keeps talking between calls cannot fill memory.
constexpr std::size_t kMaxInbox = 1000;


// Fills in the default port, so an https address without a port and one with :443 count as the
// same place. Other schemes get 80.
std::uint16_t effective_port(const boost::urls::url_view& url) {
  if (url.has_port()) return url.port_number();
  return ascii_lower(url.scheme()) == "https" ? 443 : 80;
}

// An older form of the endpoint event: an untyped event whose data is a JSON object
// naming it, or an absolute address.
std::optional<std::string> legacy_endpoint(std::string_view data) {
  std::string_view trimmed = trim_text(data);
  // An object with "jsonrpc" is an ordinary message, even if it happens to have a member called
  // "url".
  if (auto parsed = parse_json(trimmed); parsed && parsed->is_object() && !parsed->contains("jsonrpc")) {
    auto it = parsed->find("endpoint");
    // "url" is tried only when "endpoint" is absent, not when it is present but unusable.
    if (it == parsed->end()) it = parsed->find("url");
    if (it != parsed->end() && it->is_string() && !trim_text(it->get_ref<const std::string&>()).empty()) {
      return std::string(trim_text(it->get_ref<const std::string&>()));
    }
  }
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return std::string(trimmed);
  return std::nullopt;
}

// Splits the stream into events ("event:" and "data:" fields, a blank line ends one).
class EventReader {
 public:
  // Returns false when the stream breaks the size limit.
  template <typename Dispatch>
  bool feed(std::string_view chunk, Dispatch&& dispatch) {
    buffer_.append(chunk);
    // A line ends at CR LF, LF or a lone CR, as the event-stream format allows.
    const std::size_t used = llm_transport::take_sse_lines(buffer_, after_cr_, [&](std::string_view line) {
      read_line(line, dispatch);
      return true;
    });
    // Only finished lines are removed. If "data: he" ends one chunk and "llo" with a line end
    // starts the next, the first part waits here and the line is read as "data: hello".
    buffer_.erase(0, used);
    // Both sizes need a limit: `buffer_` grows with a line that never ends, `data_` with data
    // lines that no blank line closes.
    return buffer_.size() <= kMaxMcpStdioMessageBytes && data_.size() <= kMaxMcpStdioMessageBytes;
  }

 private:
  template <typename Dispatch>
  void read_line(std::string_view line, Dispatch& dispatch) {
    if (line.empty()) {
      // An event without a data line is dropped, and its name is cleared so that it does not stick
      // to the next event.
      if (has_data_) dispatch(event_, data_);
      event_.clear();
      data_.clear();
      has_data_ = false;
      return;
    }
    if (line.front() == ':') return;  // a comment (keep-alive)
    const auto colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    // A line without a colon is a field name with an empty value, so a bare "data" still counts as
    // data.
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    // Just one space belongs to the format; further ones are part of the value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "event") {
      event_ = std::string(value);
    } else if (field == "data") {
      // Several data lines form one text: "data: a" and "data: b" give a and b with a line break
      // between them.
      if (has_data_) data_ += '\n';
      data_ += value;
      has_data_ = true;
    }
  }

  std::string buffer_;
  // Kept from chunk to chunk, because a CR LF pair can be split between two of them.
  bool after_cr_ = false;
  std::string event_;
  std::string data_;
  // Tells an event whose data is empty from one that has no data line, which `data_` alone cannot
  // show.
  bool has_data_ = false;
};

}  // namespace

// Resolves the name as a browser resolves a link: for a stream at /mcp/sse, "messages" becomes
// /mcp/messages and "/messages" stays /messages, both on the stream's host. An absolute address is
// accepted only with the same scheme, host and port.
std::optional<std::string> SseMcpTransport::resolve_endpoint(std::string_view stream_url, std::string_view named) {
  auto base = boost::urls::parse_uri(stream_url);
  auto reference = boost::urls::parse_uri_reference(trim_text(named));
  // An empty name is a valid reference that would resolve to the stream's own address, so it is
  // refused explicitly.
  if (!base || !reference || trim_text(named).empty()) return std::nullopt;
  boost::urls::url resolved;
  if (!boost::urls::resolve(*base, *reference, resolved)) return std::nullopt;
  // Messages carry the server's bearer token: they go only where the stream came from.
  if (ascii_lower(resolved.scheme()) != ascii_lower(base->scheme()) ||
      ascii_lower(resolved.encoded_host()) != ascii_lower(base->encoded_host()) ||
      effective_port(resolved) != effective_port(*base)) {
    return std::nullopt;
  }
  resolved.remove_fragment();
  return std::string(resolved.buffer());
}

// A null `abort` is replaced by a fresh signal, so the other methods use `abort_` without testing
// it.
SseMcpTransport::SseMcpTransport(std::string url, std::optional<std::string> bearer_token,
                                 std::shared_ptr<McpAbortSignal> abort)
    : url_(std::move(url)),
      bearer_token_(std::move(bearer_token)),
      abort_(abort ? std::move(abort) : std::make_shared<McpAbortSignal>()) {}

SseMcpTransport::~SseMcpTransport() { close_stream(); }

void SseMcpTransport::close_stream() {
  if (stream_) {
    std::lock_guard lock(stream_->mutex);
    // The lock ends with this block, before the join. The reader takes the same mutex in
    // keep_going and again when it finishes, so holding it during the join would leave both
    // waiting forever.
    stream_->stop = true;
  }
  if (reader_.joinable()) reader_.join();
  stream_.reset();
}

Result<void> SseMcpTransport::open_stream() {
  // The old reader must be joined first, since assigning to a std::thread that is still joinable
  // ends the process. The new Stream then starts with no endpoint, inbox or end reason left from
  // before.
  close_stream();
  auto stream = std::make_shared<Stream>();
  stream_ = stream;
  // Captures copies and shared pointers but not `this`, so the reader thread touches none of the
  // transport's own members.
  auto read = [stream, url = url_, token = bearer_token_, abort = abort_] {
    EventReader reader;
    std::string broken;
    auto dispatch = [&](const std::string& event, const std::string& data) {
      std::lock_guard lock(stream->mutex);
      if (event == "endpoint") {
        std::string named(trim_text(data));
        if (auto legacy = legacy_endpoint(named); legacy && !named.starts_with("/")) named = *legacy;
        if (auto endpoint = resolve_endpoint(url, named)) {
          stream->endpoint = std::move(*endpoint);
        } else {
          // Setting `broken` also ends the stream, because on_body_chunk returns false once it is
          // filled.
          broken = fmt::format("the MCP SSE server named a message endpoint it does not serve itself: {}", named);
        }
        stream->changed.notify_all();
        return;
      }
      if (!event.empty() && event != "message") return;
      // The older forms are looked for only until an endpoint is known; after that an untyped
      // event is taken as a message.
      if (!stream->endpoint) {
        if (auto legacy = legacy_endpoint(data)) {
          if (auto endpoint = resolve_endpoint(url, *legacy)) stream->endpoint = std::move(*endpoint);
          stream->changed.notify_all();
          return;
        }
      }
      auto parsed = parse_server_message(data);
      if (!parsed) return;
      std::vector<Json> batch;
      // A server may send several messages as one array; they are sorted out one by one, like
      // single ones.
      if (parsed->is_array()) {
        batch = parsed->get<std::vector<Json>>();
      } else {
        batch.push_back(std::move(*parsed));
      }
      for (Json& message : batch) {
        // Notifications are not used: only replies and the server's requests are kept.
        if (!message.is_object() || !message.contains("id") || message["id"].is_null()) continue;
        stream->inbox.push_back(std::move(message));
        if (stream->inbox.size() > kMaxInbox) stream->inbox.pop_front();
      }
      stream->changed.notify_all();
    };

    http_utils::curl::ExchangeRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {"Accept: text/event-stream", "Cache-Control: no-cache"};
    if (token) request.headers.push_back("Authorization: Bearer " + *token);
    request.follow_redirects = true;
    request.web_protocols_only = true;
    request.on_body_chunk = [&](std::string_view chunk) {
      if (!reader.feed(chunk, dispatch)) {
        broken = fmt::format("the MCP SSE server sent an event larger than {} bytes", kMaxMcpStdioMessageBytes);
      }
      return broken.empty();
    };
    request.keep_going = [&] {
      std::lock_guard lock(stream->mutex);
      return !stream->stop && !abort->aborted();
    };
    const auto result = http_utils::curl::perform_exchange(request);
    std::lock_guard lock(stream->mutex);
    stream->ended = true;
    // The order matters: a stream cut off because of `broken` can also look like a failed
    // exchange, and the precise reason should win. A stop asked for by close_stream is not
    // reported as a failure.
    if (!broken.empty()) {
      stream->end_reason = broken;
    } else if (result.status >= 400) {
      stream->end_reason = fmt::format("the MCP SSE server answered the event stream with HTTP {}", result.status);
    } else if (!result.ok() && !stream->stop) {
      stream->end_reason = fmt::format("the MCP SSE event stream failed: {}", result.error);
    } else {
      stream->end_reason = "the MCP SSE server closed its event stream";
    }
    stream->changed.notify_all();
  };
  try {
    reader_ = std::thread(std::move(read));
  } catch (const std::system_error& error) {
    stream_.reset();
    return fail(fmt::format("could not start the MCP SSE stream reader: {}", error.what()));
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSseEndpointWaitMs);
  std::unique_lock lock(stream->mutex);
  // The endpoint is tested before the end of the stream, so a server that names one and closes at
  // once still counts as opened; the next call then reports the end.
  while (!stream->endpoint) {
    if (stream->ended) return fail(stream->end_reason);
    if (abort_->aborted()) return fail("MCP SSE connection was stopped");
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(fmt::format("the MCP SSE server named no message endpoint within {} s", kSseEndpointWaitMs / 1000));
    }
    stream->changed.wait_for(lock, kWaitSlice);
  }
  return {};
}

// Needs a stream whose endpoint is known, which holds once open_stream has succeeded. It takes the
// stream's mutex itself, so a caller must not hold it.
Result<void> SseMcpTransport::post(const Json& message) {
  std::string endpoint;
  {
    // Copied under the lock because the reader can store another endpoint later, and released
    // before the POST so that the reader is not held up by it.
    std::lock_guard lock(stream_->mutex);
    endpoint = *stream_->endpoint;
  }
  const std::string body = dump_compact(message);
  http_utils::curl::ExchangeRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {"Content-Type: application/json", "Accept: application/json, text/event-stream"};
  if (bearer_token_) request.headers.push_back("Authorization: Bearer " + *bearer_token_);
  request.body = &body;
  request.web_protocols_only = true;
  auto abort = abort_;
  request.keep_going = [abort] { return !abort->aborted(); };
  const auto result = http_utils::curl::perform_exchange(request);
  // Asked before the result, since an abort ends the exchange through keep_going and would
  // otherwise be reported as a failed post.
  if (abort_->aborted()) return fail("MCP SSE call was stopped");
  if (!result.ok()) return fail(fmt::format("posting to the MCP SSE server failed: {}", result.error));
  // Only a 2xx takes the message (202 Accepted is the usual one); a redirect that was not
  // followed or a refusal leaves it unsent, whatever the body says.
  if (result.status < 200 || result.status > 299) {
    std::string what = "the message";
    if (auto method = message.find("method"); method != message.end() && method->is_string()) {
      what = fmt::format("`{}`", method->get_ref<const std::string&>());
    } else if (message.contains("id")) {
      what = "our answer to its request";
    }
    const std::string detail = mcp_http_error_detail(result.body);
    return fail(detail.empty()
                    ? fmt::format("MCP SSE server answered {} with HTTP {}", what, result.status)
                    : fmt::format("MCP SSE server answered {} with HTTP {}: {}", what, result.status, detail));
  }
  // The transport answers "202 Accepted"; a server that answers in the POST's own body
  // is heard too.
  if (auto parsed = parse_json(trim_text(result.body)); parsed && (parsed->is_object() || parsed->is_array())) {
    std::lock_guard lock(stream_->mutex);
    for (Json& item : parsed->is_array() ? parsed->get<std::vector<Json>>() : std::vector<Json>{*parsed}) {
      // Narrower than the stream's own filter: a request from the server in this body is passed
      // over, and only replies go to the inbox.
      if (item.is_object() && item.contains("id") && (item.contains("result") || item.contains("error"))) {
        stream_->inbox.push_back(std::move(item));
      }
    }
    stream_->changed.notify_all();
  }
  return {};
}

// The notice has no id of its own, so no reply to it is awaited; "requestId" names the call to be
// dropped.
Result<void> SseMcpTransport::notify_cancelled(std::uint64_t id, const std::string& reason) {
  return post(Json{{"jsonrpc", "2.0"},
                   {"method", "notifications/cancelled"},
                   {"params", {{"reason", reason}, {"requestId", id}}}});
}

Result<Json> SseMcpTransport::ensure_initialized() {
  if (stream_ && initialize_reply_) {
    // The lock is confined to this block, because open_stream below goes through close_stream,
    // which locks the same mutex.
    std::lock_guard lock(stream_->mutex);
    if (!stream_->ended) return *initialize_reply_;
  }
  // Cleared before the first step, so a failure in a later one leaves no old handshake behind and
  // the next call starts afresh.
  initialize_reply_.reset();
  if (auto opened = open_stream(); !opened) return fail(std::move(opened.error()));
  // Goes straight to call_request, which does not call back into this method.
  auto reply = call_request("initialize", initialize_params(declares_roots_));
  if (!reply) return reply;
  if (auto revision = mcp_negotiated_revision(*reply); !revision) return fail(std::move(revision.error()));
  if (auto told = post(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", Json::object()}});
      !told) {
    return fail(std::move(told.error()));
  }
  // Stored last: the handshake counts as done only after the server has answered with an accepted
  // revision and taken the "initialized" notice.
  initialize_reply_ = *reply;
  return reply;
}

Result<void> SseMcpTransport::notify(std::string_view method) {
  if (auto initialized = ensure_initialized(); !initialized) return fail(std::move(initialized.error()));
  return post(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", Json::object()}});
}

// Serves one call at a time, since clearing the inbox or skipping foreign replies would lose the
// answer another call is waiting for.
Result<Json> SseMcpTransport::call_request(std::string_view method, const Json& params) {
  if (!stream_) return fail("the MCP SSE event stream is not open");
  // Each call gets a new id, so a late reply to a call given up earlier is not mistaken for this
  // one's.
  const std::uint64_t id = next_id_++;
  // A cancel meant for an earlier call that ended before it was seen does not reach this one.
  (void)abort_->take_cancel_request();
  {
    // Whatever arrived before this request cannot answer it.
    std::lock_guard lock(stream_->mutex);
    stream_->inbox.clear();
  }
  if (auto posted = post(Json{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}}); !posted) {
    return fail(std::move(posted.error()));
  }
  std::unique_lock lock(stream_->mutex);
  while (true) {
    while (!stream_->inbox.empty()) {
      Json message = std::move(stream_->inbox.front());
      stream_->inbox.pop_front();
      if (is_reply_to(message, id)) return message;
      if (!is_server_request(message)) continue;
      // post locks the same mutex, so it must be free here. The reader may add messages meanwhile,
      // and the loop condition looks at the inbox anew.
      lock.unlock();
      if (auto answered = post(abort_->answer_server_request(message)); !answered) {
        return fail(std::move(answered.error()));
      }
      lock.lock();
    }
    // Checked only after the inbox has been emptied, so a reply that came just before the stream
    // closed is still found.
    if (stream_->ended) return fail(fmt::format("MCP SSE call `{}` got no reply: {}", method, stream_->end_reason));
    lock.unlock();
    if (abort_->aborted()) return fail("MCP SSE call was stopped");
    if (auto reason = abort_->take_cancel_request()) {
      // The start-up handshake is never cancelled by notice; the caller gives up on it.
      if (method != "initialize") {
        if (auto told = notify_cancelled(id, *reason); !told) return fail(std::move(told.error()));
      }
      return fail("MCP SSE call was cancelled: " + *reason);
    }
    lock.lock();
    // Looked at again because a message may have come while the lock was released; its
    // notification is already past, and waiting would delay the reply by a slice.
    if (stream_->inbox.empty() && !stream_->ended) stream_->changed.wait_for(lock, kWaitSlice);
  }
}

}  // namespace vantor::mcp
