#include "http_utils/web_url.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/text_helpers.h"
#include "http_utils/address_policy.h"

namespace vantor::http_utils {

namespace {

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The percent-encode sets of the standard, each a superset of the one before.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool must_encode(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::c0_control) return false;
  if (c == ' ' || c == '"' || c == '<' || c == '>') return true;
  if (set == EncodeSet::fragment) return c == '`';
  if (c == '#') return true;
  if (set == EncodeSet::query) return false;
  if (set == EncodeSet::special_query) return c == '\'';
  if (c == '?' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::path) return false;
  return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
         c == '^' || c == '|';
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (must_encode(byte, set)) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Leading and trailing C0 controls and spaces dropped, every tab and line break removed.
std::string cleaned_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// --- hosts ---

// One number of a numeric IPv4 host: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Anything beyond 2^32 is out of range however long it is.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A host whose last label is a number is an IPv4 address (or an error), never a name.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

Result<std::string> parse_ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return fail("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return fail("invalid IPv4 address");
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return IpAddress::ipv4(static_cast<std::uint32_t>(value)).text();
}

// Punycode of one label's code points (the part after "xn--").
Result<std::string> punycode(const std::u32string& label) {
  constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  const auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  const auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  std::string out;
  for (char32_t c : label) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  if (basic > 0) out += '-';
  std::uint64_t n = 0x80, delta = 0, bias = 72;
  while (handled < label.size()) {
    std::uint64_t next = UINT32_MAX;
    for (char32_t c : label) {
      if (c >= n && c < next) next = c;
    }
    delta += (next - n) * (handled + 1);
    n = next;
    for (char32_t c : label) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        const std::uint64_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
    if (delta > (std::uint64_t{1} << 40)) return fail("invalid international domain name");
  }
  return out;
}

// A name with letters beyond ASCII: mapped (compatibility forms, case folded) and each
// label that is not plain ASCII written as "xn--" and its Punycode.
Result<std::string> domain_to_ascii(const std::string& domain) {
  utf8proc_uint8_t* mapped = nullptr;
  const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(domain.data()),
                                   static_cast<utf8proc_ssize_t>(domain.size()), &mapped,
                                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                                  UTF8PROC_COMPAT | UTF8PROC_CASEFOLD));
  if (length < 0) return fail("invalid international domain name");
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  std::u32string text;
  for (utf8proc_ssize_t at = 0; at < length;) {
    utf8proc_int32_t code_point = 0;
    const auto used = utf8proc_iterate(mapped + at, length - at, &code_point);
    if (used <= 0) return fail("invalid international domain name");
    at += used;
    // The ideographic and halfwidth full stops separate labels like ".".
    if (code_point == 0x3002 || code_point == 0xFF61) code_point = '.';
    text += static_cast<char32_t>(code_point);
  }
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t dot = text.find(U'.', start);
    if (dot == std::u32string::npos) dot = text.size();
    const std::u32string label = text.substr(start, dot - start);
    if (std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; })) {
      for (char32_t c : label) out += static_cast<char>(c);
    } else {
      auto encoded = punycode(label);
      if (!encoded) return fail(encoded.error());
      out += "xn--" + *encoded;
    }
    if (dot == text.size()) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  static constexpr std::string_view kForbidden = "#/:<>?@[\\]^|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("invalid IPv6 address");
    auto address = parse_ip_address(input.substr(1, input.size() - 2));
    if (!address || !address->v6) return fail("invalid IPv6 address");
    return "[" + address->text() + "]";
  }
  if (!special) {
    for (char c : input) {
      if (c != '%' && is_forbidden_host_char(static_cast<unsigned char>(c))) return fail("invalid domain character");
    }
    return percent_encode(input, EncodeSet::c0_control);
  }
  std::string domain = ascii_lower(percent_decode(input));
  if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    if (!is_valid_utf8(domain)) return fail("invalid international domain name");
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return fail(ascii.error());
    domain = std::move(*ascii);
  }
  if (domain.empty()) return fail("empty host");
  for (char c : domain) {
    if (is_forbidden_host_char(static_cast<unsigned char>(c)) || c == '%') return fail("invalid domain character");
  }
  if (ends_in_a_number(domain)) return parse_ipv4_host(domain);
  return domain;
}

// --- paths ---

bool is_single_dot(std::string_view segment) {
  return segment == "." || equals_ignore_ascii_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignore_ascii_case(segment, ".%2e") || equals_ignore_ascii_case(segment, "%2e.") ||
         equals_ignore_ascii_case(segment, "%2e%2e");
}

// The segments of `text` (a path without query and fragment) added to `segments`, with
// "." and ".." applied. A leading slash of an absolute path must be removed by the caller.
void append_path_segments(std::string_view text, bool special, std::vector<std::string>& segments) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && !(special && text[end] == '\\')) ++end;
    const bool last = end >= text.size();
    const std::string segment = percent_encode(text.substr(start, end - start), EncodeSet::path);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
}

std::string joined_path(const std::vector<std::string>& segments) {
  std::string path;
  for (const std::string& segment : segments) path += "/" + segment;
  return path;
}

