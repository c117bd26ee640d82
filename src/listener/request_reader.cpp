#include "listener/request_reader.h"

#include <cstring>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "assistant_core/state_value.h"
#include "base/result.h"
#include "base/text_helpers.h"

namespace vantor::listener {

namespace {

namespace http = boost::beast::http;

ListenerRefusal bad_request(std::string error) { return ListenerRefusal{400, "Bad Request", std::move(error)}; }

ListenerRefusal unparsable(std::string_view why) {
  return bad_request(fmt::format("HTTP request 无法解析: {}", why));
}

// The position of the first byte that starts no valid UTF-8 character, or nothing. Runs
// of ASCII are skipped eight bytes at a time: request bodies are mostly ASCII.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    if (at + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes + at, 8);
      if (!(word & 0x8080808080808080ULL)) {
        at += 8;
        continue;
      }
    }
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    // The lead byte gives the length; the full check (overlong forms, surrogates) runs
    // on that one character only.
    std::size_t length = utf8_char_length(text, at);
    if (length == 1 || !is_valid_utf8(text.substr(at, length))) return at;
    at += length;
  }
  return std::nullopt;
}

ListenerRefusal invalid_utf8_at(std::size_t at) {
  return bad_request(fmt::format("invalid utf-8 sequence from index {}", at));
}

// The codings a request's Transfer-Encoding fields name, in order, lower-cased.
std::vector<std::string> transfer_codings(const http::request<http::string_body>& message) {
  std::vector<std::string> codings;
  const auto [first, last] = message.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    std::string_view list(field->value().data(), field->value().size());
    while (true) {
      const std::size_t comma = list.find(',');
      std::string_view coding = trim_text(list.substr(0, comma));
      // Parameters belong to the coding they follow; none that this listener reads has any.
      if (!coding.empty()) codings.push_back(ascii_lower(coding));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return codings;
}

// What the head says that another reader could take differently: the codings that
// frame the body, the Host, the form of the request target.
std::optional<ListenerRefusal> head_refusal(const http::request<http::string_body>& message) {
  const bool has_coding = message.count(http::field::transfer_encoding) > 0;
  if (has_coding) {
    const std::vector<std::string> codings = transfer_codings(message);
    for (const std::string& coding : codings) {
      // A body in a coding this listener cannot undo would be read as something it is not.
      if (coding != "chunked") {
        return ListenerRefusal{501, "Not Implemented",
                               fmt::format("HTTP request 使用了不支持的传输编码: {}", coding)};
      }
    }
    if (codings.size() != 1) return unparsable("the body must be chunked exactly once");
    // HTTP/1.0 has no transfer codings: a 1.0 reader takes the body to the end of the stream.
    if (message.version() < 11) return unparsable("Transfer-Encoding in an HTTP/1.0 request");
  }

  const std::size_t hosts = message.count(http::field::host);
  if (hosts > 1) return unparsable("more than one Host header");
  if (hosts == 0 && message.version() >= 11) return unparsable("no Host header");
  if (hosts == 1) {
    const auto value = message[http::field::host];
    const std::string_view host(value.data(), value.size());
    if (!host.empty()) {
      auto authority = boost::urls::parse_authority(host);
      if (!authority || authority->has_userinfo()) return unparsable(fmt::format("invalid Host header: {}", host));
    }
  }

  const auto target_view = message.target();
  const std::string_view target(target_view.data(), target_view.size());
  const bool asterisk = target == "*" && message.method() == http::verb::options;
  if (!target.starts_with('/') && !asterisk) return unparsable("the request target must be a path");
  return std::nullopt;
}

ListenerRequest request_from_head(const http::request<http::string_body>& message, const ListenerPeer& peer) {
  ListenerRequest request;
  request.peer = peer;
  const auto method = message.method_string();
  const auto target = message.target();
  request.method.assign(method.data(), method.size());
  request.path_token.assign(target.data(), target.size());
  request.request_line = fmt::format("{} {} HTTP/{}.{}", request.method, request.path_token, message.version() / 10,
                                     message.version() % 10);
  for (const auto& field : message) {
    const auto name = field.name_string();
    const auto value = field.value();
    request.headers[ascii_lower(std::string_view(name.data(), name.size()))] =
        std::string(trim_text(std::string_view(value.data(), value.size())));
  }
  std::string_view path = request.path_token;
  path = path.substr(0, path.find('?'));
  path = path.substr(0, path.find('#'));
  request.route_path = assistant_core::normalize_endpoint_path(std::string(path), "/");
  return request;
}

}  // namespace

