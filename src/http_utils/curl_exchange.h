// src/http_utils/curl_exchange.h
//
// One blocking HTTP exchange through libcurl, in process. It plays the role of one run
// of the `curl` program: same method, URL, headers in order, body, HTTP/1.1 when
// forced, time limit; failures are worded as the program words them,
// "curl: (N) <message>" with libcurl's code as N (the program's exit code).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace vantor::http_utils::curl {

// One field of a multipart/form-data body, as one "-F" argument of the program sends it.
struct FormField {
  std::string name;
  std::string value;         // the text, or the path of the file to send
  bool from_file = false;    // send the file at `value`, under its file name
  std::string content_type;  // the part's type; empty: none for text, a guess for files
  // When not empty, the part's file name: bytes given in `value` are then sent as a file
  // of that name, and a file from disk under this name instead of its own.
  std::string file_name = {};
};

struct ExchangeRequest {
  std::string_view method;
  std::string_view url;
  // "Name: value", sent in this order; a header with an empty value is sent with an
  // empty value (not dropped, as libcurl would by itself).
  std::vector<std::string> headers;
  // Sent as is when present. Without one (and without a form), POST, PUT and PATCH
  // still carry "Content-Length: 0".
  const std::string* body = nullptr;
  // When not empty, the body is multipart/form-data with these fields in order, and
  // `body` is not used. The values go into the body only: a text beginning with "@"
  // or "<" stays text.
  std::vector<FormField> form;
  bool force_http11 = false;
  std::uint64_t max_time_secs = 0;   // 0: no limit
  std::uint64_t connect_timeout_secs = 0;  // 0: libcurl's default
  // A pooled connection idle longer than this is not reused (0: libcurl's default).
  std::uint64_t max_idle_connection_secs = 0;
  // TCP keep-alive probes after this much idle time, then at this interval (0: off).
  std::uint64_t tcp_keepalive_secs = 0;
  // An HTTP status of 400 or more ends the transfer before its body is read (libcurl's
  // code 22); the status stays readable.
  bool fail_on_http_error = false;
  bool follow_redirects = false;
  long max_redirects = -1;  // with follow_redirects: at most this many (-1: libcurl's limit)
  // When set, only http and https are spoken, on the first request and on redirects.
  bool web_protocols_only = false;
  // When set, only https is spoken, on the first request and on redirects (wins over
  // web_protocols_only).
  bool https_only = false;
  // "host:port:address:port" entries: connect there instead of resolving the host again
  // (for a caller that checked the address itself); names and TLS stay the URL's.
  std::vector<std::string> connect_to;
  // When not empty, the file of certificate authorities trusted for TLS in place of the
  // system's.
  std::string ca_file;
  // When set, no proxy is used, whatever the environment names: the connection goes to
  // the address the caller checked.
  bool no_proxy = false;
  // When set, every connection the exchange opens is first shown here (the peer's
  // address and port); returning false refuses it and the exchange fails to connect.
  std::function<bool(const sockaddr* peer)> allow_connect;
  // When set, body bytes go here as they arrive instead of into the result; returning
  // false ends the transfer (the result then carries libcurl's write error).
  std::function<bool(std::string_view chunk)> on_body_chunk;
  // When set, asked while the transfer runs (also while it waits for bytes, about once
  // a second); returning false ends it (libcurl's code 42), so another thread can end a
  // long-lived stream.
  std::function<bool()> keep_going;
};

struct ExchangeResult {
  int code = 0;             // libcurl's code; 0 is success
  std::string error;        // "curl: (N) ..." when code is not 0
  long status = 0;          // HTTP status, 0 when none arrived
  std::string body;         // response bytes received (also the part of a failed one)
  std::string headers;      // response header lines as received

  bool ok() const { return code == 0; }
  // "exit status: N", as the program's exit would read.
  std::string exit_status_text() const;
};

ExchangeResult perform_exchange(const ExchangeRequest& request);

// "curl: (N) <message>" for a libcurl code and its error buffer (may be empty).
std::string error_text(int code, std::string_view error_buffer);

// Called once before any libcurl use; safe from any thread.
void ensure_global_init();

}  // namespace vantor::http_utils::curl
