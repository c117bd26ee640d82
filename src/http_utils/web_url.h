// src/http_utils/web_url.h
//
// Web addresses as browsers read them: parsing and joining after the WHATWG URL
// Standard (leading and trailing blanks and embedded tabs and line breaks dropped,
// backslashes as slashes in http-like addresses, "." and ".." segments resolved, host
// names lower-cased, numeric IPv4 forms such as 0x7f.1 read as the address, default
// ports left out, characters outside the allowed sets percent-encoded), and the
// normalised written form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor::http_utils {

struct WebUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // The host in written form: a lower-case name, a dotted IPv4 address or a bracketed
  // IPv6 address; empty for a "file" address without one; none without an authority.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // an explicit port other than the scheme's default
  std::string path;                   // written form ("/" at least for http-like addresses)
  bool opaque_path = false;           // mailto:, javascript: and the like
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;  // without "#"

  // http, https, ws, wss, ftp and file.
  bool is_special() const;
  // The explicit port, else the scheme's default port (0 when it has none).
  std::uint16_t port_or_default() const;
  // The normalised written form.
  std::string href() const;
};

// Parses an absolute address, or a reference relative to `base` when one is given.
// Errors describe the fault: "relative URL without a base", "empty host", "invalid port
// number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid international domain name", "relative URL with a cannot-be-a-base base".
Result<WebUrl> parse_web_url(std::string_view input, const WebUrl* base = nullptr);

}  // namespace vantor::http_utils
