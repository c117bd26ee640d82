// src/listener/listener_http.h
//
// The pieces of HTTP/1.1 the assistant daemon's local listener answers with: the
// caller's token, a relay body's message text, and answers that always close the
// connection (requests are read in request_reader.h). Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::listener {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Where one answer goes. `allowed_origin` is the request's Origin when the listener
// accepted it as a browser extension's; answers echo it as the only allowed origin and
// carry no cross-origin permission at all without it.
class ListenerConnection {
 public:
  virtual ~ListenerConnection() = default;
  // Writes every byte or fails with the I/O error's text.
  virtual Result<void> write_all(std::string_view bytes) = 0;

  std::optional<std::string> allowed_origin;
};

// "authorization", else "x-auth-token"; a leading "Bearer " (exact case) dropped, then
// trimmed. Empty without either header.
std::string extract_bearer_or_token(const std::map<std::string, std::string>& headers);

// "HTTP/1.1 <code> <reason>", the headers in order, Content-Length, "Connection: close",
// the blank line and the body.
std::string http_response_bytes(std::uint16_t status, std::string_view reason, const HttpHeaders& headers,
                                const std::optional<std::string_view>& body);

// The cross-origin headers of an answer: the echoed origin (with "Vary: Origin") only
// when one was allowed, then the allowed methods, headers and the preflight cache age.
HttpHeaders listener_cors_headers(const std::optional<std::string>& allowed_origin);

// One compact JSON answer, written whole, with `extra` headers after the fixed ones; the
// write's error text on failure.
Result<void> http_json_response(ListenerConnection& connection, std::uint16_t status, std::string_view reason,
                                Json value, const HttpHeaders& extra = {});
// A 204 answer without a body.
Result<void> http_empty_response(ListenerConnection& connection, std::string_view reason);

// The message of a relay body: a non-JSON body as it is (trimmed); for JSON the "text"
// or "content" field, or the value itself when it is a string; trimmed, empty as none.
std::optional<std::string> extract_json_text(std::string_view body);

// Error texts of request bodies the knowledge routes cannot read.
std::string knowledge_entry_parse_error(std::string_view reader_error);
std::string knowledge_batch_parse_error(std::string_view reader_error);
std::string knowledge_media_assets_parse_error(std::string_view reader_error);
std::string zhihu_answer_parse_error(std::string_view reader_error);
std::string zhihu_article_parse_error(std::string_view reader_error);
std::string xhs_import_v2_parse_error(std::string_view reader_error);
std::string knowledge_document_source_parse_error(std::string_view reader_error);
// "browser IPC request 缺少 channel"
std::string browser_ipc_missing_channel_error();

}  // namespace vantor::listener