std::vector<std::string> path_segments(const WebUrl& url) {
  std::vector<std::string> segments;
  if (url.path.empty()) return segments;
  std::string_view rest(url.path);
  rest.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rest.find('/', start);
    segments.emplace_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// The part of `rest` before "?" or "#", and the query and fragment after it.
void split_tail(std::string_view rest, std::string_view& path, WebUrl& url) {
  const std::size_t query_or_fragment = rest.find_first_of("?#");
  path = rest.substr(0, query_or_fragment);
  if (query_or_fragment == std::string_view::npos) return;
  std::string_view tail = rest.substr(query_or_fragment);
  const std::size_t hash = tail.find('#');
  if (tail.front() == '?') {
    url.query = percent_encode(tail.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                               url.is_special() ? EncodeSet::special_query : EncodeSet::query);
  }
  if (hash != std::string_view::npos) url.fragment = percent_encode(tail.substr(hash + 1), EncodeSet::fragment);
}

// Path, query and fragment after the authority (or after the base's authority).
void parse_path_and_tail(std::string_view rest, WebUrl& url, std::vector<std::string> segments) {
  std::string_view path;
  split_tail(rest, path, url);
  const bool special = url.is_special();
  if (!path.empty() && (path.front() == '/' || (special && path.front() == '\\'))) {
    segments.clear();
    path.remove_prefix(1);
    append_path_segments(path, special, segments);
  } else if (!path.empty() || !segments.empty()) {
    append_path_segments(path, special, segments);
  } else if (special) {
    segments.emplace_back();
  }
  if (special && segments.empty()) segments.emplace_back();
  url.path = joined_path(segments);
}

// Userinfo, host and port from the authority text at the start of `rest`; gives the rest.
Result<std::string_view> parse_authority(std::string_view rest, WebUrl& url) {
  const bool special = url.is_special();
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
         !(special && rest[end] == '\\')) {
    ++end;
  }
  std::string_view authority = rest.substr(0, end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
    authority.remove_prefix(at + 1);
  }
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) {
    if (special && url.scheme != "file") return fail("empty host");
    url.host = "";
  } else {
    auto host = parse_host(host_text, special);
    if (!host) return fail(host.error());
    url.host = std::move(*host);
    if (url.scheme == "file" && *url.host == "localhost") url.host = "";
  }
  if (colon != std::string_view::npos) {
    const std::string_view port_text = authority.substr(colon + 1);
    if (!port_text.empty()) {
      if (!std::all_of(port_text.begin(), port_text.end(), is_ascii_digit)) return fail("invalid port number");
      std::uint32_t port = 0;
      for (char c : port_text) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return fail("invalid port number");
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  }
  return rest.substr(end);
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

Result<WebUrl> parse_relative(std::string_view input, const WebUrl& base) {
  WebUrl url;
  url.scheme = base.scheme;
  if (base.opaque_path) {
    if (!input.starts_with('#')) return fail("relative URL with a cannot-be-a-base base");
    url = base;
    url.fragment = percent_encode(input.substr(1), EncodeSet::fragment);
    return url;
  }
  const bool special = base.is_special();
  if (input.size() >= 2 && is_slash(input[0], special) && is_slash(input[1], special)) {
    input.remove_prefix(2);
    if (special) {
      while (!input.empty() && is_slash(input.front(), true)) input.remove_prefix(1);
    }
    auto rest = parse_authority(input, url);
    if (!rest) return fail(rest.error());
    parse_path_and_tail(*rest, url, {});
    return url;
  }
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.port = base.port;
  if (input.empty()) {
    url.path = base.path;
    url.query = base.query;
    return url;
  }
  if (input.front() == '?' || input.front() == '#') {
    url.path = base.path;
    if (input.front() == '#') url.query = base.query;
    std::string_view unused;
    split_tail(input, unused, url);
    return url;
  }
  std::vector<std::string> segments = path_segments(base);
  if (!segments.empty()) segments.pop_back();
  parse_path_and_tail(input, url, std::move(segments));
  return url;
}

}  // namespace

bool WebUrl::is_special() const { return is_special_scheme(scheme); }

std::uint16_t WebUrl::port_or_default() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

std::string WebUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.starts_with("//")) {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<WebUrl> parse_web_url(std::string_view raw_input, const WebUrl* base) {
  const std::string cleaned = cleaned_input(raw_input);
  std::string_view input(cleaned);

  std::size_t scheme_end = 0;
  if (!input.empty() && is_ascii_alpha(input.front())) {
    scheme_end = 1;
    while (scheme_end < input.size() &&
           (is_ascii_alpha(input[scheme_end]) || is_ascii_digit(input[scheme_end]) || input[scheme_end] == '+' ||
            input[scheme_end] == '-' || input[scheme_end] == '.')) {
      ++scheme_end;
    }
    if (scheme_end >= input.size() || input[scheme_end] != ':') scheme_end = 0;
  }
  if (scheme_end == 0) {
    if (base == nullptr) return fail("relative URL without a base");
    return parse_relative(input, *base);
  }

  WebUrl url;
  url.scheme = ascii_lower(input.substr(0, scheme_end));
  std::string_view rest = input.substr(scheme_end + 1);
  if (url.is_special()) {
    // "http:page" beside an http base is a reference to a page of the base.
    if (base != nullptr && base->scheme == url.scheme && !rest.starts_with("//")) return parse_relative(rest, *base);
    std::size_t slashes = 0;
    while (slashes < rest.size() && is_slash(rest[slashes], true)) ++slashes;
    if (url.scheme == "file" && slashes < 2) {
      url.host = "";
      parse_path_and_tail(rest, url, {});
      return url;
    }
    // A file address's authority follows exactly two slashes ("file:///etc" has none).
    auto after = parse_authority(rest.substr(url.scheme == "file" ? 2 : slashes), url);
    if (!after) return fail(after.error());
    parse_path_and_tail(*after, url, {});
    return url;
  }
  if (rest.starts_with("//")) {
    auto after = parse_authority(rest.substr(2), url);
    if (!after) return fail(after.error());
    parse_path_and_tail(*after, url, {});
    return url;
  }
  if (rest.starts_with('/')) {
    parse_path_and_tail(rest, url, {});
    return url;
  }
  url.opaque_path = true;
  std::string_view path;
  split_tail(rest, path, url);
  url.path = percent_encode(path, EncodeSet::c0_control);
  return url;
}

}  // namespace vantor::http_utils