struct ListenerRequestReader::State {
  State(const ListenerReadLimits& limits_in, ListenerPeer peer_in) : limits(limits_in), peer(std::move(peer_in)) {
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.head_limit, UINT32_MAX)));
    parser.body_limit(limits.body_limit);
  }

  std::uint64_t body_received() const { return parser.get().body().size(); }

  ListenerRefusal beast_refusal(const boost::beast::error_code& error) const {
    if (error == http::error::header_limit) {
      return bad_request(fmt::format("HTTP request head 超过限制: more than {} bytes", limits.head_limit));
    }
    if (error == http::error::body_limit) {
      // A declared length is refused before any body byte is read; a chunked body once
      // it grows past the limit. The length was checked valid before the limit was.
      const auto declared = parser.get()[http::field::content_length];
      if (!declared.empty()) {
        return bad_request(fmt::format("HTTP body 超过限制: {} > {}",
                                       std::string_view(declared.data(), declared.size()), limits.body_limit));
      }
      return bad_request(fmt::format("HTTP body 超过限制: more than {} bytes", limits.body_limit));
    }
    return unparsable(error.message());
  }

  ListenerReadOutcome refused(ListenerRefusal refusal) {
    done = true;
    return ListenerReadOutcome{std::nullopt, std::move(refusal)};
  }

  ListenerReadOutcome finished() {
    done = true;
    std::string& body = parser.get().body();
    if (auto invalid = first_invalid_utf8(body)) return refused(invalid_utf8_at(head_bytes + *invalid));
    head->body = std::move(body);
    return ListenerReadOutcome{std::move(head), std::nullopt};
  }

  // Feeds what is pending to the parser for as long as it takes bytes.
  std::optional<ListenerReadOutcome> advance() {
    while (!pending.empty()) {
      boost::beast::error_code error;
      const bool had_head = parser.is_header_done();
      const std::size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), error);
      if (!had_head) {
        head_text.append(pending, 0, used);
        head_bytes += used;
      }
      pending.erase(0, used);
      if (error == http::error::need_more) return std::nullopt;
      if (error) return refused(beast_refusal(error));
      if (!had_head && parser.is_header_done()) {
        if (auto invalid = first_invalid_utf8(head_text)) return refused(invalid_utf8_at(*invalid));
        if (auto refusal = head_refusal(parser.get())) return refused(std::move(*refusal));
        // Fields in a chunked body's trailer are not the head's: only these are used.
        head = request_from_head(parser.get(), peer);
        head_text.clear();
      }
      if (parser.is_done()) return finished();
      if (used == 0) return std::nullopt;
    }
    return std::nullopt;
  }

  ListenerReadLimits limits;
  ListenerPeer peer;
  http::request_parser<http::string_body> parser;
  std::string pending;    // arrived, not yet taken by the parser
  std::string head_text;  // the head's bytes taken so far
  std::size_t head_bytes = 0;
  std::optional<ListenerRequest> head;
  bool any_bytes = false;
  bool done = false;
};

ListenerRequestReader::ListenerRequestReader(const ListenerReadLimits& limits, ListenerPeer peer)
    : state_(std::make_unique<State>(limits, std::move(peer))) {}
ListenerRequestReader::~ListenerRequestReader() = default;
ListenerRequestReader::ListenerRequestReader(ListenerRequestReader&&) noexcept = default;
ListenerRequestReader& ListenerRequestReader::operator=(ListenerRequestReader&&) noexcept = default;

std::optional<ListenerReadOutcome> ListenerRequestReader::add(std::string_view bytes) {
  if (state_->done || bytes.empty()) return std::nullopt;
  state_->any_bytes = true;
  state_->pending.append(bytes);
  return state_->advance();
}

ListenerReadOutcome ListenerRequestReader::end_of_stream() {
  State& state = *state_;
  if (!state.any_bytes) return {};
  if (!state.parser.is_header_done()) return state.refused(bad_request("HTTP request 不完整: the head did not end"));
  if (auto declared = state.parser.content_length()) {
    return state.refused(bad_request(fmt::format("HTTP request body 不完整: expected {} bytes, got {}", *declared,
                                                 state.body_received())));
  }
  return state.refused(
      bad_request(fmt::format("HTTP request body 不完整: the chunked body ended after {} bytes", state.body_received())));
}

ListenerReadOutcome ListenerRequestReader::timed_out() {
  State& state = *state_;
  if (!state.parser.is_header_done()) return state.refused(bad_request("HTTP request 读取超时"));
  if (auto declared = state.parser.content_length()) {
    return state.refused(bad_request(fmt::format("HTTP request body 读取超时: expected {} bytes, got {}", *declared,
                                                 state.body_received())));
  }
  return state.refused(bad_request(fmt::format("HTTP request body 读取超时: got {} bytes", state.body_received())));
}

bool ListenerRequestReader::head_read() const { return state_->parser.is_header_done(); }
bool ListenerRequestReader::any_bytes() const { return state_->any_bytes; }

ListenerReadOutcome parse_listener_request(std::string_view text, ListenerPeer peer, const ListenerReadLimits& limits) {
  ListenerRequestReader reader(limits, std::move(peer));
  if (auto outcome = reader.add(text)) return std::move(*outcome);
  return reader.end_of_stream();
}

std::string ListenerPeer::text() const {
  if (address.find(':') != std::string::npos) return fmt::format("[{}]:{}", address, port);
  return fmt::format("{}:{}", address, port);
}

}  // namespace vantor::listener
