/*
 * Sends one JSON request through the in-process libcurl exchange and turns the answer into a
 * status with parsed JSON, or into an error. The attempt runner calls the single exchange first
 * with the default HTTP version and repeats it over HTTP/1.1 for a few transport codes. The single
 * exchange can call back into the runner after a 401, with a new token and refreshing switched
 * off, which bounds the recursion. The debug helpers build redacted text for the diagnostics and
 * take no part in what is sent.
 */
#include "http_utils/curl_json.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "http_utils/auth_refresh.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/debug_trace.h"
#include "http_utils/error_details.h"
#include "http_utils/text.h"

namespace vantor::http_utils {

namespace {

// The client's codes of a transfer that HTTP/1.1 may carry where the default failed:
// an HTTP/2 framing or stream failure, an empty reply.
constexpr int kRetryCodes[] = {16, 52, 92};

// Matches substrings of the lowercased name, so "X-Api-Key" and "Authorization" count, and so does
// a harmless name such as "author".
bool names_a_secret(std::string_view name) {
  std::string lowered = text::ascii_lower(name);
  for (std::string_view word : {"key", "token", "secret", "auth"}) {
    if (text::contains(lowered, word)) return true;
  }
  return false;
}

// Members that carry credentials (refresh tokens, passwords, keys) never reach a
// diagnostic block, whatever request they belong to.
void redact_secret_members(Json& value) {
  // Walks the tree in place, so callers must pass a copy they only want to show, never the value
  // to be sent. Strings, numbers and null outside an object fall through both branches and end the
  // recursion.
  if (value.is_array()) {
    for (auto& element : value) redact_secret_members(element);
  } else if (value.is_object()) {
    for (auto& [name, member] : value.items()) {
      if (member.is_string() && (names_a_secret(name) || text::contains(text::ascii_lower(name), "password"))) {
        member = "<REDACTED>";
      } else {
        redact_secret_members(member);
      }
    }
  }
}

// Whitespace alone counts as empty, so a section in the block shows a visible placeholder instead
// of a blank line.
std::string section(std::string_view value) {
  std::string_view trimmed = text::trim(value);
  return trimmed.empty() ? std::string("<empty>") : std::string(trimmed);
}

// Values of one diagnostic block, expected to be redacted by whoever fills them, since the emitter
// prints them unchanged. The views borrow their text, so the struct must not outlive the method
// and transport strings.
struct Diagnostics {
  std::string_view method;
  std::string url;  // already redacted
  std::string_view transport;
  std::string exit_status;
  std::optional<std::string> error;
  std::string request_headers;
  std::string request_body;
  std::string response_headers;
  std::string response_body;
  std::optional<std::string> trailer;
  std::string stderr_text;
};

void emit_curl_json_diagnostics(const Diagnostics& d) {
  std::string block = fmt::format("[http][curl-json] diagnostic method={} url={} transport={} exit_status={}",
                                  d.method, d.url, d.transport, d.exit_status);
  // Error and trailer are left out when absent or blank, while the sections below are printed in
  // any case, with a placeholder if empty.
  if (d.error && !text::trim(*d.error).empty()) block += fmt::format("\nerror:\n{}", text::trim(*d.error));
  if (d.trailer && !text::trim(*d.trailer).empty()) {
    block += fmt::format("\nresponse_status_trailer:\n{}", text::trim(*d.trailer));
  }
  block += fmt::format("\nrequest_headers:\n{}", section(d.request_headers));
  block += fmt::format("\nrequest_body:\n{}", section(d.request_body));
  block += fmt::format("\nresponse_headers:\n{}", section(d.response_headers));
  block += fmt::format("\nresponse_body:\n{}", section(d.response_body));
  block += fmt::format("\nstderr:\n{}", section(d.stderr_text));
  debug_trace::write_diagnostic_stderr_line(block);
  debug_trace::append_debug_trace_global(block);
}

void stderr_and_trace(const std::string& line) {
  debug_trace::write_diagnostic_stderr_line(line);
  debug_trace::append_debug_trace_global(line);
}

// Counts characters rather than bytes, so a multi-byte character is not cut in half. A body of
// 3500 characters gives its first 3000 followed by "...<truncated:500>".
std::string body_excerpt(std::string_view body) {
  std::size_t count = text::char_count(body);
  if (count <= 3000) return std::string(body);
  return fmt::format("{}...<truncated:{}>", text::first_chars(body, 3000), count - 3000);
}

// Keeps a body on the single line of its trace entry; other characters, including backslashes,
// pass through unchanged.
std::string escape_line_breaks(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// The two layers differ: an empty optional inside a successful result means "send no body", while
// a JSON null that is present is sent as the text null.
Result<std::optional<std::string>> serialized_json_body(const std::optional<Json>& body) {
  if (!body) return std::optional<std::string>();
  return std::optional<std::string>(dump_compact(*body));
}

std::string debug_request_headers(const std::optional<std::string>& bearer_token,
                                  const ExtraHeaders& extra_headers) {
  std::string out = "Content-Type: application/json";
  // Uses the same blank test as the real request, so the Authorization line is shown exactly when
  // one is sent.
  if (bearer_token && !text::trim(*bearer_token).empty()) out += "\nAuthorization: Bearer <REDACTED>";
  for (const auto& [name, value] : extra_headers) {
    out += fmt::format("\n{}: {}", name, names_a_secret(name) ? std::string("<REDACTED>") : value);
  }
  return out;
}

std::string debug_request_body(const std::optional<std::string>& body_text, std::string_view url,
                               const std::optional<std::string>& bearer_token) {
  std::string rendered;
  if (!body_text) {
    rendered = "<empty>";
  } else if (auto parsed = parse_json(*body_text)) {
    // Members are redacted while the structure is still known; the text pass on the dump then
    // covers what the member names did not reveal, given the bearer token to look for.
    redact_debug_json_value(*parsed);
    redact_secret_members(*parsed);
    rendered = redact_http_debug_text(dump_compact(*parsed), bearer_token);
  } else {
    rendered = redact_http_debug_text(redact_data_urls_in_text(*body_text), bearer_token);
    if (rendered.empty()) rendered = "<empty>";
  }
  if (text::contains(url, "/chat/completions")) {
    const char* show = std::getenv("VANTOR_HTTP_TRACE_BODY");
    if (!show || std::string_view(show) != "1") {
      // The count is taken from the redacted rendering, so it can differ from the size of the body
      // that was sent.
      return fmt::format("<redacted chat completions request body; {} chars>", text::char_count(rendered));
    }
  }
  return rendered;
}

DebugStdoutSections split_debug_stdout_sections(std::string_view output) {
  // Searches from the end, so marker text inside the body stays part of the body. "{}" followed by
  // the marker and "200" gives body "{}" and trailer "200"; without a marker the trailer is
  // absent.
  std::size_t marker = output.rfind(kHttpStatusMarker);
  if (marker == std::string_view::npos) return {text::trim_copy(output), std::nullopt};
  return {text::trim_copy(output.substr(0, marker)),
          text::trim_copy(output.substr(marker + kHttpStatusMarker.size()))};
}

Result<CurlJsonResponse> execute_curl_json_response_once(
    std::string_view method, std::string_view url, const std::optional<std::string>& bearer_token,
    const ExtraHeaders& extra_headers, const std::optional<Json>& body,
    std::optional<std::uint64_t> max_time_secs, bool refresh_on_401, bool force_http11) {
  auto body_text = serialized_json_body(body);
  if (!body_text) return fail(body_text.error());

  std::optional<std::string> token;
  // A blank token is treated as none; from here on the trimmed copy is used for sending, redacting
  // and refreshing alike.
  if (bearer_token && !text::trim(*bearer_token).empty()) token = text::trim_copy(*bearer_token);
  curl::ExchangeRequest request;
  request.method = method;
  request.url = url;
  request.force_http11 = force_http11;
  request.max_time_secs = max_time_secs.value_or(0);
  request.headers.emplace_back("Content-Type: application/json");
  if (token) request.headers.push_back(fmt::format("Authorization: Bearer {}", *token));
  for (const auto& [name, value] : extra_headers) request.headers.push_back(fmt::format("{}: {}", name, value));
  // The request holds a bare pointer into body_text, which therefore has to stay alive and
  // unchanged until the exchange returns.
  if (*body_text) request.body = &**body_text;

  curl::ExchangeResult exchange = curl::perform_exchange(request);

  const std::string_view transport = force_http11 ? "http1.1" : "default";
  // Logs below use this redacted form; the request itself and the token refresh need the real URL.
  const std::string shown_url = redact_url_key_param(url);
  const std::string response_text = text::utf8_lossy(exchange.body);
  // Padded to three digits, so an exchange that got no status shows "000".
  const std::string trailer = fmt::format("{:03}", exchange.status);
  auto diagnostics = [&](std::optional<std::string> error, std::string response_body,
                         std::string stderr_text) {
    emit_curl_json_diagnostics(Diagnostics{
        method, shown_url, transport, exchange.exit_status_text(), std::move(error),
        debug_request_headers(token, extra_headers), debug_request_body(*body_text, url, token),
        redact_http_debug_text(text::utf8_lossy(exchange.headers), token),
        redact_http_debug_text(response_body, token), trailer, std::move(stderr_text)});
  };

  // Covers transfer failures only. An HTTP status such as 500 arrives as a successful exchange,
  // because fail_on_http_error is left off.
  if (!exchange.ok()) {
    const std::string& error = exchange.error;
    stderr_and_trace(fmt::format(
        "[http][curl-json] curl_error method={} url={} transport={} exit_status={} error={} stdout={}",
        method, shown_url, transport, exchange.exit_status_text(), truncate_http_error(error),
        truncate_http_debug_payload(redact_http_debug_text(response_text, token))));
    diagnostics(error, text::trim_copy(response_text), error);
    // The libcurl code travels with the error, as the runner decides on its HTTP/1.1 retry from
    // the code and not from the message.
    return fail(transfer_error(error, exchange.code));
  }

  const auto status = static_cast<std::uint16_t>(exchange.status);
  const std::string_view body_trimmed = text::trim(response_text);
  const bool success = status >= 200 && status <= 299;
  // Handled before parsing, since an empty text is not valid JSON; a 204 thus becomes status 204
  // with {}. Success is traced here too, but the full block is written only outside 200 to 299.
  if (body_trimmed.empty()) {
    stderr_and_trace(fmt::format("[http][curl-json] empty_json_body method={} url={} transport={} status={}",
                                 method, shown_url, transport, status));
    if (!success) {
      diagnostics(std::nullopt, "", "");
      append_http_error_debug_log(method, shown_url, status, "", transport);
    }
    return CurlJsonResponse{status, Json::object()};
  }

  auto parsed = parse_json(body_trimmed);
  // Text that is not JSON is an error whatever the status, so an HTML page sent with 200 fails as
  // well. The status goes along with the error.
  if (!parsed) {
    std::string excerpt = body_excerpt(body_trimmed);
    stderr_and_trace(fmt::format(
        "[http][curl-json] invalid_json method={} url={} transport={} status={} body={} error={}", method,
        shown_url, transport, status, escape_line_breaks(redact_http_debug_text(excerpt, token)),
        parsed.error()));
    return fail(answer_error(
        fmt::format("上游返回了非 JSON 响应：status={} body={}", status, without_key(excerpt, token)), status));
  }

  if (!success) {
    diagnostics(std::nullopt, std::string(body_trimmed), "");
    append_http_error_debug_log(method, shown_url, status, redact_http_debug_text(body_trimmed, token),
                                transport);
  }
  if (refresh_on_401 && status == 401) {
    auto refreshed = try_refresh_official_auth_for_ai_request(url, token, "json-http-401");
    // An empty optional means no refresh took place, and the 401 is returned as an ordinary
    // answer. A refresh that was tried and failed replaces the answer with its own error.
    if (refreshed) {
      if (!*refreshed) return fail(refreshed->error());
      // Passing false for the refresh stops a second 401 from refreshing again. The HTTP/1.1 retry
      // is allowed only if this exchange was not already forced to that version.
      return run_curl_json_response_attempt(method, url, **refreshed, extra_headers, body, max_time_secs,
                                            false, !force_http11);
    }
  }
  return CurlJsonResponse{status, std::move(*parsed)};
}

Result<CurlJsonResponse> run_curl_json_response_attempt(
    std::string_view method, std::string_view url, const std::optional<std::string>& bearer_token,
    const ExtraHeaders& extra_headers, const std::optional<Json>& body,
    std::optional<std::uint64_t> max_time_secs, bool refresh_on_401, bool allow_http11_retry) {
  auto first = execute_curl_json_response_once(method, url, bearer_token, extra_headers, body,
                                               max_time_secs, refresh_on_401, false);
  // Any parsed answer ends here, including one with status 500; only errors are considered for the
  // retry.
  if (first || !allow_http11_retry) return first;
  const auto code = first.error().facts().transport_code;
  // An error without a transport code, or with one outside the list such as 28 (timeout), is
  // returned unchanged.
  if (!code || std::find(std::begin(kRetryCodes), std::end(kRetryCodes), *code) == std::end(kRetryCodes)) {
    return first;
  }
  debug_trace::append_debug_trace_global(
      fmt::format("[http][curl-json] transport retry method={} url={} upgrade=http1.1 reason={}", method,
                  redact_url_key_param(url), truncate_http_error(first.error().message())));
  // The second exchange gets the full time limit again: with 30 seconds, the two together can
  // block for about 60.
  return execute_curl_json_response_once(method, url, bearer_token, extra_headers, body, max_time_secs,
                                         refresh_on_401, true);
}

}  // namespace vantor::http_utils
