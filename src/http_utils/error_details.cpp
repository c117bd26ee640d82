/*
 * Turns the answer of a failed HTTP call into a status, code, message and raw body, and from these
 * builds Error values and trace lines. Body text is parsed as JSON first and kept as plain text
 * when that fails; both ways end in the same HttpErrorDetails, which the formatting functions
 * take. The rest masks or shortens text bound for logs: keys, URL credentials and base64 data
 * URLs. The functions keep no state between calls beyond their compiled patterns, so apart from
 * the trace sink they can be called in any order.
 */
#include "http_utils/error_details.h"

#include <array>
#include <limits>

#include <fmt/format.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "http_utils/debug_trace.h"
#include "http_utils/text.h"

namespace vantor::http_utils {

namespace {

// The unsigned test comes first because nlohmann's is_number_integer is also true for unsigned
// values, and one above the int64 range would not survive the signed read. Fractions, booleans,
// null and blank strings give no code, so the caller moves on to its next key.
std::optional<std::string> usable_code(const Json& value) {
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_string()) {
    std::string trimmed = text::trim_copy(value.get_ref<const std::string&>());
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

// Runs find on the value itself, then on its "error" object, then on its "data" object, and stops
// at the first hit, so an outer field wins over a nested one. With {"code":"
// ","error":{"code":"quota"}} the blank outer code is passed over and "quota" is found.
template <class Finder>
std::optional<std::string> search_three_places(const Json& value, Finder find) {
  if (auto found = find(value)) return found;
  if (value.is_object()) {
    for (std::string_view member : {"error", "data"}) {
      auto it = value.find(member);
      if (it != value.end() && it->is_object()) {
        if (auto found = find(*it)) return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> payload_error_code(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : {"errorCode", "error_code", "code", "statusCode", "status"}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (auto code = usable_code(*it)) return code;
  }
  return std::nullopt;
}

std::optional<std::string> payload_error_message(const Json& value) {
  for (std::string_view key : {"message", "error", "msg", "detail", "reason", "error_description"}) {
    if (auto message = text::payload_string(value, key)) return message;
  }
  return std::nullopt;
}

HttpErrorDetails http_error_details_from_value(std::uint16_t status, const Json& body) {
  HttpErrorDetails details;
  details.status = status;
  // Code and message are searched separately, so they may come from different levels of the same
  // body.
  details.code = search_three_places(body, payload_error_code);
  details.message = search_three_places(body, payload_error_message)
                        .value_or(fmt::format("HTTP {}", status));
  // A JSON null body leaves raw empty, which makes format_http_error_message drop its "Raw
  // response" line.
  details.raw = body.is_null() ? "" : dump_compact(body);
  return details;
}

HttpErrorDetails http_error_details_from_text(std::uint16_t status, std::string_view body) {
  std::string_view trimmed = text::trim(body);
  // Any valid JSON takes this path, bare numbers and strings included. Only text that does not
  // parse, such as an HTML page or an empty body, is used as the message itself.
  if (auto parsed = parse_json(trimmed)) return http_error_details_from_value(status, *parsed);
  HttpErrorDetails details;
  details.status = status;
  details.message = trimmed.empty() ? fmt::format("HTTP {}", status) : std::string(trimmed);
  details.raw = std::string(trimmed);
  return details;
}

std::string without_key(std::string text, const std::optional<std::string>& api_key) {
  if (!api_key) return text;
  std::string_view key = text::trim(*api_key);
  if (key.size() < 4) return text;
  constexpr std::string_view kMask = "<REDACTED>";
  // The search resumes behind the inserted mask. Starting again at the same place would never end
  // for a key that is itself part of the mask, such as "REDA".
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + kMask.size())) {
    text.replace(at, key.size(), kMask);
  }
  return text;
}

std::string format_http_error_message(std::string_view label, const HttpErrorDetails& details) {
  std::string code_part;
  if (details.code && !text::trim(*details.code).empty()) {
    code_part = fmt::format(" [code={}]", *details.code);
  }
  std::string message =
      fmt::format("{} failed: HTTP {}{} {}", label, details.status, code_part, details.message);
  std::string_view raw = text::trim(details.raw);
  if (!raw.empty()) message += fmt::format("\nRaw response: {}", raw);
  return message;
}

Error http_error(std::string_view label, const HttpErrorDetails& details,
                 std::optional<std::chrono::milliseconds> retry_after) {
  ErrorFacts facts;
  facts.http_status = details.status;
  facts.provider_code = details.code;
  facts.provider_message = details.message;
  facts.retry_after = retry_after;
  return Error(format_http_error_message(label, details), ErrorKind::outside_failure, std::move(facts));
}

Error answer_error(std::string text, std::uint16_t status, std::string_view body) {
  ErrorFacts facts;
  facts.http_status = status;
  // With a blank body only the status is set. Going through http_error_details_from_text would
  // record its "HTTP <status>" fallback as the provider's message.
  if (!text::trim(body).empty()) {
    HttpErrorDetails details = http_error_details_from_text(status, body);
    facts.provider_code = std::move(details.code);
    facts.provider_message = std::move(details.message);
  }
  return Error(std::move(text), ErrorKind::outside_failure, std::move(facts));
}

Error transfer_error(std::string text, int transport_code) {
  ErrorFacts facts;
  facts.transport_code = transport_code;
  return Error(std::move(text), ErrorKind::outside_failure, std::move(facts));
}

namespace {

// Query parameters that may carry a credential: names that speak of a key, token,
// secret or password ("key", "api_key", "access_token", "client_secret", ...), compared
// without case. A harmless name that happens to contain one of the words is masked too.
bool is_secret_query_name(std::string_view name) {
  std::string lower = text::ascii_lower(name);
  for (std::string_view word : {"token", "key", "secret", "password"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string url_without_userinfo(std::string_view url) {
  std::string out(url);
  const auto scheme_end = out.find("://");
  const std::size_t authority_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  // The authority ends at the path, the query or the fragment: an "@" in either of the
  // last two is no user name's end.
  const auto authority_end = out.find_first_of("/?#", authority_start);
  const auto at = out.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
  if (at != std::string::npos && at >= authority_start &&
      (authority_end == std::string::npos || at < authority_end)) {
    out.erase(authority_start, at + 1 - authority_start);
  }
  return out;
}

std::string base_url_without_secrets(std::string_view url) {
  if (const auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  return url_without_userinfo(url);
}

std::string redact_url_key_param(std::string_view given) {
  // The user part goes first, so URLs without a query, which return early below, have lost it as
  // well.
  const std::string without_userinfo = url_without_userinfo(given);
  const std::string_view url = without_userinfo;
  std::size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  std::size_t fragment = url.find('#', query);
  std::string_view params = url.substr(query + 1, fragment == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : fragment - query - 1);
  std::string out(url.substr(0, query + 1));
  std::size_t start = 0;
  bool first = true;
  // The bound is <= so that an empty last parameter is still visited and "a=1&" keeps its trailing
  // "&". Parameters keep their order and spelling; "key=abc&n=1" becomes "key=<REDACTED>&n=1".
  while (start <= params.size()) {
    std::size_t end = params.find('&', start);
    if (end == std::string_view::npos) end = params.size();
    std::string_view pair = params.substr(start, end - start);
    if (!first) out.push_back('&');
    first = false;
    std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && is_secret_query_name(pair.substr(0, equals))) {
      out.append(pair.substr(0, equals + 1)).append("<REDACTED>");
    } else {
      out.append(pair);
    }
    // Leaving here when the last pair is done matters: start would otherwise become size + 1.
    if (end == params.size()) break;
    start = end + 1;
  }
  if (fragment != std::string_view::npos) out.append(url.substr(fragment));
  return out;
}

std::string http_error_debug_line(std::string_view label, std::string_view method,
                                  std::string_view url, const HttpErrorDetails& details) {
  return fmt::format("[{}] method={} status={} code={} url={} message={} raw={}", label, method,
                     details.status, details.code.value_or("-"), redact_url_key_param(url),
                     details.message, details.raw);
}

void append_http_error_debug_log(std::string_view method, std::string_view url,
                                 std::uint16_t status, std::string_view body,
                                 std::string_view transport_label) {
  std::string line =
      http_error_debug_line("http-json", method, url, http_error_details_from_text(status, body));
  std::string_view transport = text::trim(transport_label);
  if (!transport.empty()) line += fmt::format(" transport={}", transport);
  debug_trace::append_debug_trace_global(line);
}

std::string truncate_http_error(std::string_view value) {
  std::string_view trimmed = text::trim(value);
  // The limit counts characters as text::char_count sees them, not bytes. The dots come on top, so
  // a shortened text has 243 characters.
  if (text::char_count(trimmed) > 240) return text::first_chars(trimmed, 240) + "...";
  return std::string(trimmed);
}

std::string truncate_http_debug_payload(std::string_view value) {
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return "<empty>";
  return truncate_http_error(trimmed);
}

std::string redact_http_debug_text(std::string_view value,
                                   const std::optional<std::string>& bearer_token) {
  // The known token is masked wherever it stands, before the patterns look for an Authorization
  // header or an "sk-" key. The header pattern then takes everything up to the line end, so
  // whatever follows the token on that line goes too.
  std::string out = without_key(std::string(value), bearer_token);
  static const RE2 authorization(R"((?im)(authorization:\s*bearer\s+)[^\r\n]+)");
  static const RE2 secret_key(R"(sk-[A-Za-z0-9_-]+)");
  if (authorization.ok()) RE2::GlobalReplace(&out, authorization, R"(\1<REDACTED>)");
  if (secret_key.ok()) RE2::GlobalReplace(&out, secret_key, "<REDACTED>");
  return text::trim_copy(out);
}

std::uint64_t approximate_base64_decoded_len(std::string_view value) {
  std::string compact;
  compact.reserve(value.size());
  for (char c : value) {
    // Spaces and the control characters from tab to carriage return are dropped, so base64 wrapped
    // over several lines counts the same as unwrapped.
    if (c != ' ' && (c < '\t' || c > '\r')) compact.push_back(c);
  }
  std::uint64_t padding = 0;
  for (auto it = compact.rbegin(); it != compact.rend() && *it == '='; ++it) ++padding;
  std::uint64_t length = compact.size();
  // Four base64 characters carry three bytes. The branch keeps length * 3 from overflowing.
  std::uint64_t three_quarters = length > std::numeric_limits<std::uint64_t>::max() / 3
                                     ? std::numeric_limits<std::uint64_t>::max() / 4
                                     : length * 3 / 4;
  // At most two "=" count as padding. "QQ==" has length 4, giving 3 - 2 = 1 byte; "QUJD" gives 3.
  // The comparison below keeps the unsigned subtraction from wrapping on very short input.
  std::uint64_t cut = std::min<std::uint64_t>(padding, 2);
  return three_quarters > cut ? three_quarters - cut : 0;
}

// Walks arrays and objects recursively and edits strings in place; object keys stay as they are.
// Unlike redact_data_urls_in_text, it needs the whole trimmed string to be a data URL, but sets no
// minimum length.
void redact_debug_json_value(Json& value) {
  if (value.is_array() || value.is_object()) {
    for (auto& element : value) redact_debug_json_value(element);
    return;
  }
  if (!value.is_string()) return;
  std::string_view trimmed = text::trim(value.get_ref<const std::string&>());
  std::size_t marker = trimmed.find(";base64,");
  // The marker can't start before position 5, the length of "data:"; the 8 added below is the
  // length of ";base64,".
  if (marker == std::string_view::npos || marker < 5 || !trimmed.starts_with("data:")) return;
  std::string_view encoded = trimmed.substr(marker + 8);
  // trimmed and encoded are views into the string being replaced, so the new text must be complete
  // before the assignment. "data:image/png;base64,QUJD" becomes "data:image/png;base64,<redacted
  // encodedChars=4 approxBytes=3>".
  value = fmt::format("{};base64,<redacted encodedChars={} approxBytes={}>",
                      trimmed.substr(0, marker), text::char_count(encoded),
                      approximate_base64_decoded_len(encoded));
}

std::string redact_data_urls_in_text(std::string_view value) {
  static const RE2 data_url(R"(data:([^,;\s]+);base64,([A-Za-z0-9+/_=-]{128,}))");
  if (!data_url.ok()) return std::string(value);
  std::string out;
  std::size_t pos = 0;
  std::array<re2::StringPiece, 3> groups;
  // Matched by hand because each replacement holds counts taken from its own match, which a fixed
  // rewrite string can't compute.
  while (pos <= value.size() &&
         data_url.Match(re2::StringPiece(value.data(), value.size()), pos, value.size(),
                        RE2::UNANCHORED, groups.data(), 3)) {
    // The groups point into value, so the pointer difference is the match's offset there. The text
    // between the previous match and this one is copied unchanged.
    std::size_t start = static_cast<std::size_t>(groups[0].data() - value.data());
    out.append(value.substr(pos, start - pos));
    std::string_view encoded(groups[2].data(), groups[2].size());
    out += fmt::format("data:{};base64,<redacted encodedChars={} approxBytes={}>",
                       std::string_view(groups[1].data(), groups[1].size()), encoded.size(),
                       approximate_base64_decoded_len(encoded));
    // Moves past the whole match in the input, never in the output, so inserted descriptions are
    // not searched again.
    pos = start + groups[0].size();
  }
  out.append(value.substr(std::min(pos, value.size())));
  return out;
}

}  // namespace vantor::http_utils
