#include "listener/listener_http.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"

namespace vantor::listener {

std::string extract_bearer_or_token(const std::map<std::string, std::string>& headers) {
  auto found = headers.find("authorization");
  if (found == headers.end()) found = headers.find("x-auth-token");
  if (found == headers.end()) return {};
  std::string_view value = found->second;
  if (value.size() >= 7 && value.starts_with("Bearer ")) value.remove_prefix(7);
  return std::string(trim_text(value));
}

std::string http_response_bytes(std::uint16_t status, std::string_view reason, const HttpHeaders& headers,
                                const std::optional<std::string_view>& body) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
  for (const auto& [name, value] : headers) fmt::format_to(std::back_inserter(out), "{}: {}\r\n", name, value);
  fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\nConnection: close\r\n\r\n", body ? body->size() : 0);
  if (body) out.append(*body);
  return out;
}

HttpHeaders listener_cors_headers(const std::optional<std::string>& allowed_origin) {
  HttpHeaders headers;
  // No wildcard and no private-network grant: only an origin the listener accepted is
  // echoed, so a web page can never read an answer.
  if (allowed_origin) {
    headers.emplace_back("Access-Control-Allow-Origin", *allowed_origin);
    headers.emplace_back("Vary", "Origin");
  }
  headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, Authorization, X-Auth-Token");
  headers.emplace_back("Access-Control-Max-Age", "600");
  return headers;
}

Result<void> http_json_response(ListenerConnection& connection, std::uint16_t status, std::string_view reason,
                                Json value, const HttpHeaders& extra) {
  std::string body = dump_compact(value);
  HttpHeaders headers{{"Content-Type", "application/json; charset=utf-8"}};
  for (auto& header : listener_cors_headers(connection.allowed_origin)) headers.push_back(std::move(header));
  headers.insert(headers.end(), extra.begin(), extra.end());
  return connection.write_all(http_response_bytes(status, reason, headers, std::string_view(body)));
}

Result<void> http_empty_response(ListenerConnection& connection, std::string_view reason) {
  return connection.write_all(
      http_response_bytes(204, reason, listener_cors_headers(connection.allowed_origin), std::nullopt));
}

std::optional<std::string> extract_json_text(std::string_view body) {
  std::string_view trimmed = trim_text(body);
  if (trimmed.empty()) return std::nullopt;
  auto parsed = parse_json(trimmed);
  std::optional<std::string> text;
  if (!parsed) {
    text = std::string(trimmed);
  } else if (auto field = first_payload_string(*parsed, {"text", "content"})) {
    text = std::move(field);
  } else if (parsed->is_string()) {
    text = parsed->get<std::string>();
  }
  if (!text) return std::nullopt;
  std::string result(trim_text(*text));
  if (result.empty()) return std::nullopt;
  return result;
}

std::string knowledge_entry_parse_error(std::string_view reader_error) {
  return fmt::format("knowledge entry request 无法解析: {}", reader_error);
}
std::string knowledge_batch_parse_error(std::string_view reader_error) {
  return fmt::format("knowledge batch request 无法解析: {}", reader_error);
}
std::string knowledge_media_assets_parse_error(std::string_view reader_error) {
  return fmt::format("knowledge media assets request 无法解析: {}", reader_error);
}
std::string zhihu_answer_parse_error(std::string_view reader_error) {
  return fmt::format("zhihu answer request 无法解析: {}", reader_error);
}
std::string zhihu_article_parse_error(std::string_view reader_error) {
  return fmt::format("zhihu article request 无法解析: {}", reader_error);
}
std::string xhs_import_v2_parse_error(std::string_view reader_error) {
  return fmt::format("xhs knowledge import v2 request 无法解析: {}", reader_error);
}
std::string knowledge_document_source_parse_error(std::string_view reader_error) {
  return fmt::format("knowledge document source request 无法解析: {}", reader_error);
}
std::string browser_ipc_missing_channel_error() { return "browser IPC request 缺少 channel"; }

}  // namespace vantor::listener
